#!/usr/bin/env python3
"""Converts the example and a table of generated sounds with several settings
through the Linux converter and each Windows converter (under wine), and
compares the MIDI files byte for byte.

Usage: compare_converters.py LINUX_CONVERTER WINDOWS_CONVERTER.exe [...]

The sounds cover both routes into the engine: 8-bit mono waves, which the
program's own loader reads, and every other sample format, container, rate
and channel count, which go through libsndfile first. Each sound is made
here from the standard library only, the same bytes on every run. A case
passes when every converter exits with the Linux one's status, prints the
same messages (line ends aside) and, where that one wrote a file, writes the
same bytes.
A few inputs have names outside ASCII and take the default output name, and
a few runs fail (no sound, no file, bad usage, no setup file).
A few runs also draw the picture (--picture out.png); where the Linux
converter draws one, each PNG must have the Linux one's size and the
same pixels in the heat map; around it (the title, the axes' labels and the
legends) the glyphs come from each system's own fonts, so those pixels may
differ, and how many is printed. (The neural analysis' picture may have a
few cells one level apart: NEURAL_LEVEL_SLACK.)
Prints one line per case that differs, then "N passed, N failed".
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WINE_RUN = HERE / "wine_run.sh"

WINDOW_11K = 2756  # samples of one analysis window at 11025 Hz, tempo 240


def hz(note):
    return 440.0 * 2.0 ** ((note - 57) / 12.0)


def melody(rate, notes, amplitude=0.8, seconds_per_note=0.5):
    """Floats in [-1, 1]: the notes in turn, a chord where an entry is a tuple."""
    out = []
    count = int(rate * seconds_per_note)
    for entry in notes:
        chord = entry if isinstance(entry, tuple) else (entry,)
        for i in range(count):
            s = sum(math.sin(2 * math.pi * hz(n) * i / rate) for n in chord) / len(chord)
            out.append(amplitude * s)
    return out


def noise(count, seed=12345, amplitude=0.5):
    """A fixed linear congruential sequence, the same on every platform."""
    out, state = [], seed
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(amplitude * (state / 0x3FFFFFFF - 1.0))
    return out


def square(rate, note, seconds, amplitude=1.0):
    period = rate / hz(note)
    return [amplitude if (i % period) < period / 2 else -amplitude
            for i in range(int(rate * seconds))]


def interleave(channels):
    return [s for frame in zip(*channels) for s in frame]


def pcm(samples, bits):
    if bits == 8:
        return bytes(max(0, min(255, round(128 + s * 127))) for s in samples)
    limit = (1 << (bits - 1)) - 1
    width = bits // 8
    data = bytearray()
    for s in samples:
        v = max(-limit - 1, min(limit, round(s * limit)))
        data += (v & ((1 << bits) - 1)).to_bytes(width, "little")
    return bytes(data)


def riff(rate, channels, bits, data, tag=1, extensible=False):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * block,
                      block, bits)
    if extensible:
        guid = struct.pack("<H", tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt += struct.pack("<HHI", 22, bits, (1 << channels) - 1) + guid
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wave8(rate, samples):
    """8-bit unsigned mono PCM around 127, the program's own format."""
    data = bytes(max(0, min(255, round(127 + s * 127))) for s in samples)
    return riff(rate, 1, 8, data)


def wave_float(rate, channels, samples):
    return riff(rate, channels, 32, b"".join(struct.pack("<f", s) for s in samples), tag=3)


def extended80(value):
    """AIFF's sample rate: an 80-bit IEEE extended number."""
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value * 2 ** (63 - exponent))
    return struct.pack(">HQ", 16383 + exponent, mantissa)


def aiff(rate, channels, samples16):
    frames = len(samples16) // channels
    data = b"".join(struct.pack(">h", max(-32768, min(32767, round(s * 32767))))
                    for s in samples16)
    comm = struct.pack(">hIh", channels, frames, 16) + extended80(rate)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm
    body += b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def au(rate, channels, samples):
    data = b"".join(struct.pack(">h", max(-32768, min(32767, round(s * 32767)))) for s in samples)
    return struct.pack(">4sIIIII", b".snd", 24, len(data), 3, rate, channels) + data


