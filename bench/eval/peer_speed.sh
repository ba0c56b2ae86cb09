#!/usr/bin/env bash
# Times the npm basic-pitch (tfjs wasm backend, the package's own note decoding) on
# one long wave: seconds, times real time and peak resident memory, so that a
# benchmark run can show the peer beside the converter on the same wave.
#
# Usage: bench/eval/peer_speed.sh [WAVE] [--deps DIR]
#   WAVE  default: build-eval/peer-10min.u8.wav, made once from the evaluation set's
#         waves (build-eval/set, see make_set.py) joined and cut to 10 minutes
# Prints a readable line and then one line of key=value pairs for scripts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
minutes=10
wave=""
deps=()
while [ $# -gt 0 ]; do
  case $1 in
    --deps) deps=(--deps "$2"); shift 2 ;;
    -*) echo "peer_speed: unknown option $1" >&2; exit 2 ;;
    *) wave=$1; shift ;;
  esac
done

if [ -z "$wave" ]; then
  wave=build-eval/peer-${minutes}min.u8.wav
  if [ ! -f "$wave" ]; then
    shopt -s nullglob
    pieces=(build-eval/set/*.u8.wav)
    if [ ${#pieces[@]} -eq 0 ]; then
      echo "peer_speed: no wave given and no evaluation set in build-eval/set (make_set.py makes it)" >&2
      exit 2
    fi
    # Joined as often as needed to fill the length, then cut to it exactly.
    inputs=()
    while [ ${#inputs[@]} -lt 400 ]; do inputs+=("${pieces[@]}"); done
    sox "${inputs[@]}" "$wave" trim 0 $((minutes * 60))
  fi
fi
[ -x /usr/bin/time ] || { echo "peer_speed: /usr/bin/time is missing (bench/eval/setup.sh installs it)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/time -v node "$here/basic_pitch_run.mjs" "${deps[@]}" --out "$scratch/notes.json" "$wave" \
  2>"$scratch/time.txt" || { cat "$scratch/time.txt" >&2; exit 1; }

/usr/bin/python3 - "$scratch/notes.json" "$scratch/time.txt" "$wave" <<'PY'
import json, re, sys
result = json.load(open(sys.argv[1]))
report = open(sys.argv[2]).read()
clock = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", report)
wall = int(clock.group(1) or 0) * 3600 + int(clock.group(2)) * 60 + float(clock.group(3))
peak_mib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1)) / 1024
audio = result["audio_seconds"]
parts = ", ".join(f"{k} {v:.1f} s" for k, v in result["seconds"].items() if k != "total")
print(f"basic-pitch (npm, {result['backend']}) on {sys.argv[3]}: {audio:.0f} s of audio in "
      f"{wall:.1f} s = {audio / wall:.2f} x real time, peak {peak_mib:.0f} MiB ({parts}; "
      f"{len(result['notes'])} notes)")
print(f"peer=basic-pitch-npm audio_seconds={audio:.1f} seconds={wall:.2f} "
      f"times_real_time={audio / wall:.3f} peak_rss_mib={peak_mib:.1f} "
      f"network_seconds={result['seconds']['network']:.2f} "
      f"decoding_seconds={result['seconds']['decoding']:.2f}")
PY
