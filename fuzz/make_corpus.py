#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid and broken inputs.

Usage: fuzz/make_corpus.py [output folder, default fuzz/corpus]
Each target gets a folder of its own; the files are rewritten on every run.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body, pad=True):
    out = cid + struct.pack("<I", len(body)) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def fmt_body(rate=11025, bits=8, channels=1, tag=1, size=16):
    b = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8,
                    channels * bits // 8, bits)
    return (b + b"\0" * 16)[:size] if size <= 16 else b + b"\0" * (size - 16)


def riff(chunks, form=b"WAVE"):
    return chunk(b"RIFF", form + b"".join(chunks))


def sine(hz, count, rate, amplitude=100.0):
    return bytes(int(round(127 + amplitude * math.sin(2 * math.pi * hz * i / rate)))
                 for i in range(count))


def note_hz(n):
    return 440.0 * 2 ** ((n - 57) / 12)


def wave8(samples, rate=11025):
    return riff([chunk(b"fmt ", fmt_body(rate)), chunk(b"data", samples)])


def wave_loader_seeds():
    s = bytes(range(40, 80))
    return {
        "valid_8bit_mono": wave8(s),
        "valid_odd_length": wave8(s[:7]),
        "fmt_18_bytes": riff([chunk(b"fmt ", fmt_body(size=18)), chunk(b"data", s)]),
        "fmt_14_bytes": riff([chunk(b"fmt ", fmt_body(size=14)), chunk(b"data", s)]),
        "pcm_16bit": riff([chunk(b"fmt ", fmt_body(bits=16)), chunk(b"data", s)]),
        "pcm_stereo": riff([chunk(b"fmt ", fmt_body(channels=2)), chunk(b"data", s)]),
        "not_pcm": riff([chunk(b"fmt ", fmt_body(tag=2)), chunk(b"data", s)]),
        "data_before_fmt": riff([chunk(b"data", s), chunk(b"fmt ", fmt_body())]),
        "data_cut_short": wave8(s)[:-10],
        "data_empty": wave8(b""),
        "extra_chunks": riff([chunk(b"LIST", b"abc"), chunk(b"fmt ", fmt_body()),
                              chunk(b"fact", b"\1\2\3\4"), chunk(b"data", s)]),
        "no_data": riff([chunk(b"fmt ", fmt_body())]),
        "no_fmt": riff([chunk(b"data", s)]),
        "wrong_form": riff([chunk(b"fmt ", fmt_body()), chunk(b"data", s)], form=b"AVI "),
        "riff_size_short": b"RIFF\x08\0\0\0WAVEfmt \x10\0\0\0" + fmt_body() + chunk(b"data", s),
        "junk_before_riff": chunk(b"JUNK", b"xyz") + wave8(s),
        "empty": b"",
        "one_byte": b"R",
        "header_only": b"RIFF\xff\xff\xff\xffWAVE",
    }


def setup_file(rows, filt=20, sustain=3, timebase=480, tempo=240):
    """rows: up to 8 (from, to, program) rows; the rest unset."""
    rows = (list(rows) + [(-1, -1, -1)] * 8)[:8]
    out = b"".join(struct.pack("<i", r[0]) for r in rows)
    out += b"".join(struct.pack("<i", r[1]) for r in rows)
    out += b"".join(struct.pack("<i", r[2]) for r in rows)
    return out + struct.pack("<HHHH", filt & 0xFFFF, sustain & 0xFFFF, timebase & 0xFFFF,
                             tempo & 0xFFFF)


DEFAULT_ROWS = [(36, 80, 0)]


def conversion_input(setup, samples, rate=2000, high_bits=0, fmt=0, stop=0, ok=False,
                     stop_poll=0, fault=0, upper_rows=None):
    """The conversion target's layout: see fuzz/conversion_fuzzer.cpp."""
    upper = upper_rows or [(255, 255, 255)] * 8
    control = (fmt & 3) | ((stop & 3) << 2) | (16 if ok else 0)
    out = setup + bytes([high_bits, control, stop_poll, fault]) + struct.pack("<I", rate)
    out += b"".join(bytes(r) for r in upper)
    assert len(out) == 136
    return out + samples


