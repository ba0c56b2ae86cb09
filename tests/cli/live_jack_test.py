#!/usr/bin/env python3
"""The live converter's MIDI port as a user meets it without a sound card: a
private JACK server on its dummy driver, jack_midi_dump recording what
arrives at its MIDI input, and the example streamed into
`sorvanel-convert --live exact --analysis neural --midi-out PORT -`. What
arrives must be the file's notes (the same keys and velocities, every On
with its Off, the channel's program first), spread over the stream as it
came; the arrival times are printed.

Usage: live_jack_test.py SORVANEL-CONVERT PACE-SCRIPT MODEL-DIR SOUNDFONT
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from live_stream_test import render_piece  # noqa: E402

SKIPPED = 77
DUMP = re.compile(r"^\s*(\d+):((?: [0-9a-f]{2})+)")
RATE = 48000


def wait_for(what, test, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.1)
    print("gave up waiting for", what)
    return False


def file_events(path):
    """(status kind, key, velocity) of the channel events of a MIDI file,
    in the file's order, read by hand."""
    data = Path(path).read_bytes()
    found, at = [], 14
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "big")
        track, at = data[at + 8:at + 8 + size], at + 8 + size
        i, status = 0, 0
        while i < len(track):
            while track[i] & 0x80:
                i += 1
            i += 1
            if track[i] == 0xFF:
                i += 3 + track[i + 2]
                continue
            if track[i] & 0x80:
                status = track[i]
                i += 1
            if status & 0xF0 == 0xC0:
                found.append((0xC0, track[i], 0))
                i += 1
                continue
            found.append((status & 0xF0, track[i], track[i + 1]))
            i += 2
    return found


def main():
    converter, pace, model, soundfont = sys.argv[1:5]
    if not (Path(model) / "model.json").is_file():
        print(f"no neural model in {model}: skipped")
        return SKIPPED
    server = f"sorvanel-test-{os.getpid()}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        wave = render_piece(tmp, soundfont)
        jackd = subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", str(RATE),
                                  "-p", "256"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        dump = None
        try:
            ports = lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True,
                                           text=True).stdout
            if not wait_for("jackd", lambda: "system:" in ports()):
                return 1
            dump_file = open(tmp / "dump.txt", "w")
            dump = subprocess.Popen(["stdbuf", "-oL", "jack_midi_dump", "-a", "sorvanel-dump"],
                                    env=env, stdout=dump_file, stderr=subprocess.DEVNULL)
            if not wait_for("jack_midi_dump", lambda: "sorvanel-dump:" in ports()):
                return 1
            listed = subprocess.run([converter, "--midi-out", "list"], env=env,
                                    capture_output=True, text=True)
            print(listed.stdout, end="")
            if "sorvanel-dump:" not in listed.stdout:
                print("FAIL: --midi-out list does not show the recorder's port")
                return 1
            start = time.monotonic()
            pacer = subprocess.Popen([sys.executable, pace, "--speed", "2", wave],
                                     stdout=subprocess.PIPE)
            run = subprocess.run([converter, "--live", "exact", "--analysis", "neural", "--keys",
                                  "standard", "--midi-out", "sorvanel-dump", "-",
                                  str(tmp / "live.mid")], stdin=pacer.stdout, env=env,
                                 capture_output=True, text=True, timeout=120)
            pacer.wait()
            took = time.monotonic() - start
            if run.returncode != 0:
                print("FAIL: the converter:", run.returncode, run.stderr)
                return 1
            time.sleep(0.5)
        finally:
            if dump:
                dump.send_signal(signal.SIGTERM)
                dump.wait()
            jackd.send_signal(signal.SIGTERM)
            jackd.wait()
        arrived = []
        for line in (tmp / "dump.txt").read_text().splitlines():
            m = DUMP.match(line)
            if m:
                b = [int(x, 16) for x in m[2].split()]
                arrived.append((int(m[1]) / RATE, b[0] & 0xF0, b[1], b[2] if len(b) > 2 else 0))
        expected = file_events(tmp / "live.mid")
        failures = []
        print(f"the stream took {took:.2f} s; arrivals (s since the recorder started):")
        for t, kind, key, velocity in arrived:
            if kind in (0x90, 0xC0):
                print(f"  {t:8.3f}  {'on ' if kind == 0x90 else 'program'} {key} {velocity}")
        ons = lambda events: sorted((k, v) for kind, k, v in events if kind == 0x90)
        offs = lambda events: Counter(k for kind, k, _ in events if kind == 0x80)
        got = [(kind, key, velocity) for _, kind, key, velocity in arrived]
        if ons(got) != ons(expected):
            failures.append(f"note-ons {ons(got)} against the file's {ons(expected)}")
        if offs(got) != offs(expected):
            failures.append(f"note-offs {offs(got)} against the file's {offs(expected)}")
        if not got or got[0][0] != 0xC0:
            failures.append("the channel's program did not come first")
        on_times = [t for t, kind, _, _ in arrived if kind == 0x90]
        if len(on_times) < 2 or on_times[-1] - on_times[0] < 0.5:
            failures.append(f"the notes did not arrive as the stream came: {on_times}")
        if not ons(expected):
            failures.append("the file has no notes")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
