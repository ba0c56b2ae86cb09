#!/usr/bin/python3
"""Compares neural models on a set made by tools/train/make_data.py (held out:
pieces no training saw, through renderers no training used), with the same
converter and decoder for each: mean note F per instrument family, renderer
and form, onsets within 50 ms, and the same with offsets (mir_eval's default
offset rule: within 20 % of the note's length or 50 ms).

  bench/eval/eval_model.py SET --model base=deps/basic-pitch/model --model ours=models/sorvanel-1
      [--converter build/cli/sorvanel-convert] [-j 8] [--threads N] [--markdown FILE] [--json FILE]

Each wave runs through `sorvanel-convert --quiet --analysis neural --keys
standard --channel 0=0-127:0 --model DIR IN OUT.mid` (the start-up settings).

`--python-model NAME=DIR` scores a folder of tools/train/train.py through
the PyTorch module (a graph before the program computes it):
tools/train/bp_model.py computes its activations from the wave (read through
sox at 22,050 Hz) and `sorvanel-neural-notes --decode-activations` decodes
them with the program's decoder at the start-up settings."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mir_eval
import numpy

sys.path.insert(0, str(Path(__file__).resolve().parent))
import midi_notes  # noqa: E402

FAMILIES = ["piano", "organ-keys", "strings", "winds-brass", "plucked", "synth", "ensemble"]


def arrays(notes):
    on = numpy.array([n[0] for n in notes], float)
    off = numpy.maximum(numpy.array([n[1] for n in notes], float), on + 0.001)
    hz = 440.0 * 2.0 ** ((numpy.array([n[2] for n in notes], float) - 69.0) / 12.0)
    return numpy.stack([on, off], axis=1), hz


def score(truth, est):
    if not truth or not est:
        return 0.0, 0.0
    ri, rh = arrays(truth)
    ei, eh = arrays(est)
    f_on = mir_eval.transcription.precision_recall_f1_overlap(
        ri, rh, ei, eh, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)[2]
    f_off = mir_eval.transcription.precision_recall_f1_overlap(
        ri, rh, ei, eh, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=0.2,
        offset_min_tolerance=0.05)[2]
    return f_on, f_off


def convert(converter, model, wave, threads=None):
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "out.mid"
        extra = ["--threads", str(threads)] if threads else []
        subprocess.run([converter, "--quiet", "--analysis", "neural", "--keys", "standard",
                        "--channel", "0=0-127:0", *extra, "--model", str(model), str(wave), str(out)],
                       stdin=subprocess.DEVNULL, capture_output=True)
        if not out.exists():
            return []
        return [(a, b, k) for a, b, k, _ in midi_notes.read_notes(out, pedal=False)]


TRAIN = Path(__file__).resolve().parent.parent.parent / "tools" / "train"


def python_net(model_dir):
    sys.path.insert(0, str(TRAIN))
    import bp_model  # noqa: E402
    import torch  # noqa: E402

    # One thread an op: the waves run side by side on the pool's threads.
    torch.set_num_threads(1)
    return bp_model.BasicPitchNet(model_dir)


def convert_python(neural_notes, net, wave):
    import bp_model  # noqa: E402

    samples = numpy.frombuffer(subprocess.run(
        ["sox", str(wave), "-t", "f32", "-c", "1", "-r", str(bp_model.SAMPLE_RATE), "-"],
        check=True, stdout=subprocess.PIPE).stdout, numpy.float32)
    positions, note, onset = bp_model.run_activations(net, samples)
    # sorvanel-neural-notes --activations' layout: position, notes, onsets.
    frames = numpy.zeros(len(note), dtype=[("position", "<i8"), ("note", "<f4", bp_model.KEYS),
                                           ("onset", "<f4", bp_model.KEYS)])
    frames["position"], frames["note"], frames["onset"] = positions, note, onset
    with tempfile.TemporaryDirectory() as scratch:
        dump, out = Path(scratch) / "frames.bin", Path(scratch) / "out.mid"
        frames.tofile(dump)
        subprocess.run([neural_notes, "--decode-activations", str(dump), "--end-position",
                        str(len(samples)), str(out)], stdin=subprocess.DEVNULL, capture_output=True)
        if not out.exists():
            return []
        return [(a, b, k) for a, b, k, _ in midi_notes.read_notes(out, pedal=False)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("set")
    p.add_argument("--model", action="append", default=[], help="NAME=DIR")
    p.add_argument("--python-model", action="append", default=[], help="NAME=DIR, see above")
    p.add_argument("--converter", default="build/cli/sorvanel-convert")
    p.add_argument("--neural-notes", default="build/bench/neural/sorvanel-neural-notes")
    p.add_argument("-j", type=int, default=8)
    p.add_argument("--threads", type=int, default=None,
                   help="the converter's threads (default: its own, one per core)")
    p.add_argument("--markdown", default=None)
    p.add_argument("--json", default=None)
    p.add_argument("--renderers", default=None, help="only these renderers (comma-separated)")
    a = p.parse_args()
    root = Path(a.set)
    entries = json.loads((root / "set.json").read_text())["entries"]
    if a.renderers:
        entries = [e for e in entries if e["renderer"] in a.renderers.split(",")]
    if not a.model and not a.python_model:
        p.error("no --model and no --python-model")
    if a.python_model and not os.access(a.neural_notes, os.X_OK):
        p.error(f"no {a.neural_notes}")
    nets = {name: python_net(d) for name, d in (m.split("=", 1) for m in a.python_model)}
    models = [m.split("=", 1) for m in a.model + a.python_model]
    jobs = [(name, d, e) for name, d in models for e in entries]

    def run(job):
        name, d, e = job
        truth = [tuple(n) for n in json.loads((root / e["notes"]).read_text())]
        if name in nets:
            return name, e, score(truth, convert_python(a.neural_notes, nets[name], root / e["wave"]))
        return name, e, score(truth, convert(a.converter, d, root / e["wave"], a.threads))

    with ThreadPoolExecutor(a.j) as pool:
        results = list(pool.map(run, jobs))
    groups = defaultdict(list)
    for name, e, (f_on, f_off) in results:
        for key in ((e["renderer"], e["form"], e["family"]), (e["renderer"], e["form"], "all"),
                    (e["renderer"], e["form"], "non-piano") if e["family"] != "piano" else None):
            if key:
                groups[(name,) + key].append((f_on, f_off))
    names = [n for n, _ in models]
    combos = sorted({(e["renderer"], e["form"]) for e in entries})
    lines = []
    for renderer, form in combos:
        lines.append(f"\n{renderer}, {form}: mean note F (onsets) / with offsets\n")
        lines.append("| family | files | " + " | ".join(names) + " |")
        lines.append("| --- | --- |" + " --- |" * len(names))
        for fam in FAMILIES + ["non-piano", "all"]:
            cells = []
            count = 0
            for n in names:
                v = groups.get((n, renderer, form, fam), [])
                count = len(v)
                if v:
                    cells.append(f"{numpy.mean([x[0] for x in v]):.3f} / {numpy.mean([x[1] for x in v]):.3f}")
                else:
                    cells.append("-")
            lines.append(f"| {fam} | {count} | " + " | ".join(cells) + " |")
    text = "\n".join(lines)
    print(text)
    if a.markdown:
        Path(a.markdown).write_text(text + "\n")
    if a.json:
        Path(a.json).write_text(json.dumps([dict(model=n, wave=e["wave"], family=e["family"],
                                                 renderer=e["renderer"], form=e["form"], f=f, f_offsets=g)
                                            for n, e, (f, g) in results], indent=0))


if __name__ == "__main__":
    main()