def conversion_seeds():
    rate = 2000
    a = sine(note_hz(57), 1500, rate)
    c = sine(note_hz(48), 1500, rate, 60)
    tune = a + c + sine(note_hz(64), 1000, rate) + bytes([127]) * 500
    two = bytes((x + y - 127) & 0xFF for x, y in zip(sine(note_hz(45), 3000, rate, 60),
                                                    sine(note_hz(69), 3000, rate, 60)))
    default = setup_file(DEFAULT_ROWS)
    split = setup_file([(30, 50, 1), (51, 95, 40), (60, 70, 2)])
    seeds = {
        "tune_default": conversion_input(default, tune, rate),
        "tune_milli": conversion_input(setup_file(DEFAULT_ROWS, timebase=0), tune, rate),
        "two_channels": conversion_input(split, two, rate),
        "upper_rows": conversion_input(setup_file([]), two, rate,
                                       upper_rows=[(30, 60, 3), (61, 90, 4)] + [(255, 0, 0)] * 6),
        "tempo_zero": conversion_input(setup_file(DEFAULT_ROWS, tempo=0), tune, rate),
        "tempo_negative": conversion_input(setup_file(DEFAULT_ROWS, tempo=-20), tune, rate),
        "tempo_high_bits": conversion_input(setup_file(DEFAULT_ROWS, tempo=0xFFEC), tune, rate,
                                            high_bits=8),
        "filter_zero": conversion_input(setup_file(DEFAULT_ROWS, filt=0), tune, rate),
        "filter_150": conversion_input(setup_file(DEFAULT_ROWS, filt=150), tune, rate),
        "sustain_zero": conversion_input(setup_file(DEFAULT_ROWS, sustain=0), tune, rate),
        "timebase_huge": conversion_input(setup_file(DEFAULT_ROWS, timebase=40000), tune, rate),
        "no_rows": conversion_input(setup_file([]), tune, rate),
        "silence": conversion_input(default, bytes([127]) * 2000, rate),
        "shorter_than_window": conversion_input(default, a[:300], rate),
        "stereo": conversion_input(default, tune, rate, fmt=2),
        "sixteen_bit": conversion_input(default, tune, rate, fmt=1),
        "rate_zero": conversion_input(default, tune, 0),
        "stop_first_pass": conversion_input(default, tune, rate, stop=1, ok=True, stop_poll=2),
        "stop_second_pass": conversion_input(split, two, rate, stop=2, ok=True, stop_poll=9),
        "stop_cancelled": conversion_input(default, tune, rate, stop=1, ok=False, stop_poll=3),
        "stop_other": conversion_input(default, tune, rate, stop=3, stop_poll=10),
        "fault_record": conversion_input(default, tune, rate, fault=1),
        "fault_samples": conversion_input(default, tune, rate, fault=2),
        "fault_cosine": conversion_input(default, tune, rate, fault=3),
        "fault_sine": conversion_input(default, tune, rate, fault=4),
        "fault_track": conversion_input(split, two, rate, fault=9),
        "empty_wave": conversion_input(default, b"", rate),
        "short_windows": conversion_input(setup_file(DEFAULT_ROWS, tempo=999), tune, 300),
    }
    return seeds


def setup_file_seeds():
    default = setup_file(DEFAULT_ROWS)
    seeds = {
        "default": b"\0" + default,
        "default_over_upper_rows": b"\2" + default,
        "reversed_and_blank": b"\0" + setup_file([(90, 50, 3), (40, 60, -1), (0, 127, 127)]),
        "out_of_range": b"\1" + setup_file([(-5, 40, 1), (36, 200, 0), (-(1 << 31), 0, 0)]),
        "milli_timebase": b"\3" + setup_file(DEFAULT_ROWS, timebase=0),
        "odd_scalars": b"\1" + setup_file(DEFAULT_ROWS, filt=150, sustain=0, timebase=0xFFFF,
                                          tempo=0),
        "100_bytes": b"\0" + default[:100],
        "97_bytes": b"\3" + default[:97],
        "95_bytes": b"\0" + default[:95],
        "longer": b"\2" + default + b"extra bytes",
        "empty": b"\0",
    }
    return seeds


