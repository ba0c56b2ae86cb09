"""Our own renderer for the training data: plays a piece's MIDI file with
timbres synthesized here (numpy only, no samples), drawn at random per piece
and channel within the program's family, so that the training hears more
sounds than the soundfonts give it.

  render_file(midi_path, out_wav, rate, seed)

Families and their models:
- organs: drawbar-like sums of partials at 16', 8', 5 1/3', 4', 2 2/3', 2'...,
  often with the 8' fundamental weak and the 16' or 4' strong, key click,
  tremolo; accordion-like reeds;
- strings and pads: sawtooth-like spectra through a low-pass and a body
  resonance, slow attacks, delayed vibrato, detuned voices (chorus);
- winds and brass: odd/even partial balance, a spectral tilt that opens with
  the level (brass), breath noise, a short attack transient and pitch scoop;
- plucked and pianos: decaying partials with inharmonicity, the high ones
  dying first, pluck position, several detuned strings for pianos;
- synthesizers: two-operator FM, pulse with pulse-width modulation, detuned
  saws, filter sweeps (crossfades between bright and dark spectra);
- keys: FM electric pianos (bell-like attack), mallets (inharmonic partials).

Velocity sets level and brightness. Drums (channel 10) are noise and swept
sines, not labelled. The notes sound exactly when the MIDI file says: the
labels come from the same file (bench/eval/midi_notes.py).
"""
import math
import random
import wave

import mido
import numpy as np
from scipy import signal

TABLE = 2048
NYQUIST_SHARE = 0.45   # partials above this share of the rate are left out
DRUM_CHANNEL = 9
TWO_PI = 2 * math.pi

ORGAN_KEYS = {16, 17, 18, 19, 20}
REED_KEYS = {21}
EPIANO_KEYS = {4, 5}
HARPSICHORD_KEYS = {6, 7}
MALLET_KEYS = {8, 11, 12}
PIANO = {0, 1, 2, 3}


def read_midi(path):
    """([(on s, off s, key, velocity, channel)], {channel: program}) as the
    labels read them: a key struck again ends its sounding note, and a key
    released under the sustain pedal (CC64 >= 64) sounds until the pedal lifts."""
    notes, programs, sounding, held, pedal = [], {}, {}, {}, set()
    now = 0.0
    for m in mido.MidiFile(str(path)):
        now += m.time
        if m.type == "program_change":
            programs[m.channel] = m.program
        elif m.type in ("note_on", "note_off"):
            k = (m.channel, m.note)
            struck = m.type == "note_on" and m.velocity > 0
            if k in held and struck:
                on, vel = held.pop(k)
                notes.append((on, now, m.note, vel, m.channel))
            if k in sounding:
                on, vel = sounding.pop(k)
                if m.channel in pedal and not struck:
                    held[k] = (on, vel)
                else:
                    notes.append((on, now, m.note, vel, m.channel))
            if struck:
                sounding[k] = (now, m.velocity)
        elif m.type == "control_change" and m.control == 64:
            if m.value >= 64:
                pedal.add(m.channel)
            elif m.channel in pedal:
                pedal.discard(m.channel)
                for k in [k for k in held if k[0] == m.channel]:
                    on, vel = held.pop(k)
                    notes.append((on, now, k[1], vel, k[0]))
    for table in (sounding, held):
        for (ch, key), (on, vel) in table.items():
            notes.append((on, now, key, vel, ch))
    return notes, programs


def read_bends(path):
    """{channel: cents} of each channel's first pitch bend, at the General
    MIDI default range of 2 semitones: the piece-wide detune of music.py."""
    bends = {}
    for m in mido.MidiFile(str(path)):
        if m.type == "pitchwheel" and m.channel not in bends:
            bends[m.channel] = m.pitch / 8192 * 200
    return bends


# A grand's stretched tuning, cents from equal temperament by key (the treble
# sharp, the bass flat: the strings' inharmonicity makes the tuner widen the
# octaves); a piece scales it by a random amount.
STRETCH_KEYS = [21, 33, 45, 57, 69, 76, 84, 90, 96, 102, 105, 108]
STRETCH_CENTS = [-20, -10, -4, -1, 0, 2, 9, 15, 23, 30, 39, 45]


def stretch_cents(key):
    return float(np.interp(key, STRETCH_KEYS, STRETCH_CENTS))


