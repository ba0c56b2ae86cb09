#!/usr/bin/python3
"""Builds the transcription evaluation set: script-made MIDI pieces (melodies for
several instruments, chords, two-hand piano with changing tempo, dynamics and
pedal, a band with drums, a duet, fast runs), each rendered with fluidsynth
through both Debian General MIDI soundfonts and turned into 8-bit unsigned
11025 Hz mono waves like the program's own recordings.

Everything follows from the seed: the same seed gives the same MIDI files and
the same ground truth (the waves depend on the installed fluidsynth and
soundfonts). The ground truth of a piece is the notes of its MIDI file with the
sustain pedal honoured for the note ends; drums are left out.

Usage: /usr/bin/python3 bench/eval/make_set.py [OUT_DIR] [-j N] [--seed N] [--only TEXT]
  OUT_DIR   default build-eval/set; gets NAME.mid, NAME.notes.json, NAME-SOUNDFONT.u8.wav
            and set.json, the list the evaluation reads
"""
import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import wave
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mido

sys.path.insert(0, str(Path(__file__).resolve().parent))
import midi_notes  # noqa: E402

TICKS_PER_BEAT = 480
RATE = 11025
DEFAULT_SEED = 11
LEAD_IN_BEATS = 1.0          # silence before the first note, as a recording has
TAIL_SECONDS = 2.0           # kept after the last note ends, for its release

# Each soundfont by its name in the set and the places Debian installs it.
SOUNDFONTS = {
    "timgm6mb": ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
    "musescore": ["/usr/share/sounds/sf3/MuseScore_General.sf3",
                  "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"],
}

# General MIDI programs.
PIANO, ELECTRIC_PIANO, DRAWBAR_ORGAN, CHURCH_ORGAN = 0, 4, 16, 19
NYLON_GUITAR, STEEL_GUITAR, CLEAN_GUITAR, FINGER_BASS = 24, 25, 27, 33
VIOLIN, CELLO, STRINGS, TRUMPET, ALTO_SAX, CLARINET, FLUTE = 40, 42, 48, 56, 65, 71, 73
DRUMS = midi_notes.DRUM_CHANNEL
KICK, SNARE, CLOSED_HAT = 36, 38, 42

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


class Score:
    """Notes, controls and tempo changes in beats, made into a format-1 MIDI file."""

    def __init__(self, bpm):
        self.tempos = [(0.0, bpm)]
        self.notes = []        # (start beat, length in beats, key, velocity, channel)
        self.controls = []     # (beat, channel, control, value)
        self.programs = {}     # channel -> program

    def note(self, start, length, key, velocity, channel):
        if 0 <= key <= 127 and length > 0:
            self.notes.append((start, length, key, max(1, min(127, round(velocity))), channel))

    def tempo(self, beat, bpm):
        self.tempos.append((beat, bpm))

    def to_midi(self):
        midi = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_BEAT)
        def tick(beat):
            return round(beat * TICKS_PER_BEAT)

        conductor = [(tick(b), 0, mido.MetaMessage("set_tempo", tempo=round(60e6 / bpm), time=0))
                     for b, bpm in self.tempos]
        midi.tracks.append(_track(conductor, "tempo"))
        for channel in sorted({n[4] for n in self.notes}):
            events = []
            if channel in self.programs:
                events.append((0, 0, mido.Message("program_change", channel=channel,
                                                  program=self.programs[channel], time=0)))
            for beat, ch, control, value in self.controls:
                if ch == channel:
                    events.append((tick(beat), 1, mido.Message("control_change", channel=channel,
                                                               control=control, value=value, time=0)))
            for start, end, key, velocity in _without_overlaps(
                    [(tick(s), tick(s + l), k, v) for s, l, k, v, c in self.notes if c == channel]):
                # At one tick: note-offs, then controls, then note-ons.
                events.append((start, 2, mido.Message("note_on", channel=channel, note=key,
                                                      velocity=velocity, time=0)))
                events.append((end, 0, mido.Message("note_off", channel=channel, note=key,
                                                    velocity=64, time=0)))
            midi.tracks.append(_track(events, f"channel {channel}"))
        return midi


