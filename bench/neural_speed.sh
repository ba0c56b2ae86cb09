#!/usr/bin/env bash
# The neural analysis' whole conversions (load, resampling, front end,
# network, decoding, MIDI file) timed with the converter itself, on one thread
# and on all cores, with their peak memory, and the npm basic-pitch on the
# same 10-minute wave in the same run.
#
# Usage: bench/neural_speed.sh [CONVERTER] [--no-peer]
#   CONVERTER  default build-release/cli/sorvanel-convert
# Needs the evaluation set (bench/eval/make_set.py) for a wave of real
# music, and bench/eval/setup.sh for the peer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
converter=$here/build-release/cli/sorvanel-convert
peer=1
for arg in "$@"; do
  case $arg in
    --no-peer) peer=0 ;;
    *) converter=$arg ;;
  esac
done
cd "$here"
ten=build-eval/peer-10min.u8.wav
hour=build-eval/neural-60min.u8.wav
if [ ! -f "$ten" ]; then
  shopt -s nullglob
  pieces=(build-eval/set/*.u8.wav)
  [ ${#pieces[@]} -gt 0 ] || { echo "neural_speed: no evaluation set (bench/eval/make_set.py)" >&2; exit 2; }
  inputs=()
  while [ ${#inputs[@]} -lt 400 ]; do inputs+=("${pieces[@]}"); done
  sox "${inputs[@]}" "$ten" trim 0 600
fi
[ -f "$hour" ] || sox "$ten" "$ten" "$ten" "$ten" "$ten" "$ten" "$hour"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Seconds and peak MiB of one converter run, best of three by time.
measure() {
  local best="" line
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" "$converter" --quiet --analysis neural --keys standard "$@" \
      "$scratch/out.mid" 2>"$scratch/time.txt" >/dev/null || true
    line=$(tail -n 1 "$scratch/time.txt")
    if [ -z "$best" ] || /usr/bin/python3 -c "import sys; sys.exit(0 if float('${line% *}') < float('${best% *}') else 1)"; then
      best=$line
    fi
  done
  echo "$best"
}
cores=$(nproc)
one=$(measure --threads 1 "$ten")
all=$(measure "$ten")
long=$(measure "$hour")
/usr/bin/python3 - "$one" "$all" "$long" "$cores" <<'PY'
import sys
rows = [("10 min, 1 thread", 600, sys.argv[1]), (f"10 min, {sys.argv[4]} threads", 600, sys.argv[2]),
        (f"1 h, {sys.argv[4]} threads", 3600, sys.argv[3])]
print("neural conversion with sorvanel-convert (8-bit 11025 Hz input, best of 3):")
for name, audio, figures in rows:
    seconds, kib = figures.split()
    seconds = max(float(seconds), 0.01)
    print(f"  {name:18} {seconds:7.2f} s  {audio / seconds:7.0f} x real time  peak {int(kib) / 1024:6.1f} MiB")
PY
if [ "$peer" = 1 ]; then
  peer_line=$(bench/eval/peer_speed.sh "$ten" | tail -n 1)
  /usr/bin/python3 - "$peer_line" "$all" <<'PY'
import sys
fields = dict(kv.split("=") for kv in sys.argv[1].split())
ours = float(sys.argv[2].split()[0])
print(f"  npm basic-pitch    {float(fields['seconds']):7.2f} s  {float(fields['times_real_time']):7.2f} x real time  "
      f"peak {float(fields['peak_rss_mib']):6.1f} MiB")
print(f"  the converter on all cores is {float(fields['seconds']) / ours:.0f} times faster than the peer")
PY
fi
