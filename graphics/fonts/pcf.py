# SPDX-License-Identifier: MIT
"""Minimal reader for the PCF bitmap fonts of the X11 misc-fixed family.

Used once to seed the .glyphs sources (see NOTICE); the build does not use it.
"""
import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8


class Glyph:
    def __init__(self, left, right, width, ascent, descent, rows):
        self.left, self.right, self.width = left, right, width
        self.ascent, self.descent = ascent, descent
        self.rows = rows  # list of strings of '#'/'.' covering the ink box

    def __repr__(self):
        return "Glyph(l=%d r=%d w=%d a=%d d=%d)" % (self.left, self.right, self.width, self.ascent, self.descent)


class Font:
    def __init__(self, path):
        data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        assert data[:4] == b"\x01fcp"
        (count,) = struct.unpack("<I", data[4:8])
        tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack("<IIII", data[8 + 16 * i : 24 + 16 * i])
            tables[t] = (fmt, off)
        self.data = data
        self._accel(tables)
        metrics = self._metrics(tables)
        bitmaps = self._bitmaps(tables, metrics)
        self.glyphs = {}
        for code, idx in self._encodings(tables).items():
            m = metrics[idx]
            self.glyphs[code] = Glyph(*m, rows=bitmaps[idx])

    def _fmt(self, off):
        (fmt,) = struct.unpack("<I", self.data[off : off + 4])
        return fmt, ">" if fmt & 4 else "<"

    def _accel(self, tables):
        key = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in tables else PCF_ACCELERATORS
        off = tables[key][1]
        fmt, e = self._fmt(off)
        self.ascent, self.descent = struct.unpack(e + "ii", self.data[off + 12 : off + 20])

    def _metrics(self, tables):
        off = tables[PCF_METRICS][1]
        fmt, e = self._fmt(off)
        out = []
        if fmt & 0x100:  # compressed
            (n,) = struct.unpack(e + "H", self.data[off + 4 : off + 6])
            for i in range(n):
                b = self.data[off + 6 + 5 * i : off + 11 + 5 * i]
                out.append(tuple(x - 0x80 for x in b))
        else:
            (n,) = struct.unpack(e + "I", self.data[off + 4 : off + 8])
            for i in range(n):
                v = struct.unpack(e + "hhhhhH", self.data[off + 8 + 12 * i : off + 20 + 12 * i])
                out.append(v[:5])
        return out

    def _bitmaps(self, tables, metrics):
        off = tables[PCF_BITMAPS][1]
        fmt, e = self._fmt(off)
        (n,) = struct.unpack(e + "I", self.data[off + 4 : off + 8])
        offsets = struct.unpack(e + "%dI" % n, self.data[off + 8 : off + 8 + 4 * n])
        base = off + 8 + 4 * n + 16
        pad = 1 << (fmt & 3)
        msbit = bool(fmt & 8)
        out = []
        for i, (l, r, w, a, d) in enumerate(metrics):
            wpx = r - l
            stride = ((wpx + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for y in range(a + d):
                p = base + offsets[i] + y * stride
                row = ""
                for x in range(wpx):
                    byte = self.data[p + x // 8]
                    bit = (byte >> (7 - x % 8)) & 1 if msbit else (byte >> (x % 8)) & 1
                    row += "#" if bit else "."
                rows.append(row)
            out.append(rows)
        return out

    def _encodings(self, tables):
        off = tables[PCF_BDF_ENCODINGS][1]
        fmt, e = self._fmt(off)
        c2min, c2max, c1min, c1max, default = struct.unpack(e + "hhhhh", self.data[off + 4 : off + 14])
        n = (c2max - c2min + 1) * (c1max - c1min + 1)
        idx = struct.unpack(e + "%dH" % n, self.data[off + 14 : off + 14 + 2 * n])
        out = {}
        k = 0
        for b1 in range(c1min, c1max + 1):
            for b2 in range(c2min, c2max + 1):
                if idx[k] != 0xFFFF:
                    out[(b1 << 8) | b2] = idx[k]
                k += 1
        return out

    def cell(self, code):
        """The glyph as rows of the full font cell (ascent + descent rows, advance columns)."""
        g = self.glyphs[code]
        h = self.ascent + self.descent
        rows = []
        for y in range(h):
            gy = y - (self.ascent - g.ascent)
            row = ""
            for x in range(g.width):
                gx = x - g.left
                on = 0 <= gy < len(g.rows) and 0 <= gx < len(g.rows[gy]) and g.rows[gy][gx] == "#"
                row += "#" if on else "."
            rows.append(row)
        return rows
