#!/usr/bin/env bash
# Rebuilds the training data and trains our weights from basic-pitch's, in
# one command, to the same weights each time (fixed seeds, fixed thread
# count): the files of models/sorvanel. The validation sets it was chosen
# by (tools/train/validate.py) and the held-out set for
# bench/eval/eval_model.py come with it. SORVANEL_TRAIN_JOBS (default 14)
# processes make the data; the result does not depend on it.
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

if [ "$tiny" = 1 ]; then
  out=${1:-build-train/tiny}
  data=build-train/tiny-data
  rm -rf "$data"
  $py tools/train/make_data.py train "$data" --pieces-per-family 1 --renderers fluid-timgm -j 4
  $py tools/train/train.py "$data" "$out" --base "$base" --steps 20 --batch 8 --threads 4
else
  out=${1:-build-train/model}
  # The sets follow from their seeds alone, whatever the number of processes.
  jobs=${SORVANEL_TRAIN_JOBS:-14}
  step() {
    local t0=$SECONDS
    "$@"
    echo "($(( SECONDS - t0 )) s: ${*:2:3})"
  }
  rm -rf build-train/data build-train/data2 build-train/data3 build-train/data4 build-train/data6 \
    build-train/val build-train/val2 build-train/pval build-train/heldout build-train/runs/shipped
  # Two of the three soundfont renderers a piece, then our own renderer's.
  step $py tools/train/make_data.py train build-train/data --pieces-per-family 24 -j "$jobs"
  step $py tools/train/make_data.py train build-train/data2 --seed 7 --pieces-per-family 48 -j "$jobs"
  step $py tools/train/make_data.py train build-train/data3 --seed 9 --pieces-per-family 48 \
    --renderers ours -j "$jobs"
  step $py tools/train/make_data.py train build-train/data4 --seed 11 --pieces-per-family 96 \
    --renderers ours -j "$jobs"
  # Piano pieces as a pianist plays them (both hands up to the treble, the
  # sustain pedal, a detune), through all four renderers, two a piece.
  pianos=fluid-timgm,timidity-timgm,fluid-opl3,ours
  step $py tools/train/make_data.py train build-train/data6 --real-piano --seed 13 \
    --pieces-per-family 160 --renderers "$pianos" -j "$jobs"
  # Validation: other pieces through the training renderers, to choose by.
  step $py tools/train/make_data.py train build-train/val --seed 6 --pieces-per-family 6 -j "$jobs"
  step $py tools/train/make_data.py train build-train/val2 --seed 8 --pieces-per-family 12 -j "$jobs"
  step $py tools/train/make_data.py train build-train/pval --real-piano --seed 15 \
    --pieces-per-family 30 --renderers "$pianos" -j "$jobs"
  # Held out: other pieces, soundfonts no training uses, scored once.
  step $py tools/train/make_data.py heldout build-train/heldout -j "$jobs"
  # The shipped model (models/sorvanel): the onset reach with 16 channels,
  # the piano's windows drawn twice as often, and of the run the checkpoint
  # at step 1,400, chosen on val, val2 and pval. The thread count is part of
  # the recipe: another one sums in another order and gives other weights.
  run=build-train/runs/shipped
  step $py tools/train/train.py build-train/data,build-train/data2,build-train/data3,build-train/data4,build-train/data6 \
    "$run" --base "$base" --steps 2100 --lr 1e-3 --onset-weight 32 --pull 1e-5 --distill 0.3 \
    --onset-reach 16 --family-weights piano=2 --threads 5 --save-every 700
  rm -rf "$out"
  mkdir -p "$out"
  cp "$run"/step-1400/* "$run"/loss.png "$run"/train.json "$out"/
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
