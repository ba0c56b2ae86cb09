#!/usr/bin/env bash
# Builds the libraries that a Windows cross build links, for one
# architecture, into a prefix outside the clone that later runs reuse:
# GoogleTest from Debian's source package (googletest ships sources only),
# libsndfile (without its external codecs) and libsoxr from Debian's
# source, and nlohmann-json's headers from Debian's package.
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
soxr_source_version() {
  local version
  version=$(package_version libsoxr0)
  # Not installed on the host: the version apt would install.
  [ "$version" = none ] && version=$(apt-cache policy libsoxr0 | awk '/Candidate:/ {print $2}')
  echo "${version:-none}"
}

key=$(
  {
    echo "compiler $(package_version "$compiler_package")"
    echo "googletest $(package_version googletest)"
    echo "libsndfile $(sndfile_source_version)"
    echo "libsoxr $(soxr_source_version)"
    echo "nlohmann-json $(package_version nlohmann-json3-dev)"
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

# Debian's source of a library, fetched with a private apt configuration so
# that the machine's own sources stay as they are, and unpacked into
# $work/NAME-src. Usage: unpack_debian_source SOURCE_PACKAGE VERSION
sources=$SORVANEL_CACHE/sources
unpack_debian_source() {
  # A binary rebuild (+bN) has the source version without it.
  local name=$1 version=${2%+b[0-9]*}
  local dsc=$sources/${name}_${version}.dsc
  if [ ! -f "$dsc" ]; then
    echo "Fetching Debian's source of $name $version" >&2
    mkdir -p "$sources/apt/lists/partial" "$sources/apt/cache"
    local list=$sources/apt/sources.list suite
    : >"$list"
    for suite in bookworm bookworm-updates; do
      echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" >>"$list"
    done
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" >>"$list"
    local apt_options=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=/nonexistent
      -o "Dir::State::Lists=$sources/apt/lists" -o "Dir::Cache=$sources/apt/cache"
      -o APT::Sandbox::User=root -q)
    # The index is fetched again when it does not list this version yet.
    if ! apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null | grep -qx "Version: $version"; then
      apt-get "${apt_options[@]}" update >&2
    fi
    (cd "$sources" && apt-get "${apt_options[@]}" source --download-only "$name=$version" >&2)
  fi
  # apt checked these files against the signed index already; the keyring
  # that dpkg-source would want for the .dsc itself is not installed.
  dpkg-source --no-check -x "$dsc" "$work/$name-src" >/dev/null
}

version=$(sndfile_source_version)
unpack_debian_source libsndfile "$version"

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
# Its licence goes beside the programs that link it.
mkdir -p "$prefix/share/licenses/libsndfile"
cp "$work/libsndfile-src/COPYING" "$prefix/share/licenses/libsndfile/"

# libsoxr, for the neural analysis' resampling: the library alone, without
# OpenMP (a static winpthread build has no libgomp to go with it).
version=$(soxr_source_version)
unpack_debian_source libsoxr "$version"
echo "Building libsoxr $version for $arch" >&2
start=$SECONDS
configure -S "$work/libsoxr-src" -B "$work/libsoxr" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF >"$logs/libsoxr.log" 2>&1 ||
  { cat "$logs/libsoxr.log" >&2; exit 1; }
cmake --build "$work/libsoxr" -j "$jobs" >>"$logs/libsoxr.log" 2>&1 &&
  cmake --install "$work/libsoxr" >>"$logs/libsoxr.log" 2>&1 ||
  { cat "$logs/libsoxr.log" >&2; exit 1; }
echo "libsoxr for $arch: $((SECONDS - start)) s" >&2
# Its build writes no pkg-config file for Windows; the Linux one's, here.
cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: ${version%%-*}
Libs: -L$prefix/lib -lsoxr
Cflags: -I$prefix/include
EOF
mkdir -p "$prefix/share/licenses/libsoxr"
cp "$work/libsoxr-src/LICENCE" "$prefix/share/licenses/libsoxr/"

# nlohmann-json is headers only, the same for every target: Debian's
# package, copied with its CMake package files (they find the headers
# relative to themselves).
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
mkdir -p "$prefix/share/licenses/nlohmann-json"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/share/licenses/nlohmann-json/"

echo "$key" >"$prefix/.sorvanel-deps"
echo "$prefix"