def _without_overlaps(notes):
    """A key struck again on one channel before its note ends cuts that note short
    there, so that every note-on has its own note-off in the file."""
    by_key = {}
    for note in sorted(notes):
        by_key.setdefault(note[2], []).append(list(note))
    kept = []
    for same_key in by_key.values():
        for current, following in zip(same_key, same_key[1:] + [None]):
            if following is not None:
                current[1] = min(current[1], following[0])
            if current[1] > current[0]:
                kept.append(tuple(current))
    return kept


def _track(events, name):
    track = mido.MidiTrack([mido.MetaMessage("track_name", name=name, time=0)])
    now = 0
    for at, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(message.copy(time=at - now))
        now = at
    return track


# ---- musical material -------------------------------------------------------

def scale_keys(root, mode, low, high):
    return [k for k in range(low, high + 1) if (k - root) % 12 in mode]


def pick_length(rng, seconds_low, seconds_high, bpm):
    return round(rng.uniform(seconds_low, seconds_high) * bpm / 60.0)


def phrase_velocity(rng, beat, base, swing, period):
    """A slow rise and fall over each phrase, with a little scatter per note."""
    return base + swing * math.sin(2 * math.pi * beat / period) + rng.uniform(-8, 8)


def melody(rng, score, channel, keys, start, beats, lengths, base_velocity=85,
           articulation=(0.85, 1.0), rest_chance=0.08):
    """A stepwise line over keys (a sorted scale) with some leaps and rests."""
    index = len(keys) // 2 + rng.randint(-2, 2)
    beat = start
    while beat < start + beats:
        length = rng.choice(lengths)
        if rng.random() >= rest_chance:
            step = rng.choices([-4, -3, -2, -1, 0, 1, 2, 3, 4, 5],
                               [1, 2, 6, 14, 3, 14, 6, 2, 1, 1])[0]
            index = min(len(keys) - 1, max(0, index + step))
            velocity = phrase_velocity(rng, beat - start, base_velocity, 18, 8)
            score.note(beat, length * rng.uniform(*articulation), keys[index], velocity, channel)
        beat += length
    return beat


def progression(rng, root, mode, count):
    """Scale degrees of a chord progression that starts on the tonic."""
    degrees = [0]
    moves = {0: [3, 4, 5, 1], 1: [4, 6], 2: [5, 3], 3: [4, 0, 1], 4: [0, 5], 5: [3, 1, 4], 6: [0]}
    while len(degrees) < count:
        degrees.append(rng.choice(moves[degrees[-1]]))
    return degrees


