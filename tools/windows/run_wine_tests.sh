#!/usr/bin/env bash
# Runs the test programs of the Windows cross builds under wine with CTest:
# a private prefix made once and kept, no display, no wine messages, one
# wine server for the whole run, and a small volume for the full-disk tests
# (Windows has no file size limit). Lists the skipped tests with the reason
# each gave.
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
cleanup=()
trap 'for step in "${cleanup[@]}"; do eval "$step"; done' EXIT
if sorvanel_wine_server_up; then
  # Ends the server started here, with the prefix's services.
  cleanup+=('wineserver -k 2>/dev/null || true')
fi
echo "wine ready in $((SECONDS - start)) s"

# A volume of 16 pages for the full-disk tests, which fill it up; wine
# reaches it through Z:, its drive for the whole Unix tree.
volume=$(mktemp -d "${TMPDIR:-/tmp}/sorvanel-small-volume.XXXXXX")
if mount -t tmpfs -o size=64k,mode=0700 sorvanel-small-volume "$volume" 2>/dev/null; then
  export SORVANEL_SMALL_VOLUME="Z:${volume//\//\\}"
  cleanup+=('umount "$volume"; rmdir "$volume"')
else
  rmdir "$volume"
  echo "No small volume (mounting a tmpfs needs root): the full-disk tests are skipped."
fi

status=0
for arch in "${arches[@]}"; do
  echo "== Tests of the $arch Windows build under wine"
  # Now and then wine fails to start a program at all ("ShellExecuteEx
  # failed") when many start at once; such a test is run again, and a test
  # that fails by itself fails every time.
  ctest --test-dir "build-mingw-$arch" --output-on-failure --repeat until-pass:3 \
    -j "${SORVANEL_TEST_JOBS:-8}" "$@" || status=1
  # GoogleTest prints "file:line: Skipped" and the reason on the next line.
  awk '/^\[ RUN      \] / { name = $4 }
       skipped { print "  " name ": " $0; skipped = 0 }
       /: Skipped$/ { skipped = 1 }' "build-mingw-$arch/Testing/Temporary/LastTest.log" |
    sed '1i Skipped, and why:' || true
done
exit $status
