#!/usr/bin/python3
"""Pitch bends: renderings with vibrato and glides, and how well each system's bends
follow the true pitch.

Makes (once) a set of short pieces in OUT_DIR (default build-eval/bends): melodies of
sustained instruments whose notes carry vibrato (4.5 to 6.5 Hz, 15 to 60 cents deep,
after a short delay), scoops into notes, falls at their ends and glides of up to two
semitones, and two-voice pieces with vibrato in both voices. Each voice is on a channel
of its own whose bend range is set to 2 semitones by RPN 0, so the truth is each note's
key plus its channel's bend. Rendered by fluidsynth with TimGM6mb and MuseScore_General
(neither is a held-out soundfont) to 16-bit 22,050 Hz mono.

Then runs the converter's neural analysis with --bends off, single and multi, and the
npm basic-pitch (basic_pitch_run.mjs --bends: its bends per note, clipped to 2 semitones
as its MIDI writer clips them, both as one instrument per note and with the bends of
overlapping notes dropped, the writer's default; and per note read one bin lower, against
the bin where the network puts a key's pitch, see neural/pitch_bend.cpp), and scores every 10 ms of every true
note: the estimated pitch there is the nearest of the notes sounding then (key plus the
bend of its channel, or of its own for basic-pitch) within 1.5 semitones; the error is
in cents. Printed: the frames covered, the mean absolute error and the share within 20
cents over them, the bends sent a second of note, and note F (onsets within 50 ms,
pitch within a quarter tone of the key, as evaluate.py scores).

With --unbent DIR (the set of make_set.py, whose pieces have no bends) it also scores
our three modes there against each note's key alone, and counts the bends and channels:
how much a bend costs music that has none.

Usage: bench/eval/evaluate_bends.py [--converter PATH] [--out DIR] [--deps DIR] [-j N]
                                    [--markdown FILE] [--unbent DIR]
"""
import argparse
import bisect
import concurrent.futures
import json
import math
import random
import subprocess
import sys
import tempfile
from pathlib import Path

import mido

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import evaluate  # noqa: E402  (the note F and the peer's runner)
import midi_notes  # noqa: E402

SEED = 23
RATE = 22050
TICKS = 480
BPM = 100
BEND_RANGE = 2            # semitones, set by RPN 0 in the truth
BEND_SCALE = 8192 / (100 * BEND_RANGE)   # 14-bit steps a cent
BEND_STEP_S = 0.01        # the truth's bend curve is sent every 10 ms
FRAME_S = 0.01            # the scoring grid
NEAREST_CENTS = 150       # an estimated note this near the true pitch may stand for it
WITHIN_CENTS = 20
SOUNDFONTS = {"timgm6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
              "musescore": "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"}
# Sustained instruments whose pitch a player bends: flute, violin, clarinet, alto sax,
# trumpet, cello, choir oohs, a sine-like lead.
MELODY_PROGRAMS = [(73, 62, 86), (40, 57, 84), (71, 52, 79), (65, 51, 75),
                   (56, 56, 79), (42, 38, 62), (53, 55, 74), (80, 55, 84)]


def curve(rng, kind, length):
    """The bend in cents over a note of `length` s, as a function of time in the note."""
    if kind == "vibrato":
        rate = rng.uniform(4.5, 6.5)
        depth = rng.uniform(15, 60)
        delay = rng.uniform(0.1, 0.25)
        phase = rng.uniform(0, 2 * math.pi)
        return lambda t: 0.0 if t < delay else depth * min(1.0, (t - delay) / 0.15) * math.sin(
            2 * math.pi * rate * (t - delay) + phase)
    if kind == "scoop":
        depth = -rng.uniform(60, 180)
        span = rng.uniform(0.08, 0.2)
        return lambda t: depth * (1 - t / span) if t < span else 0.0
    if kind == "fall":
        depth = -rng.uniform(60, 200)
        span = min(length * 0.5, rng.uniform(0.15, 0.3))
        begin = length - span
        return lambda t: 0.0 if t < begin else depth * (t - begin) / span
    if kind == "glide":
        # To a pitch up to 2 semitones away, held there.
        target = rng.choice([-1, 1]) * rng.uniform(80, 200)
        begin = rng.uniform(0.15, 0.3) * length
        span = rng.uniform(0.1, 0.3) * length
        return lambda t: 0.0 if t < begin else target * min(1.0, (t - begin) / span)
    return lambda t: 0.0


