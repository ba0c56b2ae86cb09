#!/usr/bin/python3
"""Latency, accuracy and CPU of the live converter, on the evaluation set of
bench/eval (make_set.py) streamed at real-time pace by tools/live/pace_wave.py
into `sorvanel-convert --live MODE --analysis neural --keys standard
--channel 0=0-127:0 -` on a terminal.

Per note found live and matched to a note of the piece (same key, onset
within 50 ms): the latency from the note's start in the stream to the line
that shows it (written in the same call that sends its note-on to the MIDI
port). Per mode: the median and 95th percentile of those latencies, the
note F of the live notes against the offline file's notes and against the
piece, and the converter's CPU time over the stream's length.

    bench/live_latency.py [--converter build/cli/sorvanel-convert] [--only TEXT]
                          [--modes exact,fast] [-j 8] [--speed 1]
"""
import argparse
import os
import pty
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
import json

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "eval"))
import evaluate  # noqa: E402
import midi_notes  # noqa: E402

ROOT = HERE.parent
LINE = re.compile(r"^\s*(\d+\.\d{3}) s\s+(\S+)\s+key\s+(\d+)\s+velocity\s+(\d+)")


def stream(converter, wave, mode, speed):
    """(live notes [(onset, key, arrival since the sound's start)], cpu seconds,
    the file's notes)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "live.mid"
        master, slave = pty.openpty()
        pacer = subprocess.Popen([sys.executable, str(ROOT / "tools/live/pace_wave.py"),
                                  "--report-start", "--speed", str(speed), str(wave)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        convert = subprocess.Popen([converter, "--live", mode, "--analysis", "neural", "--keys",
                                    "standard", "--channel", "0=0-127:0", "-", str(out)],
                                   stdin=pacer.stdout, stdout=slave, stderr=subprocess.DEVNULL)
        pacer.stdout.close()
        os.close(slave)
        start = float(pacer.stderr.readline().split()[1])
        lines, pending = [], b""
        while True:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                if convert.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            now = time.monotonic()
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                m = LINE.match(line.decode())
                if m:
                    lines.append((float(m[1]), int(m[3]), (now - start) * (speed or 1)))
        os.close(master)
        _, _, usage = os.wait4(convert.pid, 0)
        pacer.wait()
        cpu = usage.ru_utime + usage.ru_stime
        notes = [(a, b, k) for a, b, k, _ in midi_notes.read_notes(out, pedal=False)] \
            if out.exists() else []
        return lines, cpu, notes


def match_latencies(truth, live):
    """Latencies of the live notes matched one to one to the truth's notes
    (same key, onset within 50 ms, nearest first)."""
    used, latencies = set(), []
    for onset, key, arrival in live:
        best = None
        for i, (t_on, _, t_key, *_) in enumerate(truth):
            if i in used or t_key != key or abs(t_on - onset) > evaluate.ONSET_TOLERANCE_S:
                continue
            if best is None or abs(t_on - onset) < abs(truth[best][0] - onset):
                best = i
        if best is not None:
            used.add(best)
            latencies.append(arrival - truth[best][0])
    return latencies


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", default=str(ROOT / "build/cli/sorvanel-convert"))
    parser.add_argument("--set", default=str(ROOT / "build-eval/set"))
    parser.add_argument("--only", default="")
    parser.add_argument("--modes", default="exact,fast")
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("-j", type=int, default=8)
    args = parser.parse_args()
    listing = json.loads((Path(args.set) / "set.json").read_text())["files"]
    files = [f for f in listing if args.only in f["name"]]
    total_seconds = sum(f["seconds"] for f in files)
    print(f"{len(files)} waves, {total_seconds:.0f} s of sound, speed {args.speed}")
    for mode in args.modes.split(","):
        def one(entry):
            truth = json.loads((Path(args.set) / entry["truth"]).read_text())["notes"]
            live, cpu, notes = stream(args.converter, Path(args.set) / entry["wave"], mode,
                                      args.speed)
            live_notes = [(onset, onset + 0.1, key) for onset, key, _ in live]
            return (match_latencies(truth, live), cpu, entry["seconds"],
                    evaluate.score(notes, live_notes)[2],
                    evaluate.score([tuple(n[:3]) for n in truth], live_notes)[2],
                    evaluate.score([tuple(n[:3]) for n in truth], notes)[2])
        began = time.monotonic()
        with ThreadPoolExecutor(args.j) as pool:
            results = list(pool.map(one, files))
        latencies = [x for r in results for x in r[0]]
        # CPU over the stream's own length (over the sound's when not paced).
        cpu = sum(r[1] for r in results) / (sum(r[2] for r in results) / (args.speed or 1))
        f_file = statistics.mean(r[3] for r in results)
        f_live = statistics.mean(r[4] for r in results)
        f_offline = statistics.mean(r[5] for r in results)
        timing = (f"latency median {statistics.median(latencies):.3f} s, 95th percentile "
                  f"{percentile(latencies, 95):.3f} s ({len(latencies)} notes)"
                  if args.speed and latencies else "latency not measured (not paced)")
        print(f"{mode}: {timing}; "
              f"note F live against the file {f_file:.3f}, live against the pieces "
              f"{f_live:.3f} (the file's {f_offline:.3f}); CPU {100 * cpu:.2f}% of one core "
              f"(whole converter, {time.monotonic() - began:.0f} s)")


if __name__ == "__main__":
    main()
