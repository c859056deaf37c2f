// SPDX-License-Identifier: MIT
// The four built-in bitmap fonts and text drawing. Drawing is transparent:
// only the set pixels of a glyph are written.
#pragma once
#include <cstdint>

namespace hmi {

// One glyph record: 32 words. Row words: bit 15 is column 0.
struct Glyph {
    uint16_t w;           // width, also the advance, 0 to 16
    uint16_t h;           // height in rows, 0 to 24
    uint16_t reserved[6]; // 0
    uint16_t row[24];     // rows 0 to 23, top first
};

// A font reference points at a glyph record; code c (low 8 bits) selects
// record ref + c. SYSTEM + 128 and the like are the upper-half views used as
// 7-bit fonts; a code that would reach past the end of the built-in font
// selects nothing (no ink, width and height 0). Glyphs are clipped to the frame.
using Font = const Glyph*;

extern const Glyph SYSTEM[256];
extern const Glyph SMALL[256];
extern const Glyph LARGE[256];
extern const Glyph SYMBOL[256];

int Char(int x, int y, int c, Font font, int color); // x after the glyph
int Text(int x, int y, const char* str, Font font, int color);
int CText(int x, int y, const char* str, Font font, int color); // centred on x
int RText(int x, int y, const char* str, Font font, int color); // ends at x - 1
int GetTextWidth(const char* str, Font font);
int GetTextHeight(const char* str, Font font);

} // namespace hmi
