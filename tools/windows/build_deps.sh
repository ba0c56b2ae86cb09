#!/usr/bin/env bash
# Builds the libraries that a Windows cross build links, for one
# architecture, into a prefix outside the clone that later runs reuse:
# GoogleTest from Debian's source package (googletest ships sources only)
# and libsndfile from Debian's source, without its external codecs.
# Usage: tools/windows/build_deps.sh x86_64|i686
# Prints the prefix on its last line. Rebuilds only when a compiler, a
# source version, a toolchain file or this script changed.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
source "$here/wine_env.sh"

arch=${1:-}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "usage: $0 x86_64|i686" >&2; exit 2 ;;
esac
toolchain=$root/cmake/toolchains/mingw-w64-$arch.cmake
prefix=$SORVANEL_CACHE/mingw-w64-$arch
jobs=${SORVANEL_BUILD_JOBS:-8}

# The installed version (the first architecture's where there are several).
package_version() {
  local version
  version=$(dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n 1)
  echo "${version:-none}"
}
compiler_package=g++-mingw-w64-${arch//_/-}-posix

sndfile_source_version() {
  # The version the host's converter links, so that both decode alike.
  package_version libsndfile1
}

key=$(
  {
    echo "compiler $(package_version "$compiler_package")"
    echo "googletest $(package_version googletest)"
    echo "libsndfile $(sndfile_source_version)"
    sha256sum "$root/cmake/toolchains/mingw-w64-common.cmake" "$toolchain" "$here/build_deps.sh" |
      cut -d' ' -f1
  } | sha256sum | cut -d' ' -f1
)
if [ -f "$prefix/.sorvanel-deps" ] && [ "$(cat "$prefix/.sorvanel-deps")" = "$key" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$SORVANEL_CACHE"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.sorvanel-deps" ] && [ "$(cat "$prefix/.sorvanel-deps")" = "$key" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$SORVANEL_CACHE/deps-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Installed in place (pkg-config files hold the prefix); the stamp written
# last marks it complete.
rm -rf "$prefix"
logs=$prefix/logs
mkdir -p "$logs"
export SORVANEL_MINGW_DEPS=$prefix
configure() {
  cmake -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSORVANEL_MINGW_DEPS="$prefix" "$@"
}

echo "Building GoogleTest for $arch" >&2
start=$SECONDS
configure -S /usr/src/googletest -B "$work/googletest" -DBUILD_GMOCK=ON >"$logs/googletest.log" 2>&1 ||
  { cat "$logs/googletest.log" >&2; exit 1; }
cmake --build "$work/googletest" -j "$jobs" >>"$logs/googletest.log" 2>&1 &&
  cmake --install "$work/googletest" >>"$logs/googletest.log" 2>&1 ||
  { cat "$logs/googletest.log" >&2; exit 1; }
echo "GoogleTest for $arch: $((SECONDS - start)) s" >&2

# Debian's source of libsndfile, fetched with a private apt configuration so
# that the machine's own sources stay as they are.
sources=$SORVANEL_CACHE/sources
version=$(sndfile_source_version)
dsc=$sources/libsndfile_${version}.dsc
if [ ! -f "$dsc" ]; then
  echo "Fetching Debian's source of libsndfile $version" >&2
  mkdir -p "$sources/apt/lists/partial" "$sources/apt/cache"
  list=$sources/apt/sources.list
  : >"$list"
  for suite in bookworm bookworm-updates; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" >>"$list"
  done
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" >>"$list"
  apt_options=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$sources/apt/lists" -o "Dir::Cache=$sources/apt/cache"
    -o APT::Sandbox::User=root -q)
  apt-get "${apt_options[@]}" update >&2
  (cd "$sources" && apt-get "${apt_options[@]}" source --download-only "libsndfile=$version" >&2)
fi
# apt checked these files against the signed index already; the keyring
# that dpkg-source would want for the .dsc itself is not installed.
dpkg-source --no-check -x "$dsc" "$work/libsndfile-src" >/dev/null

echo "Building libsndfile $version for $arch" >&2
start=$SECONDS
# The codecs libsndfile takes from other libraries (FLAC, Ogg Vorbis, Opus,
# MPEG) would each need a build of their own: without them it reads WAV,
# AIFF, AU, CAF, W64, RF64 and the other built-in formats.
configure -S "$work/libsndfile-src" -B "$work/libsndfile" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF \
  -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
  -DENABLE_PACKAGE_CONFIG=ON -DINSTALL_PKGCONFIG_MODULE=ON >"$logs/libsndfile.log" 2>&1 ||
  { cat "$logs/libsndfile.log" >&2; exit 1; }
cmake --build "$work/libsndfile" -j "$jobs" >>"$logs/libsndfile.log" 2>&1 &&
  cmake --install "$work/libsndfile" >>"$logs/libsndfile.log" 2>&1 ||
  { cat "$logs/libsndfile.log" >&2; exit 1; }
echo "libsndfile for $arch: $((SECONDS - start)) s" >&2

echo "$key" >"$prefix/.sorvanel-deps"
echo "$prefix"
