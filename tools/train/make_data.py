#!/usr/bin/python3
"""Builds a set of rendered pieces with their notes: the training set (the
training renderers, with the augmentations of real recordings) or the held-out
set (other pieces, held-out renderers, clean, as 16-bit 44.1 kHz and as the
program's own 8-bit 11025 Hz form).

  make_data.py train OUT [--pieces-per-family N] [--seed S] [-j N]
  make_data.py heldout OUT [--pieces-per-family N] [--seed S] [-j N]
  make_data.py train OUT --real-piano [--renderers ...]   (piano pieces only, pedalled, detuned)

OUT gets NAME.mid, NAME.notes.json ([onset s, offset s, key] of every pitched
note, the drums left out) and the waves, and set.json: one entry per wave
(name, wave, notes, family, renderer, form, description). Everything follows
from the seed and the installed renderers; the pieces of the two sets come from
disjoint seeds (train: seed * 100000 + i, held out: seed * 100000 + 50000 + i).
"""
import argparse
import json
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "bench" / "eval"))
import music  # noqa: E402
import midi_notes  # noqa: E402
import synth  # noqa: E402

SOUNDFONTS = {
    "timgm": ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
    "opl3": ["/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"],
    "musescore": ["/usr/share/sounds/sf3/MuseScore_General.sf3",
                  "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"],
    # Kept out of all training; here only as a second held-out check.
    "fluidr3": ["/usr/share/sounds/sf2/FluidR3_GM.sf2"],
}
# Renderers: (synthesizer, soundfont).
TRAIN_RENDERERS = {"fluid-timgm": ("fluidsynth", "timgm"),
                   "timidity-timgm": ("timidity", "timgm"),
                   "fluid-opl3": ("fluidsynth", "opl3")}
# Our own synthesizer (synth.py): timbres drawn per piece within each family.
# Not among the default training renderers (their pieces' renderer choice
# stays as it was); named with --renderers.
OWN_RENDERERS = {"ours": ("ours", None)}
HELDOUT_RENDERERS = {"fluid-musescore": ("fluidsynth", "musescore"),
                     "fluid-fluidr3": ("fluidsynth", "fluidr3")}
TAIL_SECONDS = 1.5


def soundfont(name):
    for p in SOUNDFONTS[name]:
        if Path(p).exists():
            return p
    raise SystemExit(f"soundfont {name} is not installed: {SOUNDFONTS[name]}")


