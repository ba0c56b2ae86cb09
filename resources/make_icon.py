#!/usr/bin/env python3
"""Draws the program's 32x32 icon: a wave turning into a note, written as
sorvanel_icon.png beside this script, and as sorvanel_icon.ico (the same
picture in an icon file) for the Windows executable. Standard library only."""
import math
import os
import struct
import zlib

W = H = 32
BG = (24, 40, 72, 255)
WAVE = (120, 200, 255, 255)
NOTE = (255, 210, 90, 255)


def draw():
    px = [[(0, 0, 0, 0) for _ in range(W)] for _ in range(H)]
    for y in range(H):
        for x in range(W):
            # a rounded square
            dx = max(0, abs(x - 15.5) - 11.5)
            dy = max(0, abs(y - 15.5) - 11.5)
            if dx * dx + dy * dy <= 16:
                px[y][x] = BG
    for x in range(3, 17):  # the wave on the left
        y = 16 + 6 * math.sin((x - 3) / 14 * 2 * math.pi * 1.5) * (1 - (x - 3) / 18)
        for t in (0, 1):
            yy = int(round(y)) + t
            px[yy][x] = WAVE
    for y in range(8, 23):  # the stem of the note
        px[y][24] = NOTE
        px[y][25] = NOTE
    for x in range(25, 29):  # its flag
        px[8 + (x - 25)][x] = NOTE
        px[9 + (x - 25)][x] = NOTE
    for y in range(20, 27):  # its head
        for x in range(17, 26):
            if ((x - 21.5) / 4.2) ** 2 + ((y - 23) / 2.8) ** 2 <= 1:
                px[y][x] = NOTE
    return px


def png(px):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(png_bytes):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return header + entry + png_bytes


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    picture = png(draw())
    with open(os.path.join(here, "sorvanel_icon.png"), "wb") as f:
        f.write(picture)
    with open(os.path.join(here, "sorvanel_icon.ico"), "wb") as f:
        f.write(ico(picture))
