#!/usr/bin/python3
"""Checks the onset reach of bp_model.py: added at zero it leaves the base
network's outputs exactly as they were, and train.py's crop (its margin from
reach_frames) gives the scored frames what the whole window gives them, so a
reach wider than the margin shows here instead of as a silently worse run.

  check_reach.py BASE_MODEL_DIR"""
import sys
from pathlib import Path

import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bp_model  # noqa: E402
import train  # noqa: E402


def main():
    torch.manual_seed(3)
    torch.set_num_threads(2)
    base = bp_model.BasicPitchNet(sys.argv[1])
    net = bp_model.BasicPitchNet(sys.argv[1], reach=8)
    x = torch.rand(2, bp_model.WINDOW_SAMPLES) * 0.2 - 0.1
    with torch.no_grad():
        same = all(torch.equal(a, b) for a, b in zip(base(x), net(x)))
        torch.nn.init.normal_(net.reach.c.weight, std=0.5)
        spectrum = net.spectrum(x)
        whole = net.heads(spectrum)[1]
        margin = net.reach_frames()
        worst = 0.0
        for crop in (bp_model.TRIM - margin, 40, bp_model.WINDOW_FRAMES - bp_model.TRIM - train.SCORED - margin):
            part = net.heads(spectrum[:, crop: crop + train.SCORED + 2 * margin])[1]
            inner = whole[:, crop + margin: crop + margin + train.SCORED]
            worst = max(worst, float((part[:, margin: margin + train.SCORED] - inner).abs().max()))
    print(f"onset reach: at zero the base's outputs {'exactly' if same else 'NOT'}; "
          f"a crop against the whole window within {worst:.1e}")
    return 0 if same and worst < 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())
