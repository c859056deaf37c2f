// SPDX-License-Identifier: MIT
// The message line's drawing.
#include "widgets/msgline.h"
#include <cstdint>
#include "graphics/font.h"
#include "graphics/colors.h"
#include "graphics/graphics.h"
#include "widgets/frames.h"

namespace hmi {

void MsgFrame(int fill) {
    Box(6, 206, 264, 232, nullptr);
    if (fill >= 0) FillWin(8, 208, 263, 231, fill);
}

void MsgLines(int n, const char* l1, const char* l2, int color) {
    if (n == 2) {
        CText(135, 208, l1, SMALL, color);
        CText(135, 218, l2, SMALL, color);
    } else {
        CText(135, 213, l1, SMALL, color);
    }
}

void PrintHelp(const char* help) {
    char first[256]; // the first line, cut to fit
    int p = 0;
    while (help[p] != 0 && help[p] != '\r' && p < static_cast<int>(sizeof first) - 1) {
        first[p] = help[p];
        p++;
    }
    first[p] = 0;
    while (help[p] != 0 && help[p] != '\r') p++;

    Text(10, 210, "\x16\x17", SYMBOL, DARK_MAGENTA);
    Text(10, 210, "\x18\x19", SYMBOL, MAGENTA);
    Char(10, 210, 0x1A, SYMBOL, WHITE);
    Char(24, 210, 0x1B, SYMBOL, WHITE);
    Text(10, 210, "\x1C\x1D", SYMBOL, YELLOW);

    Text(41, 208, first, SMALL, BLACK);
    if (help[p] == '\r') Text(41, 218, help + p + 1, SMALL, BLACK);
}

void LcdLines(int x0, const uint8_t* line1, const uint8_t* line2) {
    for (int i = 0; i < 16; i++) {
        Char(x0 + 6 * i, 212, line1[i] & 0x7F, SYMBOL + 128, BLACK);
        Char(x0 + 6 * i, 221, line2[i] & 0x7F, SYMBOL + 128, BLACK);
    }
}

// Lines starting below this row would cross the bottom of the help frame.
static constexpr int FSH_LAST_Y = 218;

void FullHelpText(const char* text, int size) {
    Background();
    Box(6, 6, 312, 232, nullptr);

    int x = 12, y = 9;
    bool bold = false;
    for (int i = 0; i < size && text[i] != 0; i++) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            x = 12;
            y += 11;
            if (y > FSH_LAST_Y) break;
            continue;
        }
        if (c == '%') {
            // "%b" toggles bold, "%%" draws one percent sign, any other
            // pair is skipped; a percent sign at the end ends the text.
            if (i + 1 >= size || text[i + 1] == 0) break;
            const char e = text[++i];
            if (e == 'b') bold = !bold;
            if (e != '%') continue;
        }
        x = Char(x, y, c, bold ? SYSTEM : SMALL, BLACK);
    }
}

} // namespace hmi
