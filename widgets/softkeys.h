// SPDX-License-Identifier: MIT
// The soft-key bar.
#pragma once

namespace hmi {

inline constexpr int KEY_TEXT_MAX = 15; // characters of a label built while a frame is drawn

// The labels of one frame's soft-key bar: line[k][0] and line[k][1] are the
// two lines of key k (null: none), and text holds the labels built while the
// frame is drawn (keylabels.h), so that each lives until the bar is drawn.
struct SoftKeyBar {
    const char* line[4][2] = {};
    char text[4][2][KEY_TEXT_MAX + 1] = {};
};

// The bar of the program's own display, its lines by their old name: read-only
// here; the screens fill the bar of the display being drawn (screens/scene.h
// Bar()), and a test that sets labels by hand writes LiveKeys().line.
extern const char* const (&Btns)[4][2];
void BtnLabel(int b, const char* const btxt[4][2]);

} // namespace hmi
