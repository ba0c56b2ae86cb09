#!/usr/bin/env bash
# Walks the Windows desktop program of one build under wine, with a virtual
# display (Xvfb), a window manager (openbox), the private sound server and
# real input events; see desktop_walk.py for the steps.
# The neural analysis' step needs the model that the set-up step fetches
# into deps/ (sorvanel_fetch_model); without it the walk leaves it out.
# Usage: tools/windows/desktop_walk.sh x86_64|i686 [--shots DIR]
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
arch=${1:-}
case "$arch" in
  x86_64 | i686) shift ;;
  *) echo "usage: $0 x86_64|i686 [--shots DIR]" >&2; exit 2 ;;
esac
build=$root/build-mingw-$arch
exe=$build/winapp/sorvanel.exe
probe=$build/tests/ui/sequencer_probe.exe
converter=${SORVANEL_LINUX_CONVERTER:-$root/build/cli/sorvanel-convert}
for f in "$exe" "$probe" "$converter"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done

source "$here/wine_env.sh"
# A prefix of its own: the windows' programs need a display that the test
# programs' prefix never has, and its desktop process keeps the one it met.
export WINEPREFIX=$SORVANEL_CACHE/wine-prefix-desktop
sorvanel_wine_prefix_ready
wineserver -k 2>/dev/null || true

source "$root/tools/start_test_sound_server.sh"
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
  sorvanel_stop_test_sound_server
}
trap cleanup EXIT

# The first free display, as Xvfb itself reports it.
display_fifo=$(mktemp -u)
mkfifo "$display_fifo"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$display_fifo" >/dev/null 2>&1 &
x_pid=$!
read -r display_number <"$display_fifo"
rm -f "$display_fifo"
export DISPLAY=:$display_number
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

echo "desktop walk: $arch on display $DISPLAY"
# First the adapters' own tests, which need the display and a fed input.
tests=$build/tests/platform/win32/platform_win32_tests.exe
if [ -f "$tests" ]; then
  python3 -c "
import sys, threading
sys.path.insert(0, '$here')
from desktop_walk import feed_tone
feed_tone('$SORVANEL_MIC_FIFO', 60, threading.Event())" &
  feeder=$!
  status=0
  SORVANEL_WIN32_WAVE_TESTS=1 timeout 120 wine "$tests" --gtest_brief=1 || status=$?
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  [ "$status" = 0 ] || { echo "desktop walk: the adapters' tests failed ($status)" >&2; exit 1; }
fi
model=(--model "$root/models/sorvanel")
python3 "$here/desktop_walk.py" "$exe" "$converter" "$probe" "${model[@]}" "$@"