def voice(rng, low, high, start, end, kinds):
    """Notes (onset s, offset s, key, curve) of one line between start and end s."""
    notes = []
    t = start
    key = rng.randint(low + 4, high - 4)
    while t < end - 0.5:
        length = rng.uniform(0.45, 1.3)
        gap = rng.choice([0.0, 0.0, 0.05, 0.15, 0.4])
        kind = rng.choice(kinds)
        notes.append((t, t + length, key, kind, curve(rng, kind, length)))
        t += length + gap
        key = max(low, min(high, key + rng.choice([-5, -3, -2, -1, 1, 2, 3, 4, 7])))
    return notes


def write_piece(path, voices):
    """voices: (program, notes). One channel each, RPN 0 first; bends every 10 ms."""
    tempo = mido.bpm2tempo(BPM)
    ticks_per_s = TICKS * BPM / 60.0
    midi = mido.MidiFile(ticks_per_beat=TICKS)
    head = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=tempo, time=0)])
    midi.tracks.append(head)
    truth = []
    for channel, (program, notes) in enumerate(voices):
        events = [(0, 0, mido.Message("program_change", channel=channel, program=program))]
        for number, value in ((101, 0), (100, 0), (6, BEND_RANGE), (38, 0), (101, 127), (100, 127)):
            events.append((0, 0, mido.Message("control_change", channel=channel, control=number,
                                              value=value)))
        for on, off, key, kind, bend in notes:
            t = 0.0
            cents = []
            while on + t < off:
                value = max(-8192, min(8191, round(bend(t) * BEND_SCALE)))
                events.append((on + t, 1 if t == 0 else 2,
                               mido.Message("pitchwheel", channel=channel, pitch=value)))
                cents.append(value / BEND_SCALE)
                t += BEND_STEP_S
            events.append((on, 3, mido.Message("note_on", channel=channel, note=key, velocity=96)))
            events.append((off, 0, mido.Message("note_off", channel=channel, note=key, velocity=0)))
            events.append((off, 1, mido.Message("pitchwheel", channel=channel, pitch=0)))
            truth.append({"onset": on, "offset": off, "key": key, "kind": kind,
                          "cents": cents, "step": BEND_STEP_S})
        events.sort(key=lambda e: (e[0], e[1]))
        track = mido.MidiTrack()
        last = 0
        for seconds, _, message in events:
            tick = round(seconds * ticks_per_s)
            track.append(message.copy(time=tick - last))
            last = tick
        midi.tracks.append(track)
    midi.save(path)
    return sorted(truth, key=lambda n: (n["onset"], n["key"]))


def make_set(out):
    rng = random.Random(SEED)
    pieces = []
    kinds_melody = ["vibrato", "vibrato", "scoop", "fall", "glide", "plain"]
    for i, (program, low, high) in enumerate(MELODY_PROGRAMS):
        pieces.append((f"{i:02d}-melody-{program}", [(program, voice(rng, low, high, 0.3, 16, kinds_melody))]))
    for i, (upper, lower) in enumerate([((73, 64, 84), (42, 40, 58)), ((40, 62, 84), (71, 50, 64)),
                                        ((56, 60, 79), (65, 48, 62)), ((53, 60, 76), (42, 40, 55))]):
        voices = [(p, voice(rng, lo, hi, 0.3, 14, ["vibrato", "vibrato", "scoop", "plain"]))
                  for p, lo, hi in (upper, lower)]
        pieces.append((f"{8 + i:02d}-duet-{upper[0]}-{lower[0]}", voices))
    entries = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, voices in pieces:
            midi_path = out / f"{name}.mid"
            truth = write_piece(midi_path, voices)
            (out / f"{name}.truth.json").write_text(json.dumps(truth))
            seconds = max(n["offset"] for n in truth) + 1.0
            for font, sf2 in SOUNDFONTS.items():
                wave = out / f"{name}-{font}.wav"
                raw = Path(scratch) / "raw.wav"
                subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-F",
                                str(raw), "-r", str(RATE), sf2, str(midi_path)], check=True,
                               stdin=subprocess.DEVNULL)
                subprocess.run(["sox", str(raw), "-c", "1", "-b", "16", str(wave), "trim", "0",
                                f"{seconds:.3f}", "gain", "-n", "-1"], check=True)
                entries.append({"name": name, "soundfont": font, "wave": wave.name,
                                "truth": f"{name}.truth.json", "category": name.split("-")[1]})
    (out / "set.json").write_text(json.dumps(entries, indent=1))
    return entries


