#!/usr/bin/env bash
# The converter's batch against one run per file: makes a folder of
# synthesized waves, converts them one by one and then in one call, checks
# that both give the same bytes, and prints the throughput of each. Also the
# cost of --picture on one long wave.
#
# Usage: bench/batch_bench.sh [CONVERTER] [FILES] [SECONDS]
#   CONVERTER  default build-release/cli/sorvanel-convert
#   FILES      default 40 waves, SECONDS long each (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
converter=${1:-$here/build-release/cli/sorvanel-convert}
files=${2:-40}
seconds=${3:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - "$work/in" "$files" "$seconds" <<'PY'
import math, os, random, sys, wave
folder, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
os.makedirs(folder, exist_ok=True)
rate = 11025
for k in range(count):
    rnd = random.Random(k)
    notes = [rnd.randrange(36, 81) for _ in range(int(seconds * 2))]
    samples = bytearray()
    for i in range(int(rate * seconds)):
        n = notes[min(len(notes) - 1, i * 2 // rate)]
        hz = 440.0 * 2 ** ((n - 57) / 12)
        samples.append(max(0, min(255, round(127 + 90 * math.sin(2 * math.pi * hz * i / rate)))))
    with wave.open(os.path.join(folder, f"take{k:03d}.wav"), "wb") as w:
        w.setnchannels(1); w.setsampwidth(1); w.setframerate(rate); w.writeframes(bytes(samples))
PY
audio=$("$python" -c "print($files * $seconds)")

now() { date +%s.%N; }
mkdir -p "$work/single" "$work/batch"
start=$(now)
for f in "$work"/in/*.wav; do
  "$converter" --quiet "$f" "$work/single/$(basename "${f%.wav}").mid"
done
single=$("$python" -c "print($(now) - $start)")
start=$(now)
"$converter" --quiet --output-dir "$work/batch" "$work/in" 2>/dev/null
batch=$("$python" -c "print($(now) - $start)")
if ! diff -r "$work/single" "$work/batch" >/dev/null; then
  echo "the batch's bytes differ from the single runs'" >&2
  exit 1
fi
"$python" - "$files" "$seconds" "$audio" "$single" "$batch" "$(nproc)" <<'PY'
import sys
files, seconds, audio, single, batch, cores = sys.argv[1:]
audio, single, batch = float(audio), float(single), float(batch)
print(f"{files} waves of {seconds} s at 11025 Hz, {cores} cores; the same bytes both ways")
print(f"  one call per file:  {single:7.2f} s  {audio / single:9.0f} audio s/s")
print(f"  one batch call:     {batch:7.2f} s  {audio / batch:9.0f} audio s/s  ({single / batch:.1f}x)")
PY

# The picture's cost on a 10-minute wave: the same conversion with and
# without it, best of three.
"$python" - "$work/long.wav" <<'PY'
import math, sys, wave, random
rate, seconds = 11025, 600
rnd = random.Random(5)
notes = [rnd.randrange(36, 81) for _ in range(seconds * 4)]
samples = bytearray()
for i in range(rate * seconds):
    n = notes[i * 4 // rate]
    hz = 440.0 * 2 ** ((n - 57) / 12)
    samples.append(max(0, min(255, round(127 + 90 * math.sin(2 * math.pi * hz * i / rate)))))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(rate); w.writeframes(bytes(samples))
PY
best() {
  local b=1e9 t s
  for _ in 1 2 3; do
    s=$(now); "$@" >/dev/null 2>&1 || true; t=$("$python" -c "print($(now) - $s)")
    b=$("$python" -c "print(min($b, $t))")
  done
  echo "$b"
}
plain=$(best "$converter" --quiet "$work/long.wav" "$work/long.mid")
png=$(best "$converter" --quiet --picture "$work/long.png" "$work/long.wav" "$work/long.mid")
svg=$(best "$converter" --quiet --picture "$work/long.svg" "$work/long.wav" "$work/long.mid")
"$python" - "$plain" "$png" "$svg" <<'PY'
import sys
plain, png, svg = map(float, sys.argv[1:])
print("10-minute wave, whole converter runs (best of 3):")
print(f"  no picture {plain:.3f} s, with PNG {png:.3f} s (+{png - plain:.3f}), with SVG {svg:.3f} s (+{svg - plain:.3f})")
PY
