#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Seeds system.glyphs, small.glyphs and large.glyphs from the public-domain
X11 misc-fixed bitmap fonts (see NOTICE).

This was run once; the committed .glyphs files are the sources of the fonts
and the build does not need this script or the font package. It documents
where every glyph came from: each one is either copied from a misc-fixed
font into the cell of the metric tables below, composed from a misc-fixed
letter and an accent drawn here, drawn here outright, or left blank.

    python3 convert.py [/usr/share/fonts/X11/misc] [output dir]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcf  # noqa: E402

MISC = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/X11/misc"
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))

_fonts = {}


def font(name):
    if name not in _fonts:
        _fonts[name] = pcf.Font(os.path.join(MISC, name + ".pcf.gz"))
    return _fonts[name]


# Widths of the three text fonts, 16 codes a line; '-' is no glyph. Heights
# are given separately below.
WIDTHS = {
    "system": {
        0x00: "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
        0x20: "7 5 6 6 6 7 7 5 6 6 8 6 5 6 5 7",
        0x30: "7 7 7 7 7 7 7 7 7 7 5 5 6 6 6 7",
        0x40: "8 7 7 7 7 7 7 7 7 7 7 7 7 8 7 7",
        0x50: "7 7 7 7 7 7 7 8 7 7 7 6 7 6 6 7",
        0x60: "5 7 7 7 7 7 6 7 7 7 6 7 7 8 7 7",
        0x70: "7 7 6 7 6 7 7 8 7 7 7 6 5 6 7 8",
        0x80: "7 - 7 9 - 7 7 7 7 7 - 7 - - - 7",
        0x90: "7 7 7 - - 7 7 7 7 - - 7 - 7 7 8",
        0xA0: "7 7 7 7 7 7 7 - 7 6 - - 8 7 5 7",
        0xB0: "7 7 7 7 7 7 7 7 7 7 - - - - - -",
        0xE0: "- - - - - - - - - 7 - - - - - -",
    },
    "small": {
        0x00: "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
        0x20: "6 4 6 6 6 6 6 4 6 6 6 6 4 6 4 6",
        0x30: "6 6 6 6 6 6 6 6 6 6 4 4 5 6 5 6",
        0x40: "6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6",
        0x50: "6 6 6 6 6 6 6 6 6 6 6 5 6 5 5 6",
        0x60: "4 6 6 6 6 6 5 6 6 6 5 5 6 6 6 6",
        0x70: "6 6 6 6 6 6 6 6 6 6 6 5 4 5 5 8",
        0x80: "6 6 6 8 6 6 6 6 6 6 - 6 - - 6 6",
        0x90: "6 6 6 - 6 6 6 6 6 - 6 6 - 6 6 7",
        0xA0: "6 6 6 6 6 6 6 - 6 6 - - 6 6 5 -",
        0xB0: "6 6 6 6 6 6 6 6 6 6 - - - 8 - -",
        0xC0: "- 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6",
        0xD0: "6 6 6 6 6 6 6 6 6 6 6 - - - 5 6",
        0xE0: "- 6 - - - - 6 - - 6 - - - - - -",
        0xF0: "12 12 - 6 - - - - - - - - - - 4 6",
    },
    "large": {
        0x00: "- 2 4 6 8 10 12 14 16 16 16 16 16 16 16 16",
        0x20: "14 10 12 12 16 16 16 10 12 12 12 12 10 12 10 14",
        0x30: "13 13 13 13 13 13 13 13 13 13 10 10 12 12 12 14",
        0x40: "- 13 13 13 13 13 13 13 13 13 13 13 13 13 13 13",
        0x50: "13 13 13 13 13 13 13 13 13 13 13 12 14 12 12 14",
        0x60: "10 14 14 14 14 14 12 14 14 14 12 14 14 16 14 14",
        0x70: "14 14 12 14 12 14 14 16 14 14 14 12 10 12 14 -",
        0x80: "14 15 14 16 - 14 14 14 14 14 - 14 - - - 14",
        0x90: "14 14 14 - - 14 14 14 14 - - 14 - 14 14 16",
        0xA0: "14 14 14 14 14 14 14 - 14 12 12 - - 10 7 -",
        0xB0: "12 12 12 12 12 12 12 12 12 12 - - 12 12 12 -",
        0xC0: "- 12 12 12 12 12 12 12 12 10 12 12 12 12 12 12",
        0xD0: "12 12 12 12 12 12 12 12 12 12 12 - - - - 13",
        0xF0: "- - - - - - - - - - - - - 12 8 8",
    },
}


