#!/usr/bin/env bash
# Builds the libraries that a Windows cross build links, for one
# architecture, into a prefix outside the clone that later runs reuse:
# GoogleTest from Debian's source package (googletest ships sources only),
# libsndfile (without its external codecs) and libsoxr from Debian's
# source, the picture's cairo (its Win32 surface and fonts, PNG and SVG)
# with pixman, libpng and zlib from Debian's source, and nlohmann-json's
# headers from Debian's package.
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
# The host's version of a binary package, or the one apt would install.
host_version() {
  local version
  version=$(package_version "$1")
  [ "$version" = none ] && version=$(apt-cache policy "$1" | awk '/Candidate:/ {print $2}')
  echo "${version:-none}"
}
soxr_source_version() {
  host_version libsoxr0
}

key=$(
  {
    echo "compiler $(package_version "$compiler_package")"
    echo "googletest $(package_version googletest)"
    echo "libsndfile $(sndfile_source_version)"
    echo "libsoxr $(soxr_source_version)"
    echo "nlohmann-json $(package_version nlohmann-json3-dev)"
    echo "cairo $(host_version libcairo2) pixman $(host_version libpixman-1-0)"
    echo "libpng $(host_version libpng16-16) zlib $(host_version zlib1g) expat $(host_version libexpat1)"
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
# $work/NAME-src; sets unpacked_version. Usage:
# unpack_debian_source SOURCE_PACKAGE VERSION
# When the archive no longer serves that version's files, the newest other
# version that its index lists is taken; when it serves a version's upstream
# tarball but not Debian's changes (this machine's mirror lacks pixman's
# .diff.gz), the upstream release that Debian packages is built, and the
# log says so.
sources=$SORVANEL_CACHE/sources
apt_options=(-o "Dir::Etc::SourceList=$sources/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$sources/apt/lists" -o "Dir::Cache=$sources/apt/cache"
  -o APT::Sandbox::User=root -q)
# The .dsc of NAME VERSION (the file names have no epoch).
dsc_of() { echo "$sources/${1}_${2#*:}.dsc"; }
# The files that a .dsc lists, one a line.
dsc_files() { awk '/^Files:/ {f = 1; next} f && /^ / {print $3; next} {f = 0}' "$1"; }
source_complete() {
  local dsc=$1 file
  [ -f "$dsc" ] || return 1
  for file in $(dsc_files "$dsc"); do
    [ -f "$sources/$file" ] || return 1
  done
}
fetch_debian_source() {
  local name=$1 version=$2
  source_complete "$(dsc_of "$name" "$version")" && return 0
  echo "Fetching Debian's source of $name $version" >&2
  mkdir -p "$sources/apt/lists/partial" "$sources/apt/cache"
  local list=$sources/apt/sources.list suite
  : >"$list"
  for suite in bookworm bookworm-updates; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" >>"$list"
  done
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" >>"$list"
  # The index is fetched again when it does not list this version yet.
  if ! apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null | grep -qx "Version: $version"; then
    apt-get "${apt_options[@]}" update >&2
  fi
  (cd "$sources" && apt-get "${apt_options[@]}" source --download-only "$name=$version" >&2) ||
    source_complete "$(dsc_of "$name" "$version")"
}
unpack_debian_source() {
  # A binary rebuild (+bN) has the source version without it.
  local name=$1 wanted=${2%+b[0-9]*} version candidate
  version=$wanted
  if ! fetch_debian_source "$name" "$version"; then
    version=
    for candidate in $(apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null |
      awk '/^Version:/ {print $2}' | sort -urV); do
      [ "$candidate" = "$wanted" ] && continue
      if fetch_debian_source "$name" "$candidate"; then
        echo "Debian's source of $name $wanted cannot be fetched: building $candidate" >&2
        version=$candidate
        break
      fi
    done
  fi
  unpacked_version=$version
  if [ -n "$version" ]; then
    # apt checked these files against the signed index already; the keyring
    # that dpkg-source would want for the .dsc itself is not installed.
    dpkg-source --no-check -x "$(dsc_of "$name" "$version")" "$work/$name-src" >/dev/null
    return 0
  fi
  local dsc orig
  dsc=$(dsc_of "$name" "$wanted")
  orig=$( ([ -f "$dsc" ] && dsc_files "$dsc" | grep '\.orig\.tar\.' | head -n 1) || true)
  if [ -z "$orig" ] || [ ! -f "$sources/$orig" ]; then
    echo "Debian's source of $name cannot be fetched" >&2
    return 1
  fi
  echo "Debian's changes to $name $wanted cannot be fetched: building the upstream release $orig" >&2
  unpacked_version="${wanted%-*}, the upstream release in Debian's $wanted"
  mkdir "$work/$name-src"
  tar -xf "$sources/$orig" -C "$work/$name-src" --strip-components=1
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

# The picture's cairo and what it needs, built with their own configure
# scripts (the released ones that the tarballs carry: this machine has no
# autotools) for the target triple, with the toolchain file's flags.
host=$arch-w64-mingw32
target_cflags="-O2"
[ "$arch" = i686 ] && target_cflags="$target_cflags -msse2 -mfpmath=sse"
autotools_configure() {
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= ./configure --host="$host" \
    CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" \
    --prefix="$prefix" --disable-shared --enable-static "$@"
}
# Debian's patches leave configure.ac and Makefile.am newer than the
# generated files, and make would want autoconf: the tree is dated back,
# the generated files after their inputs.
settle_autotools_dates() {
  local t0=$(($(date +%s) - 3600))
  find . -exec touch -h -d "@$t0" {} +
  touch -d "@$((t0 + 1))" aclocal.m4
  touch -d "@$((t0 + 2))" configure
  find . \( -name Makefile.in -o -name config.h.in \) -exec touch -d "@$((t0 + 3))" {} +
}
versions=$prefix/share/licenses/versions.txt
# Usage: licences NAME FILE... (in the unpacked source)
licences() {
  local name=$1
  shift
  mkdir -p "$prefix/share/licenses/$name"
  (cd "$work/$name-src" && cp "$@" "$prefix/share/licenses/$name/")
  echo "$name $unpacked_version" >>"$versions"
}
# Usage: built NAME START_SECONDS
built() { echo "$1 for $arch: $((SECONDS - $2)) s" >&2; }

unpack_debian_source zlib "$(host_version zlib1g)"
echo "Building zlib $unpacked_version for $arch" >&2
start=$SECONDS
(cd "$work/zlib-src" && CHOST=$host CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" \
  CFLAGS="$target_cflags" ./configure --static --prefix="$prefix" &&
  make -j "$jobs" libz.a && make install) >"$logs/zlib.log" 2>&1 ||
  { cat "$logs/zlib.log" >&2; exit 1; }
built zlib "$start"
licences zlib LICENSE

unpack_debian_source libpng1.6 "$(host_version libpng16-16)"
echo "Building libpng $unpacked_version for $arch" >&2
start=$SECONDS
(cd "$work/libpng1.6-src" && settle_autotools_dates && autotools_configure --disable-tests --disable-tools \
  CFLAGS="$target_cflags" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
  make -j "$jobs" libpng16.la &&
  make install-libLTLIBRARIES install-pkgconfigDATA install-pkgincludeHEADERS \
    install-nodist_pkgincludeHEADERS install-header-links install-library-links install-libpng-pc) \
  >"$logs/libpng.log" 2>&1 || { cat "$logs/libpng.log" >&2; exit 1; }
built libpng "$start"
licences libpng1.6 LICENSE

unpack_debian_source pixman "$(host_version libpixman-1-0)"
echo "Building pixman $unpacked_version for $arch" >&2
start=$SECONDS
(cd "$work/pixman-src" && settle_autotools_dates &&
  autotools_configure --disable-gtk --disable-libpng --disable-openmp CFLAGS="$target_cflags" &&
  make -C pixman -j "$jobs" install && make install-pkgconfigDATA) >"$logs/pixman.log" 2>&1 ||
  { cat "$logs/pixman.log" >&2; exit 1; }
built pixman "$start"
licences pixman COPYING

# cairo: the image, Win32 and SVG surfaces, the Win32 fonts (Windows' own,
# so neither FreeType nor fontconfig), PNG; its library alone (src/), not
# its tests and tools. Its mutexes are Win32 critical sections, which its
# DLL initialises when it is loaded; a static cairo does it at its first
# call instead, behind a plain flag, which two threads drawing their first
# pictures at once (a batch's jobs) could both pass. So the static library
# initialises them before main, as the DLL would.
unpack_debian_source cairo "$(host_version libcairo2)"
echo "Building cairo $unpacked_version for $arch" >&2
start=$SECONDS
cat >>"$work/cairo-src/src/cairo-mutex.c" <<'EOF_MUTEX'

#if _CAIRO_MUTEX_IMPL_USE_STATIC_INITIALIZER
static void __attribute__ ((constructor)) _cairo_mutex_initialize_at_start (void)
{
    _cairo_mutex_initialize ();
}
#endif
EOF_MUTEX
(cd "$work/cairo-src" && settle_autotools_dates &&
  autotools_configure --disable-gtk-doc --disable-valgrind --disable-xlib --disable-xlib-xrender \
    --disable-xcb --disable-quartz --disable-quartz-font --disable-quartz-image --disable-os2 \
    --disable-beos --disable-directfb --disable-gl --disable-glesv2 --disable-glesv3 \
    --disable-cogl --disable-drm --disable-vg --disable-egl --disable-glx --disable-wgl \
    --disable-script --disable-ft --disable-fc --disable-ps --disable-pdf --disable-interpreter \
    --disable-trace --disable-symbol-lookup --disable-gobject --disable-full-testing \
    --disable-test-surfaces --disable-pthread \
    --enable-win32 --enable-win32-font --enable-png --enable-svg \
    CFLAGS="$target_cflags -DCAIRO_WIN32_STATIC_BUILD" &&
  make -C src -j "$jobs" install) >"$logs/cairo.log" 2>&1 ||
  { cat "$logs/cairo.log" >&2; exit 1; }
built cairo "$start"
# A static cairo's headers must not declare its functions as imported from
# a DLL, its Win32 parts need GDI's libraries, and its configure script
# builds it with _FORTIFY_SOURCE, whose checks mingw-w64 has in libssp.
sed -i -e 's|^Cflags: \(.*\)$|Cflags: \1 -DCAIRO_WIN32_STATIC_BUILD|' \
  -e 's|^Libs.private:.*$|Libs.private: -lgdi32 -lmsimg32 -lssp|' "$prefix/lib/pkgconfig/cairo.pc"
licences cairo COPYING COPYING-LGPL-2.1 COPYING-MPL-1.1

# expat, for the picture tests' reading of SVG files (the programs do
# not link it).
unpack_debian_source expat "$(host_version libexpat1)"
echo "Building expat $unpacked_version for $arch" >&2
start=$SECONDS
# Debian's patches test XML_DTD's value, which expat's CMake build defines
# empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$work/expat-src/expat/expat_config.h.cmake"
configure -S "$work/expat-src/expat" -B "$work/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_FUZZERS=OFF >"$logs/expat.log" 2>&1 ||
  { cat "$logs/expat.log" >&2; exit 1; }
cmake --build "$work/expat" -j "$jobs" >>"$logs/expat.log" 2>&1 &&
  cmake --install "$work/expat" >>"$logs/expat.log" 2>&1 ||
  { cat "$logs/expat.log" >&2; exit 1; }
built expat "$start"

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
