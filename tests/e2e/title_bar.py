#!/usr/bin/env python3
"""Finds the buttons that a window's title bar shows in a screenshot (a PNG, as weston-screenshooter
writes it), as a user sees them: the marks drawn at the right end of the bar, apart from its background.

    title_bar.py [--expect N] [--crop FILE] <screenshot.png> <x> <y> <width>

<x> <y> is the top-left corner of the window's frame on the screen, <width> its width. Prints the
buttons found, from left to right, as spans of columns from the frame's left edge. With --expect N it
fails unless it found N; with --crop FILE it also writes the title bar, enlarged three times, to FILE.
"""

import argparse
import struct
import sys
import zlib

TITLE_HEIGHT = 30  # the title bars of Qt's own decoration and of the program's are this high
BUTTON_ZONE = 100  # the buttons stand within this many pixels of the right edge, clear of the title
INK = 24  # a pixel this far from the background, in any channel, belongs to a mark
GAP = 3  # marks at least this many columns apart are separate buttons


def read_png(path):
    """The picture as (width, height, rows of (r, g, b) pixels); 8-bit RGB or RGBA, not interlaced."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA pictures without interlacing are read")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def write_png(path, rows, zoom):
    """Writes the rows of (r, g, b) pixels as an RGB PNG, each pixel as a square of zoom by zoom."""
    raw = b""
    for row in rows:
        line = b"".join(bytes(p) * zoom for p in row)
        raw += (b"\x00" + line) * zoom

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(rows[0]) * zoom, len(rows) * zoom, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                + chunk(b"IEND", b""))


def buttons(rows, x, y, width):
    """The spans of columns, from the frame's left edge, that carry marks near the bar's right end."""
    # Inside the frame's outline and clear of the bar's top and bottom edges.
    top, bottom = y + 3, y + TITLE_HEIGHT - 3
    left, right = x + width - BUTTON_ZONE, x + width - 3
    pixels = [rows[r][c] for r in range(top, bottom) for c in range(left, right)]
    background = max(set(pixels), key=pixels.count)
    inked = [any(max(abs(p - q) for p, q in zip(rows[r][c], background)) > INK for r in range(top, bottom))
             for c in range(left, right)]
    spans, start, blank = [], None, 0
    for i, ink in enumerate(inked + [False] * GAP):
        if ink:
            if start is None:
                start = i
            blank, end = 0, i
        elif start is not None:
            blank += 1
            if blank >= GAP:
                spans.append((left - x + start, left - x + end))
                start = None
    return spans


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--expect", type=int)
    parser.add_argument("--crop")
    parser.add_argument("screenshot")
    parser.add_argument("x", type=int)
    parser.add_argument("y", type=int)
    parser.add_argument("width", type=int)
    args = parser.parse_args()
    width, height, rows = read_png(args.screenshot)
    if args.x < 0 or args.y < 0 or args.x + args.width > width or args.y + TITLE_HEIGHT > height:
        sys.exit(f"the title bar at {args.x},{args.y} is not inside the {width}x{height} screenshot")
    found = buttons(rows, args.x, args.y, args.width)
    print(f"{len(found)} buttons, at columns " + ", ".join(f"{a}-{b}" for a, b in found))
    if args.crop:
        write_png(args.crop, [row[args.x:args.x + args.width] for row in rows[args.y:args.y + TITLE_HEIGHT]], 3)
    if args.expect is not None and len(found) != args.expect:
        sys.exit(f"expected {args.expect} buttons in the title bar, found {len(found)}")


if __name__ == "__main__":
    main()
