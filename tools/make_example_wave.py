#!/usr/bin/env python3
"""Makes examples/melody.wav: a short synthesized melody, 8-bit unsigned mono
PCM at 11025 Hz, the one sample format the program analyses.

Each note lasts whole analysis windows at the start-up tempo of 240 (2756
samples, a quarter of a second), with a short fade at both ends so that the
note changes do not click. Only the standard library is used, and the output
is the same bytes on every run.

Usage: tools/make_example_wave.py [OUTPUT]   (default: examples/melody.wav)
"""
import math
import sys
import wave
from pathlib import Path

RATE = 11025
WINDOW = 2756          # samples per window at tempo 240
AMPLITUDE = 100.0      # around the zero level 127
FADE = 200             # samples of fade-in and fade-out per note

# (note number, windows): note 57 is A at 440 Hz; 0 windows of note None is a rest.
MELODY = [
    (48, 2), (52, 2), (55, 2), (60, 2),   # C E G C
    (59, 1), (57, 1), (55, 2),            # B A G
    (53, 2), (52, 2), (50, 2), (48, 4),   # F E D C
]


def note_samples(note, windows):
    hz = 440.0 * 2.0 ** ((note - 57) / 12.0)
    count = windows * WINDOW
    out = bytearray(count)
    for i in range(count):
        envelope = min(1.0, i / FADE, (count - 1 - i) / FADE)
        value = 127.0 + AMPLITUDE * envelope * math.sin(2.0 * math.pi * hz * i / RATE)
        out[i] = max(0, min(255, round(value)))
    return bytes(out)


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "examples" / "melody.wav"
    target.parent.mkdir(parents=True, exist_ok=True)
    samples = b"".join(note_samples(n, w) for n, w in MELODY)
    with wave.open(str(target), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(RATE)
        out.writeframes(samples)
    print(f"{target}: {len(samples)} samples, {len(samples) / RATE:.2f} s")


if __name__ == "__main__":
    main()