def chord_keys(root, mode, degree, low, size):
    """A close-position chord of size thirds on a scale degree, its lowest key at or above low."""
    pcs = [(root + mode[(degree + 2 * i) % 7] + 12 * ((degree + 2 * i) // 7)) for i in range(size)]
    base = pcs[0]
    while base < low:
        base += 12
    return [base + (p - pcs[0]) for p in pcs]


# ---- the pieces ---------------------------------------------------------------

def piece_melody(rng, program, low, high):
    bpm = rng.randint(80, 140)
    score = Score(bpm)
    score.programs[0] = program
    root = rng.randint(0, 11)
    keys = scale_keys(root, rng.choice([MAJOR, MINOR]), low, high)
    melody(rng, score, 0, keys, LEAD_IN_BEATS, pick_length(rng, 12, 22, bpm), [0.5, 1, 1, 1, 1.5, 2],
           base_velocity=rng.randint(70, 95))
    return score


def piece_chords(rng, program, strum_seconds=0.0):
    bpm = rng.randint(70, 120)
    score = Score(bpm)
    score.programs[0] = program
    root, mode = rng.randint(0, 11), rng.choice([MAJOR, MINOR])
    beat, end = LEAD_IN_BEATS, LEAD_IN_BEATS + pick_length(rng, 12, 22, bpm)
    strum_beats = strum_seconds * bpm / 60.0
    for degree in progression(rng, root, mode, 64):
        if beat >= end:
            break
        length = rng.choice([1, 2, 2, 4])
        size = rng.choice([3, 3, 4])
        keys = [chord_keys(root, mode, degree, 36, 1)[0]] + chord_keys(root, mode, degree, 55, size)
        velocity = rng.randint(60, 110)
        for i, key in enumerate(keys):
            offset = i * strum_beats
            score.note(beat + offset, length * 0.95 - offset, key, velocity + rng.uniform(-6, 6), 0)
        beat += length
    return score


ACCOMPANIMENTS = {
    # beats within one bar of 4 (or 3) and the chord tone (index) each plays
    "alberti": [(i * 0.5, [0, 2, 1, 2][i % 4], 0.5) for i in range(8)],
    "arpeggio": [(i * 0.5, [0, 1, 2, 3][i % 4], 0.5) for i in range(8)],
    "block": [(0, None, 1.9), (2, None, 1.9)],
    "waltz": [(0, 0, 1), (1, None, 0.9), (2, None, 0.9)],
}


def piece_piano(rng, pattern, pedal, tempo_shape):
    """Right-hand melody over a left-hand pattern; the tempo moves as tempo_shape says
    (ritardando, accelerando or sections) and the pedal changes with the chords."""
    bar = 3 if pattern == "waltz" else 4
    bpm = rng.randint(72, 120)
    score = Score(bpm)
    score.programs[0] = PIANO
    root, mode = rng.randint(0, 11), rng.choice([MAJOR, MINOR])
    bars = max(4, pick_length(rng, 14, 26, bpm) // bar)
    start = LEAD_IN_BEATS
    total = bars * bar
    # The tempo map.
    for b in range(bars * bar):
        progress = b / total
        if tempo_shape == "ritardando" and progress > 0.6:
            score.tempo(start + b, bpm * (1 - 0.45 * (progress - 0.6) / 0.4))
        elif tempo_shape == "accelerando" and progress > 0.3:
            score.tempo(start + b, bpm * (1 + 0.5 * min(1.0, (progress - 0.3) / 0.5)))
        elif tempo_shape == "sections" and b % (4 * bar) == 0 and b:
            score.tempo(start + b, rng.randint(60, 140))
    dynamics = rng.uniform(55, 95)
    keys_rh = scale_keys(root, mode, 60, 88)
    for number, degree in enumerate(progression(rng, root, mode, bars)):
        bar_start = start + number * bar
        loudness = dynamics + 25 * math.sin(math.pi * number / max(1, bars - 1)) * rng.choice([1, -1])
        tones = chord_keys(root, mode, degree, 40, 4)
        for at, tone, length in ACCOMPANIMENTS[pattern]:
            keys = [tones[0] - 12] + tones[1:3] if tone is None else [tones[tone] if tone < 3 else tones[0] + 12]
            for key in keys:
                score.note(bar_start + at, length, key, loudness - 12 + rng.uniform(-6, 6), 0)
        first_of_bar = len(score.notes)
        melody(rng, score, 0, keys_rh, bar_start, bar, [0.5, 0.5, 1, 1, 1.5],
               base_velocity=loudness, rest_chance=0.05)
        if len(score.notes) > first_of_bar and rng.random() < 0.2:
            # a third above the bar's last melody note now and then
            last = score.notes[-1]
            score.note(last[0], last[1], last[2] + rng.choice([3, 4]), last[3] - 5, 0)
        if pedal:
            score.controls.append((bar_start + 0.05, 0, midi_notes.SUSTAIN_CONTROL, 127))
            score.controls.append((bar_start + bar - 0.05, 0, midi_notes.SUSTAIN_CONTROL, 0))
    return score


def piece_band(rng, lead_program, comp_program):
    bpm = rng.randint(96, 132)
    score = Score(bpm)
    score.programs.update({0: lead_program, 1: comp_program, 2: FINGER_BASS})
    root, mode = rng.randint(0, 11), rng.choice([MAJOR, MINOR])
    bars = max(4, pick_length(rng, 14, 24, bpm) // 4)
    start = LEAD_IN_BEATS
    for number, degree in enumerate(progression(rng, root, mode, bars)):
        bar_start = start + 4 * number
        for eighth in range(8):
            at = bar_start + eighth * 0.5
            score.note(at, 0.25, CLOSED_HAT, 70 + (15 if eighth % 2 == 0 else 0), DRUMS)
            if eighth in (0, 4):
                score.note(at, 0.25, KICK, 105, DRUMS)
            if eighth in (2, 6):
                score.note(at, 0.25, SNARE, 100, DRUMS)
        bass = chord_keys(root, mode, degree, 33, 3)
        for quarter in range(4):
            key = bass[[0, 0, 2, 1][quarter]] if quarter else bass[0]
            score.note(bar_start + quarter, 0.9, key, 90 + rng.uniform(-8, 8), 2)
        comp = chord_keys(root, mode, degree, 55, 3)
        for at in (0.5, 1.5, 2.5, 3.5) if rng.random() < 0.5 else (0, 2):
            for key in comp:
                score.note(bar_start + at, 0.45 if at % 1 else 1.8, key, 62 + rng.uniform(-6, 6), 1)
    keys = scale_keys(root, mode, 62, 86)
    melody(rng, score, 0, keys, start + 4, 4 * (bars - 1), [0.5, 1, 1, 1.5, 2], base_velocity=95)
    return score


def piece_duet(rng):
    bpm = rng.randint(76, 110)
    score = Score(bpm)
    score.programs.update({0: FLUTE, 1: CELLO})
    root, mode = rng.randint(0, 11), rng.choice([MAJOR, MINOR])
    beats = pick_length(rng, 14, 24, bpm)
    melody(rng, score, 0, scale_keys(root, mode, 67, 91), LEAD_IN_BEATS, beats, [0.5, 1, 1, 1.5])
    melody(rng, score, 1, scale_keys(root, mode, 38, 62), LEAD_IN_BEATS, beats, [1, 2, 2, 3],
           base_velocity=80)
    return score


def piece_fast(rng):
    """Scales and arpeggios in sixteenths, the two hands an octave or two apart."""
    bpm = rng.randint(96, 128)
    score = Score(bpm)
    score.programs[0] = PIANO
    root, mode = rng.randint(0, 11), rng.choice([MAJOR, MINOR])
    keys = scale_keys(root, mode, 48, 96)
    beat, end = LEAD_IN_BEATS, LEAD_IN_BEATS + pick_length(rng, 12, 20, bpm)
    index = len(keys) // 3
    while beat < end:
        figure = rng.choice(["up", "down", "arpeggio"])
        steps = {"up": [1] * 8, "down": [-1] * 8, "arpeggio": [2, 2, 3, 2, -2, -2, -3, -2]}[figure]
        for step in steps:
            index = min(len(keys) - 1, max(7, index + step))
            velocity = 70 + 20 * math.sin(beat) + rng.uniform(-6, 6)
            score.note(beat, 0.24, keys[index], velocity, 0)
            if rng.random() < 0.5:
                score.note(beat, 0.24, keys[index] - 12, velocity - 10, 0)
            beat += 0.25
    return score


# name, category, how the piece is made
PIECES = [
    ("piano", "melody", lambda r: piece_melody(r, PIANO, 55, 88)),
    ("flute", "melody", lambda r: piece_melody(r, FLUTE, 62, 93)),
    ("violin", "melody", lambda r: piece_melody(r, VIOLIN, 57, 96)),
    ("guitar", "melody", lambda r: piece_melody(r, NYLON_GUITAR, 45, 81)),
    ("clarinet", "melody", lambda r: piece_melody(r, CLARINET, 52, 88)),
    ("trumpet", "melody", lambda r: piece_melody(r, TRUMPET, 58, 82)),
    ("cello", "melody", lambda r: piece_melody(r, CELLO, 38, 72)),
    ("sax", "melody", lambda r: piece_melody(r, ALTO_SAX, 52, 80)),
    ("piano", "chords", lambda r: piece_chords(r, PIANO)),
    ("strings", "chords", lambda r: piece_chords(r, STRINGS)),
    ("organ", "chords", lambda r: piece_chords(r, CHURCH_ORGAN)),
    ("guitar-strum", "chords", lambda r: piece_chords(r, STEEL_GUITAR, strum_seconds=0.02)),
    ("alberti-ritardando", "piano", lambda r: piece_piano(r, "alberti", True, "ritardando")),
    ("arpeggio-accelerando", "piano", lambda r: piece_piano(r, "arpeggio", True, "accelerando")),
    ("block-sections", "piano", lambda r: piece_piano(r, "block", False, "sections")),
    ("waltz-pedal", "piano", lambda r: piece_piano(r, "waltz", True, "steady")),
    ("sax-epiano", "band", lambda r: piece_band(r, ALTO_SAX, ELECTRIC_PIANO)),
    ("trumpet-guitar", "band", lambda r: piece_band(r, TRUMPET, CLEAN_GUITAR)),
    ("flute-cello", "duet", piece_duet),
    ("scales", "fast", piece_fast),
]


# ---- rendering ----------------------------------------------------------------

def find_soundfonts():
    found = {}
    for name, candidates in SOUNDFONTS.items():
        path = next((p for p in candidates if os.path.exists(p)), None)
        if path is None:
            sys.exit(f"make_set: no {name} soundfont at {' or '.join(candidates)} "
                     "(bench/eval/setup.sh installs it)")
        found[name] = os.path.realpath(path)
    return found


def render(midi_path, soundfont, wave_path, scratch, seconds):
    """fluidsynth at the set's rate, then sox to 8-bit mono normalised to -1 dB and cut
    after seconds (fluidsynth goes on while any voice sounds, however faintly)."""
    raw = Path(scratch) / (wave_path.name + ".raw.wav")
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-F", str(raw),
                    "-r", str(RATE), soundfont, str(midi_path)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    subprocess.run(["sox", "-R", str(raw), "-c", "1", "-b", "8", "-e", "unsigned-integer",
                    str(wave_path), "trim", "0", f"{seconds:.3f}", "gain", "-n", "-1"], check=True)
    raw.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", nargs="?", default="build-eval/set")
    parser.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--only", default="", help="make only pieces whose name contains this")
    args = parser.parse_args()
    for tool in ("fluidsynth", "sox"):
        if shutil.which(tool) is None:
            sys.exit(f"make_set: {tool} is missing (bench/eval/setup.sh installs it)")
    soundfonts = find_soundfonts()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    began = time.monotonic()

    entries, jobs = [], []
    for index, (name, category, make) in enumerate(PIECES):
        piece = f"{index + 1:02d}-{category}-{name}"
        if args.only not in piece:
            continue
        score = make(random.Random(args.seed * 1000 + index))
        midi_path = out / f"{piece}.mid"
        score.to_midi().save(midi_path)
        truth = midi_notes.read_notes(midi_path, pedal=True, skip_drums=True)
        end = max((n[1] for n in truth), default=0.0)
        truth_path = out / f"{piece}.notes.json"
        truth_path.write_text(json.dumps({"notes": [[round(a, 6), round(b, 6), k, c] for a, b, k, c in truth]}))
        for font in soundfonts:
            wave_path = out / f"{piece}-{font}.u8.wav"
            entries.append({"name": f"{piece}-{font}", "piece": piece, "category": category,
                            "soundfont": font, "wave": wave_path.name, "midi": midi_path.name,
                            "truth": truth_path.name, "notes": len(truth)})
            jobs.append((midi_path, soundfonts[font], wave_path, end + TAIL_SECONDS))

    with tempfile.TemporaryDirectory(dir=out) as scratch, ThreadPoolExecutor(args.jobs) as pool:
        for result in [pool.submit(render, m, f, w, scratch, s) for m, f, w, s in jobs]:
            result.result()

    for entry in entries:
        with wave.open(str(out / entry["wave"])) as rendered:
            entry["seconds"] = round(rendered.getnframes() / rendered.getframerate(), 3)
    manifest = {"seed": args.seed, "rate": RATE, "soundfonts": soundfonts, "files": entries}
    (out / "set.json").write_text(json.dumps(manifest, indent=1) + "\n")
    audio = sum(e["seconds"] for e in entries)
    print(f"{len(entries)} waves of {len(jobs) // max(1, len(soundfonts))} pieces, "
          f"{sum(e['notes'] for e in entries)} notes, about {audio:.0f} s of audio, "
          f"in {time.monotonic() - began:.1f} s -> {out}/set.json")


if __name__ == "__main__":
    main()
