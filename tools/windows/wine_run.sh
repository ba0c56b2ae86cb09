#!/usr/bin/env bash
# Runs one Windows program under wine in the project's private prefix: the
# emulator that CTest and GoogleTest's discovery call for a cross build.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/wine_env.sh"
sorvanel_wine_prefix_ready
sorvanel_wine_server_up || true
exec wine "$@"
