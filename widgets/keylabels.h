// SPDX-License-Identifier: MIT
// Soft-key labels built while a frame is drawn (a parameter's name), kept by
// the soft-key bar itself: one store for each line of each key, so that a
// label lives until the bar is drawn whatever the screen formats after it.
#pragma once
#include "widgets/softkeys.h"

namespace hmi {

// Both lines of soft key k of the bar being drawn (0 to 3) at once: constant texts, or null for none.
void SetKey(int k, const char* first, const char* second);

// Copies text, up to and not including the first stop character (or all of
// it, at most KEY_TEXT_MAX characters), into the store of line `line` (0 or
// 1) of soft key k (0 to 3) and points the bar's line at it. Returns the
// stored label; null, and nothing set, for a key or line outside the bar.
const char* SetKeyText(int k, int line, const char* text, char stop = 0);

} // namespace hmi