def widths(name):
    out = [0] * 256
    for base, line in WIDTHS[name].items():
        for i, tok in enumerate(line.split()):
            out[base + i] = 0 if tok == "-" else int(tok)
    return out


# The Kamenicky arrangement of the Czech and Slovak letters.
KAMENICKY = [
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,
    0x0161, 0x0159,
]


def blank(w, h):
    return ["." * w for _ in range(h)]


def ink_cols(rows):
    xs = [x for r in rows for x, c in enumerate(r) if c == "#"]
    return (min(xs), max(xs)) if xs else None


def fit(rows, w, h, dy=0, dx=None, warn=""):
    """Places the ink of rows (any cell) into a w by h cell: source row r goes
    to row r + dy; the ink is centred in the w columns (left blank no more
    than right blank) unless dx says where its leftmost column goes."""
    out = [["."] * w for _ in range(h)]
    ink = ink_cols(rows)
    if ink is None:
        return ["".join(r) for r in out]
    x0, x1 = ink
    iw = x1 - x0 + 1
    left = (w - iw) // 2 if dx is None else dx
    if iw >= w and w > 1:
        print("warning: %s ink %d wide in a %d wide cell" % (warn, iw, w), file=sys.stderr)
    for y, r in enumerate(rows):
        for x, c in enumerate(r):
            if c != "#":
                continue
            ty, tx = y + dy, x - x0 + left
            if 0 <= ty < h and 0 <= tx < w:
                out[ty][tx] = "#"
            else:
                print("warning: %s loses a pixel at (%d, %d)" % (warn, tx, ty), file=sys.stderr)
    return ["".join(r) for r in out]


def src(fname, code):
    f = font(fname)
    if code not in f.glyphs:
        raise SystemExit("%s has no glyph U+%04X" % (fname, code))
    return f.cell(code)


def pic(text):
    """A hand-drawn bitmap written as lines of '#' and '.'."""
    return [line.strip() for line in text.strip().splitlines()]


def cell(w, h, top, *lines):
    """A w by h cell with the given lines of ink from row top down; each line
    is '#' and '.' from column 0, padded with '.'."""
    rows = blank(w, h)
    for i, line in enumerate(lines):
        rows[top + i] = (line + "." * w)[:w]
        assert len(line) <= w
    return rows


def overlay(base, mark, x, y):
    rows = [list(r) for r in base]
    for j, line in enumerate(mark):
        for i, c in enumerate(line):
            if c == "#" and 0 <= y + j < len(rows) and 0 <= x + i < len(rows[0]):
                rows[y + j][x + i] = "#"
    return ["".join(r) for r in rows]


def drop_rows(rows, n):
    """Shortens a letter by n rows, removing rows that repeat the row above
    (straight stretches of the strokes) nearest to the middle of the ink, so
    the shape keeps its serifs and curves; the bottom row stays in place."""
    rows = list(rows)
    for _ in range(n):
        ys = [y for y, r in enumerate(rows) if "#" in r]
        top, bottom = ys[0], ys[-1]
        mid = (top + bottom) / 2.0
        cands = [y for y in range(top + 1, bottom + 1) if rows[y] == rows[y - 1]]
        if not cands:  # no straight stretch left: the row most like the one above
            diff = lambda y: sum(a != b for a, b in zip(rows[y], rows[y - 1]))
            best = min(diff(y) for y in range(top + 1, bottom + 1))
            cands = [y for y in range(top + 1, bottom + 1) if diff(y) == best]
        y = min(cands, key=lambda c: (abs(c - mid), c))
        del rows[y]
        rows.insert(0, "." * len(rows[0]))
    return rows


