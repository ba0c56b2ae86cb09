#!/usr/bin/env bash
# Installs what the transcription evaluation needs: the Debian packages (renderer,
# soundfonts, scoring, MIDI reading, sox, node) that are missing, and the npm
# basic-pitch with the tfjs wasm backend into an ignored folder, its model checked.
#
# Usage: bench/eval/setup.sh [DEPS_DIR]   (default: deps/eval-node at the repository's top)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps=${1:-$(cd "$here/../.." && pwd)/deps/eval-node}

packages=(fluidsynth aubio-tools bc timgm6mb-soundfont musescore-general-soundfont
          python3-mir-eval python3-mido sox time)
# node may come from elsewhere than Debian (it often does): only a missing one is installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

# The versions the runner is written for; tfjs is the one the backend must match.
npm_packages=(@spotify/basic-pitch@1.0.1 @tensorflow/tfjs@3.21.0 @tensorflow/tfjs-backend-wasm@3.21.0)
model_sums="1ed1aaee3409ec1dc098c8b01f430c0911f6fe9412e7af8086750f9e8f302f68  model.json
b142a95737a52e1e412d5f92e73d8bb80dfe8d04941acc0702f11f4524fb377c  group1-shard1of1.bin"

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  # Other builds on the machine may hold the lock for a while.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" </dev/null
fi

installed_version() {
  (cd "$deps" && node -p "require('$1/package.json').version" 2>/dev/null) || true
}
up_to_date=yes
for wanted in "${npm_packages[@]}"; do
  name=${wanted%@*}
  [ "$(installed_version "$name")" = "${wanted##*@}" ] || up_to_date=no
done
if [ "$up_to_date" = no ]; then
  mkdir -p "$deps"
  [ -f "$deps/package.json" ] || echo '{"name": "sorvanel-eval-node", "private": true}' >"$deps/package.json"
  (cd "$deps" && npm install --no-audit --no-fund --save-exact "${npm_packages[@]}")
fi

model=$deps/node_modules/@spotify/basic-pitch/model
if ! (cd "$model" && sha256sum --quiet -c - <<<"$model_sums"); then
  echo "setup: the basic-pitch model in $model is not the expected one" >&2
  exit 1
fi
echo "Evaluation tools ready; basic-pitch in $deps"
