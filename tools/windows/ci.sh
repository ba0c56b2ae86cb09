#!/usr/bin/env bash
# The Windows part of CI: cross builds for 64- and 32-bit Windows, every
# test program under wine, the Windows converters against the Linux one
# (bytes, messages, exit status), the desktop program of both walked under
# wine with real input, and the users' zip, whose converters must run alone
# and give the Linux bytes.
# Usage: tools/windows/ci.sh [LINUX_CONVERTER]
# The Linux converter defaults to build/cli/sorvanel-convert (./test.sh's).
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
cd "$root"

linux=${1:-build/cli/sorvanel-convert}
if [ ! -x "$linux" ]; then
  echo "No Linux converter at $linux: run ./test.sh first, or name one." >&2
  exit 2
fi
linux=$(readlink -f "$linux")

step() {
  echo
  echo "== $1 ($((SECONDS - start)) s so far)"
}
start=$SECONDS

for arch in x86_64 i686; do
  step "Cross build for $arch"
  "$here/cross_build.sh" "$arch"
done

step "Test programs under wine"
"$here/run_wine_tests.sh" x86_64 i686

step "The Windows converters against the Linux one"
python3 "$here/compare_converters.py" "$linux" \
  build-mingw-x86_64/cli/sorvanel-convert.exe build-mingw-i686/cli/sorvanel-convert.exe

for arch in x86_64 i686; do
  step "The desktop program for $arch under wine, with real input"
  SORVANEL_LINUX_CONVERTER=$linux "$here/desktop_walk.sh" "$arch"
done

step "The zip for users"
zip=$(python3 "$here/make_zip.py" | tail -n 1)
echo "$zip ($(stat -c %s "$zip") bytes)"
# Each converter from the unpacked zip alone, in a folder with nothing
# else, on the example.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 -m zipfile -e "$zip" "$scratch"
cp examples/melody.wav "$scratch/"
(cd "$scratch" && "$linux" --quiet melody.wav linux.mid)
# The neural analysis with the zip's models, found beside the converters'
# folders: ours by default, basic-pitch's by name when the zip has it.
models=(sorvanel)
[ -f deps/basic-pitch/model/model.json ] && models+=(basic-pitch)
for name in "${models[@]}"; do
  "$linux" --quiet --analysis neural --model "$name" examples/melody.wav "$scratch/linux-$name.mid"
done
for exe in "$scratch"/*/*-bit/sorvanel-convert.exe; do
  bits=$(basename "$(dirname "$exe")")
  (cd "$scratch" && "$here/wine_run.sh" "$exe" --quiet melody.wav "$bits.mid")
  cmp "$scratch/linux.mid" "$scratch/$bits.mid"
  (cd "$scratch" && "$here/wine_run.sh" "$exe" --quiet --analysis neural melody.wav "$bits-sorvanel.mid")
  cmp "$scratch/linux-sorvanel.mid" "$scratch/$bits-sorvanel.mid"
  if [ "${#models[@]}" = 2 ]; then
    (cd "$scratch" && "$here/wine_run.sh" "$exe" --quiet --analysis neural --model basic-pitch \
      melody.wav "$bits-basic-pitch.mid")
    cmp "$scratch/linux-basic-pitch.mid" "$scratch/$bits-basic-pitch.mid"
  fi
  echo "$bits converter from the zip: the Linux bytes, by both analyses (models: ${models[*]})"
done

echo
echo "Windows part done in $((SECONDS - start)) s"
