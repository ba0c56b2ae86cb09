#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Sorvanel need,
# only those that are missing, so that a second run installs nothing.
# Source it and call sorvanel_install_packages, or run it directly.

SORVANEL_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-multimedia-dev libsndfile1-dev libcairo2-dev libexpat1-dev
  nlohmann-json3-dev
  pulseaudio pulseaudio-utils
  python3 python3-mido
  clang libclang-rt-14-dev
  xvfb sox
)

sorvanel_install_packages() {
  local missing=() package
  for package in "${SORVANEL_PACKAGES[@]}"; do
    if ! dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "All ${#SORVANEL_PACKAGES[@]} packages are installed."
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing packages and neither root nor sudo: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  sorvanel_install_packages
fi
