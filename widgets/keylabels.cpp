// SPDX-License-Identifier: MIT
#include "widgets/keylabels.h"
#include "widgets/widget_frame.h"

namespace hmi {

void SetKey(int k, const char* first, const char* second) {
    if (k < 0 || k > 3) return;
    SoftKeyBar& bar = *BoundWidgets().keys;
    // Only the pointers are kept, so both texts must outlive the drawing of the bar.
    bar.line[k][0] = first;
    bar.line[k][1] = second;
}

const char* SetKeyText(int k, int line, const char* text, char stop) {
    if (k < 0 || k > 3 || line < 0 || line > 1) return nullptr;
    SoftKeyBar& bar = *BoundWidgets().keys;
    char* d = bar.text[k][line];
    int n = 0;
    // Null text gives an empty label, not a null one.
    if (text)
        while (n < KEY_TEXT_MAX && text[n] && text[n] != stop) {
            d[n] = text[n];
            n++;
        }
    // After a full-length copy n is KEY_TEXT_MAX, so each store needs one character more than
    // that.
    d[n] = 0;
    bar.line[k][line] = d;
    return d;
}

} // namespace hmi
