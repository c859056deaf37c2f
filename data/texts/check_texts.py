#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Check the display's text sources before they are compiled.

Usage: check_texts.py [languages.txt]

For every language named in languages.txt it reads the PO file and checks:
  - every text number is 0 to 511 and appears once, and all languages hold
    the same numbers;
  - only characters the display's fonts can show are used;
  - each text fits where the display draws it: the message line, the help
    line, the full-screen help box, the title boxes, the program list and the
    information box.  Widths are measured in pixels with the font widths.
Exit status 0 when everything fits, 1 otherwise (each problem is printed as
file:line: text number: reason).
"""
import os
import re
import sys

# The glyphs the display draws with, graphics/fonts/NAME.glyphs: each glyph
# starts with a line "glyph CODE WxH"; a code without one has no glyph.
FONT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "graphics", "fonts")
GLYPH = re.compile(r"^glyph (0x[0-9A-Fa-f]+|\d+) (\d+)x(\d+)")


def glyph_widths(name):
    """Character widths of a text font by display code, from its glyph file."""
    path = os.path.join(FONT_DIR, name + ".glyphs")
    w = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = GLYPH.match(line)
            if m:
                w[int(m.group(1), 0)] = int(m.group(2))
    if not w:
        sys.exit("%s: no glyphs" % path)
    return w


SMALL = glyph_widths("small")
SYSTEM = glyph_widths("system")

# The letters beyond ASCII, at their display codes.
KAM = {
    "Č": 0x80, "ü": 0x81, "é": 0x82, "ď": 0x83, "ä": 0x84, "Ď": 0x85, "Ť": 0x86, "č": 0x87,
    "ě": 0x88, "Ě": 0x89, "Í": 0x8B, "Ä": 0x8E, "Á": 0x8F, "É": 0x90, "ž": 0x91, "Ž": 0x92,
    "ö": 0x94, "Ó": 0x95, "ů": 0x96, "Ú": 0x97, "ý": 0x98, "Ü": 0x9A, "Š": 0x9B, "Ý": 0x9D,
    "Ř": 0x9E, "ť": 0x9F, "á": 0xA0, "í": 0xA1, "ó": 0xA2, "ú": 0xA3, "ň": 0xA4, "Ň": 0xA5,
    "Ů": 0xA6, "š": 0xA8, "ř": 0xA9, "ß": 0xE1, "µ": 0xE6,
}


def code(ch):
    if 0x20 <= ord(ch) <= 0x7E:
        return ord(ch)
    return KAM.get(ch)


def width(text, font):
    """Pixel width of one line, or None when a character has no glyph."""
    total = 0
    for ch in text:
        c = code(ch)
        if c is None or c not in font:
            return None
        total += font[c]
    return total


def expand_msg(line):
    """A message line as the message formatter writes it (widest parameters)."""
    out, i = [], 0
    while i < len(line):
        if line[i] == "%":
            if i + 1 >= len(line):
                break
            nxt = line[i + 1]
            out.append({"%": "%", "b": "FF", "w": "FFFF"}.get(nxt, ""))
            i += 2
        else:
            out.append(line[i])
            i += 1
    return "".join(out)


# Where each text is drawn: (kind, extra).  kind decides the checks.
def placement(n):
    if 1 <= n <= 99:
        return ("msg", None)
    if n in (127, 128):
        return ("title", 134)  # after "DIA" and its icons, in SYSTEM
    if n in (129, 130):
        return ("title", 180)  # after "LAS", in SYSTEM
    if n in (150, 153):
        return ("info", "  FV = -8388.608")
    if n == 151:
        return ("info", " INCL = -128 INCP = -128")
    if n == 152:
        return ("info", "-8388608")
    if n == 154:
        return ("info", "")
    if n == 155:
        return ("info", "-8388.608 mm")
    if n == 156:
        return ("info", "255 m/s")
    if n in (157, 158):
        return ("info", "65535")
    if n in (160, 161):
        return ("value", None)
    if 170 <= n <= 178:
        return ("listrow", None)
    if 100 <= n <= 199:
        return ("msg", None)
    if n == 0 or 200 <= n <= 399:
        return ("help", None)
    if 400 <= n <= 511:
        return ("fshelp", None)
    return ("other", None)


def check_text(n, text, err):
    kind, extra = placement(n)
    lines = text.split("\n")
    if kind == "msg":
        if len(lines) > 2:
            err("more than two lines")
        for ln in lines:
            shown = expand_msg(ln)
            w = width(shown, SMALL)
            if len(shown) > 40 or w is None or w > 250:
                err("message line too wide (%s chars, %s px): %r" % (len(shown), w, ln))
    elif kind == "help":
        if len(lines) > 2:
            err("more than two lines")
        if "%" in text:
            err("the help line does not expand escapes: write the word instead of %")
        for ln in lines:
            w = width(ln, SMALL)
            if len(ln) > 37 or w is None or w > 222:
                err("help line too wide (%s chars, %s px): %r" % (len(ln), w, ln))
    elif kind == "fshelp":
        if len(lines) > 20:
            err("more than 20 lines (%d)" % len(lines))
        bold = False
        for ln in lines:
            px, i = 0, 0
            while i < len(ln):
                ch = ln[i]
                if ch == "%":
                    nxt = ln[i + 1] if i + 1 < len(ln) else ""
                    if nxt == "b":
                        bold = not bold
                    elif nxt == "%":
                        px += SMALL[0x25] if not bold else SYSTEM[0x25]
                    else:
                        err("stray %% escape in %r" % ln)
                    i += 2
                    continue
                font = SYSTEM if bold else SMALL
                c = code(ch)
                if c is None or c not in font:
                    err("%r has no glyph in %s: %r" % (ch, "SYSTEM (bold)" if bold else "SMALL", ln))
                else:
                    px += font[c]
                i += 1
            visible = len(ln.replace("%b", "").replace("%%", "%"))
            if visible > 48 or px > 298:
                err("full-screen line too wide (%d chars, %d px): %r" % (visible, px, ln))
        if bold:
            err("bold is still on at the end of the text")
    elif kind == "title":
        w = width(text, SYSTEM)
        if len(lines) > 1 or len(text) > 31 or w is None or w > extra:
            err("title text does not fit (%s px of %s, SYSTEM font): %r" % (w, extra, text))
    elif kind == "info":
        w = width(text + extra, SMALL)
        if len(lines) > 1 or len(text) > 38 or w is None or w > 232:
            err("information text does not fit (%s px with %r): %r" % (w, extra, text))
    elif kind == "value":
        w = width(text, SMALL)
        if len(lines) > 1 or len(text) > 15 or w is None or w > 60:
            err("value word too wide: %r" % text)
    elif kind == "listrow":
        w = width(text, SMALL)
        if len(lines) > 1 or len(text) > 31 or w is None or w > 220:
            err("program list text does not fit: %r" % text)


def unquote(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(s[i + 1], "\\" + s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def read_po(path):
    """Entries as (line, msgctxt, msgid, msgstr); the header is left out."""
    entries, cur, field = [], None, None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                if cur and field == "msgstr":
                    entries.append(cur)
                    cur, field = None, None
                continue
            m = re.match(r'^(msgctxt|msgid|msgstr)\s+"(.*)"\s*$', line)
            if m:
                if m.group(1) in ("msgctxt", "msgid") and cur and field == "msgstr":
                    entries.append(cur)
                    cur = None
                if cur is None:
                    cur = {"line": lineno, "msgctxt": None, "msgid": "", "msgstr": ""}
                field = m.group(1)
                cur[field] = (cur[field] or "") + unquote(m.group(2))
                continue
            m = re.match(r'^"(.*)"\s*$', line)
            if m and cur and field:
                cur[field] += unquote(m.group(1))
                continue
            raise SystemExit("%s:%d: cannot read this line" % (path, lineno))
    if cur:
        entries.append(cur)
    return [e for e in entries if e["msgctxt"] is not None]


def main():
    lst = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "languages.txt")
    base = os.path.dirname(lst)
    problems = 0
    numbers = {}
    with open(lst, encoding="utf-8") as f:
        langs = [l.split() for l in f if l.strip() and not l.startswith("#")]
    for num, ident, po in langs:
        path = os.path.join(base, po)
        seen = {}
        for e in read_po(path):
            def err(reason, e=e):
                nonlocal problems
                problems += 1
                print("%s:%d: text %s: %s" % (path, e["line"], e["msgctxt"], reason))
            try:
                n = int(e["msgctxt"])
            except ValueError:
                err("text number is not a number")
                continue
            if not 0 <= n <= 511:
                err("text number outside 0 to 511")
                continue
            if n in seen:
                err("text number also on line %d" % seen[n])
            seen[n] = e["line"]
            text = e["msgstr"] or e["msgid"]
            for ch in text:
                if ch != "\n" and code(ch) is None:
                    err("character %r (U+%04X) cannot be shown" % (ch, ord(ch)))
            check_text(n, text, err)
            if e["msgid"].count("%") != e["msgstr"].count("%") and e["msgstr"]:
                err("escapes differ from the English text")
        numbers[po] = set(seen)
    sets = list(numbers.values())
    for po, s in numbers.items():
        missing = set().union(*sets) - s
        if missing:
            problems += 1
            print("%s: missing texts %s" % (po, sorted(missing)))
    print("%d languages, %d texts each, %d problems" % (len(langs), max(len(s) for s in sets), problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
