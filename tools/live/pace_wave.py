#!/usr/bin/env python3
"""Writes a WAV file to the standard output the way a recorder writes to a
pipe: the RIFF and data lengths unknown (0xFFFFFFFF), the sound in small
blocks at its own pace (or faster), so that a live conversion can be tried
and tested without a microphone.

    tools/live/pace_wave.py song.wav | sorvanel-convert --live exact --analysis neural -

--speed N plays N times faster (0: as fast as the pipe takes it); --block-ms
sets the block length; --cut N leaves the last N bytes out (a stream cut
mid-sample); --silence S adds S seconds of silence after the sound;
--loops N sends the sound N times (a long stream); --report-start prints
the clock when the sound starts (for latency); --keep-lengths keeps the
file's own lengths; --lie-length N claims a data length of N bytes.
"""
import argparse
import struct
import sys
import time


def chunks(data):
    """(id, offset of its body, size) of each chunk after the RIFF header."""
    at = 12
    while at + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, at)
        yield cid, at + 8, size
        at += 8 + size + (size & 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("wave")
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--block-ms", type=float, default=20.0)
    parser.add_argument("--cut", type=int, default=0)
    parser.add_argument("--silence", type=float, default=0.0)
    parser.add_argument("--loops", type=int, default=1)
    parser.add_argument("--keep-lengths", action="store_true")
    parser.add_argument("--lie-length", type=int, default=None)
    parser.add_argument("--report-start", action="store_true",
                        help="print the monotonic clock at the sound's first byte on stderr")
    args = parser.parse_args()

    data = open(args.wave, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("pace_wave: not a RIFF WAVE file: " + args.wave)
    fmt = None
    body = None
    header = bytearray(data[:12])
    for cid, start, size in chunks(data):
        if cid == b"data":
            body = data[start:start + size]
            length = size if args.keep_lengths else 0xFFFFFFFF
            if args.lie_length is not None:
                length = args.lie_length
            header += b"data" + struct.pack("<I", length)
            break
        header += data[start - 8:start + size + (size & 1)]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, start)
    if fmt is None or body is None:
        sys.exit("pace_wave: no fmt or data chunk in " + args.wave)
    if not args.keep_lengths:
        header[4:8] = struct.pack("<I", 0xFFFFFFFF)
    channels, rate, align = fmt[1], fmt[2], fmt[4]
    silence_byte = b"\x80" if fmt[5] == 8 else b"\x00"
    sound = body * args.loops + silence_byte * (int(args.silence * rate) * align)
    if args.cut:
        sound = sound[:-args.cut]

    out = sys.stdout.buffer
    out.write(bytes(header))
    out.flush()
    block = max(align, int(rate * args.block_ms / 1000) * align)
    start = time.monotonic()
    if args.report_start:
        print(f"start {start:.6f}", file=sys.stderr, flush=True)
    sent = 0
    try:
        while sent < len(sound):
            piece = sound[sent:sent + block]
            out.write(piece)
            out.flush()
            sent += len(piece)
            if args.speed > 0:
                due = start + sent / align / rate / args.speed
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
    except BrokenPipeError:
        pass
    del channels


if __name__ == "__main__":
    main()
