/*
 * Points Btns at the caller's own texts or at copies stored per key and line.
 */
#include "widgets/keylabels.h"
#include "widgets/softkeys.h"

namespace hmi {

static char KeyText[4][2][KEY_TEXT_MAX + 1];

void SetKey(int k, const char* first, const char* second) {
    if (k < 0 || k > 3) return;
    // Only pointers are kept, so both texts must outlive the drawing.
    Btns[k][0] = first;
    Btns[k][1] = second;
}

const char* SetKeyText(int k, int line, const char* text, char stop) {
    if (k < 0 || k > 3 || line < 0 || line > 1) return nullptr;
    char* d = KeyText[k][line];
    int n = 0;
    if (text)
        while (n < KEY_TEXT_MAX && text[n] && text[n] != stop) {
            d[n] = text[n];
            n++;
        }
    // Null text becomes an empty label, which as second line still selects BtnLabel's two-line
    // layout.
    d[n] = 0;
    Btns[k][line] = d;
    return d;
}

} // namespace hmi