def sounds():
    """(file name, bytes) of every generated input."""
    tune = [48, 52, 55, 60, (48, 55), 64, 67, (60, 64, 67), 72, 57]
    m11 = melody(11025, tune)
    m22 = melody(22050, tune)
    m44 = melody(44100, tune[:6])
    m48 = melody(48000, tune[:5])
    stereo44 = interleave([m44, melody(44100, [n if isinstance(n, int) else n[0] for n in tune[:6]],
                                       amplitude=0.3)])
    yield "melody.wav", (ROOT / "examples" / "melody.wav").read_bytes()
    yield "u8-mono-11025.wav", wave8(11025, m11)
    yield "u8-mono-22050.wav", wave8(22050, m22)
    yield "u8-mono-loud-square.wav", wave8(11025, square(11025, 57, 2.0) + square(11025, 69, 2.0))
    # The top of the analysed range, alone and with lower notes.
    yield "u8-mono-top-note.wav", wave8(11025, melody(11025, [95, 83, 95, 71], seconds_per_note=1.0))
    yield "u8-mono-quiet.wav", wave8(11025, [s * 0.02 for s in m11])
    yield "u8-mono-noise.wav", wave8(11025, noise(4 * WINDOW_11K))
    yield "u8-mono-silence.wav", wave8(11025, [0.0] * (3 * WINDOW_11K))
    yield "u8-stereo-11025.wav", riff(11025, 2, 8, pcm(interleave([m11, m11[::-1]]), 8))
    yield "s16-mono-44100.wav", riff(44100, 1, 16, pcm(m44, 16))
    yield "s16-stereo-44100.wav", riff(44100, 2, 16, pcm(stereo44, 16))
    yield "s24-mono-48000.wav", riff(48000, 1, 24, pcm(m48, 24))
    yield "s32-mono-22050.wav", riff(22050, 1, 32, pcm(m22, 32))
    yield "f32-mono-22050.wav", wave_float(22050, 1, m22)
    yield "f32-mono-clipping.wav", wave_float(11025, 1, [2.5 * s for s in m11])
    yield "s16-extensible-stereo.wav", riff(44100, 2, 16, pcm(stereo44, 16), extensible=True)
    yield "s16-mono-8000.aiff", aiff(8000, 1, melody(8000, tune))
    yield "s16-mono-16000.au", au(16000, 1, melody(16000, tune))


SETTINGS = [
    [],
    ["--filter", "0"],
    ["--filter", "90"],
    ["--sustain", "1"],
    ["--sustain", "19"],
    ["--tempo", "60"],
    ["--tempo", "999"],
    ["--timebase", "milli"],
    ["--timebase", "768"],
    ["--engine", "reference"],
    ["--threads", "1"],
    ["--threads", "3"],
    ["--channel", "0=0-60:0", "--channel", "9=61-127:40"],
    ["--strict"],
    ["--keys", "standard"],
]

# The neural analysis: the same network, decoder and recorder on every
# build. libsoxr designs its filters with the C library's mathematics, whose
# last bits differ between glibc and msvcrt: at every rate but the network's
# own 22,050 Hz the activations differ by up to 4e-4 (both models). With
# basic-pitch's model that moved one key-pressure value by one step (70
# against 69) at 8000 and 16000 Hz; our model, the default (with its onset
# reach), decodes a note differently from such bits at 11025 and 48000 Hz
# too. So ours is compared on the sounds at 22,050 Hz, where its activations
# are the same bits on every build, and basic-pitch's (when the set-up step
# has fetched it) on every sound but those at 8000 and 16000 Hz.
BASIC_PITCH = ROOT / "deps" / "basic-pitch" / "model"
OUR_MODEL = ROOT / "models" / "sorvanel"


