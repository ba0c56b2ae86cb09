#!/usr/bin/python3
"""Fine-tunes the network's trained layers on a set made by make_data.py and
exports the result as a model folder that the C++ loader reads.

  train.py DATA OUT [--base DIR] [--steps N] [--batch N] [--threads N] [--seed N]

The constant-Q front end is fixed, so each window's normalised spectrum is
computed once (the window's own extremes scale it, so it is computed over the
whole 172 frames as the program does). Each step then runs the trained layers
on a crop of a window and scores its middle 60 frames: the crop has as many
frames more at each end as the layers reach (10, 13 with --onset-reach), so
those 60 frames see exactly what the whole window gives them, and the crop
stays within the frames the program keeps.

Targets from the notes, LEAD samples later than the notes themselves
(default 256, one frame): that is where the base network puts its onset
peaks on these renderers at the median (tools/train/diagnose.py measures
it), and the decoder, whose lead of two frames was tuned on the base
network, stays as it is. Each onset is a soft peak over five frames, the
shape of the base network's own onset peaks. All targets are smoothed
towards 0.5 by 0.2, as basic-pitch's own training does: the base network was
trained to 0.1 off the notes and 0.9 on them, and the decoder's thresholds
sit on that scale; hard 0/1 targets sharpen every activation and move the
notes away from those thresholds. Optionally, the targets are mixed with the
base network's own outputs (--distill), and layers may be frozen (--freeze).
Losses: binary cross-entropy on the notes, on the contour (the key's centre
bin, half for its neighbours) and on the onsets (the onset frames weighted
by --onset-weight times the shape, which keeps the peaks of uncertain onsets
up at the decoder's threshold), plus a pull towards the base weights so that
what the base network knew (the piano) is not lost.

Writes OUT/model.json and OUT/group1-shard1of1.bin, OUT/loss.png and
OUT/train.json (the settings, the data's size and the loss curve). With the
same data, settings and thread count the weights come out the same.
"""
import argparse
import json
import math
import subprocess
import sys
import time
import wave
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import bp_model  # noqa: E402

LEAD_SAMPLES = 256
# Onset target over the frames -2..+2 around the onset's own frame: the base
# network's mean peak, as a fraction of its top, on the training renderers.
ONSET_SHAPE = (0.6, 0.87, 1.0, 0.87, 0.6)
SMOOTHING = 0.2
# Note targets end this many samples after the note-off, as late as they
# start. Lengthening them by the five frames the decoder takes back from a
# note's end (its lead and its end lead) scored worse on the validation set,
# offsets too; they stop before the key's next onset either way.
END_SAMPLES = 256
# The decoder's thresholds (neural/note_decoder.h): what the base gets right
# or wrong is judged against them.
NOTE_THRESHOLD = 0.4
ONSET_THRESHOLD = 0.6
SCORED = 60  # frames of a crop that are scored
TRAIN_STEP = 85 * bp_model.HOP  # windows overlap by half, whole frames apart


