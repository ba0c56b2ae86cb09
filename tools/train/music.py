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
        self.pedal = []      # (beat, down) of the sustain pedal, channel 0
        self.bend_cents = 0  # a piece-wide detune of every channel, by pitch bend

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
            if self.bend_cents and ch != DRUMS:
                # The bend range set to the General MIDI default, 2 semitones, so every renderer agrees.
                for control, value in ((101, 0), (100, 0), (6, 2), (38, 0), (101, 127), (100, 127)):
                    events.append((0, 0, mido.Message("control_change", channel=ch, control=control, value=value)))
                bend = round(8192 * self.bend_cents / 200)
                events.append((0, 0, mido.Message("pitchwheel", channel=ch, pitch=max(-8192, min(8191, bend)))))
            if ch == 0:
                for beat, down in self.pedal:
                    events.append((round(beat * TICKS_PER_BEAT), 0,
                                   mido.Message("control_change", channel=0, control=64, value=127 if down else 0)))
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


def _pedal_changes(rng, piece, beats, bar):
    """The sustain pedal caught at every bar or half bar: lifted just before
    the change, pressed again just after it (legato pedalling)."""
    span = bar if rng.random() < 0.6 else bar / 2
    lift = rng.uniform(0.03, 0.12)
    t = 0.0
    piece.pedal.append((rng.uniform(0, 0.2), True))
    while t + span < beats:
        t += span
        piece.pedal.append((t - lift, False))
        piece.pedal.append((t + rng.uniform(0.05, 0.25), True))
    piece.pedal.append((beats + rng.uniform(0, 1), False))


def _left_hand(rng, piece, root, mode, beats, bar, vel, low):
    """Accompaniment under the tune: broken or Alberti chords, block chords,
    octave bass, a walking line; its lowest keys from `low`."""
    kind = rng.choice(["broken", "alberti", "block", "octave-bass", "walking", "waltz"])
    t = 0.0
    for degree in _progression(rng, 256):
        if t >= beats:
            break
        chord = _chord(root, mode, degree, low + rng.randrange(0, 8), 3, rng)
        bass = chord[0] - 12 if chord[0] - 12 >= 21 else chord[0]
        dur = bar if rng.random() < 0.7 else bar / 2
        v = vel + rng.uniform(-6, 6)
        if kind == "broken":
            step = rng.choice([0.25, 0.5])
            pattern = [bass] + chord + chord[-2:0:-1]
            for j in range(int(dur / step)):
                piece.note(t + j * step, step * rng.uniform(0.6, 2.0), pattern[j % len(pattern)],
                           v + rng.uniform(-8, 8), 0)
        elif kind == "alberti":
            step = rng.choice([0.25, 0.5])
            pattern = [chord[0], chord[2], chord[1], chord[2]]
            for j in range(int(dur / step)):
                piece.note(t + j * step, step * 0.9, pattern[j % 4], v + rng.uniform(-8, 4), 0)
        elif kind == "block":
            for k in [bass] + chord:
                piece.note(t, dur * rng.uniform(0.3, 1.0), k, v + rng.uniform(-6, 6), 0)
        elif kind == "octave-bass":
            for j in range(max(1, int(dur))):
                piece.note(t + j, 0.9, bass, v, 0)
                piece.note(t + j, 0.9, bass + 12, v - 6, 0)
        elif kind == "walking":
            keys = _scale(root, mode, max(21, bass - 5), bass + 9)
            for j in range(max(1, int(dur))):
                piece.note(t + j, 0.9, rng.choice(keys), v, 0)
        else:  # waltz: bass, then the chord twice
            third = dur / 3
            piece.note(t, third * 0.9, bass, v, 0)
            for j in (1, 2):
                for k in chord:
                    piece.note(t + j * third, third * 0.6, k, v - 10, 0)
        t += dur


