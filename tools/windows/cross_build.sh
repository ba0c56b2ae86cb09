#!/usr/bin/env bash
# Cross-builds Sorvanel for Windows with mingw-w64 into build-mingw-ARCH:
# the engine, the converter, the desktop program on Win32 (sorvanel.exe)
# and their test programs. The Qt shell is left out: Debian has no Qt for
# Windows.
# Usage: tools/windows/cross_build.sh x86_64|i686 [more cmake options]
# With SORVANEL_KEEP_GOING=1 the build goes on past failures, to list them all.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
cd "$root"

arch=${1:-}
case "$arch" in
  x86_64 | i686) shift ;;
  *) echo "usage: $0 x86_64|i686 [cmake options]" >&2; exit 2 ;;
esac

source tools/setup_machine.sh
sorvanel_install_windows_packages
deps=$("$here/build_deps.sh" "$arch" | tail -n 1)

build=build-mingw-$arch
cmake -S . -B "$build" -G Ninja \
  --toolchain "$root/cmake/toolchains/mingw-w64-$arch.cmake" \
  -DSORVANEL_MINGW_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANEL_WERROR=ON \
  -DSORVANEL_BUILD_DESKTOP=OFF -DSORVANEL_BUILD_BENCH=OFF -DSORVANEL_BUILD_FUZZ=OFF \
  "$@"
keep_going=()
[ "${SORVANEL_KEEP_GOING:-0}" = 1 ] && keep_going=(-- -k 0)
cmake --build "$build" -j "${SORVANEL_BUILD_JOBS:-8}" "${keep_going[@]}"
