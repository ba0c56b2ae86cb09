#!/usr/bin/env bash
# Builds the Debian package and proves it: checks what it holds, installs it
# with apt-get into a fresh Debian 12 made by debootstrap, converts the
# example wave there with the installed converter, and starts the desktop
# program from its menu entry (as GNOME does, through GLib's launcher) on a
# private X server. Run as root; needs Debian's package repositories.
# SORVANEL_BUILD_JOBS limits the build's parallel jobs; SORVANEL_KEEP_ROOT=1
# keeps the installed system in build-package/debian-root for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

source tools/setup_machine.sh
sorvanel_install_packages
# debootstrap makes the scratch system; the rest checks the package's files
# and runs the menu entry on a display of its own.
sorvanel_apt_install_missing debootstrap debian-archive-keyring dpkg-dev file \
  desktop-file-utils man-db xvfb x11-utils

build=$repo/build-package
scratch=$build/debian-root
started=$(date +%s)

passed=0
failed=0
# check DESCRIPTION COMMAND...: runs the command and counts it.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

# Everything mounted inside the scratch system, deepest first.
scratch_mounts() {
  awk -v root="$scratch" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r
}

unmount_scratch() {
  local mount
  for mount in $(scratch_mounts); do umount "$mount" || umount -l "$mount" || true; done
}
# Never removes a folder that still has something mounted in it.
remove_scratch() {
  unmount_scratch
  if [ -d "$scratch" ] && [ -z "$(scratch_mounts)" ]; then rm -rf "$scratch"; fi
}

xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  unmount_scratch
  [ "${SORVANEL_KEEP_ROOT:-0}" = 1 ] || remove_scratch
}
trap cleanup EXIT