def _right_hand(rng, piece, root, mode, beats, vel, low, high):
    """The tune over the treble: a melody, runs, octaves, chords, repeated notes
    or a trill-like figure, between `low` and `high`."""
    kind = rng.choice(["melody", "melody", "runs", "octaves", "chords", "repeated", "figure"])
    keys = _scale(root, mode, low, high)
    if kind == "melody":
        _line(rng, piece, 0, keys, 0, beats, [0.25, 0.5, 0.5, 1, 1, 1.5, 2], vel, rests=0.1, leap=0.3)
    elif kind == "runs":
        t, i = 0.0, rng.randrange(len(keys))
        step = rng.choice([0.25, 0.25, 1 / 6])
        while t < beats:
            direction = rng.choice([-1, 1])
            for _ in range(rng.randint(6, 16)):
                i += direction
                if not 0 <= i < len(keys):   # turn at the range's edge
                    direction = -direction
                    i += 2 * direction
                piece.note(t, step * 0.9, keys[i], vel + rng.uniform(-10, 10), 0)
                t += step
            t += rng.choice([0.5, 1.0])
    elif kind == "octaves":
        mel = [k for k in keys if k + 12 <= high] or keys
        t, i = 0.0, rng.randrange(len(mel))
        while t < beats:
            length = rng.choice([0.5, 1, 1, 2])
            piece.note(t, length * 0.9, mel[i], vel - 6, 0)
            piece.note(t, length * 0.9, mel[i] + 12, vel, 0)
            i = min(max(i + rng.choice([-2, -1, 1, 2]), 0), len(mel) - 1)
            t += length
    elif kind == "chords":
        t = 0.0
        while t < beats:
            length = rng.choice([0.5, 1, 1, 2])
            top = rng.randrange(len(keys))
            for d in (0, 2, 4) if rng.random() < 0.6 else (0, 3):
                if top - d >= 0:
                    piece.note(t, length * rng.uniform(0.5, 0.95), keys[top - d], vel + rng.uniform(-8, 4), 0)
            t += length
    elif kind == "repeated":
        t = 0.0
        while t < beats:
            k = rng.choice(keys)
            step = rng.choice([0.25, 0.5, 0.5])
            for _ in range(rng.randint(2, 6)):
                piece.note(t, step * 0.8, k, vel + rng.uniform(-12, 8), 0)
                t += step
            t += rng.choice([0, 0.5, 1])
    else:  # a figure of two or three notes turned over, as in a trill or a tremolo
        t, i = 0.0, rng.randrange(len(keys))
        while t < beats:
            span = rng.choice([1, 2, 4])
            a, b = keys[i], keys[min(i + span, len(keys) - 1)]
            step = rng.choice([0.25, 1 / 6])
            for j in range(rng.randint(4, 12)):
                piece.note(t, step * 0.9, a if j % 2 == 0 else b, vel + rng.uniform(-8, 8), 0)
                t += step
            i = min(max(i + rng.choice([-3, -2, 2, 3]), 0), len(keys) - 1)
            t += rng.choice([0.25, 0.5, 1.0])


def make_piano_piece(seed, seconds=24.0):
    """A piano piece as a pianist plays it: two hands over the whole keyboard
    (the tune up to about key 100), mostly under the sustain pedal, the whole
    piece detuned by up to 25 cents. (Piece, description)."""
    rng = random.Random(seed)
    bpm = rng.uniform(60, 150)
    beats = seconds * bpm / 60.0
    bar = rng.choice([3, 4, 4])
    root = rng.randrange(12)
    mode = rng.choice([MAJOR, MINOR])
    piece = Piece(bpm)
    program = rng.choice([0, 0, 1, 1, 2, 3])
    piece.programs[0] = program
    split = rng.randint(52, 64)
    high = rng.randint(84, 101)
    left_low = rng.randint(28, 48)
    vel = rng.uniform(45, 105)
    parts = []
    if rng.random() < 0.85:
        _left_hand(rng, piece, root, mode, beats, bar, vel - rng.uniform(5, 20), left_low)
        parts.append("left")
    _right_hand(rng, piece, root, mode, beats, vel, split, high)
    parts.append(f"right{split}-{high}")
    if rng.random() < 0.3:   # a second voice in the treble
        _right_hand(rng, piece, root, mode, beats, vel - 10, max(split, high - 20), high)
        parts.append("treble")
    if rng.random() < 0.8:
        _pedal_changes(rng, piece, beats, bar)
        parts.append("pedal")
    piece.bend_cents = round(rng.uniform(-25, 25))
    lead_in = 0.5
    piece.notes = [(s + lead_in, b, k, v, c) for s, b, k, v, c in piece.notes if s < beats and 21 <= k <= 108]
    piece.pedal = [(b + lead_in, d) for b, d in piece.pedal]
    return piece, f"{program}:" + "+".join(parts) + f":bend{piece.bend_cents}"
