# SPDX-License-Identifier: MIT
"""Pictures for the kiosk test: PPM and PNG in and out, and the comparison of
a screen dump with the display's own 640x480 picture.

Only the standard library: zlib does PNG's compression."""

import os
import struct
import zlib


class Picture:
    """Width, height and rows of (r, g, b) bytes, 3 bytes a pixel."""

    def __init__(self, w, h, rgb):
        self.w, self.h, self.rgb = w, h, bytes(rgb)

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return self.rgb[i : i + 3]


def _ppm_token(data, pos):
    while True:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            while data[pos : pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos : pos + 1].isspace():
            pos += 1
        return data[start:pos], pos


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, pos = _ppm_token(data, 0)
    if magic != b"P6":
        raise ValueError(f"{path}: not a binary PPM")
    w, pos = _ppm_token(data, pos)
    h, pos = _ppm_token(data, pos)
    maxval, pos = _ppm_token(data, pos)
    w, h = int(w), int(h)
    if int(maxval) != 255:
        raise ValueError(f"{path}: PPM with maximum {int(maxval)}, not 255")
    pixels = data[pos + 1 : pos + 1 + w * h * 3]
    if len(pixels) != w * h * 3:
        raise ValueError(f"{path}: PPM is cut short")
    return Picture(w, h, pixels)


def _unfilter(raw, w, h, bpp):
    stride = w * bpp
    out = bytearray(h * stride)
    prev = bytearray(stride)
    pos = 0
    for y in range(h):
        kind = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        elif kind != 0:
            raise ValueError(f"PNG filter {kind} unknown")
        out[y * stride : (y + 1) * stride] = line
        prev = line
    return out


def read_png(path):
    """An 8-bit RGB or RGBA PNG (what grindrender writes), without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, ihdr = 8, [], None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if not ihdr:
        raise ValueError(f"{path}: PNG without a header")
    w, h, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA PNG without interlace is read here")
    bpp = 3 if colour == 2 else 4
    pixels = _unfilter(zlib.decompress(b"".join(idat)), w, h, bpp)
    if bpp == 4:
        pixels = b"".join(pixels[i : i + 3] for i in range(0, len(pixels), 4))
    return Picture(w, h, pixels)


def write_png(path, pic):
    """Written to a new file beside PATH, then renamed over it."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    stride = pic.w * 3
    raw = b"".join(b"\0" + pic.rgb[y * stride : (y + 1) * stride] for y in range(pic.h))
    png = (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", pic.w, pic.h, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 6))
        + chunk(b"IEND", b"")
    )
    tmp = f"{path}.new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    with open(tmp, "xb") as f:
        f.write(png)
    os.replace(tmp, path)


def halve(pic):
    """The 320x240 frame of a 640x480 picture whose pixels are all doubled;
    None if they are not."""
    w, h = pic.w // 2, pic.h // 2
    out = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            p = pic.px(2 * x, 2 * y)
            if pic.px(2 * x + 1, 2 * y) != p or pic.px(2 * x, 2 * y + 1) != p or pic.px(2 * x + 1, 2 * y + 1) != p:
                return None
            out[(y * w + x) * 3 : (y * w + x) * 3 + 3] = p
    return Picture(w, h, out)


def content_box(pic, border=b"\0\0\0"):
    """The smallest rectangle (x0, y0, x1, y1), ends exclusive, that holds
    every pixel not of the border colour; None for an empty picture."""
    stride = pic.w * 3
    blank = border * pic.w
    rows = [y for y in range(pic.h) if pic.rgb[y * stride : (y + 1) * stride] != blank]
    if not rows:
        return None
    x0, x1 = pic.w, 0
    for y in rows:
        line = pic.rgb[y * stride : (y + 1) * stride]
        for x in range(pic.w):
            if line[3 * x : 3 * x + 3] != border:
                x0 = min(x0, x)
                break
        for x in range(pic.w - 1, -1, -1):
            if line[3 * x : 3 * x + 3] != border:
                x1 = max(x1, x + 1)
                break
    return x0, rows[0], x1, rows[-1] + 1


class Match:
    def __init__(self, factor, x, y, wrong, first):
        self.factor, self.x, self.y = factor, x, y
        self.wrong = wrong  # pixels of the screen that differ
        self.first = first  # (x, y) on the screen of the first that differs, or None

    @property
    def exact(self):
        return self.wrong == 0

    def where(self):
        return f"scale {self.factor} at ({self.x}, {self.y})"


def match_screen(screen, frame, border=b"\0\0\0"):
    """Where the screen dump shows FRAME (the 320x240 picture) scaled by a
    whole factor, found from the dump itself: the factor and the offset come
    from the box that holds everything not black, or, where the frame's own
    edge is black, the factor that fits and the centre. Returns the best
    Match, pixel-exact or not (None if nothing is shown at all)."""
    box = content_box(screen, border)
    if box is None:
        return None
    x0, y0, x1, y1 = box
    candidates = []
    for f in range(1, min(screen.w // frame.w, screen.h // frame.h) + 1):
        w, h = frame.w * f, frame.h * f
        for ox, oy in ((x0, y0), ((screen.w - w) // 2, (screen.h - h) // 2), (x1 - w, y1 - h)):
            if 0 <= ox and 0 <= oy and ox + w <= screen.w and oy + h <= screen.h and ox <= x0 and oy <= y0:
                if ox + w >= x1 and oy + h >= y1 and (f, ox, oy) not in candidates:
                    candidates.append((f, ox, oy))
    best = None
    for f, ox, oy in candidates:
        m = _compare(screen, frame, f, ox, oy, border)
        if best is None or m.wrong < best.wrong:
            best = m
        if m.exact:
            break
    return best


def _compare(screen, frame, f, ox, oy, border):
    stride = screen.w * 3
    blank = border * screen.w
    scaled = []  # each row of the frame as the screen must show it
    for fy in range(frame.h):
        line = frame.rgb[fy * frame.w * 3 : (fy + 1) * frame.w * 3]
        body = b"".join(line[3 * x : 3 * x + 3] * f for x in range(frame.w))
        scaled.append(border * ox + body + border * (screen.w - ox - frame.w * f))
    wrong, first = 0, None
    for y in range(screen.h):
        want = scaled[(y - oy) // f] if oy <= y < oy + frame.h * f else blank
        got = screen.rgb[y * stride : (y + 1) * stride]
        if got == want:
            continue
        for x in range(screen.w):
            if got[3 * x : 3 * x + 3] != want[3 * x : 3 * x + 3]:
                wrong += 1
                if first is None:
                    first = (x, y)
    return Match(f, ox, oy, wrong, first)
