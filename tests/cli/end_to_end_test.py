#!/usr/bin/env python3
"""End to end: a synthesized wave through sorvanel-convert, the MIDI file read
back with mido.

Usage: end_to_end_test.py [EMULATOR...] PATH-TO-SORVANEL-CONVERT

The converter runs in the scratch folder on relative names, so that a
Windows build under an emulator gets names it can open.

The wave: note 57 (A) for four windows, then note 64 (E) for four, 8-bit mono
at 11025 Hz, so one window is one beat at tempo 240 (2756 samples). Channel 0
takes notes 36..60 with program 0, channel 1 notes 61..95 with program 40.
"""
import math
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

import mido

RATE = 11025
WINDOW = 2756


def tone(note, count):
    hz = 440.0 * 2.0 ** ((note - 57) / 12.0)
    return bytes(round(127 + 100 * math.sin(2 * math.pi * hz * i / RATE)) for i in range(count))


def note_events(midi):
    """(absolute tick, kind, channel, note, velocity) of every note event."""
    events = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type in ("note_on", "note_off"):
                kind = "on" if message.type == "note_on" and message.velocity > 0 else "off"
                events.append((tick, kind, message.channel, message.note, message.velocity))
    return sorted(events)


def main():
    converter = sys.argv[1:]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        wav = Path(folder) / "two notes.wav"
        mid = Path(folder) / "two notes.mid"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(RATE)
            w.writeframes(tone(57, 4 * WINDOW) + tone(64, 4 * WINDOW))

        run = subprocess.run(converter + ["--quiet", "--filter", "90",
                                          "--channel", "0=36-60:0", "--channel", "1=61-95:40",
                                          wav.name],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=folder)
        check(run.returncode == 0, f"exit status {run.returncode}, stderr {run.stderr!r}")
        check(run.stderr == "", f"stderr {run.stderr!r}")
        if not mid.exists():
            print("no MIDI file written:", run.stderr)
            return 1

        midi = mido.MidiFile(str(mid))
        check(midi.type == 1, f"format {midi.type}")
        check(midi.ticks_per_beat == 480, f"division {midi.ticks_per_beat}")
        names = [m.text for t in midi.tracks for m in t if m.type == "text"]
        check(names[1:] == ["Sorvanel.00", "Sorvanel.01"], f"track names {names}")
        tempos = [m.tempo for t in midi.tracks for m in t if m.type == "set_tempo"]
        check(tempos == [250000], f"tempos {tempos}")
        programs = [(m.channel, m.program) for t in midi.tracks for m in t if m.type == "program_change"]
        check(programs == [(0, 0), (1, 40)], f"program changes {programs}")

        events = note_events(midi)
        for e in events:
            print(*e)
        for tick, kind, channel, note, velocity in events:
            check(channel == (0 if note <= 60 else 1), f"note {note} on channel {channel}")
        loudest = [(t, k, c, n) for t, k, c, n, v in events if k == "on" and v == 127]
        # Beat 4 is 4 * 2756 samples = 999 ms: 1918 ticks of 480 per 250 ms beat.
        check(loudest == [(0, "on", 0, 57), (1918, "on", 1, 64)], f"strongest note-ons {loudest}")
        offs = {(c, n): t for t, k, c, n, v in events if k == "off"}
        ons = {(c, n) for t, k, c, n, v in events if k == "on"}
        check(ons == set(offs), f"notes without a note-off: {ons ^ set(offs)}")
        # E sounds to the end of the wave, 8 windows = 1999 ms; A stops within
        # the sustain of three windows after its last one.
        check(offs.get((1, 64)) == 3838, f"note-off of 64 at {offs.get((1, 64))}")
        check(1918 <= offs.get((0, 57), -1) <= 1918 + 3 * 480, f"note-off of 57 at {offs.get((0, 57))}")

        # Millisecond timing in both forms: the same events; the ticks form
        # is read by mido with the right times, one tick per millisecond.
        forms = {}
        for form in ("smpte", "ticks"):
            out = Path(folder) / f"milli {form}.mid"
            run = subprocess.run(converter + ["--quiet", "--filter", "90", "--timebase", "milli",
                                  "--milli-form", form, "--channel", "0=36-60:0",
                                  "--channel", "1=61-95:40", wav.name, out.name],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                 cwd=folder)
            check(run.returncode == 0, f"{form}: exit status {run.returncode}, {run.stderr!r}")
            forms[form] = out.read_bytes() if out.exists() else b""
        smpte, ticks = forms["smpte"], forms["ticks"]
        check(smpte[12:14] == b"\xE7\x28", f"smpte division {smpte[12:14].hex()}")
        check(ticks[12:14] == b"\x03\xE8", f"ticks division {ticks[12:14].hex()}")
        tempo_at = smpte.find(b"\xFF\x51\x03")
        check(tempo_at > 0 and smpte[tempo_at + 3:tempo_at + 6] == b"\x03\xD0\x90",
              "smpte set-tempo of the tempo 240")
        check(ticks[tempo_at + 3:tempo_at + 6] == b"\x0F\x42\x40", "ticks set-tempo of 1 s a beat")
        same = (smpte[:12] + smpte[14:tempo_at + 3] + smpte[tempo_at + 6:]
                == ticks[:12] + ticks[14:tempo_at + 3] + ticks[tempo_at + 6:])
        check(same, "the two forms differ beyond the division and the set-tempo")
        if ticks:
            milli = mido.MidiFile(str(Path(folder) / "milli ticks.mid"))
            offs = {(c, n): t for t, k, c, n, v in note_events(milli) if k == "off"}
            check(offs.get((1, 64)) == 1999, f"milli note-off of 64 at {offs.get((1, 64))} ms")
            check(abs(milli.length - 1.999) < 0.01, f"mido reads {milli.length} s of 1.999 s")

        bad = subprocess.run(converter + ["--tempo", "0", wav.name], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, cwd=folder)
        check(bad.returncode == 2, f"bad usage gave exit status {bad.returncode}")
        check(bad.stderr.startswith("sorvanel-convert: bad value '0' for --tempo"), f"usage text {bad.stderr!r}")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
