#!/usr/bin/python3
"""Measures how the base network's outputs sit against the training targets,
before any training: if the targets disagree with what the base network
already does well (a shifted frame grid, a contour bin off by one, note ends
cut at the note-off while the sound rings on, sharper values than the base
was trained towards), fine-tuning spends itself unlearning that.

  diagnose.py DATA [--model DIR] [--limit N] [--threads N]

Prints, per renderer: the frame of the base onset peak nearest each target
onset (relative to the target frame), the peak heights, where the base's
contour peaks against a note's target bins, how long the note activation
outlasts the target, the base's activation off the notes, and the base's
loss on the targets as train.py builds them, hard and smoothed."""
import argparse
import json
import sys
from collections import defaultdict
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import bp_model  # noqa: E402
import train  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("data")
    p.add_argument("--model", default=str(HERE.parent.parent / "deps" / "basic-pitch" / "model"))
    p.add_argument("--limit", type=int, default=60)
    p.add_argument("--threads", type=int, default=7)
    p.add_argument("--lead", type=int, default=train.LEAD_SAMPLES, help="samples the targets lag the notes")
    a = p.parse_args()
    torch.set_num_threads(a.threads)
    net = bp_model.BasicPitchNet(a.model)
    root = Path(a.data)
    entries = json.loads((root / "set.json").read_text())["entries"]
    # Every renderer and family alike: a stride through the set.
    step = max(1, len(entries) // a.limit)
    entries = entries[::step][: a.limit]
    lags = defaultdict(list)
    heights = defaultdict(list)
    contour_at = defaultdict(list)
    tails = defaultdict(list)
    off_mean = defaultdict(list)
    losses = defaultdict(list)
    shapes = defaultdict(list)
    keep = slice(bp_model.TRIM, bp_model.WINDOW_FRAMES - bp_model.TRIM)
    for e in entries:
        r = e["renderer"]
        fam = e["family"]
        samples = train.read_samples(root / e["wave"])
        truth = json.loads((root / e["notes"]).read_text())
        # Single-frame onsets here: the frame each onset is placed on.
        wins, nt, ot = train.windows_of(samples, truth, a.lead, (1.0,))
        with torch.no_grad():
            n_logit, o_logit, contour = net.heads(net.spectrum(torch.from_numpy(wins)))
        note = torch.sigmoid(n_logit)[:, keep].numpy()
        onset = torch.sigmoid(o_logit)[:, keep].numpy()
        cont = contour[:, keep].numpy()
        ntk = nt[:, keep].astype(np.float32) / 255
        otk = ot[:, keep].astype(np.float32) / 255
        # Losses on train.py's targets, hard and with basic-pitch's own smoothing of 0.2.
        nl, olg = n_logit[:, keep], o_logit[:, keep]
        _, _, ot_train = train.windows_of(samples, truth, a.lead)
        ntt, ott = torch.from_numpy(ntk), torch.from_numpy(ot_train[:, keep].astype(np.float32) / 255)
        for name, s in (("hard", 0.0), ("smooth0.2", 0.2)):
            losses[(r, name, "note")].append(float(F.binary_cross_entropy_with_logits(nl, ntt * (1 - s) + s / 2)))
            losses[(r, name, "onset")].append(float(F.binary_cross_entropy_with_logits(olg, ott * (1 - s) + s / 2)))
        off_mean[r].append(float(note[ntk == 0].mean()))
        # Onsets, each note's own frame (the middle one of the three onset target frames).
        for w in range(len(wins)):
            on_w = otk[w]
            for key in range(bp_model.KEYS):
                col = on_w[:, key]
                for t in np.flatnonzero(col):
                    if t - 6 < 0 or t + 7 > len(col):
                        continue
                    seg = onset[w, t - 6: t + 7, key]
                    k = int(np.argmax(seg))
                    lags[(r, fam)].append(k - 6)
                    lags[(r, "all")].append(k - 6)
                    heights[(r, fam)].append(float(seg[k]))
                    heights[(r, "all")].append(float(seg[k]))
                    # The shape of the base's own onset peak, around its top.
                    c = t - 6 + k
                    if 2 <= c < len(col) - 2:
                        shapes[r].append(onset[w, c - 2: c + 3, key] / max(float(seg[k]), 1e-6))
                    # Contour: where it peaks around the key's bins, a few frames into the note.
                    tc = t + 3
                    if tc < len(col) and ntk[w, tc, key]:
                        lo = max(0, 3 * key - 3)
                        c = cont[w, tc, lo: 3 * key + 6]
                        contour_at[r].append(lo + int(np.argmax(c)) - 3 * key)
                    # How long the base's note activation stays above 0.3 after the target ends.
                    nk = ntk[w, :, key]
                    end = t
                    while end < len(nk) and nk[end]:
                        end += 1
                    if end + 20 < len(nk) and not nk[end: end + 20].any():
                        run = 0
                        while run < 20 and note[w, end + run, key] >= 0.3:
                            run += 1
                        tails[(r, fam)].append(run)
                        tails[(r, "all")].append(run)
    print(f"{len(entries)} waves of {root}")
    print(f"\nbase onset peak frame against the target onset frame (negative: earlier), targets {a.lead} samples late")
    for key in sorted(lags):
        v = np.array(lags[key])
        h = np.array(heights[key])
        hist = " ".join(f"{d:+d}:{np.mean(v == d) * 100:.0f}%" for d in range(-3, 4))
        print(f"  {key[0]:16s} {key[1]:12s} n={len(v):5d} mean {v.mean():+.2f}  {hist}  "
              f"peak median {np.median(h):.2f}, below 0.6: {np.mean(h < 0.6) * 100:.0f}%")
    print("\nbase onset peak shape, frames -2..+2 of its top, as a fraction of the top (mean)")
    for r in sorted(shapes):
        print(f"  {r:16s} " + " ".join(f"{v:.2f}" for v in np.mean(shapes[r], axis=0)))
    print("\nbase contour argmax bin against 3 * key (the target's centre is +1)")
    for r in sorted(contour_at):
        v = np.array(contour_at[r])
        print(f"  {r:16s} n={len(v):5d} " + " ".join(f"{d:+d}:{np.mean(v == d) * 100:.0f}%" for d in range(-3, 6)))
    print("\nframes the base note activation stays >= 0.3 after the target note ends")
    for key in sorted(tails):
        v = np.array(tails[key])
        print(f"  {key[0]:16s} {key[1]:12s} n={len(v):5d} median {np.median(v):.0f}, mean {v.mean():.1f}, "
              f">=5: {np.mean(v >= 5) * 100:.0f}%")
    print("\nbase note activation off the target notes (mean), and the base's loss on train.py's targets")
    for r in sorted(off_mean):
        cells = "  ".join(f"{s}/{h} {np.mean(losses[(r, s, h)]):.4f}" for s in ("hard", "smooth0.2")
                          for h in ("note", "onset"))
        print(f"  {r:16s} off-note {np.mean(off_mean[r]):.3f}  {cells}")


if __name__ == "__main__":
    main()
