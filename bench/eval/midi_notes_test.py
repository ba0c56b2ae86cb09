#!/usr/bin/python3
"""Checks midi_notes.read_notes on small hand-made files, one table of cases:
the tempo map across tracks, the SMPTE division, the sustain pedal, note ends.

Run: /usr/bin/python3 bench/eval/midi_notes_test.py
"""
import sys
import tempfile
import unittest
from pathlib import Path

import mido

sys.path.insert(0, str(Path(__file__).resolve().parent))
import midi_notes  # noqa: E402

MILLI_DIVISION = -6360   # E7 28 read as a signed 16-bit number: 25 frames of 40 ticks


def on(key, tick, channel=0, velocity=90):
    return (tick, mido.Message("note_on", note=key, velocity=velocity, channel=channel))


def off(key, tick, channel=0):
    return (tick, mido.Message("note_off", note=key, channel=channel))


def pedal(value, tick, channel=0):
    return (tick, mido.Message("control_change", control=64, value=value, channel=channel))


def tempo(us, tick):
    return (tick, mido.MetaMessage("set_tempo", tempo=us))


def make_file(path, tracks, division=480):
    midi = mido.MidiFile(type=1 if len(tracks) > 1 else 0, ticks_per_beat=division)
    for events in tracks:
        track, now = mido.MidiTrack(), 0
        for tick, message in sorted(events, key=lambda e: e[0]):  # stable: ties keep their order
            track.append(message.copy(time=tick - now))
            now = tick
        midi.tracks.append(track)
    midi.save(path)


# name, tracks, read_notes arguments, expected (onset, offset, key, channel)
CASES = [
    ("a tempo change in the first track times the notes of the second",
     [[tempo(500000, 0), tempo(250000, 960)], [on(60, 480), off(60, 960), on(62, 1440), off(62, 1920)]],
     {}, [(0.5, 1.0, 60, 0), (1.25, 1.5, 62, 0)]),
    ("the millisecond SMPTE division ignores the tempo",
     [[tempo(250000, 0), on(60, 1500), off(60, 2250)]], {"division": MILLI_DIVISION},
     [(1.5, 2.25, 60, 0)]),
    ("a note-on of velocity 0 ends the note",
     [[on(60, 0), on(60, 480, velocity=0)]], {}, [(0.0, 0.5, 60, 0)]),
    ("the pedal holds released notes until it goes up",
     [[pedal(127, 0), on(60, 0), off(60, 480), on(64, 480), pedal(0, 960), off(64, 1440)]], {},
     [(0.0, 1.0, 60, 0), (0.5, 1.5, 64, 0)]),
    ("a key struck again under the pedal ends its held note there",
     [[pedal(100, 0), on(60, 0), off(60, 240), on(60, 480), off(60, 720), pedal(0, 960)]], {},
     [(0.0, 0.5, 60, 0), (0.5, 1.0, 60, 0)]),
    ("the pedal is ignored when asked, and holds only its own channel",
     [[pedal(127, 0), on(60, 0), off(60, 480), on(62, 0, channel=1), off(62, 480, channel=1),
       pedal(0, 960)]], {"pedal": False}, [(0.0, 0.5, 60, 0), (0.0, 0.5, 62, 1)]),
    ("a note never released ends with the file; drums are left out when asked",
     [[on(60, 0), on(36, 0, channel=9), off(36, 240, channel=9), tempo(500000, 960)]],
     {"skip_drums": True}, [(0.0, 1.0, 60, 0)]),
]


class ReadNotesTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as scratch:
            for number, (name, tracks, options, expected) in enumerate(CASES):
                with self.subTest(name):
                    path = Path(scratch) / f"case{number}.mid"
                    options = dict(options)
                    make_file(path, tracks, options.pop("division", 480))
                    got = midi_notes.read_notes(path, **options)
                    self.assertEqual(len(got), len(expected), got)
                    for note, want in zip(got, expected):
                        self.assertAlmostEqual(note[0], want[0], places=9, msg=got)
                        self.assertAlmostEqual(note[1], want[1], places=9, msg=got)
                        self.assertEqual(note[2:], want[2:], got)


if __name__ == "__main__":
    unittest.main()
