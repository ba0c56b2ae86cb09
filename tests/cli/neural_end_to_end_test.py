#!/usr/bin/env python3
"""End to end with the neural analysis: a chord and a melody, written as a
MIDI file with mido, rendered by fluidsynth with a Debian soundfont into an
8-bit 11025 Hz mono wave like the program's own recordings, converted by
sorvanel-convert --analysis neural --keys standard, and the MIDI file read back
with mido: every note played is found at its key, its onset within 60 ms.

Usage: neural_end_to_end_test.py SORVANEL-CONVERT MODEL-DIR SOUNDFONT
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import mido

CHORD = [(0.5, 1.5, key) for key in (60, 64, 67)]  # C major, one and a half seconds
MELODY = [(2.2 + 0.45 * i, 0.4, key) for i, key in enumerate((72, 74, 76, 77, 79, 77))]
PLAYED = CHORD + MELODY
ONSET_TOLERANCE = 0.060
TEMPO_BPM = 120


def write_piece(path):
    """The notes as a format 0 file at 120 beats per minute, 480 ticks."""
    midi = mido.MidiFile(type=0, ticks_per_beat=480)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(TEMPO_BPM)))
    track.append(mido.Message("program_change", program=0, time=0))
    events = []
    for start, length, key in PLAYED:
        events.append((start, 1, key))
        events.append((start + length, 0, key))
    tick = 0
    for seconds, on, key in sorted(events):
        at = round(mido.second2tick(seconds, 480, mido.bpm2tempo(TEMPO_BPM)))
        kind = "note_on" if on else "note_off"
        track.append(mido.Message(kind, note=key, velocity=90 if on else 0, time=at - tick))
        tick = at
    midi.save(path)


def render_piece(folder, soundfont):
    """The piece as an 8-bit mono 11025 Hz wave in folder; its path."""
    folder = Path(folder)
    write_piece(folder / "piece.mid")
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6",
                    "-F", str(folder / "render.wav"), "-r", "11025", soundfont,
                    str(folder / "piece.mid")], check=True, stdin=subprocess.DEVNULL)
    subprocess.run(["sox", "-R", str(folder / "render.wav"), "-c", "1", "-b", "8",
                    "-e", "unsigned-integer", str(folder / "take.wav"), "gain", "-n", "-1"],
                   check=True)
    return str(folder / "take.wav")


def onsets(path):
    """(seconds, key) of every note-on with a velocity, in time order."""
    seconds, found = 0.0, []
    for message in mido.MidiFile(path):
        seconds += message.time
        if message.type == "note_on" and message.velocity > 0:
            found.append((seconds, message.note))
    return found


SKIPPED = 77  # CTest's skip status


def main():
    converter, model, soundfont = sys.argv[1:4]
    if not (Path(model) / "model.json").is_file():
        print(f"no neural model in {model} (the set-up step fetches it): skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        render_piece(folder, soundfont)
        result = subprocess.run([converter, "--quiet", "--analysis", "neural", "--model", model,
                                 "--keys", "standard", "--channel", "0=0-127:0",
                                 str(folder / "take.wav"), str(folder / "take.mid")],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"the converter ended with {result.returncode}: {result.stderr}")
            return 1
        found = onsets(folder / "take.mid")
    failures = []
    for start, _, key in PLAYED:
        if not any(k == key and abs(s - start) <= ONSET_TOLERANCE for s, k in found):
            failures.append(f"key {key} at {start:.2f} s not found")
    extra = len(found) - len(PLAYED)
    if extra > 2:
        failures.append(f"{extra} notes more than were played: {found}")
    for failure in failures:
        print(failure)
    print(f"{len(PLAYED)} notes played, {len(found)} found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
