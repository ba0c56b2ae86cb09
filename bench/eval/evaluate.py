#!/usr/bin/python3
"""Scores transcriptions of the evaluation set (made by make_set.py): the
converter's spectrum analysis, its neural analysis and the npm basic-pitch, each
against the MIDI ground truth with mir_eval's note measure (onset within 50 ms,
pitch within a quarter tone, offsets ignored). Prints a table per file and the
mean precision, recall and F per system, category and soundfont, and writes
them as markdown and as JSON.

Usage: /usr/bin/python3 bench/eval/evaluate.py [SET_DIR] [options]   (SET_DIR default build-eval/set)
  --converter PATH        sorvanel-convert (default build/cli/sorvanel-convert)
  --sorvanel-args "ARGS"  extra arguments for every converter run (split like a shell)
  --neural-args "ARGS"    extra arguments for the neural runs only
  --no-shift              read the spectrum analysis' keys as they are (for --keys standard);
                          by default they are raised 12 to standard pitch
  --systems LIST          comma-separated among spectrum,neural,basic-pitch (default all)
  --only TEXT             only files whose name contains TEXT
  -j N                    files at once (default 8)
  --cache DIR             basic-pitch results by input hash (default build-eval/cache)
  --markdown FILE, --json FILE   (default build-eval/results.md, build-eval/results.json)
"""
import argparse
import hashlib
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mir_eval
import numpy

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import midi_notes  # noqa: E402

ONSET_TOLERANCE_S = 0.05
PITCH_TOLERANCE_CENTS = 50.0
ANALYSED_TO_STANDARD = 12     # the spectrum analysis writes 440 Hz as key 57
SHORTEST_NOTE_S = 0.001       # mir_eval wants every interval to have a length
USAGE_EXIT = 2                # the converter's status for options it does not know
NOTHING_WRITTEN_EXIT = 3      # the converter's status for a run that found nothing to write
PEER_MISSING_EXIT = 3         # basic_pitch_run.mjs: the npm packages are not installed
SYSTEMS = ["spectrum", "neural", "basic-pitch"]


def key_to_hz(keys):
    return 440.0 * 2.0 ** ((numpy.asarray(keys, dtype=float) - 69.0) / 12.0)


def intervals_and_hz(notes):
    """notes: (onset, offset, standard key, ...) rows -> the arrays mir_eval takes."""
    if not notes:
        return numpy.zeros((0, 2)), numpy.zeros(0)
    onsets = numpy.maximum(0.0, numpy.array([n[0] for n in notes], dtype=float))
    offsets = numpy.maximum(numpy.array([n[1] for n in notes], dtype=float), onsets + SHORTEST_NOTE_S)
    return numpy.stack([onsets, offsets], axis=1), key_to_hz([n[2] for n in notes])


def score(truth, estimate, offset_ratio=None):
    """(precision, recall, F) of estimate against truth; 0 where either is empty.
    With offset_ratio the note ends count too (mir_eval's offset rule)."""
    if not truth or not estimate:
        return 0.0, 0.0, 0.0
    ref_intervals, ref_hz = intervals_and_hz(truth)
    est_intervals, est_hz = intervals_and_hz(estimate)
    p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_intervals, ref_hz, est_intervals, est_hz, onset_tolerance=ONSET_TOLERANCE_S,
        pitch_tolerance=PITCH_TOLERANCE_CENTS, offset_ratio=offset_ratio)
    return p, r, f


class Failure(Exception):
    """A run that gave no result; skip says the whole system is unavailable."""

    def __init__(self, message, skip=False):
        super().__init__(message)
        self.skip = skip


