#!/usr/bin/env bash
# Installs what is missing, builds Sorvanel with warnings as errors and runs
# every test. With SORVANEL_SANITIZE=1 the build has AddressSanitizer and
# UndefinedBehaviorSanitizer and lives in build-asan.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

source tools/setup_machine.sh
sorvanel_install_packages

if [ "${SORVANEL_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  sanitize=ON
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
else
  build=build
  sanitize=OFF
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVANEL_WERROR=ON -DSORVANEL_SANITIZE="$sanitize"
cmake --build "$build"

# Tests of the wave device need a sound server; start a private one when
# none is reachable.
# The check must not start a server itself (a client autospawns one).
sound_server_reachable() {
  local conf rc
  conf=$(mktemp)
  echo "autospawn = no" >"$conf"
  PULSE_CLIENTCONFIG="$conf" timeout 10 pactl info >/dev/null 2>&1 && rc=0 || rc=1
  rm -f "$conf"
  return $rc
}
if command -v pulseaudio >/dev/null 2>&1 && ! sound_server_reachable; then
  source tools/start_test_sound_server.sh || echo "No test sound server: the tests that need one will say so." >&2
fi
export QT_QPA_PLATFORM=offscreen

cd "$build"
ctest --output-on-failure -j "${SORVANEL_TEST_JOBS:-$(nproc)}"
