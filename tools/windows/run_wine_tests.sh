#!/usr/bin/env bash
# Runs the test programs of the Windows cross builds under wine with CTest:
# a private prefix made once and kept, no display, no wine messages, and
# one wine server for the whole run.
# Usage: tools/windows/run_wine_tests.sh [x86_64|i686]... [-- ctest options]
# Without an architecture it runs every build-mingw-ARCH that exists.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
cd "$root"
source "$here/wine_env.sh"

arches=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    x86_64 | i686) arches+=("$1") ;;
    *) echo "usage: $0 [x86_64|i686]... [-- ctest options]" >&2; exit 2 ;;
  esac
  shift
done
[ "${1:-}" = -- ] && shift
if [ ${#arches[@]} -eq 0 ]; then
  for arch in x86_64 i686; do
    [ -d "build-mingw-$arch" ] && arches+=("$arch")
  done
fi
if [ ${#arches[@]} -eq 0 ]; then
  echo "No build-mingw-* folder: run tools/windows/cross_build.sh first." >&2
  exit 2
fi

start=$SECONDS
sorvanel_wine_prefix_ready
# What earlier runs left in the prefix's temporary folder.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/* "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/* 2>/dev/null || true
if sorvanel_wine_server_up; then
  # Ends the server started here, with the prefix's services.
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi
echo "wine ready in $((SECONDS - start)) s"

status=0
for arch in "${arches[@]}"; do
  echo "== Tests of the $arch Windows build under wine"
  ctest --test-dir "build-mingw-$arch" --output-on-failure \
    -j "${SORVANEL_TEST_JOBS:-8}" "$@" || status=1
done
exit $status
