#!/usr/bin/python3
"""Scores models on a validation set of the training's own renderers (made by
`make_data.py train VAL --seed 6`: pieces no training saw, never the held-out
renderers) with the program's converter and decoder, one line a model, to
choose among runs and checkpoints.

  validate.py VAL --model NAME=DIR [--model ...] [--converter build/cli/sorvanel-convert] [-j 2] [--threads 1]
              [--by-family] [--python-model NAME=DIR ...]

--python-model scores a folder of train.py through the PyTorch module and the
program's decoder (bench/eval/eval_model.py says how): a graph before the
program computes it.

Prints the mean note F over all waves, over the piano and the other families,
with offsets, and for the 16-bit and the 8-bit waves apart."""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

EVAL = Path(__file__).resolve().parent.parent.parent / "bench" / "eval" / "eval_model.py"


def summary(rows):
    def mean(pick, key="f"):
        v = [r[key] for r in rows if pick(r)]
        return float(np.mean(v)) if v else float("nan")

    return dict(all=mean(lambda r: True), piano=mean(lambda r: r["family"] == "piano"),
                non_piano=mean(lambda r: r["family"] != "piano"),
                offsets=mean(lambda r: True, "f_offsets"),
                s16=mean(lambda r: r["form"].startswith("s16")), u8=mean(lambda r: r["form"].startswith("u8")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("set")
    p.add_argument("--model", action="append", default=[], help="NAME=DIR")
    p.add_argument("--python-model", action="append", default=[], help="NAME=DIR, decoded from PyTorch's activations")
    p.add_argument("--neural-notes", default="build/bench/neural/sorvanel-neural-notes")
    p.add_argument("--converter", default="build/cli/sorvanel-convert")
    p.add_argument("-j", type=int, default=2)
    p.add_argument("--threads", type=int, default=1, help="the converter's threads")
    p.add_argument("--by-family", action="store_true", help="also the mean note F of each family")
    a = p.parse_args()
    if not a.model and not a.python_model:
        p.error("no --model and no --python-model")
    for m in a.model + a.python_model:
        if not (Path(m.split("=", 1)[-1]) / "model.json").exists():
            raise SystemExit(f"no model.json in {m.split('=', 1)[-1]}")
    with tempfile.TemporaryDirectory() as scratch:
        js = Path(scratch) / "r.json"
        cmd = [sys.executable, str(EVAL), a.set, "--converter", a.converter, "-j", str(a.j),
               "--threads", str(a.threads), "--json", str(js)]
        for m in a.model:
            cmd += ["--model", m]
        for m in a.python_model:
            cmd += ["--python-model", m]
        if a.python_model:
            cmd += ["--neural-notes", a.neural_notes]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        rows = json.loads(js.read_text())
    print("| model | all | piano | non-piano | with offsets | 16-bit | 8-bit |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for m in a.model + a.python_model:
        name = m.split("=", 1)[0]
        s = summary([r for r in rows if r["model"] == name])
        print(f"| {name} | {s['all']:.3f} | {s['piano']:.3f} | {s['non_piano']:.3f} | {s['offsets']:.3f} | "
              f"{s['s16']:.3f} | {s['u8']:.3f} |", flush=True)
    if a.by_family:
        # Where a run gains or loses: the mean over non-piano hides a family that drops.
        families = sorted({r["family"] for r in rows})
        print()
        print("| model | " + " | ".join(families) + " |")
        print("| --- |" + " --- |" * len(families))
        for m in a.model + a.python_model:
            name = m.split("=", 1)[0]
            cells = [float(np.mean([r["f"] for r in rows if r["model"] == name and r["family"] == f]))
                     for f in families]
            print(f"| {name} | " + " | ".join(f"{c:.3f}" for c in cells) + " |")


if __name__ == "__main__":
    main()
