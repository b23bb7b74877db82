# Shared by the scripts: installs what is missing from Debian's packages and
# configures a build folder. Source it; do not run it.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The packages every build needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config)
# The tests; mscompress makes and expands compressed files to cross-check ours.
TEST_PACKAGES=(libgtest-dev libgmock-dev mscompress)
# The binary-patch library, which every build makes: zstd and xxHash.
PATCH_ENGINE_PACKAGES=(libzstd-dev libxxhash-dev)
# The expansion of the updater's compressed pieces.
EXPAND_PACKAGES=(libmspack-dev)
# The fuzz targets (scripts/fuzz): clang and its fuzzing runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The publisher's signatures (Ed25519), which every build checks or makes.
SIGNATURE_PACKAGES=(libsodium-dev)
# The HTTP, HTTPS and FTP transfers; HTTPS verifies servers against the
# system's certificate store.
NETWORK_PACKAGES=(libcurl4-openssl-dev ca-certificates)
# The network tests: their namespaces (unshare, ip) and the real servers they
# run on loopback; curl tries those servers from the shell; openssl makes the
# test certificate authority of the HTTPS tests.
NETWORK_TEST_PACKAGES=(util-linux iproute2 nginx-light python3-pyftpdlib curl openssl)
# ZIP extraction: libzip reads the archives, libdeflate inflates whole members.
ZIP_PACKAGES=(libzip-dev libdeflate-dev)
# The tests of extraction and shortcuts: archives made by Info-ZIP's zip (and
# unpacked by its unzip to compare), the desktop-entry validator, the user's
# folder names.
GAME_PATCH_TEST_PACKAGES=(zip unzip desktop-file-utils xdg-user-dirs)
# The skinned window: Qt 6 Widgets, and its resource compiler for the artwork;
# the fonts of the three East Asian languages.
WINDOW_PACKAGES=(qt6-base-dev fonts-noto-cjk libxcb1-dev)

# ensure_packages NAME... : installs the named Debian packages that are not
# installed yet; runs apt-get only when something is missing.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}

# configure DIR [CMAKE ARGS...] : makes DIR a Ninja build folder of the project.
# Quiet when it works; when it fails, shows all that CMake said (it names what
# is missing) and how to install the build's packages.
configure() {
  local dir=$1
  shift
  local output
  if ! output=$(cmake -S "$ROOT" -B "$dir" -G Ninja "$@" 2>&1); then
    printf '%s\n' "$output" >&2
    echo "Configuring $dir failed. A missing package? The build's Debian packages are" \
      "BUILD_PACKAGES, TEST_PACKAGES, PATCH_ENGINE_PACKAGES, EXPAND_PACKAGES," \
      "SIGNATURE_PACKAGES and NETWORK_PACKAGES in scripts/lib/common.sh: sudo apt-get install" \
      "${BUILD_PACKAGES[*]} ${TEST_PACKAGES[*]} ${PATCH_ENGINE_PACKAGES[*]}" \
      "${EXPAND_PACKAGES[*]} ${SIGNATURE_PACKAGES[*]} ${NETWORK_PACKAGES[*]}" >&2
    return 1
  fi
}
