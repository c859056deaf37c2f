// SPDX-License-Identifier: MIT
// Frames, titles and labelled fields. Every element draws its lines in a
// fixed order; where two lines meet, the later one owns the corner pixel.
#include "widgets/frames.h"
#include "graphics/font.h"
#include "graphics/graphics.h"

namespace hmi {

static uint8_t logo[LOGO_BYTES];

void SetLogo(const uint8_t* file, size_t n) {
    for (size_t i = 0; i < LOGO_BYTES; ++i) logo[i] = i < n ? file[i] : 0;
}

static constexpr int LOGO_SIZE = static_cast<int>(sizeof logo);

// The medium, tiny and small-figure fonts and the LCD font are the upper
// halves of the built-in fonts.
static Font Medium() {
    return LARGE + 128;
}
static Font Tiny() {
    return SMALL + 128;
}
static Font Figures() {
    return SYSTEM + 128;
}
static Font LcdFont() {
    return SYMBOL + 128;
}

void Background() {
    ClrScr(14);
    HLine(0, 319, 239, 1);
    VLine(319, 0, 239, 1);
    HLine(0, 319, 0, 15);
    VLine(0, 0, 239, 15);
}

void LogoWin() {
    HLine(6, 265, 199, 15);
    VLine(265, 6, 199, 15);
    HLine(6, 265, 6, 1);
    VLine(6, 6, 199, 1);
    HLine(7, 264, 198, 14);
    VLine(264, 7, 198, 14);
    HLine(7, 264, 7, 0);
    VLine(7, 7, 198, 0);
    Logo(8, 8);
}

// The bitmap follows the three header bytes; a header that promises more
// rows than the buffer holds draws only what is there.
void Logo(int x, int y) {
    const int bytesPerRow = logo[0];
    const int rows = logo[1];
    const int color = logo[2];
    int at = 3;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < bytesPerRow; j++) {
            if (at >= LOGO_SIZE) return;
            const int bits = logo[at++];
            for (int k = 0; k < 8; k++) {
                if (bits & (0x80 >> k)) PutPixel(x + 8 * j + k, y + i, color);
            }
        }
    }
}

void ScrLabel(int mode, const char* stxt, const char* itxt, const char* txt) {
    const bool yellow = (mode & 0xFF) != 0;
    int x0 = 10;
    int w = 0;
    if (yellow && itxt) x0 = Text(15, ((38 - GetTextHeight(itxt, SYMBOL)) >> 1) + 12, itxt, SYMBOL, 0) + 15;
    if (stxt) w = GetTextWidth(stxt, Medium()) + 16;
    if (w < 38) w = 38;

    FillWin(x0 + 4, 14, x0 + w + 4, 52, 1);
    FillWin(x0, 10, x0 + w, 48, yellow ? 13 : 7);
    const int edge = yellow ? 12 : 6;
    HLine(x0, x0 + w, 48, edge);
    VLine(x0 + w, 10, 48, edge);
    HLine(x0, x0 + w, 10, 15);
    VLine(x0, 10, 48, 15);
    if (stxt) CText(x0 + (w >> 1), ((38 - GetTextHeight(stxt, Medium())) >> 1) + 11, stxt, Medium(), 0);

    // What follows the box is placed as if the box stood at x 10.
    int xa = w + 25;
    if (!yellow && itxt) xa = Text(w + 25, ((38 - GetTextHeight(itxt, SYMBOL)) >> 1) + 12, itxt, SYMBOL, 0);
    if (txt) Text(xa + 10, 24, txt, SYSTEM, 0);
}

// The sunken field shared by WinL, WinS, PgmInfo and the list panel; d is
// the field's height minus one.
void SunkenField(int x, int y, int r, int d) {
    FillWin(x, y, r, y + d, 15);
    HLine(x, r, y, 1);
    VLine(x, y, y + d, 1);
    HLine(x + 1, r - 1, y + d - 1, 14);
    VLine(r - 1, y + 1, y + d - 1, 14);
    HLine(x + 1, r - 1, y + 1, 0);
    VLine(x + 1, y + 1, y + d - 1, 0);
}

void WinL(int x, int y, int w, const char* ltxt, const char* rtxt) {
    const int r = x + w;
    SunkenField(x, y, r, 23);
    Text(x + 5, y + 5, ltxt, Medium(), 0);
    RText(r - 3, y + 5, rtxt, Medium(), 0);
}

void WinS(int x, int y, int w, const char* lbl, const char* txt) {
    const int r = x + w;
    SunkenField(x, y, r, 14);
    Text(x + 2, y - 12, lbl, SMALL, 0);
    CText((x + r) >> 1, y + 4, txt, Figures(), 0);
}

void PgmInfo(int x, int y, int w, const char* txt) {
    SunkenField(x, y, x + w, 16);
    Text(x + 5, y + 2, txt, SMALL, 0);
}

void WinU(int x, int y, const char* txt) {
    CText(x + 13, y + 2, txt, Tiny(), 0);
}

void WinT(int x, int y, const char* txt) {
    HLine(x, x + 27, y, 0);
    VLine(x, y, y + 10, 0);
    HLine(x + 1, x + 27, y + 10, 15);
    VLine(x + 27, y + 1, y + 10, 15);
    WinU(x, y, txt);
}

void Box(int xl, int yl, int xh, int yh, const char* title) {
    HLine(xl, xh, yl, 1);
    VLine(xl, yl, yh, 1);
    VLine(xh, yl, yh, 1);
    HLine(xl, xh, yh, 1);
    HLine(xl + 1, xh + 1, yl + 1, 15);
    VLine(xl + 1, yl + 1, yh + 1, 15);
    VLine(xh + 1, yl + 1, yh + 1, 15);
    HLine(xl + 1, xh + 1, yh + 1, 15);
    if (title) {
        FillWin(xl + 8, yl - 6, xl + 12 + GetTextWidth(title, SMALL), yl + 6, 14);
        Text(xl + 10, yl - 6, title, SMALL, 0);
    }
}

// A raised block; odd colours are shaded by the darker index below them,
// the background grey by dark grey.
void FZone1(int xl, int yl, int xh, int yh, int color) {
    const int shade = (color & 0xFF) == 14 ? 1 : ((color - 1) & 0xFF);
    FillWin(xl, yl, xh, yh, color);
    HLine(xl, xh, yh, shade);
    VLine(xh, yl, yh, shade);
    HLine(xl, xh, yl, 15);
    VLine(xl, yl, yh, 15);
}

void OldLCD(int x, int y, const uint8_t* line1, const uint8_t* line2) {
    FillWin(x + 2, y + 2, x + 100, y + 21, 5);
    HLine(x, x + 102, y, 0);
    HLine(x, x + 102, y + 1, 0);
    HLine(x, x + 102, y + 22, 0);
    HLine(x, x + 102, y + 23, 0);
    VLine(x, y, y + 23, 0);
    VLine(x + 1, y, y + 23, 0);
    VLine(x + 101, y, y + 23, 0);
    VLine(x + 102, y, y + 23, 0);
    for (int i = 0; i < 16; i++) {
        Char(x + 4 + 6 * i, y + 4, line1[i] & 0x7F, LcdFont(), 0);
        Char(x + 4 + 6 * i, y + 13, line2[i] & 0x7F, LcdFont(), 0);
    }
}

} // namespace hmi