def neural_settings(model):
    """The neural runs with a model, in both forms; none where the set-up
    step has not put its model.json there."""
    if not (model / "model.json").is_file():
        return []
    return [["--analysis", "neural", "--model", str(model)],
            ["--analysis", "neural", "--model", str(model), "--keys", "standard", "--quantise", "4",
             "--channel", "0=0-127:0"]]


NEURAL_SETTINGS = neural_settings(BASIC_PITCH)
NEURAL_RATE_DIFFERS = ("-8000.", "-16000.")
OUR_NEURAL_SETTINGS = neural_settings(OUR_MODEL)
OUR_NEURAL_RATE = "-22050."

# Runs that fail, each in its own way: the same status and lines are due.
FAILING = [
    ("notes.txt", b"no sound at all", []),          # neither decoder takes it
    ("absent.wav", None, []),                      # no such file
    ("u8-mono-11025.wav", "u8-mono-11025.wav", ["--tempo", "0"]),  # bad usage
    ("u8-mono-11025.wav", "u8-mono-11025.wav", ["--setup", "absent.ST"]),
]


# Names outside ASCII, of both routes, converted to the default output name
# (the input's with .mid): the path must survive the command line, both
# decoders and the output's naming.
NAMED = [
    ("m\u00e9lodie.wav", "melody.wav"),
    ("fl\u00fbte \u00e0 bec.wav", "s16-mono-44100.wav"),
    ("\u043c\u0435\u043b\u043e\u0434\u0438\u044f.wav", "u8-mono-11025.wav"),
]


# Runs that also draw the picture, on both decoders' routes and both
# analyses (where the model is there).
PICTURE = "out.png"
PICTURED = [
    ("melody.wav", ["--picture", PICTURE]),
    ("s16-stereo-44100.wav", ["--picture", PICTURE, "--picture-width", "1400"]),
    ("u8-mono-11025.wav", ["--picture", PICTURE, "--keys", "standard"]),
] + ([("melody.wav", NEURAL_SETTINGS[0] + ["--picture", PICTURE])] if NEURAL_SETTINGS else [])
# The neural analysis' levels come from float activations through each C
# library's exp: a few cells may lie one level apart (their grey one step
# off) while the notes are the same.
NEURAL_LEVEL_SLACK = 1

# The fixed parts of a file's layout (picture/layout_metrics.h): the title
# band above the heat map, the note names left of it, the time axis below,
# and the legends with their gap and the right margin beside it.
TITLE_BAND, NOTE_AXIS, TIME_AXIS, RIGHT_SIDE = 26, 64, 46, 14 + 166 + 8


def read_png(data):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("not 8-bit RGB")
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[x] for x in range(stride) if bpp == 3 or x % 4 != 3))
        prev = line
    return width, height, rows


def compare_pictures(ref, got, slack=0):
    """(problem or None, pixels that differ around the heat map). A heat
    map pixel passes when no colour of it is more than `slack` apart."""
    try:
        ref_w, ref_h, ref_rows = read_png(ref)
        w, h, rows = read_png(got)
    except ValueError as error:
        return f"the picture is no PNG we read ({error})", 0
    if (w, h) != (ref_w, ref_h):
        return f"the picture is {w} x {h}, Linux's {ref_w} x {ref_h}", 0
    left, right = NOTE_AXIS * 3, (w - RIGHT_SIDE) * 3
    inside = around = 0
    for y in range(h):
        if rows[y] == ref_rows[y]:
            continue
        for x in range(0, w * 3, 3):
            if rows[y][x:x + 3] != ref_rows[y][x:x + 3]:
                if TITLE_BAND <= y < h - TIME_AXIS and left <= x < right:
                    if any(abs(p - q) > slack
                           for p, q in zip(rows[y][x:x + 3], ref_rows[y][x:x + 3])):
                        inside += 1
                else:
                    around += 1
    if inside:
        return f"{inside} pixels of the heat map differ from Linux's", around
    return None, around


