#!/usr/bin/python3
"""Where models lose on a set of make_data.py, per family: the notes they miss
and the ones they add, with the program's converter and decoder, and for each
missed note what the network's activations did there.

  errors.py SET --model NAME=DIR [--model ...] [--converter build/cli/sorvanel-convert] [-j 4]
            [--threads 4] [--limit N]

A missed note (no decoded note within 50 ms and a quarter tone) is counted as
  - no onset: the onset activation's peak near it stays under the decoder's
    onset threshold (0.6);
  - no note: the onset peak is there but the note activation over its first
    frames is under the note threshold (0.4);
  - decoder: both are there (an onset taken as the attack of a note already
    sounding, a start placed more than 50 ms off);
and by what sounds with it (alone, or with two or more other notes: the inner
voices), by register and by length. An extra note (no note of the truth
matched to it) is
  - octave: a true note a twelfth, an octave or two octaves away sounds then;
  - neighbour: one a semitone or a tone away sounds then;
  - repeat: one of the same key sounds then (a note split or struck again);
  - late/early: one of the same key starts within 150 ms of it;
  - other."""
import argparse
import json
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mir_eval
import numpy as np
import torch

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "bench" / "eval"))
import bp_model  # noqa: E402
import eval_model  # noqa: E402
import train  # noqa: E402

ONSET_THRESHOLD = train.ONSET_THRESHOLD
NOTE_THRESHOLD = train.NOTE_THRESHOLD
FPS = bp_model.SAMPLE_RATE / bp_model.HOP


def sounding(truth, t, slack=0.05):
    return [n for n in truth if n[0] - slack <= t < n[1]]


def classify(truth, est, positions, note_act, onset_act):
    ri, rh = eval_model.arrays(truth)
    ei, eh = eval_model.arrays(est)
    pairs = mir_eval.transcription.match_notes(ri, rh, ei, eh, onset_tolerance=0.05,
                                               pitch_tolerance=50.0, offset_ratio=None)
    hit_r = {i for i, _ in pairs}
    hit_e = {j for _, j in pairs}
    c = defaultdict(int)
    c["truth"] = len(truth)
    c["found"] = len(est)
    c["hits"] = len(pairs)
    frames = len(note_act)
    for i, (on, off, key) in enumerate(truth):
        others = len(sounding(truth, on + 0.03)) - 1
        where = "alone" if others == 0 else "inner" if others >= 2 else "two"
        reg = "low" if key < 48 else "high" if key > 76 else "mid"
        length = "short" if off - on < 0.25 else "long"
        for k in ("all", where, reg, length):
            c[f"n_{k}"] += 1
        if i in hit_r:
            continue
        for k in ("all", where, reg, length):
            c[f"miss_{k}"] += 1
        # The frame at or before the start: frames are 256 samples apart
        # within a window but not across windows (see run_activations).
        f = int(np.searchsorted(positions, on * bp_model.SAMPLE_RATE, side="right")) - 1
        j = int(key) - 21
        if not 0 <= j < bp_model.KEYS or not 0 <= f < frames:
            c["miss_other"] += 1
            continue
        peak = float(onset_act[max(0, f - 2): f + 5, j].max())
        body = float(note_act[f + 1: min(frames, f + 1 + max(2, min(10, int((off - on) * FPS)))), j].mean()
                     if f + 1 < frames else 0.0)
        c["miss_no_onset" if peak < ONSET_THRESHOLD else "miss_no_note" if body < NOTE_THRESHOLD
          else "miss_decoder"] += 1
    for j, (on, off, key) in enumerate(est):
        if j in hit_e:
            continue
        near = sounding(truth, on)
        d = {abs(int(key) - int(n[2])) for n in near}
        if 0 in d:
            kind = "repeat"
        elif d & {12, 19, 24}:
            kind = "octave"
        elif d & {1, 2}:
            kind = "neighbour"
        elif any(n[2] == key and abs(n[0] - on) < 0.15 for n in truth):
            kind = "timing"
        else:
            kind = "other"
        c["extra_" + kind] += 1
        c["extra_all"] += 1
    return c


def main():
    p = argparse.ArgumentParser()
    p.add_argument("set")
    p.add_argument("--model", action="append", required=True, help="NAME=DIR")
    p.add_argument("--converter", default="build/cli/sorvanel-convert")
    p.add_argument("-j", type=int, default=4)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--limit", type=int, default=None)
    a = p.parse_args()
    torch.set_num_threads(a.threads)
    root = Path(a.set)
    entries = json.loads((root / "set.json").read_text())["entries"][: a.limit]
    models = [m.split("=", 1) for m in a.model]
    nets = {name: bp_model.BasicPitchNet(d).eval() for name, d in models}
    totals = defaultdict(lambda: defaultdict(int))
    with ThreadPoolExecutor(a.j) as pool:
        for e in entries:
            truth = [tuple(n) for n in json.loads((root / e["notes"]).read_text())]
            decoded = list(pool.map(lambda m: eval_model.convert(a.converter, m[1], root / e["wave"], 1), models))
            samples = train.read_samples(root / e["wave"])
            for (name, _), est in zip(models, decoded):
                positions, note_act, onset_act = bp_model.run_activations(nets[name], samples)
                c = classify(truth, est, positions, note_act, onset_act)
                for fam in (e["family"], "non-piano" if e["family"] != "piano" else None):
                    if fam:
                        for k, v in c.items():
                            totals[(name, fam)][k] += v
    fams = eval_model.FAMILIES + ["non-piano"]
    cols = ["recall", "precision", "miss: no onset", "no note", "decoder", "miss alone", "two", "inner",
            "low", "mid", "high", "short", "long", "extra: octave", "neighbour", "repeat", "timing", "other"]
    print(f"{len(entries)} waves of {root}. Misses and extras as shares of the true notes; "
          "'miss alone/two/inner', register and length: the share of such true notes missed.\n")
    print("| family | model | " + " | ".join(cols) + " |")
    print("| --- | --- |" + " --- |" * len(cols))
    for fam in fams:
        for name, _ in models:
            c = totals[(name, fam)]
            if not c["truth"]:
                continue
            t = c["truth"]
            share = lambda k: c[k] / t  # noqa: E731
            rate = lambda k: c["miss_" + k] / max(1, c["n_" + k])  # noqa: E731
            cells = [c["hits"] / t, c["hits"] / max(1, c["found"]), share("miss_no_onset"), share("miss_no_note"),
                     share("miss_decoder"), rate("alone"), rate("two"), rate("inner"), rate("low"), rate("mid"),
                     rate("high"), rate("short"), rate("long"), share("extra_octave"), share("extra_neighbour"),
                     share("extra_repeat"), share("extra_timing"), share("extra_other")]
            print(f"| {fam} | {name} | " + " | ".join(f"{v:.2f}" for v in cells) + " |", flush=True)


if __name__ == "__main__":
    main()
