#!/usr/bin/env python3
"""Draws the program's 32x32 icon: a wave turning into a note, written as
sorvanel_icon.png beside this script, as sorvanel_icon.ico (the same
picture in an icon file) for the Windows executable, and as sorvanel_icon.svg
(the same shapes as outlines, for menus that show icons larger than 32
pixels). Standard library only."""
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
        y = wave_y(x)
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


def wave_y(x):
    """The wave's centre line at x (pixel units, 3..16)."""
    return 16 + 6 * math.sin((x - 3) / 14 * 2 * math.pi * 1.5) * (1 - (x - 3) / 18)


def svg():
    """The shapes of draw() as outlines on the same 32x32 grid (a pixel's
    area is [x, x + 1)), so that the picture scales."""
    def hex_colour(c):
        return "#%02x%02x%02x" % c[:3]

    steps = 52  # the wave's polyline: a quarter pixel apart
    points = " ".join("%.2f,%.2f" % (3 + i / 4 + 0.5, round(wave_y(3 + i / 4), 2) + 1)
                      for i in range(steps + 1))
    return ('<!-- The program\'s icon as outlines, drawn by make_icon.py. -->\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '  <rect width="%d" height="%d" rx="4.5" fill="%s"/>\n'
            '  <polyline points="%s" fill="none" stroke="%s" stroke-width="2"'
            ' stroke-linejoin="round" stroke-linecap="round"/>\n'
            '  <rect x="24" y="8" width="2" height="15" fill="%s"/>\n'
            '  <polygon points="25,8 29,12 29,14 25,10" fill="%s"/>\n'
            '  <ellipse cx="22" cy="23.5" rx="4.6" ry="3.2" fill="%s"/>\n'
            '</svg>\n') % (W, H, W, H, W, H, hex_colour(BG), points, hex_colour(WAVE),
                           hex_colour(NOTE), hex_colour(NOTE), hex_colour(NOTE))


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
    with open(os.path.join(here, "sorvanel_icon.svg"), "w", encoding="ascii") as f:
        f.write(svg())
