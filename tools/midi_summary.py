#!/usr/bin/env python3
"""Prints a short summary of a MIDI file: format, division, tracks, and per
channel the note count, range and programs, read with mido.

Usage: tools/midi_summary.py FILE.mid
"""
import sys

import mido

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note_name(n):
    return f"{NAMES[n % 12]}({n // 12 - 2})"


def main():
    midi = mido.MidiFile(sys.argv[1])
    division = "milliseconds (SMPTE)" if midi.ticks_per_beat < 0 else f"{midi.ticks_per_beat} ticks per beat"
    tracks = f"{len(midi.tracks)} track" + ("" if len(midi.tracks) == 1 else "s")
    print(f"format {midi.type}, {tracks}, {division}, {midi.length:.2f} s")
    channels = {}
    for track in midi.tracks:
        for message in track:
            if message.type == "note_on" and message.velocity > 0:
                channels.setdefault(message.channel, {"notes": [], "programs": set()})["notes"].append(message.note)
            elif message.type == "program_change":
                channels.setdefault(message.channel, {"notes": [], "programs": set()})["programs"].add(message.program)
    for channel in sorted(channels):
        notes = channels[channel]["notes"]
        programs = ", ".join(str(p) for p in sorted(channels[channel]["programs"])) or "none"
        span = f"{note_name(min(notes))} to {note_name(max(notes))}" if notes else "no notes"
        print(f"  channel {channel}: {len(notes)} note-ons, {span}, program {programs}")


if __name__ == "__main__":
    main()