def hz(key, cents=0.0):
    return 440.0 * 2 ** ((key - 69 + cents / 100) / 12)


def harmonics(f0, rate, most):
    """The partial numbers 1..n of f0 below the share of Nyquist kept, at most `most`."""
    count = max(1, min(most, int(NYQUIST_SHARE * rate / f0)))
    return np.arange(1, count + 1)


def band(freqs, rate):
    """Gain that fades partials out towards the rate's limit (no aliasing)."""
    top = NYQUIST_SHARE * rate
    return np.clip((top - freqs) / (0.08 * rate), 0, 1)


def make_table(amps, phases):
    """One period from harmonic amplitudes amps[k - 1], with a guard sample."""
    spectrum = np.zeros(TABLE // 2 + 1, complex)
    k = min(len(amps), TABLE // 2 - 1)
    spectrum[1:k + 1] = amps[:k] * np.exp(1j * phases[:k])
    w = np.fft.irfft(spectrum, TABLE) * (TABLE / 2)
    return np.append(w, w[0])


def osc(table, phase):
    """The table read at phase (cycles), linearly interpolated."""
    x = np.mod(phase, 1.0) * TABLE
    i = x.astype(np.int64)
    f = x - i
    return table[i] + f * (table[i + 1] - table[i])


def phase_of(freq, rate, rng):
    """Cycles of a frequency track (Hz per sample), from a random start."""
    return np.cumsum(freq) / rate + rng.random()


def vibrato(n, rate, rng, depth_cents, speed, delay):
    """Frequency factor per sample: a sine vibrato faded in after `delay` s."""
    if depth_cents <= 0:
        return np.ones(n)
    t = np.arange(n) / rate
    ramp = np.clip((t - delay) / 0.3, 0, 1)
    wobble = np.sin(TWO_PI * speed * t + rng.uniform(0, TWO_PI)) * ramp
    return 2 ** (depth_cents * wobble / 1200)


def envelope(n_on, rate, attack, decay, sustain, release, curve=1.0):
    """Attack to 1, exponential decay to the sustain level while held, then
    an exponential release that is 60 dB down after `release` s."""
    n_rel = max(1, int(release * rate))
    t = np.arange(n_on + n_rel) / rate
    rise = np.clip(t / max(attack, 1e-4), 0, 1) ** curve
    fall = sustain + (1 - sustain) * np.exp(-np.maximum(t - attack, 0) / max(decay, 1e-3))
    env = rise * fall
    held = env[n_on - 1] if n_on > 0 else 0.0
    env[n_on:] = held * np.exp(-6.9 * (t[n_on:] - t[n_on - 1 if n_on else 0]) / release)
    return env


def noise_band(n, rate, rng, low, high):
    x = rng.standard_normal(n)
    high = min(high, 0.45 * rate)
    low = min(low, high * 0.7)
    sos = signal.butter(2, [low, high], btype="band", fs=rate, output="sos")
    return signal.sosfilt(sos, x)


def log_bumps(rng, count, low=300, high=5000):
    """A random spectral envelope: a few resonances, in dB, as a function of Hz."""
    centres = np.exp(rng.uniform(np.log(low), np.log(high), count))
    widths = rng.uniform(0.15, 0.6, count)
    gains = rng.uniform(-4, 10, count)

    def at(f):
        lf = np.log(np.maximum(f, 1.0))
        db = sum(g * np.exp(-0.5 * ((lf - np.log(c)) / w) ** 2) for c, w, g in zip(centres, widths, gains))
        return 10 ** (db / 20)
    return at


class Voice:
    """A timbre drawn once for a channel; note() renders one note."""

    def __init__(self, rng, rate):
        self.rng = rng
        self.rate = rate

    def bright(self, vel):
        """0..1 from the velocity through this voice's sensitivity."""
        return vel ** self.vel_curve


class Organ(Voice):
    # Drawbars as multiples of half the key's frequency: 16', 5 1/3', 8', 4',
    # 2 2/3', 2', 1 3/5', 1 1/3', 1'.
    BARS = np.array([1, 3, 2, 4, 6, 8, 10, 12, 16])

    def __init__(self, rng, rate, reed=False):
        super().__init__(rng, rate)
        levels = np.array([rng.choice([0, 0, 0, 2, 4, 6, 8]) for _ in self.BARS], float)
        style = rng.random()
        if style < 0.35:     # fundamental weak, an octave partial strong
            levels[2] = rng.choice([0, 1, 2, 3])
            levels[rng.choice([0, 3])] = 8
        elif style < 0.6:
            levels[2] = 8
        else:
            levels[2] = rng.choice([4, 6, 8])
        if levels.max() == 0:
            levels[2] = 8
        self.bar_amps = np.where(levels > 0, 10 ** ((levels - 8) * 3 / 20), 0.0)
        self.pipe = rng.random() < 0.4    # pipe-like: each stop has its own partials
        self.pipe_tilt = rng.uniform(1.2, 2.5)
        self.reed = reed
        self.attack = rng.uniform(0.003, 0.06) if not self.pipe else rng.uniform(0.02, 0.12)
        self.release = rng.uniform(0.03, 0.25)
        self.click = rng.uniform(0, 0.3) if not self.pipe else 0.0
        self.trem_depth = rng.choice([0, 0, rng.uniform(0.05, 0.35)])
        self.trem_rate = rng.uniform(0.7, 7)
        self.vel_curve = 0.0
        self.detune = rng.uniform(4, 15) if reed and rng.random() < 0.6 else 0.0
        self.reed_even = rng.uniform(0.2, 0.8)
        self.reed_tilt = rng.uniform(0.6, 1.3)
        self.body = log_bumps(rng, 2, 400, 4000)

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f_half = hz(key) / 2
        amps = np.zeros(80)
        if self.reed:
            k = np.arange(1, 41)
            a = k ** -self.reed_tilt * np.where(k % 2 == 0, self.reed_even, 1.0)
            amps[2 * k - 1] = a
        else:
            for bar, g in zip(self.BARS, self.bar_amps):
                if g == 0:
                    continue
                if self.pipe:
                    for m in range(1, 6):
                        if bar * m <= len(amps):
                            amps[bar * m - 1] += g * m ** -self.pipe_tilt
                else:
                    amps[bar - 1] += g
        freqs = f_half * np.arange(1, len(amps) + 1)
        amps = amps * band(freqs, rate) * self.body(freqs)
        phases = rng.uniform(0, TWO_PI, len(amps))
        table = make_table(amps, phases)
        env = envelope(n_on, rate, self.attack, 1.0, 1.0, self.release)
        n = len(env)
        out = np.zeros(n)
        voices = [0.0, self.detune] if self.detune else [0.0]
        t = np.arange(n) / rate
        wob = 1 + 0.0015 * np.sin(TWO_PI * self.trem_rate * t) if self.trem_depth else 1.0
        for cents in voices:
            out += osc(table, phase_of(np.full(n, f_half * 2 ** (cents / 1200)) * wob, rate, rng))
        if self.trem_depth:
            out *= 1 - self.trem_depth * 0.5 * (1 + np.sin(TWO_PI * self.trem_rate * t))
        out *= env
        if self.click:
            m = min(n, int(0.004 * rate))
            out[:m] += self.click * noise_band(m, rate, rng, 1000, 8000) * np.linspace(1, 0, m) * 3
        return out * (0.4 + 0.6 * vel if self.reed else 1.0)


class Bowed(Voice):
    """Strings and pads: sawtooth-like partials, low-pass, body, chorus."""

    def __init__(self, rng, rate, pad=False):
        super().__init__(rng, rate)
        self.tilt = rng.uniform(0.8, 1.4)
        self.cutoff = rng.uniform(1200, 7000)
        self.order = rng.uniform(1, 3)
        self.dark = rng.uniform(0.25, 0.7)
        self.body = log_bumps(rng, rng.randint(2, 5), 250, 4000)
        self.attack = rng.uniform(0.03, 0.35) if not pad else rng.uniform(0.1, 0.8)
        self.release = rng.uniform(0.1, 0.6) if not pad else rng.uniform(0.3, 1.2)
        self.curve = rng.uniform(0.6, 2.0)
        self.vib_depth = rng.choice([0, rng.uniform(5, 25), rng.uniform(5, 25)])
        self.vib_rate = rng.uniform(4.2, 6.8)
        self.vib_delay = rng.uniform(0.0, 0.4)
        self.voices = rng.choice([1, 2, 3, 3, 5]) if not pad else rng.choice([2, 3, 5, 7])
        self.spread = rng.uniform(3, 14)
        self.vel_curve = rng.uniform(0.3, 1.2)
        self.square = rng.random() < 0.15   # hollow: odd partials
        self.swell = rng.uniform(0.0, 0.6)

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        k = harmonics(f0, rate, 120)
        count = len(k)
        freqs = f0 * k
        amps = k ** -self.tilt * self.body(freqs) * band(freqs, rate)
        if self.square:
            amps = amps * np.where(k % 2 == 0, 0.15, 1.0)
        cut = self.cutoff * (0.6 + 0.6 * self.bright(vel))
        lp = 1 / np.sqrt(1 + (freqs / cut) ** (2 * self.order))
        lp_dark = 1 / np.sqrt(1 + (freqs / (cut * self.dark)) ** (2 * self.order))
        phases = rng.uniform(0, TWO_PI, count)
        bright_t = make_table(amps * lp, phases)
        dark_t = make_table(amps * lp_dark, phases)
        env = envelope(n_on, rate, self.attack, rng.uniform(0.3, 2), rng.uniform(0.7, 1.0), self.release,
                       self.curve)
        n = len(env)
        mix = np.clip(env * (1 - self.swell) + self.swell * np.minimum(np.arange(n) / (0.6 * rate), 1), 0, 1)
        vib = vibrato(n, rate, rng, self.vib_depth, self.vib_rate, self.vib_delay)
        out = np.zeros(n)
        for v in range(self.voices):
            cents = 0.0 if self.voices == 1 else self.spread * (2 * v / (self.voices - 1) - 1)
            drift = vibrato(n, rate, rng, rng.uniform(0, 3), rng.uniform(0.1, 0.5), 0.0)
            ph = phase_of(f0 * 2 ** (cents / 1200) * vib * drift, rate, rng)
            out += osc(dark_t, ph) * (1 - mix) + osc(bright_t, ph) * mix
        return out * env / math.sqrt(self.voices)


class Wind(Voice):
    """Winds and brass: odd/even balance, level-dependent brightness, breath."""

    def __init__(self, rng, rate, brass=False):
        super().__init__(rng, rate)
        self.brass = brass
        self.even = rng.uniform(0.05, 0.4) if rng.random() < 0.35 else rng.uniform(0.5, 1.0)
        self.tilt = rng.uniform(0.7, 1.6) if brass else rng.uniform(1.0, 2.6)
        self.open_tilt = rng.uniform(0.8, 2.0) if brass else rng.uniform(0.2, 0.8)
        self.body = log_bumps(rng, rng.randint(1, 3), 500, 3500)
        self.attack = rng.uniform(0.015, 0.12)
        self.release = rng.uniform(0.04, 0.25)
        self.breath = rng.uniform(0.005, 0.06) if not brass else rng.uniform(0.0, 0.02)
        self.scoop = rng.uniform(-40, 0) if rng.random() < 0.6 else 0.0
        self.vib_depth = rng.choice([0, 0, rng.uniform(4, 18)])
        self.vib_rate = rng.uniform(4.5, 6.5)
        self.vib_delay = rng.uniform(0.1, 0.5)
        self.chiff = rng.uniform(0, 0.4)
        self.vel_curve = rng.uniform(0.5, 1.5)

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        k = harmonics(f0, rate, 100)
        count = len(k)
        freqs = f0 * k
        base = self.body(freqs) * band(freqs, rate) * np.where(k % 2 == 0, self.even, 1.0)
        phases = rng.uniform(0, TWO_PI, count)
        dark_t = make_table(base * k ** -(self.tilt + self.open_tilt), phases)
        bright_t = make_table(base * k ** -self.tilt, phases)
        env = envelope(n_on, rate, self.attack, rng.uniform(0.2, 1.5), rng.uniform(0.6, 1.0), self.release,
                       rng.uniform(0.7, 1.8))
        n = len(env)
        t = np.arange(n) / rate
        scoop = 2 ** (self.scoop * np.exp(-t / 0.03) / 1200)
        vib = vibrato(n, rate, rng, self.vib_depth, self.vib_rate, self.vib_delay)
        ph = phase_of(f0 * scoop * vib, rate, rng)
        mix = np.clip(env * (0.3 + 0.7 * self.bright(vel)), 0, 1) if self.brass else \
            np.clip(0.4 + 0.6 * self.bright(vel), 0, 1)
        out = (osc(dark_t, ph) * (1 - mix) + osc(bright_t, ph) * mix) * env
        if self.breath:
            nb = noise_band(n, rate, rng, max(200, f0), min(8000, f0 * 6))
            out += self.breath * 8 * nb * env
        if self.chiff:
            m = min(n, int(rng.uniform(0.01, 0.04) * rate))
            out[:m] += self.chiff * noise_band(m, rate, rng, f0, min(9000, f0 * 10)) * np.linspace(1, 0, m) * 4
        return out


class Struck(Voice):
    """Plucked strings, pianos, harpsichords and mallets: decaying partials."""

    def __init__(self, rng, rate, kind="pluck"):
        super().__init__(rng, rate)
        self.kind = kind
        if kind == "piano":
            self.inharm = rng.uniform(1e-4, 6e-4)
            self.strings = rng.choice([2, 3])
            self.detune = rng.uniform(0.3, 2.5)
            self.tau = rng.uniform(1.5, 5)
            self.damp = rng.uniform(0.5, 1.6)
            self.position = rng.uniform(0.08, 0.15)
            self.release = rng.uniform(0.08, 0.25)
        elif kind == "harpsichord":
            self.inharm = rng.uniform(0, 5e-5)
            self.strings = rng.choice([1, 2])
            self.detune = rng.uniform(0.5, 4)
            self.tau = rng.uniform(0.8, 3)
            self.damp = rng.uniform(0.2, 0.8)
            self.position = rng.uniform(0.05, 0.15)
            self.release = rng.uniform(0.03, 0.12)
        else:
            self.inharm = rng.uniform(0, 2e-4)
            self.strings = rng.choice([1, 1, 2])
            self.detune = rng.uniform(0.5, 5)
            self.tau = rng.uniform(0.4, 3)
            self.damp = rng.uniform(0.4, 2.5)
            self.position = rng.uniform(0.08, 0.45)
            self.release = rng.uniform(0.05, 0.4) if rng.random() < 0.7 else rng.uniform(0.5, 1.5)
        self.tilt = rng.uniform(0.6, 1.6)
        self.body = log_bumps(rng, rng.randint(1, 4), 150, 4000)
        self.noise = rng.uniform(0, 0.3)
        self.vel_curve = rng.uniform(0.5, 1.5)

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        tau1 = self.tau * (f0 / 220) ** -0.6
        n_max = int(min(n_on / rate + self.release, 6 * tau1) * rate) + 1
        n = max(int(0.02 * rate), n_max)
        t = np.arange(n) / rate
        off = np.ones(n)
        if n > n_on:
            off[n_on:] = np.exp(-6.9 * (t[n_on:] - t[n_on - 1 if n_on else 0]) / self.release)
        k = harmonics(f0, rate, 40)
        count = len(k)
        stretch = np.sqrt(1 + self.inharm * k ** 2)
        freqs = f0 * k * stretch
        bright = self.bright(vel)
        amps = np.abs(np.sin(math.pi * k * self.position)) / (k ** (self.tilt + 0.8 * (1 - bright)))
        amps = amps * self.body(freqs) * band(freqs, rate)
        taus = tau1 / (1 + self.damp * (k - 1) * (freqs / 1000) ** 0.5)
        out = np.zeros(n)
        for s in range(self.strings):
            cents = 0.0 if self.strings == 1 else self.detune * (2 * s / (self.strings - 1) - 1)
            detune = 2 ** (cents / 1200)
            for j in range(count):
                if amps[j] < 1e-3 * amps.max():
                    continue
                m = min(n, int(7 * taus[j] * rate) + 1)
                decay = np.exp(-t[:m] / taus[j])
                if self.kind == "piano":   # prompt sound, then a longer aftersound
                    decay = 0.7 * decay + 0.3 * np.exp(-t[:m] / (3 * taus[j]))
                out[:m] += amps[j] * decay * np.sin(TWO_PI * freqs[j] * detune * t[:m] + rng.uniform(0, TWO_PI))
        out /= self.strings
        if self.noise:
            m = min(n, int(0.006 * rate))
            out[:m] += self.noise * noise_band(m, rate, rng, 500, 9000) * np.linspace(1, 0, m) * amps.max() * 3
        attack = np.minimum(t / 0.002, 1)
        return out * off * attack


class Mallet(Voice):
    """Vibraphone, marimba, celesta: a few inharmonic modes."""
    RATIOS = ([1, 3.93, 9.2], [1, 4.0, 10.0], [1, 2.76, 5.4, 8.93], [1, 3.0, 6.0], [1, 2.0, 3.0, 4.1])

    def __init__(self, rng, rate):
        super().__init__(rng, rate)
        self.ratios = np.array(rng.choice(self.RATIOS))
        self.amps = np.concatenate([[1.0], rng.uniform(0.05, 0.6, len(self.ratios) - 1)])
        self.tau = rng.uniform(0.3, 2.5)
        self.trem = rng.choice([0, 0, rng.uniform(0.1, 0.4)])
        self.trem_rate = rng.uniform(3, 7)
        self.release = rng.uniform(0.05, 0.6)
        self.vel_curve = rng.uniform(0.5, 1.5)

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        tau1 = self.tau * (f0 / 440) ** -0.5
        n = max(int(0.02 * rate), int(min(n_on / rate + self.release, 6 * tau1) * rate) + 1)
        t = np.arange(n) / rate
        out = np.zeros(n)
        for r, a in zip(self.ratios, self.amps):
            f = f0 * r
            if f > NYQUIST_SHARE * rate:
                continue
            g = a * (self.bright(vel) if r > 1 else 1.0)
            out += g * np.exp(-t * r ** 0.7 / tau1) * np.sin(TWO_PI * f * t + rng.uniform(0, TWO_PI))
        if n > n_on:
            out[n_on:] *= np.exp(-6.9 * (t[n_on:] - t[n_on - 1 if n_on else 0]) / self.release)
        if self.trem:
            out *= 1 - self.trem * 0.5 * (1 + np.sin(TWO_PI * self.trem_rate * t))
        return out * np.minimum(t / 0.001, 1)


class FM(Voice):
    """Two-operator FM: electric pianos, bells, synth leads and basses."""

    def __init__(self, rng, rate, keys=False):
        super().__init__(rng, rate)
        if keys:
            self.ratio = rng.choice([1, 1, 2, 3])
            self.index = rng.uniform(1, 4)
            self.index_tau = rng.uniform(0.05, 0.6)
            self.index_floor = rng.uniform(0.05, 0.4)
            self.attack = rng.uniform(0.001, 0.008)
            self.decay = rng.uniform(0.6, 3.5)
            self.sustain = 0.0
            self.tine = rng.uniform(0.0, 0.4)   # a high partial that dies fast: the bell of the attack
        else:
            self.ratio = rng.choice([0.5, 1, 1, 2, 3, 4])
            self.index = rng.uniform(0.5, 5)
            self.index_tau = rng.uniform(0.05, 2)
            self.index_floor = rng.uniform(0.1, 1)
            self.attack = rng.uniform(0.002, 0.2)
            self.decay = rng.uniform(0.1, 2)
            self.sustain = rng.uniform(0.2, 1)
            self.tine = 0.0
        self.release = rng.uniform(0.05, 0.8)
        self.feedback = rng.uniform(0, 0.3)
        self.vel_curve = rng.uniform(0.5, 1.5)
        self.vib_depth = rng.choice([0, 0, rng.uniform(3, 15)])

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        env = envelope(n_on, rate, self.attack, self.decay * (f0 / 440) ** -0.3, self.sustain, self.release)
        n = len(env)
        t = np.arange(n) / rate
        # Sidebands up to about index + 2 times the modulator: keep them below the limit.
        room = (NYQUIST_SHARE * rate - f0) / (f0 * self.ratio) - 2
        peak = max(0.0, min(self.index * (0.4 + 0.6 * self.bright(vel)), room))
        index = peak * (self.index_floor + (1 - self.index_floor) * np.exp(-t / self.index_tau))
        vib = vibrato(n, rate, rng, self.vib_depth, 5.5, 0.3)
        pc = phase_of(f0 * vib, rate, rng)
        pm = pc * self.ratio
        mod = np.sin(TWO_PI * pm)
        mod = np.sin(TWO_PI * pm + self.feedback * mod)
        out = np.sin(TWO_PI * pc + index * mod) * env
        ft = f0 * 14
        if self.tine and ft < NYQUIST_SHARE * rate:
            out += self.tine * self.bright(vel) * np.sin(TWO_PI * ft * t) * np.exp(-t / 0.03) * env
        return out


class Analog(Voice):
    """Subtractive synthesizers: saw, square or pulse (with width modulation),
    detuned copies, a filter that sweeps with its own envelope."""

    def __init__(self, rng, rate):
        super().__init__(rng, rate)
        self.wave = rng.choice(["saw", "square", "pulse", "pulse"])
        self.voices = rng.choice([1, 1, 2, 3, 5])
        self.spread = rng.uniform(4, 20)
        self.cut_low = rng.uniform(300, 1500)
        self.cut_high = self.cut_low * rng.uniform(1.5, 10)
        self.order = rng.uniform(1, 3)
        self.sweep_tau = rng.uniform(0.05, 1.5)
        self.sweep_up = rng.random() < 0.3   # the filter opens instead of closing
        self.attack = rng.choice([rng.uniform(0.001, 0.02), rng.uniform(0.02, 0.4)])
        self.decay = rng.uniform(0.1, 2)
        self.sustain = rng.uniform(0.3, 1)
        self.release = rng.uniform(0.03, 0.8)
        self.width = rng.uniform(0.1, 0.5)
        self.pwm = rng.uniform(0, 0.35)
        self.pwm_rate = rng.uniform(0.2, 5)
        self.sub = rng.uniform(0, 0.4) if rng.random() < 0.3 else 0.0
        self.vel_curve = rng.uniform(0.3, 1.5)
        self.vib_depth = rng.choice([0, 0, rng.uniform(3, 20)])

    def note(self, key, n_on, vel):
        rng, rate = self.rng, self.rate
        f0 = hz(key)
        env = envelope(n_on, rate, self.attack, self.decay, self.sustain, self.release)
        n = len(env)
        t = np.arange(n) / rate
        k = harmonics(f0, rate, 200)
        count = len(k)
        freqs = f0 * k
        saw = band(freqs, rate) / k
        if self.wave == "square":
            saw = saw * (k % 2)
        phases = np.zeros(count)   # the pulse is a difference of two aligned saws
        sweep = np.exp(-t / self.sweep_tau)
        if self.sweep_up:
            sweep = 1 - sweep
        cut_top = self.cut_low + (self.cut_high - self.cut_low) * (0.4 + 0.6 * self.bright(vel))
        tables = [make_table(saw / np.sqrt(1 + (freqs / c) ** (2 * self.order)), phases)
                  for c in (self.cut_low, cut_top)]
        vib = vibrato(n, rate, rng, self.vib_depth, 5.5, 0.2)
        width = np.clip(self.width + self.pwm * np.sin(TWO_PI * self.pwm_rate * t), 0.05, 0.95)
        out = np.zeros(n)
        for v in range(self.voices):
            cents = 0.0 if self.voices == 1 else self.spread * (2 * v / (self.voices - 1) - 1)
            ph = phase_of(f0 * 2 ** (cents / 1200) * vib, rate, rng)
            for table, share in zip(tables, (1 - sweep, sweep)):
                if self.wave == "pulse":
                    out += share * (osc(table, ph) - osc(table, ph + width))
                else:
                    out += share * osc(table, ph)
        out /= math.sqrt(self.voices)
        if self.sub and f0 / 2 > 30:
            out += self.sub * np.sin(TWO_PI * phase_of(np.full(n, f0 / 2), rate, rng))
        return out * env


def voice_for(program, rng, rate):
    """A timbre of the program's family, drawn from rng."""
    if program in PIANO:
        return Struck(rng, rate, "piano") if rng.random() < 0.8 else FM(rng, rate, keys=True)
    if program in ORGAN_KEYS:
        return Organ(rng, rate)
    if program in REED_KEYS:
        return Organ(rng, rate, reed=True)
    if program in EPIANO_KEYS:
        return FM(rng, rate, keys=True)
    if program in HARPSICHORD_KEYS:
        return Struck(rng, rate, "harpsichord")
    if program in MALLET_KEYS:
        return Mallet(rng, rate)
    if 40 <= program <= 51:
        return Bowed(rng, rate)
    if 52 <= program <= 55:
        return Bowed(rng, rate, pad=True) if rng.random() < 0.5 else Wind(rng, rate)
    if 56 <= program <= 63:
        return Wind(rng, rate, brass=True)
    if 64 <= program <= 79:
        return Wind(rng, rate)
    if 24 <= program <= 39 or 104 <= program <= 111:
        return Struck(rng, rate)
    if 80 <= program <= 87:
        return Analog(rng, rate) if rng.random() < 0.6 else FM(rng, rate)
    if 88 <= program <= 95:
        return Bowed(rng, rate, pad=True) if rng.random() < 0.5 else Analog(rng, rate)
    return Analog(rng, rate)


def drum(key, vel, rng, rate):
    """Kick, snare, hats and the rest as noise and swept sines."""
    if key in (35, 36):
        n = int(0.3 * rate)
        t = np.arange(n) / rate
        f = 50 + 100 * np.exp(-t / 0.03)
        return np.sin(TWO_PI * np.cumsum(f) / rate) * np.exp(-t / 0.12) * vel
    if key in (42, 44, 46, 49, 51, 57):
        n = int((0.06 if key in (42, 44) else 0.5) * rate)
        t = np.arange(n) / rate
        return noise_band(n, rate, rng, 6000, 10000) * np.exp(-t / (n / rate / 4)) * vel * 2
    n = int(0.2 * rate)
    t = np.arange(n) / rate
    tone = np.sin(TWO_PI * (160 + 60 * np.exp(-t / 0.02)) * t)
    return (0.6 * noise_band(n, rate, rng, 800, 8000) * 2 + 0.4 * tone) * np.exp(-t / 0.06) * vel


def render(notes, programs, rate, seed, tail=1.5, bends=None, stretch=0.0):
    """Mono float samples (peak 0.5: room for the augmentations) of the notes,
    timbres drawn from seed; `bends` detunes channels by cents, `stretch`
    scales the stretched tuning of the pianos (0: none)."""
    bends = bends or {}
    rng = np.random.default_rng(seed)
    prng = random.Random(seed)
    end = max((off for _, off, *_ in notes), default=0.0) + tail + 2.0
    out = np.zeros(int(end * rate) + 1)
    tuning = rng.uniform(-6, 6)   # cents: not every band tunes to 440 Hz
    voices, gains = {}, {}
    for ch in sorted({n[4] for n in notes}):
        if ch != DRUM_CHANNEL:
            voices[ch] = voice_for(programs.get(ch, 0), _Rng(prng, rng), rate)
        gains[ch] = prng.uniform(0.5, 1.0)
    for on, off, key, vel, ch in notes:
        v = vel / 127
        if ch == DRUM_CHANNEL:
            x = drum(key, v, rng, rate) * 0.5
        else:
            voice = voices[ch]
            n_on = max(1, int(round((off - on) * rate)))
            cents = tuning + bends.get(ch, 0.0)
            if stretch and isinstance(voice, Struck) and voice.kind == "piano":
                cents += stretch * stretch_cents(key)
            x = voice.note(key + cents / 100, n_on, v) * v ** prng.uniform(0.8, 1.6)
        a = int(round(on * rate))
        m = min(len(x), len(out) - a)
        if m > 0:
            out[a:a + m] += x[:m] * gains[ch]
    cut = int((max((off for _, off, *_ in notes), default=0.0) + tail + 0.1) * rate)
    out = out[:max(cut, 1)]
    peak = float(np.abs(out).max()) or 1.0
    return (out / peak * 0.5).astype(np.float32)


class _Rng:
    """Both random sources of a voice: Python's (for choices of any type) and
    numpy's (for arrays), so that voices read one object."""

    def __init__(self, prng, nrng):
        self._p = prng
        self._n = nrng

    def random(self):
        return self._p.random()

    def uniform(self, a, b, size=None):
        return self._p.uniform(a, b) if size is None else self._n.uniform(a, b, size)

    def choice(self, seq):
        return self._p.choice(seq)

    def randint(self, a, b):
        return self._p.randint(a, b)

    def standard_normal(self, n):
        return self._n.standard_normal(n)


def write_wave16(path, x, rate):
    """Writes samples in -1..1 as a mono 16-bit wave at `rate`."""
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def render_file(midi_path, out_wav, rate, seed, real_piano=False):
    """Renders a MIDI file to a mono 16-bit wave at `rate`. With `real_piano`
    the file's pitch bends detune its channels and the pianos take a
    stretched tuning of a random amount (up to 1.3 times the table's)."""
    notes, programs = read_midi(midi_path)
    bends, stretch = {}, 0.0
    if real_piano:
        bends = read_bends(midi_path)
        stretch = random.Random(seed * 3 + 1).uniform(0.0, 1.3)
    write_wave16(out_wav, render(notes, programs, rate, seed, bends=bends, stretch=stretch), rate)
    return out_wav