def lenient_number_seeds():
    rows = [b"36", b"80", b"0"]
    dialog = [b"36"] + [b""] * 15 + [b"80"] + [b""] * 15 + [b"0"] + [b""] * 15 + [b"480", b"240"]
    odd = ([b"200", b"-5", b"x"] * 6)[:16] + [b"72"] * 16 + [b"+1"] * 16 + [b"00480", b"-20"]
    return {
        "plain": b"123",
        "blanks_and_sign": b" \t -45",
        "plus_then_letters": b"+7x",
        "empty": b"",
        "letters": b"milli",
        "huge": b"99999999999999999999",
        "sign_only": b"-",
        "start_up_dialog": b"\0".join(dialog),
        "odd_dialog": b"\0".join(odd),
        "rows": b"\0".join(rows),
    }


def profile_input(section, key, value, other, text):
    return bytes([len(section), len(key), len(value), len(other)]) + section + key + value + other + text


def profile_seeds():
    seq = b"C:\\Windows\\Mplayer.exe"
    return {
        "empty_profile": profile_input(b"Sorvanel", b"Sequencer", seq, b"Other", b""),
        "replace": profile_input(b"Sorvanel", b"Sequencer", b"/usr/bin/timidity", b"Other",
                                 b"[Sorvanel]\r\nSequencer=old\r\nOther=1\r\n"),
        "other_sections": profile_input(b"Sorvanel", b"Sequencer", seq, b"Volume",
                                        b"; comment\n[Desktop]\nVolume=3\n\n[Sorvanel]\nVolume=5\n[Fonts]\nA=b\n"),
        "no_final_newline": profile_input(b"Sorvanel", b"Sequencer", seq, b"x", b"[Other]\nx=1"),
        "case_and_blanks": profile_input(b"Sorvanel", b"Sequencer", b"new", b"Sequencer2",
                                         b"[ sorvanel ]\n  SEQUENCER = old value \nSequencer2=k\n"),
        "duplicate_sections": profile_input(b"Sorvanel", b"Sequencer", b"v", b"A",
                                            b"[Sorvanel]\nA=1\n[Sorvanel]\nSequencer=2\n"),
        "line_break_value": profile_input(b"Sorvanel", b"Sequencer", b"a\nb", b"A", b"[Sorvanel]\nA=1\n"),
        "empty_value": profile_input(b"Sorvanel", b"Sequencer", b"", b"A", b"[Sorvanel]\nSequencer=x\n"),
    }


def decode_input_seeds():
    rate = 8000
    pcm16 = b"".join(struct.pack("<h", int(8000 * math.sin(i / 5))) for i in range(200))
    stereo8 = bytes(127 + (i % 50) for i in range(200))
    float32 = b"".join(struct.pack("<f", math.sin(i / 7)) for i in range(100))
    au = (b".snd" + struct.pack(">IIIII", 24, len(pcm16), 3, rate, 1) +
          b"".join(struct.pack(">h", int(8000 * math.sin(i / 5))) for i in range(200)))
    comm = struct.pack(">hIh", 1, 100, 16) + b"\x40\x0b\xfa\x00\x00\x00\x00\x00\x00\x00"
    ssnd = struct.pack(">II", 0, 0) + b"".join(struct.pack(">h", i * 50) for i in range(100))
    aiff = chunk(b"FORM", b"AIFF" + chunk(b"COMM", comm) + chunk(b"SSND", ssnd))
    aiff = b"FORM" + struct.pack(">I", len(aiff) - 8) + aiff[8:]
    seeds = {}
    # Compressed containers, when sox is at hand to make them.
    if shutil.which("sox"):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "in.wav")
            with open(source, "wb") as f:
                f.write(riff([chunk(b"fmt ", fmt_body(rate, bits=16)), chunk(b"data", pcm16)]))
            for ext in ("flac", "ogg", "aiff"):
                target = os.path.join(tmp, "out." + ext)
                if subprocess.run(["sox", source, target], capture_output=True).returncode == 0:
                    with open(target, "rb") as f:
                        seeds["sox_" + ext] = f.read()
    return seeds | {
        "wave_16bit": riff([chunk(b"fmt ", fmt_body(rate, bits=16)), chunk(b"data", pcm16)]),
        "wave_stereo": riff([chunk(b"fmt ", fmt_body(rate, channels=2)), chunk(b"data", stereo8)]),
        "wave_float": riff([chunk(b"fmt ", fmt_body(rate, bits=32, tag=3)), chunk(b"data", float32)]),
        "wave_8bit_mono": wave8(stereo8, rate),
        "au_16bit": au,
        "aiff_16bit": aiff,
        "wave_no_rate": riff([chunk(b"fmt ", fmt_body(0, bits=16)), chunk(b"data", pcm16)]),
        "garbage": b"not a sound file at all",
        "empty": b"",
    }


