#!/usr/bin/env python3
"""The live converter as a user meets it: a wave streamed into the standard
input by tools/live/pace_wave.py as a recorder writes it to a pipe (the
lengths in its header unknown), `sorvanel-convert --live exact --analysis
neural --keys standard -` with a terminal as its standard output. The MIDI
file must be the offline conversion's, byte for byte; the note lines must
come while the stream still comes, one per note of the file, at its time
and key. Then the streams that go wrong: cut inside a sample, a header that
gives a shorter length than what follows, as fast as the pipe takes it,
Ctrl-C in the middle, nothing at all. And --live fast: the same file, its
own notes, the same whatever the blocks the stream comes in.

The wave is the neural end-to-end test's piece (a chord and a melody, five
seconds), rendered by fluidsynth as the program records: 8-bit mono 11025 Hz.

Usage: live_stream_test.py SORVANEL-CONVERT PACE-SCRIPT MODEL-DIR SOUNDFONT
"""
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from neural_end_to_end_test import render_piece  # noqa: E402

SKIPPED = 77
LINE = re.compile(r"^\s*(\d+\.\d{3}) s\s+(\S+)\s+key\s+(\d+)\s+velocity\s+(\d+)\s*$")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def note_ons(path):
    """(key, velocity) of the note-ons in a MIDI file, in the file's order
    (read by hand: the events are few and plain)."""
    data = Path(path).read_bytes()
    found = []
    at = 14
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        track, at = data[at + 8:at + 8 + size], at + 8 + size
        i, status = 0, 0
        while i < len(track):
            while track[i] & 0x80:  # the delta
                i += 1
            i += 1
            if track[i] == 0xFF:
                length = track[i + 2]
                i += 3 + length
                continue
            if track[i] & 0x80:
                status = track[i]
                i += 1
            kind = status & 0xF0
            if kind == 0xC0:
                i += 1
                continue
            if kind == 0x90 and track[i + 1] > 0:
                found.append((track[i], track[i + 1]))
            i += 2
    return found


def wave_with(path, source, cut_bytes):
    """The source wave with its last sample frames cut to cut_bytes less."""
    data = Path(source).read_bytes()
    at = 12
    while at + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, at)
        if cid == b"data":
            keep = size - cut_bytes
            out = bytearray(data[:at + 4]) + struct.pack("<I", keep) + data[at + 8:at + 8 + keep]
            out[4:8] = struct.pack("<I", len(out) - 8)
            Path(path).write_bytes(bytes(out))
            return
        at += 8 + size + (size & 1)
    raise SystemExit("no data chunk in " + source)


def run_live(converter, pace, wave, output, pace_args, interrupt_after=None, mode="exact"):
    """Streams the wave into the converter, whose standard output is a
    terminal. Returns (status, [(arrival, line)], stderr, seconds the
    stream took)."""
    master, slave = pty.openpty()
    pacer = subprocess.Popen([sys.executable, pace, *pace_args, wave], stdout=subprocess.PIPE)
    convert = subprocess.Popen(
        [converter, "--live", mode, "--analysis", "neural", "--keys", "standard", "-", output],
        stdin=pacer.stdout, stdout=slave, stderr=subprocess.PIPE)
    pacer.stdout.close()
    os.close(slave)
    start = time.monotonic()
    lines, pending, stream_end = [], b"", None
    interrupted = False
    while True:
        if interrupt_after is not None and not interrupted and \
                time.monotonic() - start > interrupt_after:
            convert.send_signal(signal.SIGINT)
            interrupted = True
        if stream_end is None and pacer.poll() is not None:
            stream_end = time.monotonic() - start
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                lines.append((time.monotonic() - start, line.decode().rstrip("\r")))
        elif convert.poll() is not None:
            break
        if time.monotonic() - start > 120:
            convert.kill()
            check(False, "the live converter hung")
            break
    os.close(master)
    status = convert.wait(timeout=60)
    pacer.kill()
    pacer.wait()
    if stream_end is None:
        stream_end = time.monotonic() - start
    return status, lines, convert.stderr.read().decode(), stream_end


