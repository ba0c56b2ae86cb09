"""The neural analysis' network as a PyTorch module, read from and written
back to the model folder the C++ loader reads (model.json and its one weight
shard).

Only the float values of the trained layers change on export: model.json is
copied as it is and every other byte of the shard stays, so the loader's
layout table, its integer-tensor checks and its topology hash all still hold,
and an export of unchanged weights is byte-identical to its source.

The computation follows neural/network.cpp: per window of 43,844 samples at
22,050 Hz, a constant-Q transform of nine octaves (reflection padding of 128,
a 256-tap low-pass and halving between octaves), the power in decibels scaled
into 0..1 by the window's extremes, the folded batch normalisation, the
harmonic stacking, then the contour, note and onset branches. Tensors are
[batch, channel, frame, bin].
"""
import json
import shutil
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

PREFIX = "StatefulPartitionedCall/model_1/"
WINDOW_SAMPLES = 43844
WINDOW_FRAMES = 172
HOP = 256
OCTAVES = 9
BINS_PER_OCTAVE = 36
CQT_BINS = 309
CONTOUR_BINS = 264
KEYS = 88
SHIFTS = (-36, 0, 36, 57, 72, 84, 93, 101)
TRIM = 15  # frames dropped at each end of a window

# The trained layers: their tensor names and where they go in the module.
# TensorFlow's kernels are [height (frames), width (bins), in, out].
CONVS = {
    "conv1": ("conv2d_1/Conv2D_weights", "conv2d_1/Conv2D_bn_offset"),
    "contour": ("contours-reduced/Conv2D/ReadVariableOp", "contours-reduced/BiasAdd/ReadVariableOp"),
    "conv2": ("conv2d_2/Conv2D/ReadVariableOp", "conv2d_2/BiasAdd/ReadVariableOp"),
    "note": ("conv2d_3/Conv2D/ReadVariableOp", "conv2d_3/BiasAdd/ReadVariableOp"),
    "conv4": ("conv2d_4/Conv2D_weights", "conv2d_4/Conv2D_bn_offset"),
    "onset": ("conv2d_5/Conv2D/ReadVariableOp", "conv2d_5/BiasAdd/ReadVariableOp"),
}
INPUT_SCALE = "batch_normalization/FusedBatchNormV3/Scaled"
INPUT_OFFSET = "batch_normalization/FusedBatchNormV3/Offset"


def read_tensors(model_dir):
    """model.json's manifest and {name without prefix: (offset in bytes, numpy array)}."""
    model_dir = Path(model_dir)
    meta = json.loads((model_dir / "model.json").read_text())
    group = meta["weightsManifest"]
    assert len(group) == 1 and len(group[0]["paths"]) == 1, "one shard expected"
    shard = (model_dir / group[0]["paths"][0]).read_bytes()
    tensors = {}
    offset = 0
    for w in group[0]["weights"]:
        count = int(np.prod(w["shape"])) if w["shape"] else 1
        dtype = {"float32": np.float32, "int32": np.int32}[w["dtype"]]
        assert "quantization" not in w
        value = np.frombuffer(shard, dtype=dtype, count=count, offset=offset).reshape(w["shape"])
        name = w["name"][len(PREFIX):] if w["name"].startswith(PREFIX) else w["name"]
        tensors[name] = (offset, value)
        offset += 4 * count
    assert offset == len(shard), "shard length differs from the manifest"
    return meta, shard, tensors


# The onset layers' reach in frames either side of a frame: the base graph's
# (through the note activations) and with the onset reach (through the
# onset branch's features, which reach 2 themselves). Both stay within the
# 15 frames a window drops at each end, so every kept frame sees what the
# whole input gives it.
BASE_REACH = 10
# Beside model.json, where the program's loader looks for it too: the
# channels and each layer's values in PyTorch's [out, in, frames, keys] order.
REACH_FILE = "onset_reach.json"


