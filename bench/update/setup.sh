# What the update benchmark (run), the kill series (kill) and the publishing
# benchmark (../publish/run) share: the programs built in Release
# (build-bench-update/, with the tests' helper that lays out the game's
# executables), the two games, the updater's patch host, the updater
# installed beside the game, and the private network that serves the host.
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
nice -n 10 cmake --build "$build" -j "$(nproc)" --target ravelin kestrel ravelin_patch_library \
  ravelin-reg ravelin-versiond ravelin-publish make_game_folder >/dev/null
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
# patch library and the configuration file.
mkdir -p "$WORK/updater/utils" "$WORK/registry" "$WORK/runtime" "$WORK/home"
cp "$build/app/ravelin" "$WORK/updater/ravelin.exe"
cp "$build/stub/kestrel" "$WORK/updater/utils/kestrel.exe"
cp "$LIBRARY" "$WORK/updater/Patchw32.dll"
printf '[Text]\nVersion = 1\n' >"$WORK/updater/utils/updaterconfig.txt"

# The updater's patch host, laid out by ravelin-publish: the game manifest,
# the archive of one binary patch file and its checksum, and the autopatcher
# manifest of the installed pieces, so that the updater's own update finds
# nothing to do; made again when one of them or the publisher changes.
PUBLISH="$build/patchengine/ravelin-publish"
host_sum=$(cat "$PUBLISH" "$WORK/updater/ravelin.exe" "$WORK/updater/utils/kestrel.exe" \
  "$WORK/updater/Patchw32.dll" "$WORK/updater/utils/updaterconfig.txt" | md5sum | cut -d' ' -f1)
if [ "$(cat "$WORK/host/.made" 2>/dev/null)" != "$host_sum" ]; then
  echo "== Laying out the updater's patch host in $WORK/host"
  find "$WORK/host" -mindepth 1 -maxdepth 1 ! -name peer -exec rm -rf {} + 2>/dev/null || true
  mkdir -p "$WORK/host"
  if ! "$PUBLISH" --host "$WORK/host" --from "$OLD" --to "$NEW" --site http://127.0.0.1/patches \
    --updater "$WORK/updater/ravelin.exe" --stub "$WORK/updater/utils/kestrel.exe" \
    --library "$WORK/updater/Patchw32.dll" \
    --config english "$WORK/updater/utils/updaterconfig.txt" >"$WORK/host-publish.log" 2>&1; then
    cat "$WORK/host-publish.log" >&2
    exit 1
  fi
  echo "$host_sum" >"$WORK/host/.made"
fi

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
trap 'kill $nginx_pid $versiond_pid 2>/dev/null; rm -rf "$WORK/run"' EXIT
for _ in $(seq 50); do
  curl -sf -o /dev/null http://127.0.0.1/zarnoth/xq_pc_autopatch.txt && break
  sleep 0.1
done
fresh_game() {
  rm -rf "$WORK/run"
  cp -a "$OLD" "$WORK/run"
  cp -a "$WORK/updater/." "$WORK/run/"
}
same_as() {
  diff -r -q -x temp -x logs -x utils -x ravelin.exe -x Patchw32.dll "$WORK/run" "$1" >&2
}
PREAMBLE
    cat
  } | unshare --user --map-root-user --net bash -s
}