# ---------------------------------------------------------------- glyphs drawn here

RAISED_HAND = pic("""
    ......##.......
    ...##.##.##....
    ...##.##.##....
    ...##.##.##.##.
    ...##.##.##.##.
    ...##.##.##.##.
    ...##.##.##.##.
    ...##.##.##.##.
    ...##.##.##.##.
    ...##.##.##.##.
    ##.###########.
    ##.###########.
    .##.##########.
    .##.##########.
    ..##.#########.
    ..############.
    ...##########..
    ...##########..
    ....########...
    ....########...
    ....########...
    ....########...
""")

CHECK_BOX = pic("""
    ............
    ##########..
    #........#..
    #........#..
    #........#..
    #........#..
    #........#..
    #........#..
    #........#..
    #........#..
    ##########..
    ............
""")

CHECK_MARK = pic("""
    ........
    .......#
    ......##
    #....##.
    ##..##..
    .####...
    ..##....
    ........
""")

CIRCLED_C = [
    "..###..",
    ".#...#.",
    "#.###.#",
    "#.#...#",
    "#.###.#",
    ".#...#.",
    "..###..",
]

SMALL_FIVE = pic("""
    .######.
    .##.....
    .##.....
    .#####..
    .....##.
    .....##.
    .##..##.
    ..####..
""")

def name_of(cp):
    return "U+%04X %s" % (cp, chr(cp)) if cp > 0x7E else repr(chr(cp))


def text_font(name, fname, dy, height, overrides):
    """The common part of the three text fonts: spacers, ASCII and the
    Kamenicky letters copied from misc-fixed font fname (row r to r + dy)."""
    w = widths(name)
    glyphs = {}
    for code in range(1, 16):
        if w[code]:
            glyphs[code] = (blank(w[code], height), "spacer")
    for code in range(0x20, 0x7F):
        if w[code] and code not in overrides:
            rows = blank(w[code], height) if code == 0x20 else fit(src(fname, code), w[code], height, dy,
                                                                      warn="%s %02X" % (name, code))
            glyphs[code] = (rows, name_of(code) + " from " + fname)
    for i, cp in enumerate(KAMENICKY):
        code = 0x80 + i
        if w[code] and code not in overrides:
            glyphs[code] = (fit(src(fname, cp), w[code], height, dy, warn="%s %02X" % (name, code)),
                            name_of(cp) + " from " + fname)
    for code, (rows, note) in overrides.items():
        glyphs[code] = (rows, note)
    for code in range(256):
        if bool(w[code]) != (code in glyphs):
            raise SystemExit("%s: glyph 0x%02X does not match the width table" % (name, code))
        if code in glyphs and len(glyphs[code][0][0]) != w[code]:
            raise SystemExit("%s: glyph 0x%02X is %d wide, the table says %d"
                             % (name, code, len(glyphs[code][0][0]), w[code]))
    return glyphs


def from_src(name, fname, cp, w, h, dy):
    return (fit(src(fname, cp), w, h, dy, warn="%s U+%04X" % (name, cp)), name_of(cp) + " from " + fname)


