// SPDX-License-Identifier: MIT
// Frames, titles and labelled fields. Every element draws its lines in a
// fixed order; where two lines meet, the later one owns the corner pixel.
#include "widgets/frames.h"
#include "graphics/font.h"
#include "graphics/colors.h"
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
    ClrScr(BACKGROUND);
    HLine(0, 319, 239, DARK_GREY);
    VLine(319, 0, 239, DARK_GREY);
    HLine(0, 319, 0, WHITE);
    VLine(0, 0, 239, WHITE);
}

void LogoWin() {
    HLine(6, 265, 199, WHITE);
    VLine(265, 6, 199, WHITE);
    HLine(6, 265, 6, DARK_GREY);
    VLine(6, 6, 199, DARK_GREY);
    HLine(7, 264, 198, BACKGROUND);
    VLine(264, 7, 198, BACKGROUND);
    HLine(7, 264, 7, BLACK);
    VLine(7, 7, 198, BLACK);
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
    if (yellow && itxt)
        x0 = Text(15, ((38 - GetTextHeight(itxt, SYMBOL)) >> 1) + 12, itxt, SYMBOL, BLACK) + 15;
    if (stxt) w = GetTextWidth(stxt, Medium()) + 16;
    if (w < 38) w = 38;

    FillWin(x0 + 4, 14, x0 + w + 4, 52, DARK_GREY);
    FillWin(x0, 10, x0 + w, 48, yellow ? YELLOW : CYAN);
    const int edge = yellow ? DARK_YELLOW : DARK_CYAN;
    HLine(x0, x0 + w, 48, edge);
    VLine(x0 + w, 10, 48, edge);
    HLine(x0, x0 + w, 10, WHITE);
    VLine(x0, 10, 48, WHITE);
    if (stxt) CText(x0 + (w >> 1), ((38 - GetTextHeight(stxt, Medium())) >> 1) + 11, stxt, Medium(), BLACK);

    // What follows the box is placed as if the box stood at x 10.
    int xa = w + 25;
    if (!yellow && itxt)
        xa = Text(w + 25, ((38 - GetTextHeight(itxt, SYMBOL)) >> 1) + 12, itxt, SYMBOL, BLACK);
    if (txt) Text(xa + 10, 24, txt, SYSTEM, BLACK);
}

// The sunken field shared by WinL, WinS, PgmInfo and the list panel; d is
// the field's height minus one.
void SunkenField(int x, int y, int r, int d) {
    FillWin(x, y, r, y + d, WHITE);
    HLine(x, r, y, DARK_GREY);
    VLine(x, y, y + d, DARK_GREY);
    HLine(x + 1, r - 1, y + d - 1, BACKGROUND);
    VLine(r - 1, y + 1, y + d - 1, BACKGROUND);
    HLine(x + 1, r - 1, y + 1, BLACK);
    VLine(x + 1, y + 1, y + d - 1, BLACK);
}

void WinL(int x, int y, int w, const char* ltxt, const char* rtxt) {
    const int r = x + w;
    SunkenField(x, y, r, 23);
    Text(x + 5, y + 5, ltxt, Medium(), BLACK);
    RText(r - 3, y + 5, rtxt, Medium(), BLACK);
}

void WinS(int x, int y, int w, const char* lbl, const char* txt) {
    const int r = x + w;
    SunkenField(x, y, r, 14);
    Text(x + 2, y - 12, lbl, SMALL, BLACK);
    CText((x + r) >> 1, y + 4, txt, Figures(), BLACK);
}

void PgmInfo(int x, int y, int w, const char* txt) {
    SunkenField(x, y, x + w, 16);
    Text(x + 5, y + 2, txt, SMALL, BLACK);
}

void WinU(int x, int y, const char* txt) {
    CText(x + 13, y + 2, txt, Tiny(), BLACK);
}

void WinT(int x, int y, const char* txt) {
    HLine(x, x + 27, y, BLACK);
    VLine(x, y, y + 10, BLACK);
    HLine(x + 1, x + 27, y + 10, WHITE);
    VLine(x + 27, y + 1, y + 10, WHITE);
    WinU(x, y, txt);
}

void Box(int xl, int yl, int xh, int yh, const char* title) {
    HLine(xl, xh, yl, DARK_GREY);
    VLine(xl, yl, yh, DARK_GREY);
    VLine(xh, yl, yh, DARK_GREY);
    HLine(xl, xh, yh, DARK_GREY);
    HLine(xl + 1, xh + 1, yl + 1, WHITE);
    VLine(xl + 1, yl + 1, yh + 1, WHITE);
    VLine(xh + 1, yl + 1, yh + 1, WHITE);
    HLine(xl + 1, xh + 1, yh + 1, WHITE);
    if (title) {
        FillWin(xl + 8, yl - 6, xl + 12 + GetTextWidth(title, SMALL), yl + 6, BACKGROUND);
        Text(xl + 10, yl - 6, title, SMALL, BLACK);
    }
}

// A raised block; odd colours are shaded by the darker index below them,
// the background grey by dark grey.
void FZone1(int xl, int yl, int xh, int yh, int color) {
    const int shade = (color & 0xFF) == BACKGROUND ? DARK_GREY : ((color - 1) & 0xFF);
    FillWin(xl, yl, xh, yh, color);
    HLine(xl, xh, yh, shade);
    VLine(xh, yl, yh, shade);
    HLine(xl, xh, yl, WHITE);
    VLine(xl, yl, yh, WHITE);
}

void OldLCD(int x, int y, const uint8_t* line1, const uint8_t* line2) {
    FillWin(x + 2, y + 2, x + 100, y + 21, GREEN);
    HLine(x, x + 102, y, BLACK);
    HLine(x, x + 102, y + 1, BLACK);
    HLine(x, x + 102, y + 22, BLACK);
    HLine(x, x + 102, y + 23, BLACK);
    VLine(x, y, y + 23, BLACK);
    VLine(x + 1, y, y + 23, BLACK);
    VLine(x + 101, y, y + 23, BLACK);
    VLine(x + 102, y, y + 23, BLACK);
    for (int i = 0; i < 16; i++) {
        Char(x + 4 + 6 * i, y + 4, line1[i] & 0x7F, LcdFont(), BLACK);
        Char(x + 4 + 6 * i, y + 13, line2[i] & 0x7F, LcdFont(), BLACK);
    }
}

} // namespace hmi
