#!/usr/bin/env python3
"""Draws the handshake of a real run as an SVG waveform: runs sendword with
a word on the simulated device, asks the device for its Value Change Dump
and renders it, one column per port access.

    draw_handshake.py --sendword build/default/sendword --sim build/default/sim \\
                      --word hi --out docs/handshake.svg
"""
import argparse
import html
import math
import os
import subprocess
import tempfile


def read_vcd(path):
    """Signals in file order as (name, {time: level}), and the last time."""
    names, changes, time = {}, {}, 0
    order = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("$var"):
                _, _, _, code, name = line.split()[:5]
                names[code] = name
                order.append(code)
                changes[code] = {}
            elif line.startswith("#"):
                time = int(line[1:])
            elif line and line[0] in "01" and line[1:] in names:
                changes[line[1:]][time] = int(line[0])
    return [(names[c], changes[c]) for c in order], time


def levels(change_map, end):
    level, out = 0, []
    for t in range(end):
        level = change_map.get(t, level)
        out.append(level)
    return out


# A fixed font named outright: how wide "monospace" is depends on what
# renders it. DejaVu Sans Mono (fonts-dejavu-core) is what librsvg finds on
# Debian; every glyph advances 1233/2048 of the font size.
FONT = "DejaVu Sans Mono, monospace"
ADVANCE = 1233 / 2048
SIZE, TITLE_SIZE = 11, 13
MARGIN = 8

FOOTER = "one step per port access; pin 14: strobe (high = asserted), pin 15: acknowledge"


def text_width(text, size):
    return len(text) * size * ADVANCE


def svg(signals, end, title):
    step, row, left, top = 12, 26, 118, 34
    footer_y = top + row * (len(signals) + 1) + 12
    # As wide as the widest of the waveform, the title and the footer.
    width = math.ceil(max(left + step * end, MARGIN + text_width(title, TITLE_SIZE),
                          MARGIN + text_width(FOOTER, SIZE)) + MARGIN)
    height = footer_y + MARGIN + 4  # room for the descenders
    rows = [(name, levels(changes, end)) for name, changes in signals]
    data = [sum(lv[t] << bit for bit, (_, lv) in enumerate(rows[:8])) for t in range(end)]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="%s" font-size="%d">'
           % (width, height, FONT, SIZE),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="18" font-size="%d">%s</text>' % (MARGIN, TITLE_SIZE, html.escape(title, quote=False))]

    def trace(y, lv, colour):
        points = []
        for t, v in enumerate(lv):
            x = left + t * step
            level_y = y + (2 if v else row - 8)
            if points and points[-1][1] != level_y:
                points.append((x, points[-1][1]))
            points.append((x, level_y))
            points.append((x + step, level_y))
        path = " ".join("%d,%d" % p for p in points)
        return '<polyline fill="none" stroke="%s" stroke-width="1.5" points="%s"/>' % (colour, path)

    # The data bus as values, then each line.
    y = top
    out.append('<text x="%d" y="%d">D7-D0</text>' % (MARGIN, y + 14))
    start = 0
    for t in range(1, end + 1):
        if t == end or data[t] != data[start]:
            x0, x1 = left + start * step, left + t * step
            out.append('<polygon fill="#eef" stroke="#557" points="%d,%d %d,%d %d,%d %d,%d %d,%d %d,%d"/>'
                       % (x0, y + 9, x0 + 3, y + 2, x1 - 3, y + 2, x1, y + 9, x1 - 3, y + 16, x0 + 3, y + 16))
            if x1 - x0 >= 22:
                out.append('<text x="%d" y="%d" text-anchor="middle">%02X</text>' % ((x0 + x1) // 2, y + 13, data[start]))
            start = t
    for index, (name, lv) in enumerate(rows):
        y = top + row * (index + 1)
        colour = "#c33" if name.startswith("pin14") else "#36c" if name.startswith("pin15") else "#333"
        out.append('<text x="%d" y="%d">%s</text>' % (MARGIN, y + 14, name))
        out.append(trace(y, lv, colour))
    out.append('<text x="%d" y="%d">%s</text>' % (MARGIN, footer_y, FOOTER))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sendword", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--word", default="hi")
    parser.add_argument("--out", required=True)
    parser.add_argument("--vcd", help="keep the Value Change Dump here")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        vcd = args.vcd or os.path.join(work, "run.vcd")
        env = dict(os.environ, LD_LIBRARY_PATH=args.sim, SENDWORD_SIM_VCD=vcd)
        subprocess.run([args.sendword], input=(args.word + "\n").encode(), env=env, check=True)
        signals, end = read_vcd(vcd)
    with open(args.out, "w") as f:
        f.write(svg(signals, end, "sendword: the word %r on the wire (length byte, then each letter)" % args.word))


if __name__ == "__main__":
    main()
