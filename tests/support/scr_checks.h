// SPDX-License-Identifier: MIT
// Checks the diameter, taper, camber, KOR and laser screen suites share, on
// top of scr_fixture.h: a list panel,
// the message line, the gauge and the soft keys as eight lines.
#pragma once
#include <array>
#include <string>
#include <vector>
#include "scr_fixture.h"
#include "screens/panels.h"
#include "widgets/list.h"
#include "widgets/msgline.h"

namespace scr_test {

// The panel of List(x, y, 91, h, ...) shows exactly these rows, sel highlighted.
inline ::testing::AssertionResult ListIs(const Frame& got, int x, int y, int h,
                                         std::vector<const char*> labels, std::vector<const char*> values,
                                         int sel, int hlt) {
    const int n = int(labels.size()), rows = n < h ? n : h;
    return Same(got, x, y, x + 91, y + 13 * rows + 3,
                [&] { hmi::List(x, y, 91, h, labels.data(), values.data(), nullptr, n, sel, nullptr, hlt); });
}

inline ::testing::AssertionResult MsgIs(const Frame& got, int mode, int msg) {
    return Same(got, 6, 206, 264, 232, [&] { hmi::Msg(mode, msg); });
}

// The help line of text n of the test database ("L2T<n>").
inline ::testing::AssertionResult HelpIs(const Frame& got, int n) {
    return Same(got, 6, 206, 264, 232, [&] {
        hmi::Box(6, 206, 264, 232, nullptr);
        hmi::PrintHelp(TextOf(2, n).c_str());
    });
}

// The gauge rows as DispZBarGraph(mode) draws them in a first frame (below
// the Z fields, which end on row 175 at the lowest).
inline ::testing::AssertionResult GaugeIs(const Frame& got, int mode) {
    return Same(got, 7, 176, 264, 204, [&] {
        hmi::ResetBarGraphPhases();
        hmi::DispZBarGraph(mode);
    });
}

// The window row of a list at (x, y) whose selection bar is in colour bar, -1 for none.
inline int BarRow(const Frame& f, int x, int y, int rows, int bar) {
    for (int i = 0; i < rows; i++)
        if (f[(y + 13 * i + 2) * hmi::SCR_W + x + 3] == bar) return i;
    return -1;
}

using Keys8 = std::array<const char*, 8>; // F1 first line, F1 second line, F2 first line, ...

inline std::vector<std::string> KeysOf(const Keys8& k) {
    std::vector<std::string> v;
    for (const char* p : k) v.push_back(Str(p));
    return v;
}

// ScrTest with the gauge's animation restarted, so that a first frame of a
// screen draws the gauge as GaugeIs expects.
class FnScrTest : public ScrTest {
  protected:
    void SetUp() override {
        ScrTest::SetUp();
        hmi::ResetBarGraphPhases();
    }
};

} // namespace scr_test