def render(synth_name, sf, midi_path, out_wav, rate, scratch, seed, real_piano=False):
    """Mono 16-bit at `rate`, no reverb or chorus of the synthesizer's own;
    `seed` draws our own synthesizer's timbres (with `real_piano` also its
    pianos' stretched tuning and the file's detune)."""
    raw = Path(scratch) / (out_wav.stem + ".raw.wav")
    if synth_name == "ours":
        synth.render_file(midi_path, raw, rate, seed, real_piano)
    elif synth_name == "fluidsynth":
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(rate),
                        "-F", str(raw), sf, str(midi_path)], check=True, stdout=subprocess.DEVNULL)
    else:
        cfg = Path(scratch) / "timidity.cfg"
        cfg.write_text(f"soundfont {sf}\n")
        # TiMidity++ drops the silence before the first note unless told not
        # to, which would put every label of the piece late by that much.
        # Its output also varies from run to run with where its memory lands;
        # without address randomisation (setarch -R) it is the same each time.
        subprocess.run(["setarch", "-R", "timidity", "-c", str(cfg), "-Ow", "-s", str(rate), "--output-mono",
                        "--preserve-silence",
                        "-EFreverb=0", "-EFchorus=0", "-o", str(raw), str(midi_path)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return raw



def read_float(path, rate):
    out = subprocess.run(["sox", str(path), "-t", "f32", "-c", "1", "-r", str(rate), "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, np.float32).copy()


def augment(raw, out_wav, seconds, rng):
    """The recording's path: room, EQ, microphone band, level, noise, and in a
    third of the cases the program's own 8-bit 11025 Hz form. Returns the form."""
    fx = []
    if rng.random() < 0.45:
        fx += ["reverb", f"{rng.uniform(20, 70):.0f}", f"{rng.uniform(20, 80):.0f}", f"{rng.uniform(20, 100):.0f}"]
    for _ in range(rng.choice([0, 0, 1, 2])):
        fx += ["equalizer", f"{rng.uniform(150, 6000):.0f}", f"{rng.uniform(0.5, 2):.2f}q", f"{rng.uniform(-10, 8):.1f}"]
    if rng.random() < 0.3:
        fx += ["highpass", f"{rng.uniform(60, 250):.0f}", "lowpass", f"{rng.uniform(3000, 8000):.0f}"]
    tmp = out_wav.with_suffix(".fx.wav")
    subprocess.run(["sox", "-R", str(raw), "-c", "1", "-b", "16", str(tmp), *fx, "rate", "22050",
                    "trim", "0", f"{seconds:.3f}"], check=True)
    x = read_float(tmp, 22050)
    tmp.unlink()
    peak = float(np.abs(x).max()) or 1.0
    x = x / peak * 10 ** (rng.uniform(-18, -1) / 20)
    if rng.random() < 0.4:
        nrng = np.random.default_rng(rng.randrange(1 << 30))
        noise = nrng.standard_normal(len(x)).astype(np.float32)
        if rng.random() < 0.5:  # pink-ish: integrated white noise, its drift removed
            noise = np.cumsum(noise)
            noise -= np.convolve(noise, np.ones(64) / 64, mode="same")
        rms = float(np.sqrt(np.mean(x ** 2))) or 1e-3
        noise *= rms * 10 ** (-rng.uniform(15, 40) / 20) / (float(np.sqrt(np.mean(noise ** 2))) or 1.0)
        x = x + noise
    x = np.clip(x, -1, 1)
    if rng.random() < 0.35:
        full = out_wav.with_suffix(".full.wav")
        synth.write_wave16(full, x, 22050)
        subprocess.run(["sox", "-R", str(full), "-c", "1", "-b", "8", "-e", "unsigned-integer",
                        str(out_wav), "rate", "11025"], check=True)
        full.unlink()
        return "u8-11025"
    synth.write_wave16(out_wav, x, 22050)
    return "s16-22050"


def make_one(kind, out, seed, index, family, renderers, scratch, real_piano=False):
    if real_piano and family == "piano":
        piece, desc = music.make_piano_piece(seed)
    else:
        piece, desc = music.make_piece(seed, family)
    name = f"{kind}-{index:04d}-{family}"
    midi_path = out / f"{name}.mid"
    piece.midi().save(str(midi_path))
    notes = [(on, off, key) for on, off, key, ch in midi_notes.read_notes(str(midi_path), pedal=True,
                                                                         skip_drums=True)]
    (out / f"{name}.notes.json").write_text(json.dumps(notes))
    seconds = max((n[1] for n in notes), default=1.0) + TAIL_SECONDS
    rng = random.Random(seed * 7 + 3)
    entries = []
    for rname, (synth_name, sfname) in renderers:
        sf = soundfont(sfname) if sfname else None
        if kind == "train":
            raw = render(synth_name, sf, midi_path, out / f"{name}-{rname}", 22050, scratch, seed, real_piano)
            wav = out / f"{name}-{rname}.wav"
            form = augment(raw, wav, seconds, rng)
            raw.unlink()
            entries.append(dict(name=name, wave=wav.name, notes=f"{name}.notes.json", family=family,
                                renderer=rname, form=form, description=desc))
        else:
            raw = render(synth_name, sf, midi_path, out / f"{name}-{rname}", 44100, scratch, seed, real_piano)
            for form, args in (("s16-44100", ["-b", "16"]),
                               ("u8-11025", ["-b", "8", "-e", "unsigned-integer", "rate", "11025"])):
                wav = out / f"{name}-{rname}.{form}.wav"
                fx = args[:-2] if args[-2] == "rate" else args
                tail = args[-2:] if args[-2] == "rate" else []
                subprocess.run(["sox", "-R", str(raw), "-c", "1", *fx, str(wav), *tail, "trim", "0",
                                f"{seconds:.3f}", "gain", "-n", "-1"], check=True)
                entries.append(dict(name=name, wave=wav.name, notes=f"{name}.notes.json", family=family,
                                    renderer=rname, form=form, description=desc))
            raw.unlink()
    return entries


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["train", "heldout"])
    p.add_argument("out")
    p.add_argument("--pieces-per-family", type=int, default=None)
    p.add_argument("--seed", type=int, default=5)
    p.add_argument("--renderers", default=None, help="comma-separated names (default: the kind's own)")
    p.add_argument("--families", default=None,
                   help="only these families' pieces (comma-separated); the others' seeds are skipped, "
                        "so each piece is the one the full set has")
    p.add_argument("--real-piano", action="store_true",
                   help="a set of piano pieces only, numbered from 0, as a pianist plays them "
                        "(music.make_piano_piece: both hands over the keyboard, the sustain pedal, a detune); "
                        "our renderer's pianos stretch-tuned")
    p.add_argument("-j", type=int, default=8)
    a = p.parse_args()
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    table = {**TRAIN_RENDERERS, **OWN_RENDERERS} if a.kind == "train" else {
        **HELDOUT_RENDERERS, **TRAIN_RENDERERS, **OWN_RENDERERS}
    chosen = a.renderers.split(",") if a.renderers else list(
        TRAIN_RENDERERS if a.kind == "train" else HELDOUT_RENDERERS)
    count = a.pieces_per_family or (40 if a.kind == "train" else 6)
    base = a.seed * 100000 + (0 if a.kind == "train" else 50000)
    jobs = []
    pick = random.Random(a.seed)
    families = ["piano"] if a.real_piano else music.FAMILY_NAMES
    for i in range(count):
        for f, family in enumerate(families):
            index = i * len(families) + f
            if a.kind == "train":
                # Each training piece through two of the training renderers.
                names = pick.sample(chosen, min(2, len(chosen)))
            else:
                names = chosen
            if a.families is None or family in a.families.split(","):
                jobs.append((index, family, [(n, table[n]) for n in names]))
    with tempfile.TemporaryDirectory() as scratch, ProcessPoolExecutor(a.j) as pool:
        for job in jobs:
            (Path(scratch) / str(job[0])).mkdir()
        futures = [pool.submit(make_one, a.kind, out, base + index, index, family, rs,
                               Path(scratch) / str(index), a.real_piano) for index, family, rs in jobs]
        entries = []
        for k, fut in enumerate(futures):
            entries += fut.result()
            print(f"\r{a.kind}: {k + 1}/{len(futures)} pieces", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    (out / "set.json").write_text(json.dumps(dict(kind=a.kind, seed=a.seed, entries=entries), indent=1))
    notes = sum(len(json.loads((out / e["notes"]).read_text())) for e in entries)
    print(f"{len(entries)} waves, {notes} notes in {out}")


if __name__ == "__main__":
    main()
