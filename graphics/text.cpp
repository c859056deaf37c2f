// SPDX-License-Identifier: MIT
// Text drawing with the bitmap fonts: Char, Text, CText, RText and the two
// measuring functions.
//
// A font reference into one of the four built-in fonts (the font itself or a
// view such as LARGE + 128) only ever selects records of that font: a code that
// would reach past its last glyph selects nothing, which draws nothing and has
// width and height 0. A reference to any other table is taken as a whole font
// of 256 records. Glyphs are clipped to the frame, and pen positions are summed
// in 64 bits and held within the range of int.
#include "graphics/font.h"
#include "graphics/graphics.h"

#include <climits>
#include <cstdint>

namespace hmi {

static constexpr int GLYPHS = 256;
static constexpr int MAX_W = 16;
static constexpr int MAX_H = 24;

// The record that code c selects through font, or null.
static const Glyph* Select(Font font, int c) {
    if (!font) return nullptr;
    const int code = c & 0xFF;
    static const Glyph* const builtin[] = {SYSTEM, SMALL, LARGE, SYMBOL};
    const uintptr_t ref = reinterpret_cast<uintptr_t>(font);
    for (const Glyph* f : builtin) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(f);
        if (ref < base || ref >= base + GLYPHS * sizeof(Glyph)) continue;
        const uintptr_t off = ref - base;
        if (off % sizeof(Glyph) != 0) return nullptr; // not at a record
        const uintptr_t index = off / sizeof(Glyph) + static_cast<uintptr_t>(code);
        return index < GLYPHS ? f + index : nullptr;
    }
    return font + code;
}

static int GlyphWidth(const Glyph* g) {
    return g ? (g->w > MAX_W ? MAX_W : g->w) : 0;
}
static int GlyphHeight(const Glyph* g) {
    return g ? (g->h > MAX_H ? MAX_H : g->h) : 0;
}

static int ClampInt(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int Char(int x, int y, int c, Font font, int color) {
    const Glyph* g = Select(font, c);
    const int w = GlyphWidth(g);
    const int h = GlyphHeight(g);
    if (w == 0 || h == 0) return x;
    const uint8_t col = static_cast<uint8_t>(color);
    uint8_t* canvas = CanvasPixels();
    for (int r = 0; r < h; ++r) {
        const int64_t py = int64_t{y} + r;
        if (py < 0 || py >= SCR_H) continue;
        const unsigned bits = g->row[r];
        if (bits == 0) continue;
        uint8_t* line = canvas + py * SCR_W;
        for (int j = 0; j < w; ++j) {
            if (!(bits & (0x8000u >> j))) continue;
            const int64_t px = int64_t{x} + j;
            if (px >= 0 && px < SCR_W) line[px] = col;
        }
    }
    return ClampInt(int64_t{x} + w);
}

int Text(int x, int y, const char* str, Font font, int color) {
    if (!str) return x;
    for (const char* p = str; *p; ++p) x = Char(x, y, static_cast<unsigned char>(*p), font, color);
    return x;
}

// The width as a 64-bit sum, so that no text can overflow it.
static int64_t Width64(const char* str, Font font) {
    int64_t w = 0;
    if (!str) return 0;
    for (const char* p = str; *p; ++p) w += GlyphWidth(Select(font, static_cast<unsigned char>(*p)));
    return w;
}

int GetTextWidth(const char* str, Font font) {
    return ClampInt(Width64(str, font));
}

int GetTextHeight(const char* str, Font font) {
    int h = 0;
    if (!str) return 0;
    for (const char* p = str; *p; ++p) {
        const int gh = GlyphHeight(Select(font, static_cast<unsigned char>(*p)));
        if (gh > h) h = gh;
    }
    return h;
}

int CText(int x, int y, const char* str, Font font, int color) {
    const int64_t w = Width64(str, font);
    return Text(ClampInt(int64_t{x} - w / 2 + 1), y, str, font, color);
}

int RText(int x, int y, const char* str, Font font, int color) {
    return Text(ClampInt(int64_t{x} - Width64(str, font)), y, str, font, color);
}

} // namespace hmi