def read_samples(path):
    out = subprocess.run(["sox", str(path), "-t", "f32", "-c", "1", "-r", "22050", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, np.float32).copy()


def windows_of(samples, notes, lead=LEAD_SAMPLES, shape=ONSET_SHAPE, end=END_SAMPLES):
    """Windows [W, 43844], their note and onset targets [W, 172, 88] (uint8,
    255 for 1: the onset shape's steps fit)."""
    n = bp_model.WINDOW_SAMPLES
    count = window_count(len(samples))
    padded = np.concatenate([samples, np.zeros(count * TRAIN_STEP + n - len(samples), np.float32)])
    wins = np.stack([padded[w * TRAIN_STEP: w * TRAIN_STEP + n] for w in range(count)])
    total_frames = (count - 1) * TRAIN_STEP // bp_model.HOP + bp_model.WINDOW_FRAMES + 2
    note = np.zeros((total_frames, bp_model.KEYS), np.uint8)
    onset = np.zeros_like(note)
    half = len(shape) // 2
    levels = np.round(np.array(shape) * 255).astype(np.uint8)
    starts = {}  # key -> onset frames, to end a lengthened note before the key's next one
    for on, _, key in notes:
        starts.setdefault(int(key), []).append(int(round((on * 22050 + lead) / bp_model.HOP)))
    for on, off, key in notes:
        j = int(key) - 21
        if not 0 <= j < bp_model.KEYS:
            continue
        a = int(round((on * 22050 + lead) / bp_model.HOP))
        b = int(round((off * 22050 + end) / bp_model.HOP))
        later = [s for s in starts[int(key)] if s > a]
        if later:
            b = min(b, max(int(round((off * 22050 + lead) / bp_model.HOP)), min(later) - 1))
        if a >= total_frames:
            continue
        note[a: max(a + 1, b), j] = 255
        for d in range(-half, half + 1):
            if 0 <= a + d < total_frames:
                onset[a + d, j] = max(onset[a + d, j], levels[d + half])
    idx = [w * TRAIN_STEP // bp_model.HOP for w in range(count)]
    nt = np.stack([note[i: i + bp_model.WINDOW_FRAMES] for i in idx])
    ot = np.stack([onset[i: i + bp_model.WINDOW_FRAMES] for i in idx])
    return wins, nt, ot


def load_set(data_dirs, net, limit=None, lead=LEAD_SAMPLES, shape=ONSET_SHAPE, end=END_SAMPLES):
    """DATA may name several sets, comma-separated (other seeds of make_data.py):
    their waves are trained on as one set."""
    entries = []
    for data_dir in data_dirs.split(","):
        entries += [(Path(data_dir), e)
                    for e in json.loads((Path(data_dir) / "set.json").read_text())["entries"]]
    if limit:
        entries = entries[:limit]
    # The buffers are sized from the waves' headers, with room to spare (pages
    # never written take no memory), and filled in place: the spectra of the
    # larger runs take several GB, and a torch.cat of per-wave parts held
    # them twice (what the allocator keeps of the freed parts too).
    room = sum(window_count(wave_length(d / e["wave"])) + 2 for d, e in entries)
    spectra = torch.empty((room, bp_model.WINDOW_FRAMES, bp_model.CQT_BINS), dtype=torch.float16)
    notes = torch.empty((room, bp_model.WINDOW_FRAMES, bp_model.KEYS), dtype=torch.uint8)
    onsets = torch.empty_like(notes)
    families = []
    t0 = time.time()
    for k, (data_dir, e) in enumerate(entries):
        samples = read_samples(data_dir / e["wave"])
        truth = json.loads((data_dir / e["notes"]).read_text())
        wins, nt, ot = windows_of(samples, truth, lead, shape, end)
        at = len(families)
        if at + len(wins) > room:
            raise SystemExit(f"{data_dir / e['wave']}: more windows than its header gave room for")
        with torch.no_grad():
            for i in range(0, len(wins), 32):
                spectra[at + i: at + i + len(wins[i: i + 32])] = net.spectrum(torch.from_numpy(wins[i: i + 32]))
        notes[at: at + len(wins)] = torch.from_numpy(nt)
        onsets[at: at + len(wins)] = torch.from_numpy(ot)
        families += [e["family"]] * len(wins)
        progress(k + 1, len(entries), f"spectra {time.time() - t0:.0f} s")
    sys.stderr.write("\n")
    used = len(families)
    return spectra[:used], notes[:used], onsets[:used], families


def window_count(length):
    return max(1, int(math.ceil((length - bp_model.WINDOW_SAMPLES) / TRAIN_STEP)) + 1)


def wave_length(path):
    """The wave's length at 22,050 Hz from its header, rounded up."""
    with wave.open(str(path), "rb") as w:
        return int(math.ceil(w.getnframes() * bp_model.SAMPLE_RATE / w.getframerate())) + 1


def progress(done, total, text):
    width = 30
    filled = int(width * done / max(total, 1))
    sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} {text}   ")
    sys.stderr.flush()


def layer_of(parameter):
    """The layer --lr-scale names a parameter by: conv4 for conv4_w, reach for
    all of the onset reach's."""
    if parameter.startswith("reach."):
        return "reach"
    return parameter.rsplit("_", 1)[0]


def contour_target(note):
    """[B, T, 88] -> [B, T, 264]: the key's centre bin 3j + 1, its neighbours half."""
    b, t, _ = note.shape
    c = torch.zeros(b, t, bp_model.CONTOUR_BINS)
    c[:, :, 1::3] = note
    c[:, :, 0::3] = torch.maximum(c[:, :, 0::3], 0.5 * note)
    c[:, :, 2::3] = torch.maximum(c[:, :, 2::3], 0.5 * note)
    return c


def main():
    p = argparse.ArgumentParser()
    p.add_argument("data", help="a set of make_data.py, or several, comma-separated")
    p.add_argument("out")
    p.add_argument("--base", default=str(HERE.parent.parent / "deps" / "basic-pitch" / "model"))
    p.add_argument("--steps", type=int, default=3000)
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--lr", type=float, default=2e-4)
    p.add_argument("--onset-weight", type=float, default=8.0,
                   help="weight of the onset frames, scaled by the onset shape (1 elsewhere)")
    p.add_argument("--pull", type=float, default=1e-3, help="pull towards the base weights")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--limit", type=int, default=None, help="use only the first N waves")
    p.add_argument("--save-every", type=int, default=0, help="also export OUT/step-N every N steps")
    p.add_argument("--lead", type=int, default=LEAD_SAMPLES, help="samples the targets lag the notes")
    p.add_argument("--end", type=int, default=END_SAMPLES, help="samples the note targets outlast the notes")
    p.add_argument("--onset-shape", default=",".join(str(v) for v in ONSET_SHAPE),
                   help="onset target over the frames around the onset (odd count)")
    p.add_argument("--smoothing", type=float, default=SMOOTHING, help="targets squeezed towards 0.5")
    p.add_argument("--distill", type=float, default=0.0,
                   help="share of the targets taken from the base network's outputs")
    p.add_argument("--distill-where", choices=("all", "right"), default="all",
                   help="right: the base's outputs go into the note and onset targets only where the "
                        "base is on the label's side of the decoder's threshold")
    p.add_argument("--family-weights", default="",
                   help="windows of these families drawn more often, e.g. strings=2,synth=2 (1 elsewhere)")
    p.add_argument("--lr-scale", default="",
                   help="layers learning faster or slower than --lr, e.g. conv4=3,onset=3 (reach: the onset reach)")
    p.add_argument("--freeze", default="", help="layers kept at the base weights (conv1,conv2,conv4,...)")
    p.add_argument("--onset-reach", type=int, default=0,
                   help="add the onset reach of bp_model.py with this many channels (0: the base graph)")
    a = p.parse_args()
    shape = tuple(float(v) for v in a.onset_shape.split(","))

    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)
    net = bp_model.BasicPitchNet(a.base, reach=a.onset_reach)
    # Each scored frame must see all the frames its outputs depend on.
    margin = net.reach_frames()
    crop_frames = SCORED + 2 * margin
    net.input_scale.requires_grad_(False)
    net.input_offset.requires_grad_(False)
    for layer in filter(None, a.freeze.split(",")):
        getattr(net, layer + "_w").requires_grad_(False)
        getattr(net, layer + "_b").requires_grad_(False)
    spectra, notes, onsets, families = load_set(a.data, net, a.limit, a.lead, shape, a.end)
    print(f"{len(spectra)} windows of {a.data}", file=sys.stderr)
    draw = None
    if a.family_weights:
        weights = {f: float(w) for f, w in (item.split("=") for item in a.family_weights.split(","))}
        draw = np.array([weights.get(f, 1.0) for f in families])
        draw /= draw.sum()
    teacher = None
    if a.distill > 0:
        teacher = bp_model.BasicPitchNet(a.base)
        teacher.requires_grad_(False)

    params = [q for q in net.parameters() if q.requires_grad]
    base = [q.detach().clone() for q in params]
    scales = {layer: float(v) for layer, v in (item.split("=") for item in filter(None, a.lr_scale.split(",")))}
    groups = [dict(params=[q for name, q in net.named_parameters()
                           if q.requires_grad and layer_of(name) == layer], lr=a.lr * scale)
              for layer, scale in scales.items()]
    rest = [q for name, q in net.named_parameters() if q.requires_grad and layer_of(name) not in scales]
    opt = torch.optim.Adam([dict(params=rest)] + groups if groups else params, lr=a.lr)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min(1.0, (s + 1) / 100) * 0.5 * (1 + math.cos(math.pi * min(s, a.steps) / a.steps)))
    pos = torch.tensor(a.onset_weight)
    curve = []
    t0 = time.time()
    running = None
    for step in range(a.steps):
        if draw is None:
            idx = torch.from_numpy(rng.integers(0, len(spectra), a.batch))
        else:
            idx = torch.from_numpy(rng.choice(len(spectra), a.batch, p=draw))
        crop = int(rng.integers(bp_model.TRIM - margin,
                                bp_model.WINDOW_FRAMES - bp_model.TRIM - crop_frames + margin + 1))
        x = spectra[idx, crop: crop + crop_frames].float()
        inner = slice(crop + margin, crop + crop_frames - margin)
        nt = notes[idx, inner].float() / 255
        ot = onsets[idx, inner].float() / 255
        ct = contour_target(nt)
        note_logit, onset_logit, contour = net.heads(x)
        keep = slice(margin, crop_frames - margin)
        smooth = lambda t: t * (1 - a.smoothing) + 0.5 * a.smoothing  # noqa: E731
        nt, ot_s, ct = smooth(nt), smooth(ot), smooth(ct)
        if teacher is not None:
            with torch.no_grad():
                tn, to, tc = teacher.heads(x)
            mix = lambda t, b: (1 - a.distill) * t + a.distill * b  # noqa: E731
            tn, to = torch.sigmoid(tn[:, keep]), torch.sigmoid(to[:, keep])
            if a.distill_where == "right":
                # Where the base misses a note or an onset (or adds one), its
                # outputs would hold the targets at its own mistake: the soft
                # onsets of strings and pads then stay under the threshold.
                label_n, label_o = notes[idx, inner] >= 128, onsets[idx, inner] >= 128
                tn = torch.where((tn >= NOTE_THRESHOLD) == label_n, tn, nt)
                to = torch.where((to >= ONSET_THRESHOLD) == label_o, to, ot_s)
            nt = mix(nt, tn)
            ot_s = mix(ot_s, to)
            ct = mix(ct, tc[:, keep])
        # Positives weighted by how much of an onset the frame is.
        weight = 1 + (pos - 1) * ot
        loss_note = F.binary_cross_entropy_with_logits(note_logit[:, keep], nt)
        loss_onset = F.binary_cross_entropy_with_logits(onset_logit[:, keep], ot_s, weight=weight)
        loss_contour = F.binary_cross_entropy(contour[:, keep].clamp(1e-6, 1 - 1e-6), ct)
        pull = sum(((q - q0) ** 2).sum() for q, q0 in zip(params, base))
        loss = loss_note + loss_onset + loss_contour + a.pull * pull
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        value = float(loss)
        running = value if running is None else 0.98 * running + 0.02 * value
        curve.append([step, value, float(loss_note), float(loss_onset), float(loss_contour)])
        if a.save_every and (step + 1) % a.save_every == 0 and step + 1 < a.steps:
            net.export(Path(a.out) / f"step-{step + 1}")
        if step % 10 == 0 or step + 1 == a.steps:
            rate = (step + 1) / (time.time() - t0)
            progress(step + 1, a.steps, f"loss {running:.4f}  {rate:.1f} steps/s  "
                                        f"eta {(a.steps - step - 1) / rate / 60:.1f} min")
    sys.stderr.write("\n")

    out = Path(a.out)
    net.export(out)
    (out / "train.json").write_text(json.dumps(dict(
        settings=vars(a), windows=len(spectra), seconds=round(time.time() - t0, 1), curve=curve)))
    plot(curve, out / "loss.png")
    print(f"weights in {out} after {a.steps} steps ({time.time() - t0:.0f} s)")


def plot(curve, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    c = np.array(curve)
    fig, ax = plt.subplots(figsize=(7, 4))
    k = max(1, len(c) // 100)
    smooth = lambda v: np.convolve(v, np.ones(k) / k, mode="valid")  # noqa: E731
    for col, label in ((1, "total"), (2, "notes"), (3, "onsets"), (4, "contour")):
        ax.plot(c[k - 1:, 0], smooth(c[:, col]), label=label)
    ax.set_xlabel("step")
    ax.set_ylabel("loss")
    ax.set_yscale("log")
    ax.legend()
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    main()