def run_converter(converter, args, wave, shift):
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "out.mid"
        began = time.monotonic()
        done = subprocess.run([converter, "--quiet", *args, str(wave), str(out)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        seconds = time.monotonic() - began
        if done.returncode == USAGE_EXIT:
            reason = (done.stderr.strip().splitlines() or ["no message"])[0]
            raise Failure(f"the converter refuses {' '.join(args)}: {reason}", skip=True)
        if not out.exists():
            # Status 3: it completed but wrote nothing (no notes); no notes is then the answer.
            if done.returncode == NOTHING_WRITTEN_EXIT:
                return [], seconds
            raise Failure(f"{converter} failed ({done.returncode}): {done.stderr.strip()}")
        notes = [(a, b, key + shift) for a, b, key, _ in midi_notes.read_notes(out, pedal=False)]
        return notes, seconds


def file_hash(path, extra=b""):
    digest = hashlib.sha256(extra)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run_basic_pitch(wave, cache_dir, runner_hash, deps):
    """The npm model through basic_pitch_run.mjs; results kept by the wave's and the runner's hash."""
    cached = cache_dir / f"{file_hash(wave, runner_hash.encode())}.json"
    if not cached.exists():
        cache_dir.mkdir(parents=True, exist_ok=True)
        partial = cached.with_suffix(f".{os.getpid()}.part")
        command = ["node", str(HERE / "basic_pitch_run.mjs"), "--out", str(partial), str(wave)]
        if deps:
            command[2:2] = ["--deps", deps]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        except FileNotFoundError:
            raise Failure("no node on the PATH (bench/eval/setup.sh installs it)", skip=True)
        if done.returncode != 0:
            raise Failure(f"basic-pitch failed ({done.returncode}): {done.stderr.strip()[-400:]}",
                          skip=done.returncode == PEER_MISSING_EXIT)
        partial.replace(cached)
    result = json.loads(cached.read_text())
    return [tuple(n) for n in result["notes"]], result["seconds"]["total"]


def mean(values):
    return sum(values) / len(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("set_dir", nargs="?", default="build-eval/set")
    parser.add_argument("--converter", default="build/cli/sorvanel-convert")
    parser.add_argument("--sorvanel-args", default="")
    parser.add_argument("--neural-args", default="")
    parser.add_argument("--no-shift", action="store_true")
    parser.add_argument("--offset-ratio", type=float, default=None,
                        help="score the note ends too (mir_eval offset_ratio, e.g. 0.2)")
    parser.add_argument("--systems", default=",".join(SYSTEMS))
    parser.add_argument("--only", default="")
    parser.add_argument("-j", "--jobs", type=int, default=8)
    parser.add_argument("--cache", default="build-eval/cache")
    parser.add_argument("--deps", default="", help="node_modules folder for basic-pitch")
    parser.add_argument("--markdown", default="build-eval/results.md")
    parser.add_argument("--json", default="build-eval/results.json")
    args = parser.parse_args()

    systems = [s for s in args.systems.split(",") if s]
    unknown = set(systems) - set(SYSTEMS)
    if unknown:
        parser.error(f"unknown systems {', '.join(sorted(unknown))}")
    set_dir = Path(args.set_dir)
    manifest_path = set_dir / "set.json"
    if not manifest_path.exists():
        sys.exit(f"evaluate: no {manifest_path}; make the set with bench/eval/make_set.py first")
    files = [e for e in json.loads(manifest_path.read_text())["files"] if args.only in e["name"]]
    converter = os.path.abspath(args.converter)
    if ("spectrum" in systems or "neural" in systems) and not os.access(converter, os.X_OK):
        sys.exit(f"evaluate: no converter at {converter} (give --converter)")

    common = shlex.split(args.sorvanel_args)
    shift = 0 if args.no_shift else ANALYSED_TO_STANDARD
    runner_hash = file_hash(HERE / "basic_pitch_run.mjs")
    cache_dir = Path(args.cache) / "basic-pitch"
    run = {
        "spectrum": lambda wave: run_converter(converter, common, wave, shift),
        "neural": lambda wave: run_converter(
            converter, ["--analysis", "neural", "--keys", "standard", *common,
                        *shlex.split(args.neural_args)], wave, 0),
        "basic-pitch": lambda wave: run_basic_pitch(wave, cache_dir, runner_hash, args.deps),
    }

    # One run first for each system, so that one the converter refuses is left out at once.
    notes_of_system = {}
    skipped = {}
    began = time.monotonic()
    if files:
        for system in systems:
            try:
                notes_of_system[(system, files[0]["name"])] = run[system](set_dir / files[0]["wave"])
            except Failure as failure:
                if not failure.skip:
                    raise
                skipped[system] = str(failure)
                print(f"{system}: skipped: {failure}", file=sys.stderr)
    active = [s for s in systems if s not in skipped]

    # A run that fails on one file scores 0 there and is listed; the others go on.
    failures = []

    def run_or_note(system, entry):
        try:
            return run[system](set_dir / entry["wave"])
        except Failure as failure:
            failures.append(f"{system} on {entry['name']}: {failure}")
            return [], 0.0

    tasks = [(s, e) for e in files for s in active if (s, e["name"]) not in notes_of_system]
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        futures = {pool.submit(run_or_note, s, e): (s, e["name"]) for s, e in tasks}
        for future, key in futures.items():
            notes_of_system[key] = future.result()
    elapsed = time.monotonic() - began

    rows = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for entry in files:
            truth = [tuple(n) for n in json.loads((set_dir / entry["truth"]).read_text())["notes"]]
            row = {"name": entry["name"], "category": entry["category"], "soundfont": entry["soundfont"],
                   "seconds": entry["seconds"], "notes": len(truth), "systems": {}}
            for system in active:
                notes, run_seconds = notes_of_system[(system, entry["name"])]
                p, r, f = score(truth, notes, args.offset_ratio)
                row["systems"][system] = {"p": p, "r": r, "f": f, "notes": len(notes),
                                          "run_seconds": run_seconds}
            rows.append(row)

    summary = summarise(rows, active)
    print_table(rows, active, summary, skipped)
    for failure in failures:
        print(f"failed: {failure}", file=sys.stderr)
    print(f"\n{len(rows)} files, {sum(r['seconds'] for r in rows):.0f} s of audio, "
          f"evaluated in {elapsed:.1f} s (-j {args.jobs})")
    for path, text in ((args.markdown, markdown(rows, active, summary, skipped, failures, args)),
                       (args.json, json.dumps({"systems": active, "skipped": skipped, "failures": failures,
                                               "summary": summary, "files": rows}, indent=1) + "\n")):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_text(text)
    print(f"wrote {args.markdown} and {args.json}")


def summarise(rows, systems):
    """Means over files: all files, per category and per soundfont."""
    groups = {"all": rows}
    for row in rows:
        groups.setdefault(f"category {row['category']}", []).append(row)
    for row in rows:
        groups.setdefault(f"soundfont {row['soundfont']}", []).append(row)
    summary = {}
    for name, members in groups.items():
        summary[name] = {"files": len(members), "seconds": sum(m["seconds"] for m in members)}
        for system in systems:
            figures = [m["systems"][system] for m in members]
            run_seconds = sum(f["run_seconds"] for f in figures)
            summary[name][system] = {
                "p": mean([f["p"] for f in figures]), "r": mean([f["r"] for f in figures]),
                "f": mean([f["f"] for f in figures]), "run_seconds": run_seconds,
                "times_real_time": summary[name]["seconds"] / run_seconds if run_seconds else None}
    return summary


def print_table(rows, systems, summary, skipped):
    width = max([len(r["name"]) for r in rows] + [10])
    head = f"{'file':<{width}} {'notes':>5}" + "".join(f" | {s:^17}" for s in systems)
    print(head)
    print(f"{'':<{width}} {'':>5}" + "".join(f" | {'P':>5} {'R':>5} {'F':>5}" for _ in systems))
    print("-" * len(head))
    for row in rows:
        print(f"{row['name']:<{width}} {row['notes']:>5}" + "".join(
            f" | {row['systems'][s]['p']:5.3f} {row['systems'][s]['r']:5.3f} {row['systems'][s]['f']:5.3f}"
            for s in systems))
    print("-" * len(head))
    for name, group in summary.items():
        print(f"{'mean ' + name:<{width}} {group['files']:>5}" + "".join(
            f" | {group[s]['p']:5.3f} {group[s]['r']:5.3f} {group[s]['f']:5.3f}" for s in systems))
    for system, reason in skipped.items():
        print(f"{system}: skipped: {reason}")


def markdown(rows, systems, summary, skipped, failures, args):
    total = summary["all"]
    lines = [f"Note F-measure (onset within {ONSET_TOLERANCE_S * 1000:.0f} ms, pitch within "
             f"{PITCH_TOLERANCE_CENTS:.0f} cents, offsets ignored; mir_eval) on {total['files']} files, "
             f"{total['seconds']:.0f} s of audio; means over files.", ""]
    if args.sorvanel_args or args.neural_args or args.no_shift:
        lines += [f"Converter arguments: `{args.sorvanel_args}`; neural: `{args.neural_args}`; "
                  f"spectrum keys {'as written' if args.no_shift else 'raised 12'}.", ""]
    lines += ["| system | precision | recall | F | run seconds (sum over files) | times real time |",
              "| --- | ---: | ---: | ---: | ---: | ---: |"]
    for system in systems:
        s = total[system]
        speed = f"{s['times_real_time']:.1f}" if s["times_real_time"] else "-"
        lines.append(f"| {system} | {s['p']:.3f} | {s['r']:.3f} | {s['f']:.3f} | "
                     f"{s['run_seconds']:.1f} | {speed} |")
    for system, reason in skipped.items():
        lines.append(f"| {system} | skipped: {reason} | | | | |")
    if failures:
        lines += ["", "Failed runs (scored 0): " + "; ".join(failures) + "."]
    lines += ["", "Mean F by group:", "",
              "| group | files | " + " | ".join(systems) + " |",
              "| --- | ---: |" + " ---: |" * len(systems)]
    for name, group in summary.items():
        if name != "all":
            lines.append(f"| {name} | {group['files']} | " +
                         " | ".join(f"{group[s]['f']:.3f}" for s in systems) + " |")
    lines += ["", "F per file:", "", "| file | notes | " + " | ".join(systems) + " |",
              "| --- | ---: |" + " ---: |" * len(systems)]
    for row in rows:
        lines.append(f"| {row['name']} | {row['notes']} | " +
                     " | ".join(f"{row['systems'][s]['f']:.3f}" for s in systems) + " |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
