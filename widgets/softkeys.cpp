// SPDX-License-Identifier: MIT
// The soft-key bar: four light-blue tabs at the right edge, each with an
// arrow head pointing at its key and one or two lines of yellow text.
#include "widgets/softkeys.h"
#include "widgets/widget_frame.h"
#include "graphics/font.h"
#include "graphics/colors.h"
#include "graphics/graphics.h"

namespace hmi {

void BtnLabel(int b, const char* const btxt[4][2]) {
    if (b < 0 || b > 3) return;
    const int y = 60 * b + 14;

    FillWin(273, y + 1, 308, y + 30, LIGHT_BLUE);
    HLine(272, 308, y, WHITE);
    VLine(272, y + 1, y + 31, WHITE);
    HLine(273, 308, y + 31, DARK_GREY);

    // The arrow head narrows by two rows per column, a black rim on light blue.
    for (int k = 0; k < 7; k++) {
        const int col = 309 + k;
        VLine(col, y + 1 + 2 * k, y + 2 + 2 * k, BLACK);
        VLine(col, y + 3 + 2 * k, y + 28 - 2 * k, LIGHT_BLUE);
        VLine(col, y + 29 - 2 * k, y + 30 - 2 * k, BLACK);
    }
    VLine(316, y + 15, y + 16, BLACK);

    if (!btxt) return;
    const char* first = btxt[b][0];
    const char* second = btxt[b][1];
    if (second) {
        CText(291, y + 4, first, SYSTEM, YELLOW);
        CText(291, y + 16, second, SYSTEM, YELLOW);
    } else if (first) {
        CText(291, y + 10, first, SYSTEM, YELLOW);
    }
}

} // namespace hmi
