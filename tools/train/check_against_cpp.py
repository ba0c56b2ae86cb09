#!/usr/bin/python3
"""Compares the PyTorch module's activations with the C++ program's on one
wave at 22,050 Hz (16-bit or float; no resampling on either side):

  sorvanel-neural-notes --model DIR --activations OUT.act IN.wav /dev/null
  /usr/bin/python3 tools/train/check_against_cpp.py DIR IN.wav OUT.act

Prints the largest differences of the note and onset activations and exits
non-zero when either exceeds --tolerance (default 1e-4)."""
import argparse
import sys
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bp_model  # noqa: E402
import audio  # noqa: E402


def read_activations(path):
    raw = np.fromfile(path, dtype=np.uint8)
    record = 8 + 2 * 88 * 4
    raw = raw[: len(raw) // record * record].reshape(-1, record)
    position = raw[:, :8].copy().view(np.int64)[:, 0]
    acts = raw[:, 8:].copy().view(np.float32).reshape(-1, 2, 88)
    return position, acts[:, 0], acts[:, 1]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("model")
    p.add_argument("wave")
    p.add_argument("activations")
    p.add_argument("--tolerance", type=float, default=1e-4)
    a = p.parse_args()
    torch.set_num_threads(4)
    samples, rate = audio.read_wave(a.wave)
    assert rate == bp_model.SAMPLE_RATE, "give a wave at 22,050 Hz"
    net = bp_model.BasicPitchNet(a.model).eval()
    note, onset = bp_model.transcribe_activations(net, samples)
    _, cnote, conset = read_activations(a.activations)
    n = min(len(cnote), len(note))
    dn = float(np.abs(note[:n] - cnote[:n]).max())
    do = float(np.abs(onset[:n] - conset[:n]).max())
    print(f"frames {n} (C++ {len(cnote)}, PyTorch {len(note)}); largest difference: note {dn:.2e}, onset {do:.2e}")
    return 0 if max(dn, do) <= a.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