def build_system():
    w = widths("system")
    o = {}
    o[0x7F] = (cell(8, 12, 2, *CIRCLED_C), "circled C, drawn here")
    o[0xE9] = from_src("system", "7x13", 0xE8, w[0xE9], 12, -1)
    # Small figures, 7 rows: the upper-half view SYSTEM+128.
    o[0xAC] = from_src("system", "6x10", 0xB5, w[0xAC], 9, -1)
    for code, cp in [(0xAD, 0x2D)] + [(0xB0 + d, 0x30 + d) for d in range(1, 10)]:
        o[code] = from_src("system", "6x10", cp, w[code], 7, -1)
    # Letters too wide for their narrow cells in 7x13, redrawn 5 columns wide.
    o[0x3D] = (cell(6, 12, 4, "#####", "", "", "#####"), "'=' narrowed from 7x13")
    o[0x66] = (cell(6, 12, 1, "..##", ".#..#", ".#", "####", ".#", ".#", ".#", ".#", ".#"), "'f' narrowed from 7x13")
    o[0x72] = (cell(6, 12, 4, "#.##", ".#..#", ".#", ".#", ".#", ".#"), "'r' narrowed from 7x13")
    o[0x74] = (cell(6, 12, 1, ".#", ".#", "####", ".#", ".#", ".#", ".#", ".#..#", "..##"),
               "'t' narrowed from 7x13")
    o[0xA9] = (cell(6, 12, 1, ".#.#", "..#", "", "#.##", ".#..#", ".#", ".#", ".#", ".#"),
               "U+0159 %s narrowed from 7x13" % chr(0x159))
    o[0xAE] = (cell(5, 7, 5, ".##", ".##"), "'.' drawn here")
    o[0xAF] = (cell(7, 7, 0, ".##..#", ".##.#", "....#", "...#", "..#", "..#.##", ".#..##"), "'%' drawn here")
    o[0xB0] = (cell(7, 7, 0, "..###", ".#...#", ".#...#", ".#...#", ".#...#", ".#...#", "..###"),
               "'0' drawn here in the style of 6x10")
    return text_font("system", "7x13", -1, 12, o)


def build_small():
    w = widths("small")
    o = {}
    o[0x7F] = (cell(8, 12, 3, *CIRCLED_C), "circled C, drawn here")
    for code, cp in [(0xE1, 0xDF), (0xE6, 0xB5), (0xE9, 0xE8)]:
        o[code] = from_src("small", "6x12", cp, w[code], 12, 0)
    # The tiny font writes ',' for this µ: it sits on the tiny font's baseline.
    o[0xAC] = from_src("small", "6x9", 0xB5, w[0xAC], 12, 0)
    o[0xF0] = (CHECK_BOX, "empty check box, drawn here")
    o[0xF1] = (overlay(CHECK_BOX, CHECK_MARK, 1, 2), "ticked check box, drawn here")
    # Tiny font, 7 rows: the upper-half view SMALL+128.
    tiny = [(0xAD, 0x2D), (0xAE, 0x2E), (0xBD, 0x3D), (0xF3, 0x73)]
    tiny += [(0xB0 + d, 0x30 + d) for d in range(10)] + [(0xC1 + i, 0x41 + i) for i in range(26)]
    for code, cp in tiny:
        if code not in (0xD1, 0xD6, 0xF3):  # Q, V and s, drawn below
            o[code] = from_src("small", "6x9", cp, w[code], 7, 0)
    for code in (0xDE, 0xDF, 0xFE, 0xFF):
        o[code] = (blank(w[code], 7), "blank")
    # Letters too wide for their narrow cells in 6x12, redrawn 4 columns wide.
    o[0x5E] = (cell(5, 12, 2, ".##", "#..#"), "'^' narrowed from 6x12")
    o[0x66] = (cell(5, 12, 3, "..##", ".#", ".#", "###", ".#", ".#", ".#"), "'f' narrowed from 6x12")
    o[0x6B] = (cell(5, 12, 3, "#", "#", "#..#", "#.#", "##", "#.#", "#..#"), "'k' narrowed from 6x12")
    o[0x7E] = (cell(5, 12, 4, ".#.#", "#.#"), "'~' narrowed from 6x12")
    o[0xD1] = (cell(6, 7, 1, ".##", "#..#", "#..#", "#..#", "#.#", ".#.#"), "'Q' drawn here in the style of 6x9")
    o[0xD6] = (cell(6, 7, 1, "#...#", "#...#", "#...#", ".#.#", ".#.#", "..#"), "'V' drawn here in the style of 6x9")
    o[0xF3] = (cell(6, 7, 2, ".###", "#", ".##", "...#", "###"), "'s' drawn here in the style of 6x9")
    return text_font("small", "6x12", 0, 12, o)


