#!/usr/bin/python3
"""What the neural analysis adds and misses on a set of evaluate.py's layout (make_set.py,
make_piano_set.py), per model and per form (the set's "soundfont" field), counted per
100 true notes, with the same matching as evaluate.py (onset within 50 ms, pitch within
a quarter tone, offsets ignored).

An extra note (matched to no true note) is, in this order:
  - early/late: a true note of its key starts within 150 ms of it;
  - restrike: a true note of its key is still sounding, its key held or (when the set
    has the MIDI file) only the sustain pedal holding it; and, of all restrikes, those
    where a true note an octave, a twelfth or two octaves below starts with it;
  - octave: a true note an octave, a twelfth or two octaves away starts with it or sounds;
  - neighbour: a true note a semitone or a tone away sounds;
  - other.
A missed note is counted by register (low under key 48, high over 76) and by what is
struck with it (within 50 ms): alone, with its octave, or in a chord of three or more.

Usage: /usr/bin/python3 bench/eval/note_errors.py SET_DIR --model NAME=DIR [--model ...]
           [--converter build/cli/sorvanel-convert] [--sorvanel-args "ARGS"] [--only TEXT] [-j N]
           [--keys] [--markdown FILE]
  --keys   also a table of the missed notes by key, six keys a column
"""
import argparse
import json
import os
import shlex
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mir_eval

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import evaluate  # noqa: E402
import midi_notes  # noqa: E402

NEAR_S = evaluate.ONSET_TOLERANCE_S     # struck together
EARLY_LATE_S = 0.15
OCTAVES = (12, 19, 24)
LOW_KEY, HIGH_KEY = 48, 76
EXTRAS = ["early/late", "restrike, key held", "restrike, pedal", "octave", "neighbour", "other"]
RESTRIKE_BELOW = "restrike, octave below struck"   # a share of both restrike rows
MISSES = ["low", "mid", "high", "alone", "with its octave", "in a chord"]
KEY_BAND = 6                  # keys a column of the --keys table


def sounding(truth, key, t):
    return any(n[2] == key and n[0] + NEAR_S < t < n[1] for n in truth)


def struck(truth, key, t, within=NEAR_S):
    return any(n[2] == key and abs(n[0] - t) <= within for n in truth)


def extra_kinds(truth, held, onset, key):
    """The extra note's kind, and RESTRIKE_BELOW too for a restrike over its octave below.
    held: the truth's notes ended where their keys are let go (the pedal left out)."""
    if struck(truth, key, onset, EARLY_LATE_S):
        return ["early/late"]
    if sounding(truth, key, onset):
        kind = "restrike, key held" if sounding(held, key, onset) else "restrike, pedal"
        below = any(struck(truth, key - step, onset) for step in OCTAVES)
        return [kind] + ([RESTRIKE_BELOW] if below else [])
    for step in OCTAVES:
        for other in (key - step, key + step):
            if struck(truth, other, onset) or sounding(truth, other, onset):
                return ["octave"]
    if any(sounding(truth, key + d, onset) or struck(truth, key + d, onset) for d in (-2, -1, 1, 2)):
        return ["neighbour"]
    return ["other"]


def miss_kinds(truth, note):
    onset, _, key = note[:3]
    register = "low" if key < LOW_KEY else "high" if key > HIGH_KEY else "mid"
    together = [n for n in truth if abs(n[0] - onset) <= NEAR_S and n is not note]
    if any(abs(n[2] - key) in OCTAVES for n in together):
        company = "with its octave"
    elif len(together) >= 2:
        company = "in a chord"
    else:
        company = "alone"
    return register, company