class OnsetReach(torch.nn.Module):
    """A residual on the onset logits from the onset branch's 32 features per
    key over 23 frames (0.27 s) centred on the frame, looking ahead as well as
    back: a slow attack's whole swell, which the base onset layers (7 frames)
    cannot see. Its last layer starts at zero, so the graph first computes the
    base network's outputs exactly."""

    FRAMES = 11  # 2 + 6 + 3 frames either side, on top of the features' own 2

    def __init__(self, channels=16):
        super().__init__()
        self.channels = channels
        self.a = torch.nn.Conv2d(32, channels, (5, 3), padding=(2, 1))
        self.b = torch.nn.Conv2d(channels, channels, (5, 1), padding=(6, 0), dilation=(3, 1))
        self.c = torch.nn.Conv2d(channels, 1, (3, 1), padding=(3, 0), dilation=(3, 1))
        torch.nn.init.zeros_(self.c.weight)
        torch.nn.init.zeros_(self.c.bias)

    def forward(self, features):
        """[B, 32, T, 88] -> [B, T, 88] added to the onset logits."""
        h = F.relu(self.a(features))
        h = F.relu(self.b(h))
        return self.c(h)[:, 0]

    def write(self, path):
        values = {"channels": self.channels}
        for name in ("a", "b", "c"):
            layer = getattr(self, name)
            values[name + "_weight"] = [float(v) for v in layer.weight.detach().reshape(-1)]
            values[name + "_bias"] = [float(v) for v in layer.bias.detach().reshape(-1)]
        Path(path).write_text(json.dumps(values))

    @classmethod
    def read(cls, path):
        values = json.loads(Path(path).read_text())
        reach = cls(values["channels"])
        with torch.no_grad():
            for name in ("a", "b", "c"):
                layer = getattr(reach, name)
                layer.weight.copy_(torch.tensor(values[name + "_weight"]).reshape(layer.weight.shape))
                layer.bias.copy_(torch.tensor(values[name + "_bias"]).reshape(layer.bias.shape))
        return reach

    def macs_per_frame(self):
        """Multiply-adds a frame of 88 keys takes."""
        per_key = sum(m.weight.numel() for m in (self.a, self.b, self.c))
        return per_key * KEYS


def _conv_weight(tf_kernel):
    return torch.tensor(np.ascontiguousarray(tf_kernel.transpose(3, 2, 0, 1)))


