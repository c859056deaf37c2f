// SPDX-License-Identifier: MIT
// Checks the P and A, W cycle and radius screen suites share, on the frame
// the last Screen() drew: the soft-key lines, the parameter list at (173, 14)
// with its selection bar, the hand-wheel symbols, the help line and the title
// box.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "scr_fixture.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets_pixels.h"

namespace list_checks {

using scr_test::Key;

// The window row of the list that carries the selection bar: -1 for none,
// -2 for more than one.
inline int BarRow(int rows = 12) {
    int row = -1;
    for (int i = 0; i < rows; i++) {
        const int c = widgets_test::Px(175, 14 + 13 * i + 2);
        if (c == 3 || c == 13) row = row == -1 ? i : -2;
    }
    return row;
}
inline int BarColor(int row) {
    return widgets_test::Px(175, 14 + 13 * row + 2);
}

inline ::testing::AssertionResult RowShows(int i, const char* label, int color) {
    return widgets_test::TextAt(178, 14 + 13 * i + 2, label, hmi::SMALL, color);
}

// The hand wheel at p in the frame the last Screen() drew.
inline int Wheel(const hmi::Point& p) {
    return scr_test::WheelAt(scr_test::Snap(), p);
}

// The help line shows text (a short text of the test database).
inline ::testing::AssertionResult HelpShows(const std::string& text) {
    return widgets_test::TextAt(41, 208, text.c_str(), hmi::SMALL, 0);
}
// The help line shows text n of the screen fixture's database ("L2T<n>").
inline ::testing::AssertionResult HelpShows(int n) {
    return HelpShows(scr_test::TextOf(2, n));
}
inline bool HelpEmpty() {
    return widgets_test::CountColor(41, 208, 260, 220, 0) == 0;
}

// The title region (0, 0)-(149, 57).
inline std::vector<uint8_t> TitleRegion() {
    std::vector<uint8_t> r;
    for (int y = 0; y < 58; y++)
        for (int x = 0; x < 150; x++) r.push_back(uint8_t(widgets_test::Px(x, y)));
    return r;
}

// The title region the frame shows is what ScrLabel(0, title, icon, none)
// draws on a fresh background; a null title stands for no title box at all.
// The frame is left as it was.
inline ::testing::AssertionResult TitleIs(const char* title, const char* icon) {
    std::vector<uint8_t> frame(hmi::VIDEOBUF, hmi::VIDEOBUF + sizeof hmi::VIDEOBUF);
    const auto got = TitleRegion();
    hmi::Background();
    if (title) hmi::ScrLabel(0, title, icon, nullptr);
    const bool same = got == TitleRegion();
    std::memcpy(hmi::LiveCanvas().px, frame.data(), frame.size());
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "title differs from \"" << (title ? title : "(none)") << "\"";
}

} // namespace list_checks
