#!/usr/bin/python3
"""Scores the beats and tempo found in the waves of make_beat_set.py: the
converter's --tempo auto (both analyses; beats read back from the MIDI file's
tempo map, the tempo from --report json) beside aubiotrack and `aubio tempo`,
on both input forms, in the same run.

Beat F: mir_eval.beat.f_measure with a 70 ms window, both lists trimmed of
their first 5 s as mir_eval's evaluation does. Tempo: within 4% of the
truth's median, and within 4% of it, its double or its half.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import mido
import mir_eval
import numpy

FORMS = ["s16-44100", "u8-11025"]
SYSTEMS = ["spectrum", "neural", "aubiotrack", "aubio-tempo"]


def file_beats(path, seconds):
    """The MIDI file's beats (tick multiples of its division) in seconds, up to
    `seconds`."""
    midi = mido.MidiFile(path)
    tempi = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempi.append((tick, message.tempo))
    tempi.sort()
    beats = []
    t = 0.0
    tick = 0
    micros = 500000
    index = 0
    while t <= seconds:
        while index < len(tempi) and tempi[index][0] <= tick:
            micros = tempi[index][1]
            index += 1
        beats.append(t)
        t += micros * 1e-6
        tick += midi.ticks_per_beat
    return beats


def wave_seconds(path):
    out = subprocess.run(["soxi", "-D", str(path)], capture_output=True, text=True, check=True)
    return float(out.stdout)


def run_converter(converter, analysis, wave, extra):
    with tempfile.TemporaryDirectory() as scratch:
        out = pathlib.Path(scratch) / "out.mid"
        args = [converter, "--quiet", "--report", "json", "--analysis", analysis, *extra,
                str(wave), str(out)]
        if analysis == "neural":
            args[1:1] = ["--keys", "standard"]
        start = time.monotonic()
        done = subprocess.run(args, capture_output=True, text=True)
        took = time.monotonic() - start
        if done.returncode != 0 or not out.exists():
            return None, None, None, took
        report = json.loads(done.stdout.strip().splitlines()[-1])
        tempo = report.get("tempo", {})
        return (file_beats(out, wave_seconds(wave)), tempo.get("bpm"), tempo.get("metre"), took)


def run_aubiotrack(wave):
    done = subprocess.run(["aubiotrack", "-i", str(wave)], capture_output=True, text=True)
    beats = [float(x) for x in done.stdout.split()] if done.returncode == 0 else []
    bpm = 60.0 / statistics.median(numpy.diff(beats)) if len(beats) > 2 else None
    return beats, bpm


def run_aubio_tempo(wave):
    done = subprocess.run(["aubio", "tempo", "-i", str(wave)], capture_output=True, text=True)
    try:
        return float(done.stdout.split()[0])
    except (IndexError, ValueError):
        return None


def tempo_right(estimate, truth):
    if not estimate:
        return False, False
    exact = abs(estimate - truth) <= 0.04 * truth
    octave = any(abs(estimate * f - truth) <= 0.04 * truth for f in (1.0, 2.0, 0.5))
    return bool(exact), bool(octave)


def beat_f(reference, estimate):
    if not estimate:
        return 0.0
    ref = mir_eval.beat.trim_beats(numpy.array(reference))
    est = mir_eval.beat.trim_beats(numpy.array(estimate))
    return float(mir_eval.beat.f_measure(ref, est, 0.07))


def score_piece(args, folder, piece, form):
    wave = folder / piece["waves"][form]
    truth = piece["beats"]
    truth_bpm = piece["median_bpm"]
    row = {"piece": piece["name"], "form": form}
    for analysis in ("spectrum", "neural"):
        beats, bpm, metre, took = run_converter(args.converter, analysis, wave,
                                                ["--tempo", "auto"])
        _, _, _, plain = run_converter(args.converter, analysis, wave, [])
        row[analysis] = {"f": beat_f(truth, beats), "bpm": bpm, "metre": metre,
                         "seconds": took, "plain_seconds": plain}
    beats, bpm = run_aubiotrack(wave)
    row["aubiotrack"] = {"f": beat_f(truth, beats), "bpm": bpm}
    row["aubio-tempo"] = {"f": None, "bpm": run_aubio_tempo(wave)}
    for system in SYSTEMS:
        exact, octave = tempo_right(row[system]["bpm"], truth_bpm)
        row[system]["tempo"] = exact
        row[system]["tempo_octave"] = octave
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--set", default="build-eval/beats")
    parser.add_argument("--converter", default="build/cli/sorvanel-convert")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--json", default="build-eval/beat_results.json")
    parser.add_argument("--markdown", default="build-eval/beat_results.md")
    args = parser.parse_args()
    folder = pathlib.Path(args.set)
    pieces = json.loads((folder / "set.json").read_text())["pieces"]
    work = [(p, f) for f in FORMS for p in pieces]
    with ThreadPoolExecutor(args.j) as pool:
        rows = list(pool.map(lambda w: score_piece(args, folder, *w), work))
    pathlib.Path(args.json).write_text(json.dumps(rows, indent=1))

    lines = [f"{len(pieces)} pieces, each in both input forms; beat F (70 ms), tempo within 4% "
             "(and allowing double or half), the metre found (of the pieces whose metre was given)",
             "", "| input | system | beat F | tempo 4% | tempo 4% x2 /2 | metre right |",
             "| --- | --- | --- | --- | --- | --- |"]
    for form in FORMS:
        mine = [r for r in rows if r["form"] == form]
        for system in SYSTEMS:
            fs = [r[system]["f"] for r in mine if r[system]["f"] is not None]
            exact = sum(r[system]["tempo"] for r in mine) / len(mine)
            octave = sum(r[system]["tempo_octave"] for r in mine) / len(mine)
            metre = "-"
            if system in ("spectrum", "neural"):
                per_bar = {p["name"]: p["beats_per_bar"] for p in pieces}
                metre = f"{sum(r[system]['metre'] == per_bar[r['piece']] for r in mine)}/{len(mine)}"
            f = f"{statistics.mean(fs):.3f}" if fs else "-"
            lines.append(f"| {form} | {system} | {f} | {exact:.0%} | {octave:.0%} | {metre} |")
    for analysis in ("spectrum", "neural"):
        auto = sum(r[analysis]["seconds"] for r in rows)
        plain = sum(r[analysis]["plain_seconds"] for r in rows)
        lines.append("")
        lines.append(f"{analysis}: {auto:.1f} s with --tempo auto, {plain:.1f} s without "
                     f"({auto / plain:.2f}x), all {len(rows)} waves")
    lines.append("")
    lines.append("| piece | truth BPM | " + " | ".join(
        f"{s} {f[:3]}" for f in FORMS for s in SYSTEMS) + " |")
    lines.append("| --- | --- |" + " --- |" * (len(FORMS) * len(SYSTEMS)))
    for p in pieces:
        cells = []
        for form in FORMS:
            r = next(r for r in rows if r["piece"] == p["name"] and r["form"] == form)
            for system in SYSTEMS:
                v = r[system]
                f = "" if v["f"] is None else f"{v['f']:.2f} "
                cells.append(f"{f}{v['bpm'] or 0:.0f}")
        lines.append(f"| {p['name']} | {p['median_bpm']:.0f} | " + " | ".join(cells) + " |")
    text = "\n".join(lines) + "\n"
    pathlib.Path(args.markdown).write_text(text)
    print(text)


if __name__ == "__main__":
    main()
