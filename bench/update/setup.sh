# What the update benchmark (run), the kill series (kill) and the publishing
# benchmark (../publish/run) share: the programs built in Release
# (build-bench-update/, with the tests' helper that lays out the game's
# executables), the two games, the updater's patch host, the updater
# installed beside the game, and the private network that serves the host
# (and the same host signed with the tests' publisher key).
# Source it; do not run it.
#
# The two game folders are made once from this machine's programs and
# libraries (make_game_versions.py: several hundred files, about 1 GiB; 1.04
# changes about 5% of the bytes by scattered edits in place, a few added and
# a few removed files, and zarnoth.exe at 1.0.4.0) and kept in
# $RAVELIN_BENCH_DIR (default /tmp/ravelin-update-bench, about 3 GB) with
# the patch host tree, which ravelin-publish lays out again when the
# updater's pieces or the publisher change.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${SIGNATURE_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PATCH_ENGINE_PACKAGES[@]}" \
  "${ZIP_PACKAGES[@]}" "${EXPAND_PACKAGES[@]}" "${NETWORK_PACKAGES[@]}" \
  "${NETWORK_TEST_PACKAGES[@]}" xdelta3 zip unzip coreutils diffutils time python3

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$ROOT/build-bench-update"
configure "$build" -DCMAKE_BUILD_TYPE=Release -DRAVELIN_BUILD_TESTS=ON
nice -n 10 cmake --build "$build" -j "$(nproc)" --target ravelin ravelin-keyed kestrel \
  ravelin_patch_library ravelin-reg ravelin-versiond ravelin-publish make_game_folder >/dev/null
LIBRARY="$build/patchengine/Patchw32.dll"

WORK=${RAVELIN_BENCH_DIR:-/tmp/ravelin-update-bench}
mkdir -p "$WORK"

# The two games; another version of make_game_versions.py makes them anew.
game_version=2
if [ "$(cat "$WORK/game/.made" 2>/dev/null)" != "$game_version" ]; then
  echo "== Making the game folders in $WORK/game"
  rm -rf "$WORK/game" "$WORK/host" "$WORK/peer"
  mkdir -p "$WORK/game/old" "$WORK/game/new"
  "$build/tests/support/make_game_folder" "$WORK/game/old" --version 1.0.3.0 \
    --private-build ""
  "$build/tests/support/make_game_folder" "$WORK/game/new" --version 1.0.4.0 \
    --private-build ""
  /usr/bin/python3 "$HERE/make_game_versions.py" "$WORK/game/old" "$WORK/game/new"
  echo "$game_version" >"$WORK/game/.made"
fi
OLD="$WORK/game/old"
NEW="$WORK/game/new"
ARCHIVE=xq_pc_english_from103_to104.zip

# The updater as the player has it installed: the program, the stub, the
# patch library and the configuration file; in updater-signed/ the same with
# the program that has the tests' publisher key built in (ravelin-keyed).
for kind in updater updater-signed; do
  mkdir -p "$WORK/$kind/utils"
  cp "$build/stub/kestrel" "$WORK/$kind/utils/kestrel.exe"
  cp "$LIBRARY" "$WORK/$kind/Patchw32.dll"
  printf '[Text]\nVersion = 1\n' >"$WORK/$kind/utils/updaterconfig.txt"
done
mkdir -p "$WORK/registry" "$WORK/runtime" "$WORK/home"
cp "$build/app/ravelin" "$WORK/updater/ravelin.exe"
cp "$build/app/ravelin-keyed" "$WORK/updater-signed/ravelin.exe"