def offline(converter, wave, output):
    subprocess.run([converter, "--analysis", "neural", "--keys", "standard", wave, output],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return Path(output).read_bytes()


def main():
    converter, pace, model, soundfont = sys.argv[1:5]
    if not (Path(model) / "model.json").is_file():
        print(f"no neural model in {model}: skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        wave = render_piece(tmp, soundfont)
        stereo = str(tmp / "stereo16.wav")
        subprocess.run(["sox", wave, "-b", "16", "-c", "2", "-r", "44100", stereo], check=True)

        # Real time, and four times as fast: the same file, lines before the end.
        for name, source, args in (("8-bit mono, real time", wave, []),
                                   ("16-bit stereo 44.1 kHz, 4x", stereo, ["--speed", "4"])):
            expected = offline(converter, source, str(tmp / "offline.mid"))
            status, lines, err, stream_end = run_live(converter, pace, source,
                                                      str(tmp / "live.mid"), args)
            check(status == 0, f"{name}: status {status}, {err}")
            check(Path(tmp / "live.mid").read_bytes() == expected,
                  f"{name}: the live file differs from the offline one")
            notes = [(a, LINE.match(t)) for a, t in lines if LINE.match(t)]
            ons = note_ons(tmp / "offline.mid")
            shown = sorted((int(m[3]), int(m[4])) for _, m in notes)
            check(shown == sorted(ons), f"{name}: note lines {shown} against the file's {ons}")
            early = [a for a, _ in notes if a < stream_end - 0.5]
            check(len(early) > 0, f"{name}: no note line before the stream's end "
                  f"({[a for a, _ in notes]} against {stream_end:.2f} s)")
            check(len(ons) > 0, f"{name}: the file has no notes")

        # Fast: the same file still; its own notes, the same however the
        # stream is cut into blocks.
        expected = offline(converter, stereo, str(tmp / "offline.mid"))
        shown = []
        for block in ("3", "250"):
            status, lines, err, _ = run_live(converter, pace, stereo, str(tmp / "fast.mid"),
                                             ["--speed", "0", "--block-ms", block], mode="fast")
            check(status == 0, f"fast: status {status}, {err}")
            check(Path(tmp / "fast.mid").read_bytes() == expected,
                  "fast: the file differs from the offline one")
            shown.append([t for _, t in lines if LINE.match(t)])
        check(shown[0] == shown[1] and shown[0],
              f"fast: the notes depend on the stream's blocks: {shown}")
        ons = len(note_ons(tmp / "offline.mid"))
        # Its notes are a little less right than the file's (note F 0.9
        # against the file in bench/live_latency.py): a gross fault shows.
        check(abs(len(shown[0]) - ons) <= max(3, ons // 3),
              f"fast: {len(shown[0])} notes against the file's {ons}")

        # Streams that go wrong: (name, pace arguments, the offline file's
        # wave, a line that must be on stderr).
        cut_wave = str(tmp / "cut.wav")
        wave_with(cut_wave, stereo, 4 * 2000)
        short_wave = str(tmp / "short.wav")
        wave_with(short_wave, stereo, 4 * 40000)
        size = len(Path(stereo).read_bytes()) - 44
        for name, args, reference, message in (
                ("cut inside a sample", ["--speed", "0", "--cut", str(4 * 2000 - 1)],
                 cut_wave, "inside a sample"),
                ("a header that gives less", ["--speed", "0", "--lie-length",
                                              str(size - 4 * 40000)],
                 short_wave, "past the length its header gives"),
                ("as fast as the pipe takes it", ["--speed", "0"], stereo, "the notes are in"),
        ):
            expected = offline(converter, reference, str(tmp / "offline.mid"))
            status, _, err, _ = run_live(converter, pace, stereo, str(tmp / "live.mid"), args)
            check(status == 0, f"{name}: status {status}, {err}")
            check(message in err, f"{name}: no '{message}' in {err!r}")
            check(Path(tmp / "live.mid").read_bytes() == expected,
                  f"{name}: the file differs from the offline conversion of the same samples")

        # Ctrl-C after the first notes of a long stream: the notes so far, said so.
        status, lines, err, _ = run_live(converter, pace, wave, str(tmp / "stopped.mid"),
                                         ["--loops", "20"], interrupt_after=4.0)
        check(status == 0 and "stopped by Ctrl-C" in err and (tmp / "stopped.mid").exists(),
              f"Ctrl-C: status {status}, {err!r}")
        check(len(note_ons(tmp / "stopped.mid")) >= len([l for _, l in lines if LINE.match(l)]),
              "Ctrl-C: the file lacks notes that were shown")

        # Another container through a pipe: AU of unknown length, as sox and
        # parec write it there.
        au = subprocess.run(["sox", stereo, "-t", "au", "-"], check=True,
                            capture_output=True).stdout
        (tmp / "stream.au").write_bytes(au)
        au = au[:8] + b"\xff\xff\xff\xff" + au[12:]  # the length unknown
        expected = offline(converter, str(tmp / "stream.au"), str(tmp / "offline.mid"))
        r = subprocess.run([converter, "--analysis", "neural", "--keys", "standard", "-",
                            str(tmp / "au.mid")], input=au, capture_output=True, timeout=60)
        check(r.returncode == 0 and (tmp / "au.mid").read_bytes() == expected,
              f"an AU stream: status {r.returncode}, {r.stderr!r}")

        # The spectrum analysis reads the whole stream, then converts it as
        # the file: the same bytes.
        for source in (wave, stereo):
            stream = subprocess.run([sys.executable, pace, "--speed", "0", source], check=True,
                                    capture_output=True).stdout
            subprocess.run([converter, "--quiet", source, str(tmp / "offline.mid")], check=True,
                           capture_output=True)
            r = subprocess.run([converter, "--quiet", "-", str(tmp / "spectrum.mid")],
                               input=stream, capture_output=True, timeout=60)
            check(r.returncode == 0 and (tmp / "spectrum.mid").read_bytes() ==
                  (tmp / "offline.mid").read_bytes(),
                  f"spectrum from a stream of {source}: status {r.returncode}, {r.stderr!r}")

        # Nothing at all, and bytes that are no sound.
        for name, data in (("an empty stream", b""), ("not a sound", b"hello, world\n" * 50)):
            r = subprocess.run([converter, "--analysis", "neural", "-", str(tmp / "x.mid")],
                               input=data, capture_output=True, timeout=60)
            check(r.returncode == 1 and b"cannot read the standard input" in r.stderr,
                  f"{name}: status {r.returncode}, {r.stderr!r}")
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all live stream checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
