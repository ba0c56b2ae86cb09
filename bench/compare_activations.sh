#!/usr/bin/env bash
# The network's activations of two builds, byte for byte: every frame's
# note and onset activations (sorvanel-neural-notes --activations) over a
# table of sample rates, lengths and thread counts. Prints one line per case
# and exits 1 when any differ.
#
# Usage: bench/compare_activations.sh OLD_NEURAL_NOTES NEW_NEURAL_NOTES [MODEL_DIR]
set -euo pipefail
old=$1
new=$2
model=${3:+--model $3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Seven minutes of a chord progression with a melody, then each rate and
# length (from two minutes on, all cores: the workers resample their own
# windows).
sox -n -r 44100 -b 16 "$work/base.wav" synth 4 pluck C3 pluck E4 pluck G4 synth 4 sine mix 523 \
  gain -6 repeat 99
failed=0
for rate in 8000 11025 22050 44100 48000; do
  for seconds in 1.7 37 120 400; do
    sox "$work/base.wav" -r "$rate" "$work/in.wav" trim 0 "$seconds"
    for threads in 1 4 15; do
      # shellcheck disable=SC2086
      "$old" --threads "$threads" $model --activations "$work/old.bin" "$work/in.wav" "$work/o.mid"
      # shellcheck disable=SC2086
      "$new" --threads "$threads" $model --activations "$work/new.bin" "$work/in.wav" "$work/n.mid"
      if cmp -s "$work/old.bin" "$work/new.bin"; then verdict=same; else verdict=DIFFERENT; failed=1; fi
      echo "$rate Hz, $seconds s, $threads threads: $(stat -c %s "$work/new.bin") bytes, $verdict"
    done
  done
done
exit $failed
