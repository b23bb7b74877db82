#!/usr/bin/env bash
# Installs a build folder into a temporary prefix with cmake --install and
# checks what lands there and that it works from there.
#
#   install_test.sh BUILD_DIR VERSION CASE
#
# CASE layout: exactly the updater, the five tools and the patch library are
#   installed, and each installed program runs.
# CASE mkpatch-apply: the installed ravelin-mkpatch applies a patch through the
#   installed patch library, which it finds without --library.
#
# cmake --install also writes its list of installed files into BUILD_DIR
# (install_manifest.txt); everything else stays in the temporary folder.
set -euo pipefail

build=$1
version=$2
case_name=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# The installed programs keep whatever they write in the temporary folder.
mkdir -p "$work/registry" "$work/run" "$work/home"
export RAVELIN_REGISTRY_DIR="$work/registry" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
unset DESTDIR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install $build --prefix $prefix failed"
fi

check_layout() {
  local expected actual
  expected='bin/ravelin
bin/ravelin-compress
bin/ravelin-mkpatch
bin/ravelin-publish
bin/ravelin-reg
bin/ravelin-versiond
lib/ravelin/Patchw32.dll'
  actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
  [ "$actual" = "$expected" ] ||
    fail "installed files differ"$'\n'"expected:"$'\n'"$expected"$'\n'"actual:"$'\n'"$actual"

  local output
  output=$("$prefix/bin/ravelin" --version) || fail "ravelin --version exited with $?"
  [ "$output" = "ravelin $version" ] || fail "ravelin --version printed '$output'"

  # Each program's --help: exit status 0 and its own usage line first.
  local program first_line
  for program in ravelin ravelin-compress ravelin-mkpatch ravelin-publish ravelin-reg \
    ravelin-versiond; do
    output=$("$prefix/bin/$program" --help 2>&1) || fail "$program --help exited with $?: $output"
    first_line=${output%%$'\n'*}
    [[ ${first_line,,} == "usage: $program "* ]] ||
      fail "$program --help printed '$first_line' first"
  done
}

check_mkpatch_apply() {
  cd "$work"
  mkdir old new
  printf 'the old text\n' >old/changed.txt
  printf 'the same\n' >old/same.txt
  printf 'gone\n' >old/removed.txt
  printf 'the new text, a little longer\n' >new/changed.txt
  printf 'the same\n' >new/same.txt
  printf 'added\n' >new/added.txt
  "$prefix/bin/ravelin-mkpatch" old new game.rtp >make.log 2>&1 ||
    fail "ravelin-mkpatch old new game.rtp failed: $(cat make.log)"
  cp -a old game
  "$prefix/bin/ravelin-mkpatch" --apply game game.rtp >apply.log 2>&1 ||
    fail "the installed ravelin-mkpatch --apply (no --library) failed: $(cat apply.log)"
  diff -r new game >diff.log 2>&1 ||
    fail "the patched folder differs from the new one: $(cat diff.log)"
}

case $case_name in
  layout) check_layout ;;
  mkpatch-apply) check_mkpatch_apply ;;
  *) fail "unknown case '$case_name'" ;;
esac
