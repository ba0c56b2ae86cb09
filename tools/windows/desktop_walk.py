#!/usr/bin/env python3
"""Walks the Windows desktop program under wine as a user does, with real
input events (xdotool) at the templates' positions scaled to the windows'
sizes: Open a wave by typing its name, Analyse (tmp.mid must be the Linux
converter's --strict output, byte for byte); Record the pipe microphone fed
with a 440 Hz tone at real-time pace, Stop, Save, Analyse (the tone's key,
57, must lead); the setup dialog: change a value, Save a setup file, change
it again, Load the file, Save it again (the same bytes); MIDI Play with a
logging program as the sequencer; with the model beside the program, the
right-click menu's neural analysis, then Analyse (tmp.mid must be the Linux
converter's --strict --analysis neural output); close the frame: the
farewell box, exit code 1, and the profile keeps the sequencer's path (and
the analysis chosen).

Run by desktop_walk.sh, which gives it a display, a window manager, the
private sound server and the wine prefix. Usage:
  desktop_walk.py SORVANEL_EXE LINUX_CONVERTER SEQUENCER_PROBE_EXE [--model DIR] [--shots DIR]
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAIN_DU = (179, 139)   # the main window's template, dialog units
SETUP_DU = (254, 228)  # the setup dialog's template
FRAME_CAPTION = "Sorvanel (version 32 bits n°1.0)"


def log(text):
    print(f"desktop walk: {text}", flush=True)


FAILURE_SHOT = []  # where the screen goes when a step fails


def fail(text):
    log(f"FAILED: {text}")
    if FAILURE_SHOT:
        subprocess.run(["import", "-window", "root", str(FAILURE_SHOT[0])], check=False)
        log(f"the screen is in {FAILURE_SHOT[0]}")
    sys.exit(1)


def xdo(*args, check=True):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and r.returncode != 0:
        fail(f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")
    return r.stdout.strip()


def find_window(title, timeout=20.0, exact=True):
    # xdotool takes an extended regular expression.
    pattern = "^" + "".join("\\" + c if c in "()[]{}.*+?^$|\\" else c for c in title) + "$" \
        if exact else title
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    fail(f"no window titled {title!r} within {timeout} s")


def gone(window, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "getwindowname", window], capture_output=True)
        if r.returncode != 0:
            return
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                           capture_output=True, text=True)
        if window not in r.stdout.split():
            return
        time.sleep(0.2)
    fail(f"window {window} still there after {timeout} s")


def size_of(window):
    geometry = dict(line.split("=", 1)
                    for line in xdo("getwindowgeometry", "--shell", window).splitlines())
    return int(geometry["WIDTH"]), int(geometry["HEIGHT"])


def click(window, template, du_x, du_y):
    """A left click at a point given in the template's dialog units, scaled
    by the window's pixel size over its size in dialog units."""
    width, height = size_of(window)
    x = round(du_x * width / template[0])
    y = round(du_y * height / template[1])
    xdo("windowactivate", "--sync", window, check=False)
    xdo("mousemove", "--window", window, x, y)
    xdo("click", 1)
    time.sleep(0.3)


def centre(x, y, w, h):
    return x + w / 2, y + h / 2


def type_text(text):
    xdo("type", "--delay", 15, text)


def replace_edit_text(window, template, rect, text):
    click(window, template, *centre(*rect))
    xdo("key", "End", "shift+Home")
    type_text(text)


def answer_prompt(title, windows_path):
    prompt = find_window(title)
    xdo("windowactivate", "--sync", prompt, check=False)
    time.sleep(0.5)
    type_text(windows_path)
    xdo("key", "Return")
    gone(prompt)


def shot(window, shots, name):
    if shots:
        time.sleep(0.5)
        subprocess.run(["import", "-window", window, str(shots / name)], check=True)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def wait_for(predicate, what, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.2)
    fail(f"{what} within {timeout} s")


