"""Random but musical pieces for training and for the held-out check: melodies,
block and broken chords, sustained pads, bass lines, repeated notes, fast runs
and octaves, for one General MIDI program or for an ensemble of several, each
a MIDI file made from a seed.

Families (the evaluation's groups): piano, organ and keys, strings, winds and
brass, plucked, synthesizer, and ensembles (pieces of several programs from
different families)."""
import random

import mido

TICKS_PER_BEAT = 480
DRUMS = 9

FAMILIES = {
    "piano": [0, 1, 2, 3],
    "organ-keys": [4, 5, 6, 7, 8, 11, 12, 16, 17, 18, 19, 20, 21],
    "strings": [40, 41, 42, 43, 44, 48, 49, 50, 51],
    "winds-brass": [52, 56, 57, 58, 60, 61, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 79],
    "plucked": [24, 25, 26, 27, 32, 33, 34, 35, 45, 46, 104, 105, 106, 107],
    "synth": [80, 81, 82, 83, 84, 85, 87, 88, 89, 90, 91, 92, 94, 95],
}
FAMILY_NAMES = list(FAMILIES) + ["ensemble"]

# Playable ranges, by program (keys, inclusive); the default is wide.
RANGES = {
    32: (28, 55), 33: (28, 55), 34: (28, 55), 35: (28, 55), 43: (28, 55),
    40: (55, 96), 41: (48, 84), 42: (36, 72), 44: (36, 84), 45: (36, 84), 46: (28, 96),
    56: (55, 82), 57: (40, 72), 58: (28, 58), 60: (41, 77), 61: (40, 80),
    64: (56, 87), 65: (49, 80), 66: (44, 75), 67: (36, 69), 68: (58, 91), 69: (52, 81),
    70: (34, 72), 71: (50, 89), 72: (74, 102), 73: (60, 96), 74: (60, 96), 75: (60, 93),
    79: (60, 93), 52: (48, 79), 24: (40, 84), 25: (40, 84), 26: (40, 84), 27: (40, 84),
    104: (48, 77), 105: (48, 84), 106: (50, 84), 107: (55, 91),
    8: (60, 108), 11: (53, 89), 12: (53, 96), 6: (29, 89), 7: (36, 84),
    0: (24, 104), 1: (24, 104), 2: (28, 100), 3: (28, 100),
}
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
TEXTURES = ["melody", "chords", "pad", "pad-melody", "bass", "repeated", "fast", "octaves",
            "broken", "two-hands"]


def family_of(program):
    for name, programs in FAMILIES.items():
        if program in programs:
            return name
    return "other"


def key_range(program):
    return RANGES.get(program, (36, 96))


class Piece:
    """Notes in beats at one tempo; a format-1 MIDI file with a track a channel."""

    def __init__(self, bpm):
        self.bpm = bpm
        self.notes = []      # (start beat, beats, key, velocity, channel)
        self.programs = {}   # channel -> program

    def note(self, start, beats, key, velocity, channel):
        if 0 <= key <= 127 and beats > 0:
            self.notes.append((start, beats, key, max(1, min(127, round(velocity))), channel))

    def end_beat(self):
        return max((s + b for s, b, *_ in self.notes), default=0.0)

    def midi(self):
        f = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_BEAT)
        f.tracks.append(mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=round(60e6 / self.bpm))]))
        for ch in sorted({n[4] for n in self.notes}):
            events = []
            if ch in self.programs:
                events.append((0, 0, mido.Message("program_change", channel=ch, program=self.programs[ch])))
            by_key = {}
            for s, b, k, v, c in sorted(n for n in self.notes if n[4] == ch):
                by_key.setdefault(k, []).append([round(s * TICKS_PER_BEAT), round((s + b) * TICKS_PER_BEAT), v])
            for k, notes in by_key.items():
                for cur, nxt in zip(notes, notes[1:] + [None]):
                    if nxt is not None:
                        cur[1] = min(cur[1], nxt[0])  # struck again: the sounding note ends
                    if cur[1] > cur[0]:
                        events.append((cur[0], 2, mido.Message("note_on", channel=ch, note=k, velocity=cur[2])))
                        events.append((cur[1], 1, mido.Message("note_off", channel=ch, note=k, velocity=64)))
            track = mido.MidiTrack()
            now = 0
            for at, _, m in sorted(events, key=lambda e: (e[0], e[1])):
                track.append(m.copy(time=at - now))
                now = at
            f.tracks.append(track)
        return f