# The updater's patch host, laid out by ravelin-publish: the game manifest,
# the archive of one binary patch file and its checksum, and the autopatcher
# manifest of the installed pieces, so that the updater's own update finds
# nothing to do; made again when one of them or the publisher changes.
# host-signed/ is the same host signed with the tests' publisher key
# (tests/fixtures/keys/publisher-a.key) for ravelin-keyed, served as
# 127.0.0.2.
PUBLISH="$build/patchengine/ravelin-publish"
SECRET_KEY="$WORK/publisher-a.key"
install -m 600 "$ROOT/tests/fixtures/keys/publisher-a.key" "$SECRET_KEY"
# publish_host HOST UPDATER ADDRESS [OPTIONS] : lays out HOST for the
# installed updater folder UPDATER with the download site at ADDRESS, when
# one of its inputs changed since it was last laid out.
publish_host() {
  local host=$1 updater=$2 address=$3
  shift 3
  local sum
  sum=$(cat "$PUBLISH" "$updater/ravelin.exe" "$updater/utils/kestrel.exe" \
    "$updater/Patchw32.dll" "$updater/utils/updaterconfig.txt" | md5sum | cut -d' ' -f1)
  [ "$(cat "$host/.made" 2>/dev/null)" = "$sum" ] && return
  echo "== Laying out the updater's patch host in $host"
  find "$host" -mindepth 1 -maxdepth 1 ! -name peer -exec rm -rf {} + 2>/dev/null || true
  mkdir -p "$host"
  if ! "$PUBLISH" --host "$host" --from "$OLD" --to "$NEW" --site "http://$address/patches" \
    --updater "$updater/ravelin.exe" --stub "$updater/utils/kestrel.exe" \
    --library "$updater/Patchw32.dll" \
    --config english "$updater/utils/updaterconfig.txt" "$@" >"$host.log" 2>&1; then
    cat "$host.log" >&2
    exit 1
  fi
  echo "$sum" >"$host/.made"
}
publish_host "$WORK/host" "$WORK/updater" 127.0.0.1
publish_host "$WORK/host-signed" "$WORK/updater-signed" 127.0.0.2 --sign "$SECRET_KEY"

export RAVELIN_REGISTRY_DIR="$WORK/registry" XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home"
export XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export RAVELIN_PATCH_HOST=127.0.0.1
"$build/tools/reg/ravelin-reg" set 'SOFTWARE\Veltrik\XQ\Tarsis' Path "$WORK/run"

# write_nginx_conf [DIRECTIVES] : nginx's configuration for the patch host on
# 127.0.0.1:80, with DIRECTIVES added to its server block.
write_nginx_conf() {
  cat >"$WORK/nginx.conf" <<CONF
user root root;
daemon off;
master_process off;
worker_processes 1;
error_log $WORK/nginx-error.log;
pid $WORK/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/tmp-body;
  proxy_temp_path $WORK/tmp-proxy;
  fastcgi_temp_path $WORK/tmp-fastcgi;
  uwsgi_temp_path $WORK/tmp-uwsgi;
  scgi_temp_path $WORK/tmp-scgi;
  server { listen 127.0.0.1:80; root $WORK/host; ${1:-} }
  server { listen 127.0.0.2:80; root $WORK/host-signed; ${1:-} }
}
CONF
}
write_nginx_conf

# in_private_network : runs the bash script on its input as root of new user
# and network namespaces, with loopback and a wired interface (a veth pair,
# for the updater's connection test), nginx serving the patch host and
# ravelin-versiond answering on UDP 5121. The script may call:
#   fresh_game        the 1.03 game with the updater beside it in $WORK/run;
#   same_as FOLDER    whether $WORK/run holds the files of FOLDER, byte for
#                     byte, the updater's own files and folders aside (the
#                     differences go to standard error).
export WORK OLD NEW HERE VERSIOND="$build/tools/versiond/ravelin-versiond"
in_private_network() {
  {
    cat <<'PREAMBLE'
set -euo pipefail
ip link set lo up
ip link add lan0 type veth peer name lan1
ip addr add 198.18.0.1/15 dev lan0
ip link set lan1 up && ip link set lan0 up
nginx -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" &
nginx_pid=$!
"$VERSIOND" --address 127.0.0.1 "$WORK/host/zarnoth" 2>/dev/null &
versiond_pid=$!
"$VERSIOND" --address 127.0.0.2 "$WORK/host-signed/zarnoth" 2>/dev/null &
signed_versiond_pid=$!
trap 'kill $nginx_pid $versiond_pid $signed_versiond_pid 2>/dev/null; rm -rf "$WORK/run"' EXIT
for _ in $(seq 50); do
  curl -sf -o /dev/null http://127.0.0.1/zarnoth/xq_pc_autopatch.txt &&
    curl -sf -o /dev/null http://127.0.0.2/zarnoth/xq_pc_autopatch.txt && break
  sleep 0.1
done
# fresh_game [UPDATER] : UPDATER is updater (the default) or updater-signed.
fresh_game() {
  rm -rf "$WORK/run"
  cp -a "$OLD" "$WORK/run"
  cp -a "$WORK/${1:-updater}/." "$WORK/run/"
}
same_as() {
  diff -r -q -x temp -x logs -x utils -x ravelin.exe -x Patchw32.dll "$WORK/run" "$1" >&2
}
PREAMBLE
    cat
  } | unshare --user --map-root-user --net bash -s
}