def read_bent_notes(path):
    """The notes of a MIDI file as (onset, offset, key, [(time, cents)...]) with their
    channel's bends, the bend range read from RPN 0 (2 semitones without one)."""
    midi = mido.MidiFile(path)
    notes = []
    seconds = 0.0
    sounding = {}
    bends = {c: [(0.0, 0.0)] for c in range(16)}
    ranges = {c: 2.0 for c in range(16)}
    rpn = {c: [127, 127] for c in range(16)}
    for message in midi:  # merged tracks, times in seconds through the tempo map
        seconds += message.time
        if message.is_meta or not hasattr(message, "channel"):
            continue
        c = message.channel
        if message.type == "control_change":
            if message.control == 101:
                rpn[c][0] = message.value
            elif message.control == 100:
                rpn[c][1] = message.value
            elif message.control == 6 and rpn[c] == [0, 0]:
                ranges[c] = float(message.value)
        elif message.type == "pitchwheel":
            bends[c].append((seconds, message.pitch * 100.0 * ranges[c] / 8192.0))
        elif message.type == "note_on" and message.velocity > 0:
            sounding[(c, message.note)] = seconds
        elif message.type in ("note_off", "note_on") and (c, message.note) in sounding:
            onset = sounding.pop((c, message.note))
            notes.append([onset, seconds, message.note, c])
    return [(on, off, key, bends[c]) for on, off, key, c in notes]


def bend_at(points, t):
    """The last bend at or before t of (time, cents) points in time order."""
    k = bisect.bisect_right(points, (t, math.inf)) - 1
    return points[k][1] if k >= 0 else 0.0


def peer_notes(result, drop_overlapping, shift_bins=0):
    """basic-pitch's notes with their bends as its MIDI writer places them (shift_bins
    added to each bend: -1 reads them against the bin where the network puts a key)."""
    notes = []
    spans = [(n[0], n[1]) for n in result["notes"]]
    for i, (note, bins) in enumerate(zip(result["notes"], result["bends"])):
        on, off, key = note
        overlapping = any(j != i and a < off and on < b for j, (a, b) in enumerate(spans))
        if drop_overlapping and overlapping or not bins:
            points = [(on, 0.0)]
        else:
            step = (off - on) / len(bins)
            points = [(on + k * step, max(-200.0, min(200.0, (b + shift_bins) * 100.0 / 3)))
                      for k, b in enumerate(bins)]
        notes.append((on, off, key, points))
    return notes


def score_pitch(truth, estimate):
    """Frames covered, their absolute errors in cents, bends a second of note time."""
    errors = []
    frames = 0
    for n in truth:
        t = n["onset"]
        while t < n["offset"]:
            frames += 1
            k = min(len(n["cents"]) - 1, int((t - n["onset"]) / n["step"]))
            true = n["key"] * 100.0 + n["cents"][k]
            best = None
            for on, off, key, points in estimate:
                if on <= t < off:
                    error = abs(key * 100.0 + bend_at(points, t) - true)
                    if error <= NEAREST_CENTS and (best is None or error < best):
                        best = error
            if best is not None:
                errors.append(best)
            t += FRAME_S
    return frames, errors


def bend_rate(estimate):
    seconds = sum(off - on for on, off, _, _ in estimate)
    count = sum(bisect.bisect_left(points, (off, -math.inf)) - bisect.bisect_left(points, (on, -math.inf))
                for on, off, _, points in estimate)
    return count / seconds if seconds > 0 else 0.0