def classify(truth, held, estimate):
    counts = Counter(truth=len(truth), found=len(estimate))
    if truth and estimate:
        ref_intervals, ref_hz = evaluate.intervals_and_hz(truth)
        est_intervals, est_hz = evaluate.intervals_and_hz(estimate)
        pairs = mir_eval.transcription.match_notes(
            ref_intervals, ref_hz, est_intervals, est_hz, onset_tolerance=evaluate.ONSET_TOLERANCE_S,
            pitch_tolerance=evaluate.PITCH_TOLERANCE_CENTS, offset_ratio=None)
    else:
        pairs = []
    hit_truth = {i for i, _ in pairs}
    hit_estimate = {j for _, j in pairs}
    counts["hits"] = len(pairs)
    for j, note in enumerate(estimate):
        if j not in hit_estimate:
            for kind in extra_kinds(truth, held, note[0], round(note[2])):
                counts["extra " + kind] += 1
    for i, note in enumerate(truth):
        band = KEY_BAND * (int(note[2]) // KEY_BAND)
        counts[f"band {band}"] += 1
        if i not in hit_truth:
            counts[f"band {band} missed"] += 1
            for kind in miss_kinds(truth, note):
                counts["missed " + kind] += 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("set_dir")
    parser.add_argument("--model", action="append", required=True, help="NAME=DIR")
    parser.add_argument("--converter", default="build/cli/sorvanel-convert")
    parser.add_argument("--sorvanel-args", default="")
    parser.add_argument("--only", default="", help="only files whose name contains this")
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--keys", action="store_true", help="also the misses by key, 6 keys a column")
    parser.add_argument("--markdown", default="")
    args = parser.parse_args()
    set_dir = Path(args.set_dir)
    files = [e for e in json.loads((set_dir / "set.json").read_text())["files"] if args.only in e["name"]]
    converter = os.path.abspath(args.converter)
    models = [m.split("=", 1) for m in args.model]

    def run(model_dir, entry):
        options = ["--analysis", "neural", "--keys", "standard", *shlex.split(args.sorvanel_args),
                   "--model", model_dir]
        notes, _ = evaluate.run_converter(converter, options, set_dir / entry["wave"], 0)
        truth = [tuple(n) for n in json.loads((set_dir / entry["truth"]).read_text())["notes"]]
        midi = set_dir / entry.get("midi", "")
        held = midi_notes.read_notes(midi, pedal=False, skip_drums=True) if midi.is_file() else truth
        return classify(truth, held, notes)

    totals = {}
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for name, model_dir in models:
            results = [(e["soundfont"], pool.submit(run, model_dir, e)) for e in files]
            for form, result in results:
                for group in ("all", form):
                    totals.setdefault((name, group), Counter()).update(result.result())

    groups = sorted({g for _, g in totals}, key=lambda g: (g != "all", g))
    head = (["model", "form", "true notes", "found", "hits"] + [f"extra: {k}" for k in EXTRAS + [RESTRIKE_BELOW]]
            + [f"missed: {k}" for k in MISSES])
    lines = ["| " + " | ".join(head) + " |", "| --- | --- |" + " ---: |" * (len(head) - 2)]
    for name, _ in models:
        for group in groups:
            c = totals[(name, group)]
            per_100 = 100.0 / max(1, c["truth"])
            cells = [name, group, str(c["truth"])]
            cells += [f"{c[k] * per_100:.1f}" for k in ("found", "hits")]
            cells += [f"{c['extra ' + k] * per_100:.1f}" for k in EXTRAS + [RESTRIKE_BELOW]]
            cells += [f"{c['missed ' + k] * per_100:.1f}" for k in MISSES]
            lines.append("| " + " | ".join(cells) + " |")
    text = ("Per 100 true notes (found, hits, extras and misses); a missed note is counted once by "
            "register and once by what is struck with it.\n\n" + "\n".join(lines) + "\n")
    if args.keys:
        bands = sorted({int(k.split()[1]) for c in totals.values() for k in c
                        if k.startswith("band ") and not k.endswith("missed")})
        head = ["model", "form"] + [f"{b}-{b + KEY_BAND - 1}" for b in bands]
        rows = ["| " + " | ".join(head) + " |", "| --- | --- |" + " ---: |" * len(bands)]
        for name, _ in models:
            for group in groups:
                c = totals[(name, group)]
                rows.append(f"| {name} | {group} | " + " | ".join(
                    f"{c[f'band {b} missed']}/{c[f'band {b}']}" for b in bands) + " |")
        text += "\nMissed of the true notes, by key:\n\n" + "\n".join(rows) + "\n"
    print(text)
    if args.markdown:
        Path(args.markdown).write_text(text)


if __name__ == "__main__":
    main()
