#!/usr/bin/python3
"""Shifts the biases of the note and onset layers of a trained model so that
the program's decoder, with its thresholds unchanged, finds the most notes on
a validation set: pieces no training saw, through the training's own
renderers (never the held-out ones). Exports the best as OUT.

  calibrate.py MODEL SET OUT [--renderers fluid-timgm] [--converter build/cli/sorvanel-convert]

Prints the mean note F of every pair of shifts tried."""
import argparse
import itertools
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import torch

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import bp_model  # noqa: E402

EVAL = HERE.parent.parent / "bench" / "eval" / "eval_model.py"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("model")
    p.add_argument("set")
    p.add_argument("out")
    p.add_argument("--renderers", default="fluid-timgm,timidity-timgm,fluid-opl3")
    p.add_argument("--converter", default="build/cli/sorvanel-convert")
    p.add_argument("--onset-shifts", default="-1.0,-0.5,0,0.5,1.0")
    p.add_argument("--note-shifts", default="-0.5,0,0.5")
    p.add_argument("-j", type=int, default=2)
    a = p.parse_args()
    torch.set_num_threads(1)
    best = None
    with tempfile.TemporaryDirectory() as scratch:
        for dn, do in itertools.product([float(x) for x in a.note_shifts.split(",")],
                                        [float(x) for x in a.onset_shifts.split(",")]):
            # The model's own folder, so that an onset reach beside it comes too.
            net = bp_model.BasicPitchNet(a.model)
            with torch.no_grad():
                net.note_b += dn
                net.onset_b += do
            d = Path(scratch) / f"n{dn}-o{do}"
            net.export(d)
            js = Path(scratch) / "r.json"
            subprocess.run([sys.executable, str(EVAL), a.set, "--model", f"m={d}", "--renderers", a.renderers,
                            "--converter", a.converter, "-j", str(a.j), "--threads", "1", "--json", str(js)],
                           check=True, stdout=subprocess.DEVNULL)
            f = float(np.mean([r["f"] for r in json.loads(js.read_text())]))
            print(f"note shift {dn:+.2f} onset shift {do:+.2f}: mean F {f:.3f}", flush=True)
            if best is None or f > best[0]:
                best = (f, dn, do, net)
    f, dn, do, net = best
    net.export(a.out)
    (Path(a.out) / "calibration.json").write_text(json.dumps(dict(note_shift=dn, onset_shift=do, f=f,
                                                                  renderers=a.renderers)))
    print(f"best: note {dn:+.2f}, onset {do:+.2f}, mean F {f:.3f}; exported to {a.out}")


if __name__ == "__main__":
    main()