def run_ours(converter, wave, mode):
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "out.mid"
        subprocess.run([converter, "--quiet", "--analysis", "neural", "--keys", "standard",
                        "--bends", mode, str(wave), str(out)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        notes = read_bent_notes(out)
        # Only bends inside the notes count as sent for them; the resets do not.
        return notes


def evaluate_one(args, entry):
    out = Path(args.out)
    wave = out / entry["wave"]
    truth = json.loads((out / entry["truth"]).read_text())
    truth_notes = [(n["onset"], n["offset"], n["key"]) for n in truth]
    systems = {}
    for mode in ("off", "single", "multi"):
        systems[f"ours {mode}"] = run_ours(args.converter, wave, mode)
    cache = out / "cache"
    cache.mkdir(exist_ok=True)
    cached = cache / f"{evaluate.file_hash(wave, (HERE / 'basic_pitch_run.mjs').read_bytes())}.json"
    if not cached.exists():
        command = ["node", str(HERE / "basic_pitch_run.mjs"), "--bends", "--out", str(cached), str(wave)]
        if args.deps:
            command[2:2] = ["--deps", args.deps]
        subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    peer = json.loads(cached.read_text())
    systems["basic-pitch per note"] = peer_notes(peer, drop_overlapping=False)
    systems["basic-pitch dropped"] = peer_notes(peer, drop_overlapping=True)
    systems["basic-pitch per note, bin corrected"] = peer_notes(peer, drop_overlapping=False, shift_bins=-1)
    systems["basic-pitch no bends"] = [(a, b, k, [(a, 0.0)]) for a, b, k in peer["notes"]]
    row = {"entry": entry}
    for name, notes in systems.items():
        frames, errors = score_pitch(truth, notes)
        _, _, f = evaluate.score(truth_notes, [(a, b, k) for a, b, k, _ in notes])
        row[name] = {"frames": frames, "covered": len(errors), "abs": sum(errors),
                     "within": sum(1 for e in errors if e <= WITHIN_CENTS),
                     "rate": bend_rate(notes) if "no bends" not in name and name != "ours off" else 0.0,
                     "f": f}
    return row


def unbent_rows(args):
    """Our modes on a set without bends: the truth is each note's key."""
    folder = Path(args.unbent)
    entries = json.loads((folder / "set.json").read_text())["files"]

    def one(entry):
        truth = [{"onset": a, "offset": b, "key": k, "cents": [0.0], "step": math.inf}
                 for a, b, k, _ in midi_notes.read_notes(folder / entry["midi"], skip_drums=True)]
        row = {}
        for mode in ("off", "single", "multi"):
            notes = run_ours(args.converter, folder / entry["wave"], mode)
            frames, errors = score_pitch(truth, notes)
            channels = {id(points) for _, _, _, points in notes}
            row[mode] = (frames, errors, bend_rate(notes) if mode != "off" else 0.0, len(channels),
                         sum(b - a for a, b, _, _ in notes))
        return row

    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        rows = list(pool.map(one, entries))
    lines = [f"without bends ({len(rows)} waves of {folder}):", "",
             "| system | frames covered | mean abs error, cents | within 20 cents | bends/s of note | most channels |",
             "| --- | --- | --- | --- | --- | --- |"]
    for mode in ("off", "single", "multi"):
        frames = sum(r[mode][0] for r in rows)
        errors = [e for r in rows for e in r[mode][1]]
        seconds = sum(r[mode][4] for r in rows)
        rate = sum(r[mode][2] * r[mode][4] for r in rows) / seconds
        lines.append(f"| ours {mode} | {len(errors) / frames:.3f} | {sum(errors) / len(errors):.2f} | "
                     f"{sum(1 for e in errors if e <= WITHIN_CENTS) / len(errors):.3f} | {rate:.2f} | "
                     f"{max(r[mode][3] for r in rows)} |")
    return lines + [""]


def summarise(rows, names, pick=lambda r: True):
    lines = []
    for name in names:
        chosen = [r[name] for r in rows if pick(r)]
        frames = sum(c["frames"] for c in chosen)
        covered = sum(c["covered"] for c in chosen)
        mae = sum(c["abs"] for c in chosen) / covered if covered else float("nan")
        within = sum(c["within"] for c in chosen) / covered if covered else float("nan")
        rate = sum(c["rate"] for c in chosen) / len(chosen)
        f = sum(c["f"] for c in chosen) / len(chosen)
        lines.append(f"| {name} | {covered / frames:.3f} | {mae:.1f} | {within:.3f} | {rate:.1f} | {f:.3f} |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--converter", default="build/cli/sorvanel-convert")
    parser.add_argument("--out", default="build-eval/bends")
    parser.add_argument("--deps", default="")
    parser.add_argument("-j", type=int, default=6)
    parser.add_argument("--markdown", default="")
    parser.add_argument("--unbent", default="")
    args = parser.parse_args()
    out = Path(args.out)
    if not (out / "set.json").exists():
        out.mkdir(parents=True, exist_ok=True)
        make_set(out)
    entries = json.loads((out / "set.json").read_text())
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        rows = list(pool.map(lambda e: evaluate_one(args, e), entries))
    names = [k for k in rows[0] if k != "entry"]
    head = ["| system | frames covered | mean abs error, cents | within 20 cents | bends/s of note | note F |",
            "| --- | --- | --- | --- | --- | --- |"]
    text = []
    for title, pick in (("all", lambda r: True),
                        ("melodies", lambda r: r["entry"]["category"] == "melody"),
                        ("duets", lambda r: r["entry"]["category"] == "duet")):
        text += [f"{title} ({sum(1 for r in rows if pick(r))} waves):", ""] + head + summarise(rows, names, pick) + [""]
    if args.unbent:
        text += unbent_rows(args)
    print("\n".join(text))
    if args.markdown:
        Path(args.markdown).write_text("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