def note_ons(midi):
    """(key, velocity) of every note-on with a velocity in a Standard MIDI File."""
    keys = []
    pos = 14
    while pos + 8 <= len(midi):
        length = int.from_bytes(midi[pos + 4:pos + 8], "big")
        track, pos = midi[pos + 8:pos + 8 + length], pos + 8 + length
        i, status = 0, 0
        while i < len(track):
            while track[i] & 0x80:  # the delta time
                i += 1
            i += 1
            if track[i] & 0x80:
                status = track[i]
                i += 1
            if status == 0xFF:
                i += 1
                n = 0
                while True:
                    n, i = (n << 7) | (track[i] & 0x7F), i + 1
                    if not track[i - 1] & 0x80:
                        break
                i += n
            elif status in (0xF0, 0xF7):
                n = 0
                while True:
                    n, i = (n << 7) | (track[i] & 0x7F), i + 1
                    if not track[i - 1] & 0x80:
                        break
                i += n
            elif status & 0xF0 in (0xC0, 0xD0):
                i += 1
            else:
                if status & 0xF0 == 0x90 and track[i + 1] > 0:
                    keys.append((track[i], track[i + 1]))
                i += 2
    return keys


def feed_tone(fifo, seconds, stop):
    """440 Hz into the pipe microphone as unsigned 8-bit mono at 11025 Hz,
    a tenth of a second at a time, at the pace a microphone delivers."""
    rate, chunk = 11025, 1102
    with open(fifo, "wb", buffering=0) as out:
        start, n = time.monotonic(), 0
        while n < rate * seconds and not stop.is_set():
            out.write(bytes(128 + round(100 * math.sin(2 * math.pi * 440 * (n + k) / rate))
                            for k in range(chunk)))
            n += chunk
            ahead = n / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", type=Path)
    parser.add_argument("converter", type=Path)
    parser.add_argument("probe", type=Path)
    parser.add_argument("--shots", type=Path)
    parser.add_argument("--model", type=Path, help="the neural model's folder; none: no step")
    args = parser.parse_args()
    shots = args.shots
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
        FAILURE_SHOT.append(shots / "failure.png")

    work = Path(tempfile.mkdtemp(prefix="sorvanel-walk-"))
    prefix = Path(os.environ["WINEPREFIX"])
    profile_dirs = list((prefix / "drive_c" / "users").glob("*/AppData/Roaming/Sorvanel"))
    for d in profile_dirs:
        shutil.rmtree(d)
    program = work / "program"
    program.mkdir()
    shutil.copy(args.exe, program / "sorvanel.exe")
    neural = args.model and (args.model / "model.json").is_file()
    if neural:
        shutil.copytree(args.model, program / "model")
    shutil.copy(args.probe, work / "probe.exe")
    shutil.copy(ROOT / "examples" / "melody.wav", work / "melody.wav")
    expected = work / "expected.mid"
    subprocess.run([str(args.converter), "--strict", "--quiet", str(work / "melody.wav"),
                    str(expected)], check=True)

    started = time.monotonic()
    run = subprocess.Popen(["wine", str(program / "sorvanel.exe")], cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main_window = find_window(FRAME_CAPTION, timeout=60)
        time.sleep(1)
        width, height = size_of(main_window)
        log(f"main window {width} x {height} pixels for {MAIN_DU[0]} x {MAIN_DU[1]} dialog units")
        shot(main_window, shots, "main-window.png")

        # Open a wave by typing its name, then Analyse.
        click(main_window, MAIN_DU, *centre(143, 28, 28, 12))
        prompt = find_window("Open Wave")
        shot(prompt, shots, "open-wave.png")
        answer_prompt("Open Wave", windows_path(work / "melody.wav"))
        click(main_window, MAIN_DU, *centre(5, 52, 169, 12))
        wait_for(lambda: (work / "tmp.mid").exists() and not (work / "tmp.wav").exists(),
                 "the analysis of melody.wav")
        picture = find_window("Spectrum analysis of .*melody.wav", exact=False)
        shot(main_window, shots, "main-window-analysed.png")
        shot(picture, shots, "picture-window.png")
        if (work / "tmp.mid").read_bytes() != expected.read_bytes():
            fail("tmp.mid of melody.wav differs from the Linux converter's --strict output")
        if not (work / "melody.wav").exists():
            fail("the opened wave is gone after the analysis")
        log("Open, Analyse: tmp.mid is the Linux converter's, byte for byte")

        # Record the tone, Stop, Save, Analyse.
        stop = threading.Event()
        feeder = threading.Thread(target=feed_tone,
                                  args=(os.environ["SORVANEL_MIC_FIFO"], 6, stop))
        feeder.start()
        click(main_window, MAIN_DU, *centre(7, 28, 28, 12))
        time.sleep(3)
        shot(main_window, shots, "main-window-recording.png")
        click(main_window, MAIN_DU, *centre(75, 28, 28, 12))
        stop.set()
        feeder.join()
        click(main_window, MAIN_DU, *centre(109, 28, 28, 12))
        shot(find_window("Save Wave"), shots, "save-wave.png")
        answer_prompt("Save Wave", windows_path(work / "rec.wav"))
        wait_for(lambda: (work / "rec.wav").exists(), "rec.wav")
        before = (work / "tmp.mid").stat().st_mtime_ns
        time.sleep(0.5)
        click(main_window, MAIN_DU, *centre(5, 52, 169, 12))
        wait_for(lambda: (work / "tmp.mid").stat().st_mtime_ns != before and
                 not (work / "tmp.wav").exists(), "the analysis of the recording")
        time.sleep(0.5)
        notes = note_ons((work / "tmp.mid").read_bytes())
        # A loud tone reaches the velocity's cap of 127, and its leak into the
        # next key may too: the tone's key must be at the top, not alone there.
        top = max((n[1] for n in notes), default=None)
        loudest = next((n for n in notes if n[0] == 57 and n[1] == top), None)
        if not loudest:
            fail(f"the recorded 440 Hz tone is not the loudest note, key 57: {notes}")
        subprocess.run([str(args.converter), "--strict", "--quiet", str(work / "rec.wav"),
                        str(work / "rec-linux.mid")], check=True)
        if (work / "tmp.mid").read_bytes() != (work / "rec-linux.mid").read_bytes():
            fail("tmp.mid of the recording differs from the Linux converter's on rec.wav")
        log(f"Record, Stop, Save, Analyse: key 57 at velocity {loudest[1]} is the loudest; "
            f"rec.wav {(work / 'rec.wav').stat().st_size} bytes, converted as on Linux")

        # The setup dialog: a value changed, saved, changed again, loaded, saved again.
        def setup():
            click(main_window, MAIN_DU, *centre(48, 121, 83, 12))
            return find_window("Setup for the analysis")
        from_edit_row0 = (82, 5, 16, 12)
        load, save, close = (146, 207, 31, 14), (183, 207, 31, 14), (220, 207, 31, 14)
        dialog = setup()
        replace_edit_text(dialog, SETUP_DU, from_edit_row0, "40")
        shot(dialog, shots, "setup-dialog.png")
        click(dialog, SETUP_DU, *centre(*save))
        answer_prompt("Save Setup", windows_path(work / "one.st"))
        wait_for(lambda: (work / "one.st").exists(), "one.st")
        dialog = setup()
        replace_edit_text(dialog, SETUP_DU, from_edit_row0, "50")
        click(dialog, SETUP_DU, *centre(*close))
        gone(dialog)
        dialog = setup()
        click(dialog, SETUP_DU, *centre(*load))
        answer_prompt("Open Setup", windows_path(work / "one.st"))
        dialog = setup()
        click(dialog, SETUP_DU, *centre(*save))
        answer_prompt("Save Setup", windows_path(work / "two.st"))
        wait_for(lambda: (work / "two.st").exists(), "two.st")
        if (work / "one.st").read_bytes() != (work / "two.st").read_bytes():
            fail("the loaded setup file did not come back as it was saved")
        log("Setup: changed, saved, changed, loaded and saved again: the same bytes")

        # MIDI Play with the logging program as the sequencer.
        probe = windows_path(work / "probe.exe")
        replace_edit_text(main_window, MAIN_DU, (39, 99, 131, 12), probe)
        click(main_window, MAIN_DU, *centre(7, 99, 28, 12))
        wait_for(lambda: (work / "probe-out.txt").exists(), "the sequencer's start")
        lines = (work / "probe-out.txt").read_text(errors="replace").splitlines()
        if lines[1:] != ["tmp.mid"]:
            fail(f"the sequencer was given {lines[1:]}, not tmp.mid")
        log("MIDI Play: the sequencer ran with tmp.mid")

        # The neural analysis from the right-click menu: its second item,
        # chosen with the keys, then Analyse the melody again.
        if neural:
            answer = work / "neural.mid"
            subprocess.run([str(args.converter), "--strict", "--quiet", "--analysis", "neural",
                            "--model", str(args.model), str(work / "melody.wav"), str(answer)],
                           check=True)
            click(main_window, MAIN_DU, *centre(143, 28, 28, 12))
            answer_prompt("Open Wave", windows_path(work / "melody.wav"))
            xdo("windowactivate", "--sync", main_window, check=False)
            width, height = size_of(main_window)
            xdo("mousemove", "--window", main_window, round(89 * width / MAIN_DU[0]),
                round(48 * height / MAIN_DU[1]))
            xdo("click", 3)
            time.sleep(1)
            if shots:
                subprocess.run(["import", "-window", "root", "-crop",
                                f"{width + 400}x{height + 120}+0+0", str(shots / "context-menu.png")],
                               check=True)
            xdo("key", "Down", "Down", "Return")
            time.sleep(0.5)
            before = (work / "tmp.mid").stat().st_mtime_ns
            click(main_window, MAIN_DU, *centre(5, 52, 169, 12))
            wait_for(lambda: (work / "tmp.mid").stat().st_mtime_ns != before and
                     not (work / "tmp.wav").exists(), "the neural analysis", timeout=180)
            time.sleep(0.5)
            find_window("Neural analysis of .*melody.wav", exact=False)
            if (work / "tmp.mid").read_bytes() != answer.read_bytes():
                fail("the neural tmp.mid differs from the Linux converter's")
            log("Menu, neural analysis, Analyse: tmp.mid is the Linux converter's, byte for byte")

        # Close the frame: the farewell box, then the end.
        xdo("windowactivate", "--sync", main_window, check=False)
        xdo("key", "alt+F4")
        farewell = find_window("Hello !")
        shot(farewell, shots, "farewell-box.png")
        xdo("windowactivate", "--sync", farewell, check=False)
        xdo("key", "Return")
        code = run.wait(timeout=30)
        if code != 1:
            fail(f"exit code {code}, not 1")
        profiles = list((prefix / "drive_c" / "users").glob("*/AppData/Roaming/Sorvanel/WIN.INI"))
        if not profiles or f"Sequencer={probe}" not in profiles[0].read_text(errors="replace"):
            fail(f"the profile does not keep the sequencer's path: {profiles}")
        if neural and "Analysis=neural" not in profiles[0].read_text(errors="replace"):
            fail(f"the profile does not keep the neural analysis: {profiles[0].read_text()}")
        log(f"Close: farewell box, exit code 1, {profiles[0].relative_to(prefix)} keeps the path")
        log(f"passed in {time.monotonic() - started:.0f} s")
    finally:
        if run.poll() is None:
            run.kill()
        if os.environ.get("SORVANEL_WALK_KEEP"):
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