def _scale(root, mode, low, high):
    return [k for k in range(low, high + 1) if (k - root) % 12 in mode]


def _chord(root, mode, degree, low, size, rng):
    """A triad or seventh on a scale degree, lowest note at or above `low`, maybe inverted."""
    steps = [0, 2, 4, 6][:size]
    keys = []
    for s in steps:
        d = degree + s
        keys.append(root + 12 * (d // 7) + mode[d % 7])
    while keys[0] < low:
        keys = [k + 12 for k in keys]
    for _ in range(rng.randrange(size)):
        keys = keys[1:] + [keys[0] + 12]
    return keys


def _progression(rng, count):
    chords = [0]
    for _ in range(count - 1):
        chords.append(rng.choice([0, 3, 4, 5, 1, 3, 4]) if chords[-1] != 4 else rng.choice([0, 5]))
    return chords


def _line(rng, piece, ch, keys, start, beats, lengths, vel, rests=0.15, leap=0.2):
    t = start
    i = rng.randrange(len(keys))
    while t < start + beats:
        length = rng.choice(lengths)
        if rng.random() > rests:
            v = vel + rng.uniform(-12, 12)
            piece.note(t, length * rng.uniform(0.55, 1.0), keys[i], v, ch)
        step = rng.choice([-4, -3, -2, 2, 3, 4, 5, -5]) if rng.random() < leap else rng.choice([-1, 1, -1, 1, 0])
        i = min(max(i + step, 0), len(keys) - 1)
        t += length


def add_texture(rng, piece, texture, ch, program, root, mode, beats, vel):
    low, high = key_range(program)
    keys = _scale(root, mode, low, high)
    mid = (low + high) // 2
    if texture == "melody":
        _line(rng, piece, ch, keys, 0, beats, [0.5, 0.5, 1, 1, 1.5, 2, 0.25], vel)
    elif texture in ("chords", "pad", "broken"):
        t = 0.0
        size = rng.choice([3, 3, 4])
        for degree in _progression(rng, 64):
            if t >= beats:
                break
            dur = rng.choice([1, 2, 2, 4]) if texture != "pad" else rng.choice([4, 4, 6, 8])
            chord = _chord(root, mode, degree, max(low, mid - 10 + rng.randrange(-5, 6)), size, rng)
            chord = [k for k in chord if low <= k <= high] or [mid]
            if texture == "broken":
                step = rng.choice([0.25, 0.5])
                pattern = chord + chord[-2:0:-1]
                for j in range(int(dur / step)):
                    piece.note(t + j * step, step * rng.choice([1.0, 2.0, 4.0]), pattern[j % len(pattern)],
                               vel + rng.uniform(-10, 10), ch)
            else:
                v = vel if texture == "chords" else vel * rng.uniform(0.4, 0.8)
                strum = rng.choice([0.0, 0.0, 0.04])
                for j, k in enumerate(chord):
                    hold = dur * (rng.uniform(0.6, 1.0) if texture == "chords" else 1.02)
                    piece.note(t + j * strum, hold, k, v + rng.uniform(-8, 8), ch)
                if texture == "chords" and rng.random() < 0.7 and chord[0] - 12 >= low:
                    piece.note(t, dur * 0.9, chord[0] - 12, v, ch)
            t += dur
    elif texture == "pad-melody":
        add_texture(rng, piece, "pad", ch, program, root, mode, beats, vel * 0.7)
        mel = _scale(root, mode, max(low, mid + 5), high)
        if len(mel) > 4:
            _line(rng, piece, ch, mel, 0, beats, [0.5, 1, 1, 1.5, 2], vel)
    elif texture == "bass":
        bass = _scale(root, mode, low, min(high, low + 24))
        _line(rng, piece, ch, bass, 0, beats, [0.5, 1, 1, 2], vel, rests=0.1, leap=0.4)
    elif texture == "repeated":
        t = 0.0
        while t < beats:
            k = rng.choice(keys[len(keys) // 4: 3 * len(keys) // 4] or keys)
            step = rng.choice([0.25, 0.5, 0.5, 1.0])
            for _ in range(rng.randint(3, 8)):
                piece.note(t, step * rng.uniform(0.5, 0.9), k, vel + rng.uniform(-15, 10), ch)
                t += step
            t += rng.choice([0, 0.5, 1])
    elif texture == "fast":
        t = 0.0
        i = rng.randrange(len(keys))
        step = rng.choice([0.25, 0.25, 1 / 6])
        octave = rng.random() < 0.4
        while t < beats:
            direction = rng.choice([-1, 1])
            arpeggio = rng.random() < 0.4
            for _ in range(rng.randint(6, 16)):
                i = min(max(i + direction * (2 if arpeggio else 1), 0), len(keys) - 1)
                piece.note(t, step * 0.9, keys[i], vel + rng.uniform(-10, 10), ch)
                if octave and keys[i] - 12 >= low:
                    piece.note(t, step * 0.9, keys[i] - 12, vel - 5, ch)
                t += step
            t += rng.choice([0.5, 1.0])
    elif texture == "octaves":
        mel = [k for k in keys if k + 12 <= high]
        t = 0.0
        i = rng.randrange(len(mel))
        while t < beats:
            length = rng.choice([0.5, 1, 1, 2])
            piece.note(t, length * 0.9, mel[i], vel, ch)
            piece.note(t, length * 0.9, mel[i] + 12, vel - 8, ch)
            i = min(max(i + rng.choice([-2, -1, 1, 2]), 0), len(mel) - 1)
            t += length
    elif texture == "two-hands":
        # A low instrument has no keys from middle C up: its upper half plays the tune.
        right = _scale(root, mode, max(low, 60), min(high, 88)) or _scale(root, mode, mid, high)
        _line(rng, piece, ch, right, 0, beats, [0.5, 1, 1, 0.5, 2], vel + 5)
        add_texture(rng, piece, "broken", ch, program, root, mode, beats, vel - 15)


def make_piece(seed, family, seconds=24.0):
    """A piece of one family from a seed: (Piece, description)."""
    rng = random.Random(seed)
    bpm = rng.uniform(70, 150)
    beats = seconds * bpm / 60.0
    root = rng.randrange(12)
    mode = rng.choice([MAJOR, MINOR])
    piece = Piece(bpm)
    lead_in = 0.5
    if family == "ensemble":
        fams = rng.sample(list(FAMILIES), rng.randint(2, 4))
        roles = ["pad", "bass", "melody", "chords", "broken", "repeated", "octaves", "fast"]
        rng.shuffle(roles)
        parts = []
        for ch, fam in enumerate(fams):
            program = rng.choice(FAMILIES[fam])
            role = roles[ch] if not (fam == "plucked" and key_range(program)[1] < 60) else "bass"
            piece.programs[ch] = program
            add_texture(rng, piece, role, ch, program, root, mode, beats, rng.uniform(60, 100))
            parts.append(f"{program}:{role}")
        if rng.random() < 0.4:
            for b in range(int(beats)):
                piece.note(b, 0.25, 36 if b % 2 == 0 else 38, 90, DRUMS)
                piece.note(b + 0.5, 0.25, 42, 60, DRUMS)
        desc = "+".join(parts)
    else:
        program = rng.choice(FAMILIES[family])
        texture = rng.choice(TEXTURES)
        piece.programs[0] = program
        add_texture(rng, piece, texture, 0, program, root, mode, beats, rng.uniform(45, 110))
        desc = f"{program}:{texture}"
    piece.notes = [(s + lead_in, b, k, v, c) for s, b, k, v, c in piece.notes if s < beats]
    return piece, desc
