// SPDX-License-Identifier: MIT
// Pixel helpers shared by the widget suites: a frame filled with a colour no
// widget uses, so that every drawn pixel shows, where two frames differ, and
// glyph placement checks taken from the font tables themselves.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "graphics/font.h"
#include "graphics/graphics.h"

namespace widgets_test {

inline constexpr uint8_t UNTOUCHED = 200;

inline void ClearFrame() {
    std::memset(hmi::LiveCanvas().px, UNTOUCHED, sizeof hmi::VIDEOBUF);
}

inline int Px(int x, int y) {
    return hmi::VIDEOBUF[y * hmi::SCR_W + x];
}

// The smallest rectangle holding every drawn pixel; empty() when none.
struct Extent {
    int l = hmi::SCR_W, t = hmi::SCR_H, r = -1, b = -1;
    bool empty() const { return r < 0; }
};

inline Extent DrawnExtent(int l = 0, int t = 0, int r = hmi::SCR_W - 1, int b = hmi::SCR_H - 1) {
    Extent e;
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++)
            if (Px(x, y) != UNTOUCHED) {
                if (x < e.l) e.l = x;
                if (x > e.r) e.r = x;
                if (y < e.t) e.t = y;
                if (y > e.b) e.b = y;
            }
    return e;
}

// Where two frames differ first, or "" when they are equal.
inline std::string Diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i])
            return "(" + std::to_string(i % hmi::SCR_W) + ", " + std::to_string(i / hmi::SCR_W) +
                   "): " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    return got.size() == want.size() ? "" : "sizes differ";
}

inline int CountColor(int l, int t, int r, int b, int color) {
    int n = 0;
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) n += Px(x, y) == color;
    return n;
}

// Every set pixel of glyph code c of font lies at (x, y) in color. A glyph
// without ink cannot show its place, so it fails the check.
inline std::string Hex(int c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c & 0xFF);
    return buf;
}

inline ::testing::AssertionResult GlyphAt(int x, int y, hmi::Font font, int c, int color) {
    const hmi::Glyph& g = font[c & 0xFF];
    int ink = 0;
    for (int r = 0; r < g.h; r++)
        for (int j = 0; j < g.w; j++) {
            if (!(g.row[r] & (0x8000u >> j))) continue;
            ink++;
            if (Px(x + j, y + r) != color)
                return ::testing::AssertionFailure()
                       << "glyph " << Hex(c) << " at (" << x << ", " << y << "): pixel (" << x + j << ", "
                       << y + r << ") is " << Px(x + j, y + r) << ", not " << color;
        }
    if (ink == 0) return ::testing::AssertionFailure() << "glyph " << Hex(c) << " has no ink";
    return ::testing::AssertionSuccess();
}

// The glyphs of str set one against the next from x.
inline ::testing::AssertionResult TextAt(int x, int y, const char* str, hmi::Font font, int color) {
    for (const char* p = str; *p; p++) {
        const int c = static_cast<unsigned char>(*p);
        if (c != ' ') {
            auto r = GlyphAt(x, y, font, c, color);
            if (!r) return r << " in \"" << str << "\"";
        }
        x += font[c].w;
    }
    return ::testing::AssertionSuccess();
}

// Whether the pixels in color inside the w x h cell at (x, y) are exactly the
// set pixels of glyph c: tells which frame of an animation was drawn.
inline bool CellShows(int x, int y, int w, int h, hmi::Font font, int c, int color) {
    const hmi::Glyph& g = font[c & 0xFF];
    for (int r = 0; r < h; r++)
        for (int j = 0; j < w; j++) {
            const bool set = r < g.h && j < g.w && (g.row[r] & (0x8000u >> j));
            if (set != (Px(x + j, y + r) == color)) return false;
        }
    return true;
}

// The code among first..last that the cell shows, or -1.
inline int ShownGlyph(int x, int y, int w, int h, hmi::Font font, int first, int last, int color) {
    int found = -1;
    for (int c = first; c <= last; c++)
        if (CellShows(x, y, w, h, font, c, color)) {
            if (found >= 0) return -2; // two frames look alike: the check cannot tell
            found = c;
        }
    return found;
}

} // namespace widgets_test
