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
# CASE publisher-guide: tools/README.md's steps with the installed tools, up to
#   a player's updater patching its game from the host they made.
#
# cmake --install also writes its list of installed files into BUILD_DIR
# (install_manifest.txt); everything else stays in the temporary folder.
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
case_name=$3
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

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

# The publisher's guide, tools/README.md, followed with the installed tools:
# two releases published into a host folder, served by nginx with the
# guide's snippet and by ravelin-versiond as its unit starts it, in a private
# network where the patch host is 127.0.0.1; a player's game at 1.03 with the
# installed updater then patches itself to 1.04, and a second run finds it up
# to date. The releases and the stub come from the build folder (they are
# the publisher's own builds).
check_publisher_guide() {
  cd "$work"
  "$build/tests/support/make_game_versions" releases/1.03 releases/1.04 ||
    fail "make_game_versions failed"
  "$prefix/bin/ravelin-publish" --host "$work/srv/host" --from releases/1.03 --to releases/1.04 \
    --site http://127.0.0.1/patches >publish.log 2>&1 ||
    fail "ravelin-publish as the guide runs it failed: $(cat publish.log)"
  "$prefix/bin/ravelin-publish" --check "$work/srv/host" >check.log 2>&1 ||
    fail "ravelin-publish --check failed: $(cat check.log)"

  # The snippet as the guide says: server_name and root set; the port and
  # the log moved where a test may listen and write.
  mkdir -p server/logs
  sed -e "s#/srv/ravelin/host#$work/srv/host#; s#/var/log/nginx/#$work/server/logs/#" \
    -e 's#listen 80;#listen 127.0.0.1:80;#; /listen \[::\]/d' \
    "$source_root/tools/serving/nginx-patch-host.conf" >server/patch-host.conf
  cat >server/nginx.conf <<EOF
user root root;
daemon off;
master_process off;
pid $work/server/nginx.pid;
error_log $work/server/logs/error.log;
events { worker_connections 64; }
http {
  client_body_temp_path $work/server/body;
  proxy_temp_path $work/server/proxy;
  fastcgi_temp_path $work/server/fastcgi;
  uwsgi_temp_path $work/server/uwsgi;
  scgi_temp_path $work/server/scgi;
  include $work/server/patch-host.conf;
}
EOF
  # The unit's command line, with the installed program and folder.
  local versiond
  versiond=$(sed -n 's#^ExecStart=/usr/local/bin/ravelin-versiond /srv/ravelin/host/zarnoth$#ok#p' \
    "$source_root/tools/serving/ravelin-versiond.service")
  [ "$versiond" = ok ] || fail "the unit's ExecStart is not the one this test starts"

  # The player's game: 1.03 with the installed updater and library.
  cp -a releases/1.03 game
  cp "$prefix/bin/ravelin" game/ravelin.exe
  cp "$prefix/lib/ravelin/Patchw32.dll" game/Patchw32.dll
  mkdir -p game/utils
  cp "$build/stub/kestrel" game/utils/kestrel.exe
  "$prefix/bin/ravelin-reg" set 'SOFTWARE\Veltrik\XQ\Tarsis' Path "$work/game" ||
    fail "ravelin-reg set Path failed"

  WORK=$work PREFIX=$prefix RAVELIN_PATCH_HOST=127.0.0.1 \
    unshare --user --map-root-user --net --pid --fork --kill-child bash -c '
      set -e
      ip link set lo up
      ip link add lan0 type veth peer name lan1
      ip addr add 198.18.0.1/15 dev lan0
      ip link set lan1 up && ip link set lan0 up
      /usr/sbin/nginx -p "$WORK/server" -c "$WORK/server/nginx.conf"         -e "$WORK/server/logs/error.log" &
      "$PREFIX/bin/ravelin-versiond" "$WORK/srv/host/zarnoth" 2>"$WORK/server/logs/versiond.log" &
      for _ in $(seq 300); do (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break; sleep 0.1; done
      cd "$WORK/game"
      ./ravelin.exe --console --debug </dev/null >"$WORK/first.log" 2>&1 || true
      ./ravelin.exe --console </dev/null >"$WORK/second.log" 2>&1 || true
    ' || fail "the private network could not be set up"
  grep -q "PatchUpdateGame success." first.log ||
    fail "the first run did not patch the game: $(cat first.log server/logs/*)"
  diff -r -q -x temp -x logs -x utils -x ravelin.exe -x Patchw32.dll game releases/1.04 \
    >diff.log 2>&1 || fail "the patched game differs from 1.04: $(cat diff.log)"
  grep -q "You are up to date.  No patch file required." second.log ||
    fail "the second run did not find the game up to date: $(cat second.log)"
  grep -q "GET /patches/xq_pc_english_from103_to104.zip" server/logs/ravelin-patch-host.log ||
    fail "nginx did not serve the archive: $(cat server/logs/*)"
}

case $case_name in
  layout) check_layout ;;
  mkpatch-apply) check_mkpatch_apply ;;
  publisher-guide) check_publisher_guide ;;
  *) fail "unknown case '$case_name'" ;;
esac
