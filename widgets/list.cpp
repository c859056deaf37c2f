// SPDX-License-Identifier: MIT
// The parameter list: a sunken panel of 13-pixel rows, a selection bar, and a
// scroll track with a thumb when the items do not fit. Only the caller's
// scroll position survives the call.
#include "widgets/list.h"
#include <cstdint>
#include "widgets/frames.h"
#include "graphics/font.h"
#include "graphics/colors.h"
#include "graphics/graphics.h"

namespace hmi {

static constexpr int ROW = 13;
static constexpr int MAX_ROWS = 1024; // far more than the frame shows; keeps the row arithmetic small

// One row: the label at the left, the value right-aligned ending at rv - 1,
// or, without a label, the value in the label's place.
static void ListRow(int x, int top, int rv, const char* label, const char* value, int color) {
    if (label) Text(x + 5, top, label, SMALL, color);
    if (value) {
        if (label)
            RText(rv, top, value, SMALL, color);
        else
            Text(x + 5, top, value, SMALL, color);
    }
}

static int RowColor(int k, int sel, const int* df, int hlt) {
    if (k == sel) return hlt ? RED : WHITE;
    if (df && df[k]) return BACKGROUND;
    return BLACK;
}

void List(int x, int y, int w, int h, const char* const* ltxt, const char* const* rtxt, const int* df, int n,
          int sel, int* pos, int hlt) {
    if (n < 0) n = 0;
    if (h < 0) h = 0;
    if (h > MAX_ROWS) h = MAX_ROWS;
    if (n < h) h = n;
    const int r = x + w;
    const int ph = ROW * h + 3;
    SunkenField(x, y, r, ph);

    // Any selection outside the items, a negative one included, is none.
    const bool selected = sel >= 0 && sel < n;
    if (!selected) sel = n;
    const int bar = hlt ? YELLOW : LIGHT_BLUE;
    auto drawRow = [&](int k, int i, int rv) {
        ListRow(x, y + ROW * i + 2, rv, ltxt ? ltxt[k] : nullptr, rtxt ? rtxt[k] : nullptr,
                RowColor(k, sel, df, hlt));
    };

    if (n <= h) {
        if (selected) FillWin(x + 2, y + ROW * sel + 2, r - 2, y + ROW * sel + 14, bar);
        for (int k = 0; k < n; k++) drawRow(k, k, r - 4);
        return;
    }
    // A panel without rows has nothing to scroll.
    if (h == 0) return;

    if (!pos) {
        Text(10, 10, "Null pointer assignment !!!", SYSTEM, RED);
        return;
    }

    // The checkered scroll track.
    for (int row = y + 2; row <= y + ph - 2; row++) {
        for (int j = 0; j < 5; j++) PutPixel(r - 6 + j, row, ((row + j) & 1) ? BACKGROUND : WHITE);
    }

    // A position left behind by a longer list sharing the same variable is
    // brought into range first, so that only items 0 to n - 1 are read.
    if (*pos < 0) *pos = 0;
    if (*pos > n - h) *pos = n - h;
    if (selected) {
        if (sel < *pos)
            *pos = sel;
        else if (sel >= *pos + h)
            *pos = sel - h + 1;
    }
    const int first = *pos;

    if (selected) {
        const int i = sel - first;
        FillWin(x + 2, y + ROW * i + 2, r - 7, y + ROW * i + 14, bar);
    }
    for (int i = 0; i < h; i++) drawRow(first + i, i, r - 9);

    // The thumb follows the selected item over the whole track.
    if (selected) {
        const int track = ROW * h;
        int size = track / n;
        if (size <= 2) size = 3;
        const int offset = static_cast<int>(static_cast<int64_t>(track - size - 1) * sel / (n - 1));
        FZone1(r - 6, y + offset + 2, r - 2, y + offset + 2 + size, BACKGROUND);
    }
}

} // namespace hmi