class BasicPitchNet(torch.nn.Module):
    def __init__(self, model_dir, reach=None):
        """reach: the onset reach's channels (a new one at zero), or None for
        the folder's own: the one saved beside its weights, if any."""
        super().__init__()
        _, _, t = read_tensors(model_dir)
        self.model_dir = Path(model_dir)
        self.reach = None
        saved = self.model_dir / REACH_FILE
        if reach is None and saved.exists():
            self.reach = OnsetReach.read(saved)
        elif reach:
            self.reach = OnsetReach(reach)
        cqt = "cq_t2010v2_1/conv1d"

        def cqt_name(i):
            return f"{cqt}{'' if i == 0 else '_' + str(i)}/ExpandDims_1"

        # Fixed front end, buffers (never trained).
        for o in range(OCTAVES):
            re = t[cqt_name(3 * o)][1].reshape(256, 36).T.copy()
            im = t[cqt_name(3 * o + 1)][1].reshape(256, 36).T.copy()
            self.register_buffer(f"cqt{o}", torch.tensor(np.concatenate([re, im])[:, None, :]))
            if o + 1 < OCTAVES:
                lp = t[cqt_name(3 * o + 2)][1].reshape(256)
                self.register_buffer(f"lowpass{o}", torch.tensor(lp.copy())[None, None, :])
        self.register_buffer("cqt_scale", torch.tensor(t["cq_t2010v2_1/Sqrt"][1].reshape(309).copy()))
        self.power_floor = float(t["normalized_log_1/add/y"][1])
        self.decibel_scale = float(t["normalized_log_1/truediv"][1])
        self.input_scale = torch.nn.Parameter(torch.tensor(t[INPUT_SCALE][1].reshape(1).copy()))
        self.input_offset = torch.nn.Parameter(torch.tensor(t[INPUT_OFFSET][1].reshape(1).copy()))
        for key, (wname, bname) in CONVS.items():
            setattr(self, key + "_w", torch.nn.Parameter(_conv_weight(t[wname][1])))
            setattr(self, key + "_b", torch.nn.Parameter(torch.tensor(t[bname][1].reshape(-1).copy())))

    # -- front end -------------------------------------------------------
    def spectrum(self, windows):
        """[B, 43844] samples -> [B, 172, 309] scaled decibels in 0..1 (before the normalisation)."""
        s = windows[:, None, :]
        powers = [None] * OCTAVES
        for o in range(OCTAVES):
            hop = HOP >> o
            length = s.shape[-1]
            padded = F.pad(s, (128, 128), mode="reflect")
            out = F.conv1d(padded, getattr(self, f"cqt{o}"), stride=hop)[:, :, :WINDOW_FRAMES]
            powers[o] = out
            if o + 1 < OCTAVES:
                x = F.pad(s, (127, 128))
                s = F.conv1d(x, getattr(self, f"lowpass{o}"), stride=2)[:, :, : length // 2]
        # Octaves stack lowest first; the top 309 of their 324 bins stay.
        bins = []
        for o in reversed(range(OCTAVES)):
            bins.append(powers[o])
        full = torch.cat(bins, dim=1)  # [B, 648, T]: per octave 36 real then 36 imaginary
        full = full.view(full.shape[0], OCTAVES, 2, BINS_PER_OCTAVE, WINDOW_FRAMES)
        re = full[:, :, 0].reshape(full.shape[0], OCTAVES * BINS_PER_OCTAVE, WINDOW_FRAMES)[:, -CQT_BINS:]
        im = full[:, :, 1].reshape(full.shape[0], OCTAVES * BINS_PER_OCTAVE, WINDOW_FRAMES)[:, -CQT_BINS:]
        scale = self.cqt_scale[None, :, None]
        power = (re * scale) ** 2 + (im * scale) ** 2
        db = self.decibel_scale * torch.log(power + self.power_floor)
        low = db.amin(dim=(1, 2), keepdim=True)
        db = db - low
        high = db.amax(dim=(1, 2), keepdim=True)
        db = torch.where(high > 0, db / torch.where(high > 0, high, torch.ones_like(high)), torch.zeros_like(db))
        return db.transpose(1, 2)

    # -- the trained part ------------------------------------------------
    def heads(self, cqt):
        """[B, T, 309] from spectrum() -> (note [B, T, 88], onset [B, T, 88], contour [B, T, 264])."""
        x = cqt * self.input_scale + self.input_offset
        x = F.pad(x, (64, 64))  # zeros around the bins for the shifted copies
        stacked = torch.stack([x[:, :, 64 + s: 64 + s + CONTOUR_BINS] for s in SHIFTS], dim=1)
        h = F.relu(F.conv2d(stacked, self.conv1_w, self.conv1_b, padding=(1, 19)))
        contour = torch.sigmoid(F.conv2d(h, self.contour_w, self.contour_b, padding=(2, 2)))
        n = F.relu(F.conv2d(F.pad(contour, (2, 2, 3, 3)), self.conv2_w, self.conv2_b, stride=(1, 3)))
        note_logit = F.conv2d(n, self.note_w, self.note_b, padding=(3, 1))
        note = torch.sigmoid(note_logit)
        o = F.relu(F.conv2d(F.pad(stacked, (1, 1, 2, 2)), self.conv4_w, self.conv4_b, stride=(1, 3)))
        onset_logit = F.conv2d(torch.cat([note, o], dim=1), self.onset_w, self.onset_b, padding=(1, 1))
        if self.reach is not None:
            onset_logit = onset_logit + self.reach(o)[:, None]
        return note_logit[:, 0], onset_logit[:, 0], contour[:, 0]

    def reach_frames(self):
        """How many frames either side of a frame its outputs depend on."""
        return BASE_REACH if self.reach is None else max(BASE_REACH, 2 + OnsetReach.FRAMES)

    def forward(self, windows):
        note_logit, onset_logit, contour = self.heads(self.spectrum(windows))
        return torch.sigmoid(note_logit), torch.sigmoid(onset_logit), contour

    # -- export ----------------------------------------------------------
    def export(self, out_dir):
        """Writes model.json (unchanged) and the shard with this module's trained values."""
        meta, shard, t = read_tensors(self.model_dir)
        out_dir = Path(out_dir)
        out_dir.mkdir(parents=True, exist_ok=True)
        data = bytearray(shard)

        def put(name, array):
            offset, old = t[name]
            new = np.ascontiguousarray(array, dtype=np.float32).reshape(old.shape)
            assert np.all(np.isfinite(new)), name
            data[offset: offset + new.nbytes] = new.tobytes()

        with torch.no_grad():
            for key, (wname, bname) in CONVS.items():
                put(wname, getattr(self, key + "_w").detach().cpu().numpy().transpose(2, 3, 1, 0))
                put(bname, getattr(self, key + "_b").detach().cpu().numpy())
            put(INPUT_SCALE, self.input_scale.detach().cpu().numpy())
            put(INPUT_OFFSET, self.input_offset.detach().cpu().numpy())
        shutil.copyfile(self.model_dir / "model.json", out_dir / "model.json")
        (out_dir / meta["weightsManifest"][0]["paths"][0]).write_bytes(bytes(data))
        # The onset reach is not in basic-pitch's graph: it goes beside it.
        if self.reach is not None:
            self.reach.write(out_dir / REACH_FILE)


def frame_windows(samples):
    """The C++ run's windows of a whole input at 22,050 Hz: 3,840 zeros first,
    a window every 36,164 samples; returns [W, 43844]."""
    step = WINDOW_SAMPLES - 2 * TRIM * HOP
    lead = TRIM * HOP
    x = np.concatenate([np.zeros(lead, np.float32), samples.astype(np.float32)])
    count = max(1, int(np.ceil(len(samples) / step)))
    x = np.concatenate([x, np.zeros(count * step + WINDOW_SAMPLES - len(x) + 1, np.float32)])
    return np.stack([x[w * step: w * step + WINDOW_SAMPLES] for w in range(count)])


SAMPLE_RATE = 22050


def transcribe_activations(net, samples, batch=16):
    """Note and onset activations of a whole input, as the C++ run hands them
    to the decoder: the kept frames of each window in order, [frames, 88] each,
    as many as the input has frames of 256 samples. The frames are not all 256
    samples apart: run_activations gives their positions."""
    note, onset = _kept_frames(net, frame_windows(samples), batch)
    frames = int(np.ceil(len(samples) / HOP))
    return note[:frames], onset[:frames]


def _kept_frames(net, windows, batch):
    """The kept frames' note and onset activations of `windows`, in order."""
    notes, onsets = [], []
    with torch.no_grad():
        for i in range(0, len(windows), batch):
            n, o, _ = net(torch.from_numpy(windows[i: i + batch]))
            notes.append(n[:, TRIM: WINDOW_FRAMES - TRIM].reshape(-1, KEYS).numpy())
            onsets.append(o[:, TRIM: WINDOW_FRAMES - TRIM].reshape(-1, KEYS).numpy())
    return np.concatenate(notes), np.concatenate(onsets)


def run_activations(net, samples, batch=16):
    """The frames the C++ run hands to the decoder, with their positions:
    (positions [F] int64, note [F, 88], onset [F, 88]). A window's kept frames
    are 256 samples apart from the window's step (36,164 samples) on, so they
    overrun the next window's first one by 188 samples; frames from the
    input's end on are dropped."""
    windows = frame_windows(samples)
    step = WINDOW_SAMPLES - 2 * TRIM * HOP
    kept = WINDOW_FRAMES - 2 * TRIM
    note, onset = _kept_frames(net, windows, batch)
    positions = (np.arange(len(windows), dtype=np.int64)[:, None] * step
                 + np.arange(kept, dtype=np.int64)[None, :] * HOP).reshape(-1)
    inside = positions < len(samples)
    return positions[inside], note[inside], onset[inside]


def _load_from(self, model_dir):
    """Takes the trained layers' values from another folder of the same layout."""
    other = BasicPitchNet(model_dir)
    with torch.no_grad():
        for name, q in self.named_parameters():
            q.copy_(dict(other.named_parameters())[name])
    return self


BasicPitchNet.load_from = _load_from
