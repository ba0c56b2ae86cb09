# Sourced by the Windows scripts: where the caches live, wine's settings for
# quiet headless runs, and the private wine prefix, made once and kept.

# Kept between CI runs, outside any clone; a user without write access to
# /var/cache gets one in their home instead.
if [ -z "${SORVANEL_CACHE:-}" ]; then
  if [ -w /var/cache ] || [ -w /var/cache/sorvanel ]; then
    SORVANEL_CACHE=/var/cache/sorvanel
  else
    SORVANEL_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/sorvanel
  fi
fi
export SORVANEL_CACHE

export WINEPREFIX=${SORVANEL_WINEPREFIX:-$SORVANEL_CACHE/wine-prefix}
# No fixme and err lines from wine itself: test output stays the program's.
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers (they would ask through a window) and no menu
# entries for the host's desktop.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
# Console programs need no display; a stray one could only slow wine down.
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix when it is missing or half made (about 7 s); parallel
# callers wait for the first.
sorvanel_wine_prefix_ready() {
  local stamp=$WINEPREFIX/.sorvanel-ready
  [ -f "$stamp" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$stamp" ]; then
      rm -rf "$WINEPREFIX"
      wineboot --init >/dev/null 2>&1 || { echo "wineboot failed for $WINEPREFIX" >&2; exit 1; }
      wineserver --wait
      touch "$stamp"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# A wine process started with no server running brings up the prefix's
# services (winedevice, plugplay, ...), which keep its standard output open:
# CTest then waits for them, about 1.5 s per test program, or for ever when
# the server is persistent. So the server is started here, once, and the
# services with it by a program whose output goes nowhere. The server stays
# $SORVANEL_WINE_LINGER seconds after its last program, so a test run
# starts each program in about 0.1 s. Returns 0 when it started the
# server, 1 when one was running already.
sorvanel_wine_server_up() {
  (
    flock 8
    # Neither may keep the caller's output or the lock.
    if wineserver -p"${SORVANEL_WINE_LINGER:-30}" </dev/null >/dev/null 2>&1 8>&-; then
      wine cmd /c exit </dev/null >/dev/null 2>&1 8>&- || true
      exit 0
    fi
    exit 1
  ) 8>"$WINEPREFIX.server.lock"
}