def convert(command, folder, name, settings, output):
    """Runs one conversion in `folder` on relative names, so that messages
    hold no folder; returns (exit status, messages, output bytes or None,
    picture bytes or None)."""
    out = folder / (output or Path(name).with_suffix(".mid").name)
    out.unlink(missing_ok=True)
    picture = folder / PICTURE
    picture.unlink(missing_ok=True)
    args = command + ["--quiet"] + settings + [name] + ([output] if output else [])
    done = subprocess.run(args, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    got = out.read_bytes() if out.exists() else None
    drawn = picture.read_bytes() if picture.exists() else None
    out.unlink(missing_ok=True)
    picture.unlink(missing_ok=True)
    return done.returncode, done.stderr.replace(b"\r\n", b"\n"), got, drawn


def compare(commands, top, name, data, settings, output):
    """The problems of one case, empty when every converter agrees with the
    first, and the notes on its pictures. Each converter works in a folder of
    its own under `top`."""
    results = []
    for index, command in enumerate(commands):
        folder = top / f"converter{index}"
        folder.mkdir(parents=True)
        if data is not None:
            (folder / name).write_bytes(data)
        results.append(convert(command, folder, name, settings, output))
    problems, notes = [], []
    ref_status, ref_err, ref_bytes, ref_picture = results[0]
    for command, (status, err, got, picture) in zip(commands[1:], results[1:]):
        exe = command[-1]
        if status != ref_status:
            problems.append(f"{exe}: exit {status}, Linux {ref_status}: "
                            f"{err.decode(errors='replace').strip()[:200]}")
        elif err != ref_err:
            problems.append(f"{exe}: messages differ: {err!r} against Linux's {ref_err!r}")
        elif got != ref_bytes:
            problems.append(f"{exe}: " + ("no file" if got is None else
                                          f"{len(got)} bytes differ from Linux's "
                                          f"{len(ref_bytes or b'')}"))
        elif ref_picture is not None:
            slack = NEURAL_LEVEL_SLACK if "neural" in settings else 0
            problem, around = (("no picture", 0) if picture is None
                               else compare_pictures(ref_picture, picture, slack))
            if problem:
                problems.append(f"{exe}: {problem}")
            else:
                notes.append(f"{Path(exe).parent.parent.name}: heat map the same, "
                             f"{around} pixels of text differ")
    return problems, notes


def main():
    if len(sys.argv) < 3:
        print(next(line for line in __doc__.splitlines() if line.startswith("Usage")),
              file=sys.stderr)
        return 2
    commands = [[os.path.abspath(sys.argv[1])]]
    commands += [[str(WINE_RUN), os.path.abspath(exe)] for exe in sys.argv[2:]]
    generated = dict(sounds())
    cases = [(name, data, settings, "out.mid")
             for name, data in generated.items() for settings in SETTINGS]
    cases += [(name, data, settings, "out.mid")
              for name, data in generated.items() for settings in NEURAL_SETTINGS
              if not any(rate in name for rate in NEURAL_RATE_DIFFERS)]
    cases += [(name, data, settings, "out.mid")
              for name, data in generated.items() for settings in OUR_NEURAL_SETTINGS
              if OUR_NEURAL_RATE in name]
    cases += [(name, generated[source], [], None) for name, source in NAMED]
    cases += [(name, generated.get(source, source), settings, "out.mid")
              for name, source, settings in FAILING]
    cases += [(name, generated[name], settings, "out.mid") for name, settings in PICTURED]
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="sorvanel-compare-") as top:
        def one(numbered):
            number, (name, data, settings, output) = numbered
            return compare(commands, Path(top) / str(number), name, data, settings, output)

        jobs = int(os.environ.get("SORVANEL_TEST_JOBS", "8"))
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for (name, _, settings, _), (problems, notes) in zip(
                    cases, pool.map(one, enumerate(cases))):
                if problems:
                    failed += 1
                    print(f"DIFFERS {name} {' '.join(settings)}: " + "; ".join(problems))
                else:
                    passed += 1
                    if notes:
                        print(f"picture {name} {' '.join(settings[-2:])}: " + "; ".join(notes))
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
