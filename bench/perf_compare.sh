#!/usr/bin/env bash
# Two builds of the converter side by side, in one run: the neural analysis
# of 10 and 60 minutes at 44,100 Hz on one thread and on all cores, the
# spectrum analysis of one hour (8-bit 11,025 Hz) likewise, and a batch of
# 40 one-minute files with either analysis. Each figure is the best of
# REPEATS runs (wall seconds, and the peak resident memory of that run);
# every output of the new build is compared byte for byte with the old one's.
#
# Usage: bench/perf_compare.sh OLD_CONVERTER NEW_CONVERTER [REPEATS]
#   REPEATS  default 3
set -euo pipefail
old=$1
new=$2
repeats=${3:-3}
cores=$(nproc)
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A minute of music: two to four voices of harmonic notes with decaying
# envelopes, at 11,025 Hz; the longer inputs repeat it.
"$python" - "$work/minute.wav" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 11025, 60
rnd = random.Random(2024)
mix = [0.0] * (rate * seconds)
t = 0.0
while t < seconds - 2:
    for _ in range(1 + rnd.randrange(3)):
        key = 36 + rnd.randrange(56)
        length = 0.3 + 1.2 * rnd.random()
        amp = 0.05 + 0.1 * rnd.random()
        f = 440.0 * 2 ** ((key - 69) / 12)
        first, count = int(t * rate), int(length * rate)
        for h in range(1, 6):
            if f * h >= rate / 2:
                break
            w = 2 * math.pi * f * h / rate
            for i in range(min(count, len(mix) - first)):
                env = math.exp(-3.0 * i / rate) * min(1.0, (count - i) / 200.0)
                mix[first + i] += amp / h * env * math.sin(w * i)
    t += 0.15 + 0.35 * rnd.random()
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(rate)
    out.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, round(v * 32767)))) for v in mix))
PY
sox "$work/minute.wav" -r 44100 -b 16 "$work/n10.wav" repeat 9
sox "$work/n10.wav" "$work/n60.wav" repeat 5
# Other rates of an hour for the workers' own resampling: 48 kHz stereo
# (libsoxr's restart grid every 128,320 samples) and 8 kHz (upsampled).
sox "$work/n60.wav" -r 48000 -c 2 "$work/w60.wav"
sox "$work/n60.wav" -r 8000 "$work/e60.wav"
sox "$work/minute.wav" -b 8 "$work/s60.wav" repeat 59
mkdir -p "$work/batch"
for k in $(seq -w 1 40); do
  sox "$work/minute.wav" "$work/minute.wav" -b 8 "$work/batch/take$k.wav" trim "$((10#$k % 7))" 60
done

# best CONVERTER OUT ARGS...: "seconds peakKiB" of the fastest of the runs.
best() {
  local conv=$1 out=$2 line b=""
  shift 2
  for _ in $(seq "$repeats"); do
    rm -rf "$out"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$conv" --quiet "$@" >/dev/null 2>&1 || true
    line=$(tail -n 1 "$work/time.txt")
    if [ -z "$b" ] || "$python" -c "import sys; sys.exit(0 if float('${line% *}') < float('${b% *}') else 1)"; then
      b=$line
    fi
  done
  echo "$b"
}

same() { if diff -r "$1" "$2" >/dev/null 2>&1; then echo same; else echo DIFFERENT; fi; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($cores cores); best of $repeats"
printf "%-34s %9s %9s %9s %9s %7s %s\n" "case" "old s" "new s" "old MiB" "new MiB" "x" "bytes"
row() {
  local name=$1 kind=$2
  shift 2
  local o n
  if [ "$kind" = dir ]; then
    o=$(best "$old" "$work/out-old" "$@" --output-dir "$work/out-old")
    n=$(best "$new" "$work/out-new" "$@" --output-dir "$work/out-new")
  else
    o=$(best "$old" "$work/out-old" "$@" "$work/out-old")
    n=$(best "$new" "$work/out-new" "$@" "$work/out-new")
  fi
  "$python" - "$name" "$o" "$n" "$(same "$work/out-old" "$work/out-new")" <<'PY'
import sys
name, o, n, same = sys.argv[1:]
os_, om = (float(x) for x in o.split())
ns, nm = (float(x) for x in n.split())
print(f"{name:34s} {os_:9.2f} {ns:9.2f} {om / 1024:9.0f} {nm / 1024:9.0f} {os_ / max(ns, 0.01):7.2f} {same}")
PY
}
row "neural 10 min 44.1 kHz, 1 thread" file --analysis neural --threads 1 "$work/n10.wav"
row "neural 10 min 44.1 kHz, $cores threads" file --analysis neural --threads "$cores" "$work/n10.wav"
row "neural 60 min 44.1 kHz, 1 thread" file --analysis neural --threads 1 "$work/n60.wav"
row "neural 60 min 44.1 kHz, $cores threads" file --analysis neural --threads "$cores" "$work/n60.wav"
row "neural 60 min 48 kHz stereo, $cores threads" file --analysis neural --threads "$cores" "$work/w60.wav"
row "neural 60 min 8 kHz, $cores threads" file --analysis neural --threads "$cores" "$work/e60.wav"
row "spectrum 1 h 11025 Hz, 1 thread" file --threads 1 "$work/s60.wav"
row "spectrum 1 h 11025 Hz, $cores threads" file --threads "$cores" "$work/s60.wav"
row "batch 40 x 1 min, neural" dir --analysis neural "$work/batch"
row "batch 40 x 1 min, spectrum" dir "$work/batch"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
