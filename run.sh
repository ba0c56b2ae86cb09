#!/usr/bin/env bash
# Installs what is missing, builds Sorvanel in Release and converts the
# bundled example wave into a MIDI file.
set -euo pipefail
cd "$(dirname "$0")"

source tools/setup_machine.sh
sorvanel_install_packages

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_BUILD_TESTS=OFF
cmake --build build-release

input=examples/melody.wav
output=build-release/melody.mid
build-release/cli/sorvanel-convert --quiet "$input" "$output"

echo
echo "Converted $input into $output ($(stat -c %s "$output") bytes):"
# Debian's mido belongs to the system's python3, which need not be first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/midi_summary.py "$output"
