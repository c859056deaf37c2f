// SPDX-License-Identifier: MIT
// The SYMBOL font is hand-made data: these checks catch a glyph of the wrong
// size, ink outside its cell, colour layers that cover each other and
// animation frames that do not loop.
#include <gtest/gtest.h>

#include <cstdint>

#include "graphics/font.h"

using namespace hmi;

namespace {

struct Cell {
    int first, last, w, h;
};

// Every code with a glyph; all other codes are empty.
const Cell kCells[] = {
    {0x10, 0x11, 15, 15}, {0x12, 0x14, 15, 6},  {0x15, 0x15, 5, 1},   {0x16, 0x1D, 0, 20},
    {0x20, 0x21, 16, 24}, {0x22, 0x22, 12, 24}, {0x23, 0x2D, 16, 24}, {0x30, 0x3C, 16, 24},
    {0x40, 0x4A, 11, 12}, {0x50, 0x57, 16, 7},  {0x60, 0x64, 16, 7},  {0x80, 0xFF, 6, 7},
};

bool Px(int code, int x, int y) {
    return (SYMBOL[code].row[y] >> (15 - x)) & 1;
}

int Ink(int code) {
    int n = 0;
    for (int y = 0; y < 24; ++y)
        for (uint16_t r = SYMBOL[code].row[y]; r; r &= r - 1) ++n;
    return n;
}

bool SameBits(int a, int b) {
    for (int y = 0; y < 24; ++y)
        if (SYMBOL[a].row[y] != SYMBOL[b].row[y]) return false;
    return true;
}

// A help-sign layer as one 25 by 20 picture: left half at 0, right half at 14.
bool Layer(int k, int x, int y) {
    return x < 14 ? Px(0x16 + 2 * k, x, y) : Px(0x17 + 2 * k, x - 14, y);
}

} // namespace

TEST(SymbolFont, EveryCodeHasItsCellAndNoInkOutside) {
    for (int c = 0; c < 256; ++c) {
        int w = 0, h = 0;
        for (const Cell& cell : kCells)
            if (c >= cell.first && c <= cell.last) {
                w = cell.w ? cell.w : (c % 2 ? 11 : 14);
                h = cell.h;
            }
        const Glyph& g = SYMBOL[c];
        EXPECT_EQ(g.w, w) << "code " << c;
        EXPECT_EQ(g.h, h) << "code " << c;
        for (uint16_t r : g.reserved) EXPECT_EQ(r, 0) << "code " << c;
        const uint16_t inside = static_cast<uint16_t>(0xFFFFu << (16 - w));
        for (int y = 0; y < 24; ++y) {
            const uint16_t allowed = (w && y < h) ? inside : 0;
            EXPECT_EQ(g.row[y] & ~allowed, 0) << "code " << c << " row " << y;
        }
        // A cell listed with a size but left blank is a slip, except the gap
        // and the blank LCD cells. (A help-sign half may be blank in one
        // colour; the layers are checked as whole pictures below.)
        const bool blank = c == 0x15 || (c >= 0x80 && c <= 0xA0);
        if (w && h && !(c >= 0x16 && c <= 0x1D)) {
            EXPECT_EQ(Ink(c) == 0, blank) << "code " << c;
        }
    }
}

TEST(SymbolFont, HandWheelFillStaysInsideTheOutline) {
    ASSERT_GT(Ink(0x10), 0);
    ASSERT_GT(Ink(0x11), 0);
    for (int y = 0; y < 15; ++y) {
        EXPECT_EQ(SYMBOL[0x10].row[y] & SYMBOL[0x11].row[y], 0) << "row " << y;
        // Every fill pixel has outline ink to its left and right: the yellow
        // never shows outside the wheel.
        for (int x = 0; x < 15; ++x) {
            if (!Px(0x11, x, y)) continue;
            bool left = false, right = false;
            for (int i = 0; i < x; ++i) left |= Px(0x10, i, y);
            for (int i = x + 1; i < 15; ++i) right |= Px(0x10, i, y);
            EXPECT_TRUE(left && right) << x << "," << y;
        }
    }
}

TEST(SymbolFont, HelpSignLayersNeverCoverEachOther) {
    int count[4] = {};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 25; ++x) {
            int layers = 0;
            for (int k = 0; k < 4; ++k)
                if (Layer(k, x, y)) {
                    ++layers;
                    ++count[k];
                }
            EXPECT_LE(layers, 1) << x << "," << y;
        }
    for (int k = 0; k < 4; ++k) EXPECT_GT(count[k], 0) << "layer " << k;
    // The white mark sits inside the sign's body, not beside it.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 25; ++x) {
            if (!Layer(2, x, y)) continue;
            bool left = false, right = false;
            for (int i = 0; i < x; ++i) left |= Layer(1, i, y);
            for (int i = x + 1; i < 25; ++i) right |= Layer(1, i, y);
            EXPECT_TRUE(left && right) << x << "," << y;
        }
}

TEST(SymbolFont, AnimationFramesLoop) {
    // Ten distinct wheel frames, so each step of the turn shows.
    for (int a = 0x40; a <= 0x49; ++a)
        for (int b = a + 1; b <= 0x49; ++b) EXPECT_FALSE(SameBits(a, b)) << a << " " << b;
    // Each chevron frame is the one before moved 2 columns right, wrapping
    // round the 16-column cell, and frame 0 follows frame 7.
    for (int f = 0; f < 8; ++f) {
        const int cur = 0x50 + f, next = 0x50 + (f + 1) % 8;
        for (int y = 0; y < 7; ++y) {
            const uint16_t r = SYMBOL[cur].row[y];
            const uint16_t moved = static_cast<uint16_t>((r >> 2) | (r << 14));
            EXPECT_EQ(SYMBOL[next].row[y], moved) << "frame " << f << " row " << y;
        }
    }
}

TEST(SymbolFont, LcdCharactersFitTheMatrix) {
    for (int c = 0xA1; c <= 0xFF; ++c)
        for (int y = 0; y < 7; ++y) EXPECT_FALSE(Px(c, 5, y)) << "code " << c << " row " << y;
    // 0x7E and 0x7F of the LCD are arrows pointing opposite ways: mirror images.
    // 0x5C is a yen sign, which is symmetric, where a backslash is not.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(Px(0xFE, x, y), Px(0xFF, 4 - x, y)) << x << "," << y;
            EXPECT_EQ(Px(0xDC, x, y), Px(0xDC, 4 - x, y)) << x << "," << y;
        }
    EXPECT_FALSE(SameBits(0xFE, 0xFF));
}
