# SPDX-License-Identifier: MIT
"""The kiosk test's comparer: a screen dump matches a frame only pixel-exact,
at the whole factor and offset the picture itself shows."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import picture  # noqa: E402


def frame(w=320, h=240):
    # Every pixel different from its neighbours, the edge rows black as a
    # real screen's can be, so an offset or a factor off by one shows.
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += b"\0\0\0" if y in (0, h - 1) else bytes(((x * 7 + y) & 255, (x + y * 3) & 255, 200))
    return picture.Picture(w, h, rgb)


def screen(fr, W, H, f, ox, oy):
    rows = []
    for y in range(H):
        if oy <= y < oy + fr.h * f:
            line = fr.rgb[((y - oy) // f) * fr.w * 3 : ((y - oy) // f + 1) * fr.w * 3]
            body = b"".join(line[3 * x : 3 * x + 3] * f for x in range(fr.w))
            rows.append(b"\0" * 3 * ox + body + b"\0" * 3 * (W - ox - fr.w * f))
        else:
            rows.append(b"\0" * 3 * W)
    return picture.Picture(W, H, b"".join(rows))


class MatchScreen(unittest.TestCase):
    def test_factor_and_offset_found(self):
        fr = frame()
        for W, H, f, ox, oy in ((1024, 768, 3, 32, 24), (1280, 1024, 4, 0, 32), (640, 480, 2, 0, 0),
                                (1280, 1024, 2, 320, 272), (800, 600, 2, 80, 60)):
            with self.subTest(size=(W, H), factor=f, at=(ox, oy)):
                m = picture.match_screen(screen(fr, W, H, f, ox, oy), fr)
                self.assertTrue(m.exact)
                self.assertEqual((m.factor, m.x, m.y), (f, ox, oy))

    def test_one_wrong_pixel_fails(self):
        fr = frame()
        s = screen(fr, 1024, 768, 3, 32, 24)
        rgb = bytearray(s.rgb)
        rgb[(400 * 1024 + 500) * 3 + 1] ^= 1
        m = picture.match_screen(picture.Picture(1024, 768, rgb), fr)
        self.assertEqual((m.wrong, m.first), (1, (500, 400)))

    def test_shifted_or_other_picture_fails(self):
        fr = frame()
        other = frame()
        other.rgb = bytes(other.rgb[3:] + other.rgb[:3])
        self.assertFalse(picture.match_screen(screen(other, 1024, 768, 3, 32, 24), fr).exact)
        self.assertIsNone(picture.match_screen(picture.Picture(64, 48, b"\0" * 64 * 48 * 3), fr))

    def test_png_round_trip_and_halving(self):
        fr = frame()
        doubled = screen(fr, 640, 480, 2, 0, 0)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.png")
            picture.write_png(path, doubled)
            back = picture.read_png(path)
        self.assertEqual(back.rgb, doubled.rgb)
        self.assertEqual(picture.halve(back).rgb, fr.rgb)
        rgb = bytearray(doubled.rgb)
        rgb[3] ^= 1  # one half of a doubled pixel
        self.assertIsNone(picture.halve(picture.Picture(640, 480, rgb)))


if __name__ == "__main__":
    unittest.main()
