#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Sorvanel need,
# only those that are missing, so that a second run installs nothing.
# Source it and call sorvanel_install_packages (and, for the Windows cross
# builds, sorvanel_install_windows_packages), or run it directly.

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

# Installs those of the given packages that are missing; returns non-zero
# when apt-get fails or there is no way to become root.
sorvanel_apt_install_missing() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "All $# packages are installed."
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

sorvanel_install_packages() {
  sorvanel_apt_install_missing "${SORVANEL_PACKAGES[@]}"
}

# The Windows cross builds: mingw-w64 with POSIX threads (std::thread needs
# them), wine for both architectures to run the test programs, dpkg-dev to
# unpack Debian's source of libsndfile, and GoogleTest's sources.
SORVANEL_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 wine32:i386
  dpkg-dev googletest
)

sorvanel_install_windows_packages() {
  # wine32 is an i386 package; the architecture must be known to dpkg
  # before apt-get update.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture i386 || return 1
  fi
  sorvanel_apt_install_missing "${SORVANEL_WINDOWS_PACKAGES[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  sorvanel_install_packages
fi