# --- The package -----------------------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSORVANEL_BUILD_TESTS=OFF -DSORVANEL_BUILD_BENCH=OFF -DSORVANEL_BUILD_FUZZ=OFF
cmake --build "$build" -j "${SORVANEL_BUILD_JOBS:-$(nproc)}"
rm -f "$build"/sorvanel_*.deb
(cd "$build" && cpack -G DEB)
arch=$(dpkg --print-architecture)
deb=$(echo "$build"/sorvanel_*_"$arch".deb)
[ -f "$deb" ] || { echo "No sorvanel_*_$arch.deb in $build" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
echo "Built $(basename "$deb") ($(stat -c %s "$deb") bytes) in $(($(date +%s) - started)) s"
dpkg-deb -I "$deb" | sed -n '/^ Package:/,$p'

field() { dpkg-deb -f "$deb" "$1"; }
has_file() { dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -qx "./$1"; }
check "named sorvanel_<version>_<arch>.deb" test "$(basename "$deb")" = "sorvanel_${version}_$arch.deb"
check "section, maintainer, description" \
  test -n "$(field Section)" -a -n "$(field Maintainer)" -a -n "$(field Description)"
check "the libraries the programs link are dependencies" \
  sh -c "dpkg-deb -f '$deb' Depends | grep -q 'libsndfile1' && dpkg-deb -f '$deb' Depends | grep -q 'libqt6widgets6'"

installed=(
  usr/bin/sorvanel usr/bin/sorvanel-convert
  usr/share/applications/sorvanel.desktop
  usr/share/icons/hicolor/32x32/apps/sorvanel.png
  usr/share/icons/hicolor/scalable/apps/sorvanel.svg
  usr/share/man/man1/sorvanel-convert.1.gz usr/share/man/man1/sorvanel.1.gz
  usr/share/doc/sorvanel/copyright
)
# The default neural model goes in wherever the build knows one (ours is in
# the repository), basic-pitch's where the set-up step fetched it; their
# licences go with them.
model_dir=$(sed -n 's/^SORVANEL_MODEL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
basic_pitch_dir=$(sed -n 's/^SORVANEL_BASIC_PITCH_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
model_files=(usr/share/sorvanel/model/model.json usr/share/sorvanel/model/group1-shard1of1.bin
  usr/share/sorvanel/model/LICENSE usr/share/doc/sorvanel/model/LICENSE)
for optional in onset_reach.json NOTICE MODEL_CARD.md; do
  [ -f "$model_dir/$optional" ] && model_files+=("usr/share/sorvanel/model/$optional")
done
with_model=0
if [ -n "$model_dir" ] && [ -f "$model_dir/model.json" ]; then
  with_model=1
  installed+=("${model_files[@]}")
fi
with_basic_pitch=0
if [ "$with_model" = 1 ] && [ -n "$basic_pitch_dir" ] && [ -f "$basic_pitch_dir/model.json" ]; then
  with_basic_pitch=1
  installed+=(usr/share/sorvanel/basic-pitch/model.json usr/share/sorvanel/basic-pitch/group1-shard1of1.bin
    usr/share/sorvanel/basic-pitch/LICENSE usr/share/doc/sorvanel/basic-pitch/LICENSE)
fi
for path in "${installed[@]}"; do
  check "holds /$path" has_file "$path"
done

unpacked=$build/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
copyright=$unpacked/usr/share/doc/sorvanel/copyright
check "the copyright file names nlohmann/json (compiled in) and its licence" \
  sh -c "grep -q 'nlohmann/json' '$copyright' && grep -q '^License: Expat' '$copyright'"
if [ "$with_model" = 1 ]; then
  check "the copyright file gives the model's Apache-2.0 licence" grep -q '^License: Apache-2.0' "$copyright"
  check "the model's licence is the one it came with" \
    cmp "$model_dir/LICENSE" "$unpacked/usr/share/doc/sorvanel/model/LICENSE"
  if [ "$with_basic_pitch" = 1 ]; then
    check "the copyright file names basic-pitch's own model" \
      grep -q '^Files: share/sorvanel/basic-pitch/\*' "$copyright"
    check "basic-pitch's licence is the one it came with" \
      cmp "$basic_pitch_dir/LICENSE" "$unpacked/usr/share/doc/sorvanel/basic-pitch/LICENSE"
  fi
else
  check "without a model, no model and no model paragraph" \
    sh -c "! dpkg-deb -c '$deb' | grep -q 'share/sorvanel/model' && ! grep -q Apache '$copyright'"
fi
entry=$unpacked/usr/share/applications/sorvanel.desktop
check "desktop-file-validate passes the menu entry" desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
check "the entry's icon ($icon) is in the hicolor theme" \
  sh -c "ls '$unpacked'/usr/share/icons/hicolor/*/apps/'$icon'.* >/dev/null"
# man's own warnings, as Debian's checks ask for them.
man_quiet() {
  local out
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out" >&2; return 1; }
}
for page in "$unpacked"/usr/share/man/man1/*.1.gz; do
  check "$(basename "$page") renders without warnings" man_quiet "$page"
done

# --- A fresh Debian 12 -----------------------------------------------------
# The scratch system takes the machine's own mirrors.
mirror_of() { apt-cache policy | awk -v s="$1/main" -v a="$arch" '$3 == s && $4 == a { print $2; exit }'; }
mirror=$(mirror_of bookworm)
security=$(mirror_of bookworm-security)
[ -n "$mirror" ] || { echo "apt knows no mirror of bookworm/main for $arch" >&2; exit 1; }
remove_scratch
[ ! -e "$scratch" ] || { echo "$scratch cannot be removed" >&2; exit 1; }
step=$(date +%s)
debootstrap --variant=minbase --arch="$arch" bookworm "$scratch" "$mirror" >"$build/debootstrap.log" 2>&1 ||
  { tail -n 20 "$build/debootstrap.log" >&2; exit 1; }
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$scratch/etc/apt/sources.list"
echo "debootstrap: a minimal Debian 12 in $(($(date +%s) - step)) s"
mount -t proc proc "$scratch/proc"
in_root() { chroot "$scratch" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

step=$(date +%s)
cp "$deb" "$scratch/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$build/apt.log" 2>&1 ||
  { tail -n 20 "$build/apt.log" >&2; exit 1; }
# What a user types, with the recommended packages as apt-get installs them.
if in_root env DEBIAN_FRONTEND=noninteractive sh -c "cd /tmp && apt-get install -y -q ./$(basename "$deb")" \
  >>"$build/apt.log" 2>&1 </dev/null; then
  check "apt-get install ./$(basename "$deb") in a fresh Debian 12" true
else
  tail -n 30 "$build/apt.log" >&2
  check "apt-get install ./$(basename "$deb") in a fresh Debian 12" false
  exit 1
fi
echo "apt-get install: $(grep -o '[0-9]* newly installed' "$build/apt.log" | head -n 1) in $(($(date +%s) - step)) s"

# The installed converter, on the example, gives the bytes of the build's own.
cp examples/melody.wav "$scratch/tmp/melody.wav"
"$build/cli/sorvanel-convert" --quiet examples/melody.wav "$build/melody.mid"
check "the installed sorvanel-convert converts examples/melody.wav" \
  in_root sorvanel-convert --quiet /tmp/melody.wav /tmp/melody.mid
check "its MIDI file is the build's, byte for byte" cmp "$build/melody.mid" "$scratch/tmp/melody.mid"
check "and a Standard MIDI File" sh -c "head -c 4 '$scratch/tmp/melody.mid' | grep -q MThd"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/midi_summary.py "$scratch/tmp/melody.mid" || true
# The installed model is found by the installed converter, beside it in
# ../share/sorvanel/model, and gives the notes of the build's.
if [ "$with_model" = 1 ]; then
  "$build/cli/sorvanel-convert" --quiet --analysis neural examples/melody.wav "$build/melody-neural.mid"
  check "the installed converter's neural analysis finds the installed model" \
    in_root sorvanel-convert --quiet --analysis neural /tmp/melody.wav /tmp/melody-neural.mid
  check "and writes the build's MIDI file" cmp "$build/melody-neural.mid" "$scratch/tmp/melody-neural.mid"
  if [ "$with_basic_pitch" = 1 ]; then
    "$build/cli/sorvanel-convert" --quiet --analysis neural --model basic-pitch examples/melody.wav \
      "$build/melody-basic-pitch.mid"
    check "basic-pitch's own model by name, installed beside it" \
      in_root sorvanel-convert --quiet --analysis neural --model basic-pitch /tmp/melody.wav /tmp/melody-bp.mid
    check "and writes the build's MIDI file" cmp "$build/melody-basic-pitch.mid" "$scratch/tmp/melody-bp.mid"
  fi
fi

# The menu: GLib's launcher (gio launch) reads the entry's TryExec, Exec and
# Icon as the desktop's menu does, and starts the program in the home folder.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libglib2.0-bin \
  >>"$build/apt.log" 2>&1 </dev/null
display_file=$build/display
rm -f "$display_file"
Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 >"$display_file" 2>"$build/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
display=:$(head -n 1 "$display_file")
# The X server's abstract socket reaches into the scratch system without a mount.
launch() { in_root env DISPLAY="$display" sh -c 'cd && gio launch /usr/share/applications/sorvanel.desktop'; }
check "gio launch starts the menu entry" launch
window=
for _ in $(seq 150); do
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/\("sorvanel" / { print $1; exit }')
  if [ -n "$window" ] && DISPLAY=$display xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then break; fi
  window=
  sleep 0.2
done
check "the desktop program shows its main window" test -n "$window"
if [ -n "$window" ]; then
  DISPLAY=$display xwininfo -id "$window" | sed -n 's/^xwininfo: Window id: //p'
  app_pid=$(DISPLAY=$display xprop -id "$window" _NET_WM_PID | awk '{ print $NF }')
  check "the window is the installed program's" \
    test "$(readlink "/proc/$app_pid/exe")" = "$scratch/usr/bin/sorvanel"
  kill "$app_pid"
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  app_pid=
fi

echo "The package took $(($(date +%s) - started)) s in all."
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
