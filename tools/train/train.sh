#!/usr/bin/env bash
# Rebuilds the training data and trains our weights from basic-pitch's, in
# one command, to the same weights each time (fixed seeds, fixed thread
# count); the validation set (tools/train/validate.py) and the held-out set
# for bench/eval/eval_model.py come with it.
#
#   tools/train/train.sh [--tiny] [OUT]
#
# OUT (default build-train/model, or build-train/tiny with --tiny) gets the
# model folder, loss.png and train.json. --tiny makes one piece per family
# through one renderer and runs 20 steps, about a minute: it proves the
# pipeline runs (CI), then checks that the PyTorch module reproduces the C++
# activations and that the C++ loader loads the result, when the build's
# sorvanel-neural-notes is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
tiny=0
if [ "${1:-}" = "--tiny" ]; then
  tiny=1
  shift
fi
source tools/setup_machine.sh
sorvanel_install_train_packages
sorvanel_fetch_model
base=deps/basic-pitch/model
py=/usr/bin/python3
threads=${SORVANEL_TRAIN_THREADS:-7}

if [ "$tiny" = 1 ]; then
  out=${1:-build-train/tiny}
  data=build-train/tiny-data
  rm -rf "$data"
  $py tools/train/make_data.py train "$data" --pieces-per-family 1 --renderers fluid-timgm -j 4
  $py tools/train/train.py "$data" "$out" --base "$base" --steps 20 --batch 8 --threads 4
else
  out=${1:-build-train/model}
  data=build-train/data
  rm -rf "$data" build-train/val build-train/heldout
  $py tools/train/make_data.py train "$data" --pieces-per-family 24 -j 8
  # Validation: other pieces through the training renderers, to choose by.
  $py tools/train/make_data.py train build-train/val --seed 6 --pieces-per-family 6 -j 8
  $py tools/train/make_data.py heldout build-train/heldout \
    --renderers fluid-musescore,fluid-fluidr3,fluid-timgm -j 4
  # Onset frames weighted 24, the targets mixed 30 % with the base's outputs:
  # the best on the validation set was step-700 of this run.
  $py tools/train/train.py "$data" "$out" --base "$base" --steps 1400 --threads "$threads" \
    --save-every 350 --onset-weight 24 --distill 0.3
fi

$py tools/train/check_reach.py "$base"
# The module against the program, and the program loading what was exported.
notes=build/bench/neural/sorvanel-neural-notes
if [ -x "$notes" ]; then
  check=build-train/check
  mkdir -p "$check"
  sox -n -r 22050 -b 16 -c 1 "$check/chord.wav" synth 5 pluck C4 pluck E4 pluck G3 pluck A5 gain -6
  "$notes" --threads 2 --model "$base" --activations "$check/base.act" "$check/chord.wav" /dev/null
  $py tools/train/check_against_cpp.py "$base" "$check/chord.wav" "$check/base.act"
  "$notes" --threads 2 --model "$out" --activations "$check/ours.act" "$check/chord.wav" /dev/null
  $py tools/train/check_against_cpp.py "$out" "$check/chord.wav" "$check/ours.act"
  $py tools/train/check_export.py "$base" "$check/unchanged"
  # The decoder alone on the dumped frames gives the program's own notes.
  "$notes" --threads 2 --model "$base" "$check/chord.wav" "$check/direct.mid"
  "$notes" --decode-activations "$check/base.act" --end-position "$(soxi -s "$check/chord.wav")" \
    "$check/decoded.mid"
  cmp "$check/direct.mid" "$check/decoded.mid"
else
  echo "No $notes: the comparison with the C++ program is left out."
fi
echo "Weights in $out"
