#!/usr/bin/env bash
# Source this: starts a private PulseAudio daemon for the tests, with a null
# sink "speakers" and a pipe source "mic" (unsigned 8-bit mono, 11025 Hz)
# fed from the FIFO in SORVANEL_MIC_FIFO. Exports XDG_RUNTIME_DIR,
# PULSE_SERVER and SORVANEL_MIC_FIFO, and stops the daemon when the shell
# that sourced it exits.

sorvanel_stop_test_sound_server() {
  if [ -n "${SORVANEL_SOUND_SERVER_DIR:-}" ]; then
    pactl exit >/dev/null 2>&1 || true
    # The daemon may still be writing its last files as it goes: wait for
    # it a little, and never fail the tests' run for its folder.
    local tries
    for tries in $(seq 30); do
      pactl info >/dev/null 2>&1 || break
      sleep 0.1
    done
    rm -rf "$SORVANEL_SOUND_SERVER_DIR" 2>/dev/null || { sleep 0.5; rm -rf "$SORVANEL_SOUND_SERVER_DIR" 2>/dev/null; } || true
    SORVANEL_SOUND_SERVER_DIR=
  fi
}

sorvanel_start_test_sound_server() {
  local dir
  dir=$(mktemp -d) || return 1
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR="$dir"
  SORVANEL_SOUND_SERVER_DIR="$dir"
  trap sorvanel_stop_test_sound_server EXIT

  pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=speakers" \
    --load=module-always-sink >"$dir/pulseaudio.log" 2>&1 || {
      echo "The test sound server did not start:" >&2
      cat "$dir/pulseaudio.log" >&2
      return 1
    }
  export PULSE_SERVER="unix:$dir/pulse/native"
  local tries
  for tries in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "The test sound server does not answer." >&2
    return 1
  fi

  # PulseAudio 16 makes the FIFO itself and refuses one that exists; an
  # older one wants it made first.
  local source_args=(source_name=mic file="$dir/mic.fifo" format=u8 rate=11025 channels=1)
  if ! pactl load-module module-pipe-source "${source_args[@]}" >/dev/null 2>&1; then
    mkfifo "$dir/mic.fifo" &&
      pactl load-module module-pipe-source "${source_args[@]}" >/dev/null || return 1
  fi
  export SORVANEL_MIC_FIFO="$dir/mic.fifo"
  echo "Test sound server running (PULSE_SERVER=$PULSE_SERVER, mic fed from $SORVANEL_MIC_FIFO)."
}

sorvanel_start_test_sound_server