def device_wave_seeds():
    s = bytes(range(40, 80))
    pcm16 = b"".join(struct.pack("<h", i * 300) for i in range(-20, 20))
    ext = struct.pack("<HHIIHHHHIH14s", 0xFFFE, 2, 44100, 44100 * 4, 4, 16, 22, 16, 3, 1,
                      b"\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71")
    reader = {
        "read_8bit_mono": wave8(s),
        "read_16bit_stereo": riff([chunk(b"fmt ", fmt_body(22050, bits=16, channels=2)), chunk(b"data", pcm16)]),
        "read_float": riff([chunk(b"fmt ", fmt_body(8000, bits=32, tag=3)),
                            chunk(b"data", b"".join(struct.pack("<f", i / 40) for i in range(40)))]),
        "read_24bit": riff([chunk(b"fmt ", fmt_body(8000, bits=24)), chunk(b"data", s[:39])]),
        "read_extensible": riff([chunk(b"fmt ", ext), chunk(b"data", pcm16)]),
        "read_data_first": riff([chunk(b"data", s), chunk(b"fmt ", fmt_body())]),
        "read_data_cut": wave8(s)[:-7],
        "read_partial_frame": riff([chunk(b"fmt ", fmt_body(bits=16)), chunk(b"data", s[:9])]),
        "read_compressed": riff([chunk(b"fmt ", fmt_body(tag=2)), chunk(b"data", s)]),
        "read_no_data": riff([chunk(b"fmt ", fmt_body())]),
        "read_empty": b"",
    }
    seeds = {name: b"\0" + data for name, data in reader.items()}
    # Converter: type, channels, rate index, piece size, then the bytes.
    seeds["convert_pass_through"] = b"\1" + bytes([0, 1, 2, 7]) + s
    seeds["convert_16bit_stereo_48k"] = b"\1" + bytes([1, 2, 6, 5]) + pcm16 * 4
    seeds["convert_float_8k"] = b"\1" + bytes([4, 1, 1, 3]) + b"".join(
        struct.pack("<f", math.sin(i / 3)) for i in range(64))
    seeds["convert_24bit_mono_96k"] = b"\1" + bytes([2, 1, 7, 1]) + bytes(range(256)) * 3
    seeds["convert_no_channels"] = b"\1" + bytes([0, 0, 2, 1]) + s
    return seeds


def convert_options_seeds():
    def line(*args):
        return b"\0".join(a.encode() for a in args)
    return {
        "plain": line("song.wav"),
        "all_options": line("--tempo", "120", "--channel", "0=36-59:0", "--channel=1=60-95:40",
                            "--filter", "30", "--sustain=5", "--timebase", "milli", "--quiet",
                            "--engine", "reference", "--threads", "4", "in.flac", "out.mid"),
        "setup_then_rows": line("--setup", "a.ST", "--channel", "3=90-50:7", "x.wav"),
        "timebase_odd": line("--timebase", "100", "x.wav"),
        "bad_value": line("--filter", "150", "x.wav"),
        "double_dash": line("--", "--strict", "out"),
        "help": line("--help"),
        "too_many": line("a", "b", "c"),
        "missing_value": line("x.wav", "--tempo"),
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    targets = {
        "wave_loader_fuzzer": wave_loader_seeds(),
        "conversion_fuzzer": conversion_seeds(),
        "setup_file_fuzzer": setup_file_seeds(),
        "lenient_number_fuzzer": lenient_number_seeds(),
        "profile_fuzzer": profile_seeds(),
        "decode_input_fuzzer": decode_input_seeds(),
        "device_wave_fuzzer": device_wave_seeds(),
        "convert_options_fuzzer": convert_options_seeds(),
    }
    for target, seeds in targets.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            path = os.path.join(folder, name)
            # sox stamps its files differently on each run: keep the seed
            # that is already there rather than churn it.
            if name.startswith("sox_") and os.path.exists(path):
                continue
            with open(path, "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
