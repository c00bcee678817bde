#!/usr/bin/env python3
"""The handshake picture in docs/ is the one a real run draws today, and its
text fits inside it as librsvg renders it.

    handshake_picture_test.py SENDWORD SIM_DIR PICTURE

Exit status 77 (skipped) without rsvg-convert, unless CI is set.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # nothing of ours in the source tree
from e2e import need, script_status  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DRAW = os.path.normpath(os.path.join(HERE, "..", "tools", "draw_handshake.py"))
# Room that a picture may leave right of and below its widest text.
SLACK = 24


def pixels(png):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data = 8, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            size = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(data), width * size, [], bytearray(width * size)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - size] if x >= size else 0
            up, corner = previous[x], previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                line[x] = (line[x] + nearest[2]) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, size)])
        previous = line
    return width, height, rows


def inked_extent(png):
    """The rightmost column and lowest row holding anything but white."""
    _, _, rows = pixels(png)
    right = bottom = -1
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if min(pixel) < 240:
                right, bottom = max(right, x), y
    return right, bottom


def main():
    sendword, sim, picture = sys.argv[1:4]
    need("rsvg-convert", "librsvg2-bin")
    with open(picture) as f:
        checked_in = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        drawn = os.path.join(work, "drawn.svg")
        subprocess.run([sys.executable, DRAW, "--sendword", sendword, "--sim", sim, "--word", "hi", "--out", drawn],
                       check=True)
        with open(drawn) as f:
            if f.read() != checked_in:
                failures.append("%s is not what a run draws today: regenerate it with %s" % (picture, DRAW))

        # The same picture on a larger canvas: ink beyond the original size
        # is text that the picture would cut off.
        size = re.search(r'(<svg [^>]*)width="(\d+)" height="(\d+)"', checked_in)
        width, height = int(size.group(2)), int(size.group(3))
        larger = (checked_in[:size.start()] + size.group(1) + 'width="%d" height="%d"' % (width * 2, height * 2)
                  + checked_in[size.end():])
        with open(os.path.join(work, "larger.svg"), "w") as f:
            f.write(larger)
        png = subprocess.run(["rsvg-convert", os.path.join(work, "larger.svg")], check=True,
                             stdout=subprocess.PIPE).stdout
        right, bottom = inked_extent(png)
        if right >= width:
            failures.append("text runs to column %d, past the width %d" % (right, width))
        if bottom >= height:
            failures.append("text runs to row %d, past the height %d" % (bottom, height))
        if right < width - SLACK or bottom < height - SLACK:
            failures.append("the picture (%dx%d) is much larger than what it holds (%dx%d)"
                            % (width, height, right + 1, bottom + 1))
    for failure in failures:
        print("handshake picture: " + failure, file=sys.stderr)
    if not failures:
        print("handshake picture: drawn from a run, %dx%d, its text inside (to %d, %d)" % (width, height, right, bottom))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(script_status(main))