APOSTROPHE = pic("""
    ##
    ##
    .#
    #.
""")


def accented_cap(cp, w, h):
    """A capital with an accent from 10x20, moved up two rows so that its
    baseline is row 13 like the rest of the 24-row font and the medium font.
    The accent goes to row 0 and the letter's body is shortened as needed to
    keep one blank row under the accent."""
    rows = src("10x20", cp)
    ys = [y for y, r in enumerate(rows) if "#" in r]
    gap = next(y for y in range(ys[0], 20) if "#" not in rows[y] or y >= 4)
    accent = rows[ys[0]:gap]
    body_start = next(y for y in range(gap, 20) if "#" in rows[y])
    body = rows[body_start:16]
    body_top = len(accent) + 1
    body = drop_rows(body, max(0, len(body) - (14 - body_top)))[-(14 - body_top):]
    out = accent + ["." * len(rows[0])] + body + ["." * len(rows[0])] * 4
    return fit(out, w, h, 0, warn="large U+%04X" % cp)


def build_large():
    w = widths("large")
    o = {}
    # The letters of 10x20 sit two rows up (baseline row 13, descenders to
    # row 17), so that the 24-row letters line up with the medium font when
    # a title in LARGE+128 mixes the two.
    for i, cp in enumerate(KAMENICKY):
        code = 0x80 + i
        if w[code] and chr(cp).isupper():
            o[code] = (accented_cap(cp, w[code], 24), name_of(cp) + " from 10x20, accent lowered")
    for code, base in [(0x83, 0x64), (0x9F, 0x74)]:  # d and t with an apostrophe right of the stem
        rows = fit(src("10x20", base), w[code], 24, -2, dx=1)
        x = max(x for r in rows[:6] for x, c in enumerate(r) if c == "#")
        o[code] = (overlay(rows, APOSTROPHE, x + 2, 1), name_of(0x10F if base == 0x64 else 0x165) +
                   " from 10x20 with an apostrophe drawn here")
    o[0x81] = (RAISED_HAND, "raised hand, drawn here")
    # Medium font, 14 rows: the upper-half view LARGE+128.
    med = [(0xAA, 0xD7), (0xAD, 0x2D), (0xAE, 0x2E), (0xFD, 0x23)]
    med += [(0xB0 + d, 0x30 + d) for d in range(10)] + [(0xBC + i, 0x3C + i) for i in range(3)]
    med += [(0xC1 + i, 0x41 + i) for i in range(26)]
    for code, cp in med:
        if code != 0xD1:  # Q, below
            o[code] = from_src("large", "10x20", cp, w[code], 14, -2)
    # Q's tail would leave the cell: its body is one row shorter and the tail
    # ends on the baseline.
    o[0xD1] = (fit(drop_rows(src("10x20", 0x51), 1), w[0xD1], 14, -3), "'Q' from 10x20, shortened")
    o[0xDF] = (blank(w[0xDF], 14), "blank")
    o[0xFF] = (blank(w[0xFF], 14), "blank")
    o[0xFE] = (blank(w[0xFE], 6) + SMALL_FIVE, "small 5, drawn here")
    return text_font("large", "10x20", -2, 24, o)


HEADER = """# %s font. One glyph a block: 'glyph CODE WxH' and then H rows of W
# characters, '#' a set pixel, '.' a clear one. Codes not listed are empty.
# Where the glyphs came from: see NOTICE.
"""


def main():
    write("system", build_system(), HEADER % "SYSTEM")
    write("small", build_small(), HEADER % "SMALL")
    write("large", build_large(), HEADER % "LARGE")


def write(name, glyphs, header):
    path = os.path.join(OUT, name + ".glyphs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(header)
        for code in range(256):
            if code not in glyphs:
                continue
            rows, note = glyphs[code]
            w = len(rows[0]) if rows else 0
            f.write("\nglyph 0x%02X %dx%d %s\n" % (code, w, len(rows), note))
            for r in rows:
                f.write(r + "\n")
    print("wrote", path)


if __name__ == "__main__":
    main()
