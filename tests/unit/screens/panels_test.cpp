// SPDX-License-Identifier: MIT
// The axis position column and the Z bar-graph panel. Each case draws the
// panel from a status block and compares the whole frame with the widgets
// drawn directly with the texts and columns the panel must hand them.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "screens/dispatch.h"
#include "core/frame.h"
#include "widgets/widget_frame.h"
#include "core/status_block.h"
#include "link/link.h"
#include "screens/panels.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets_pixels.h"

using namespace hmi;
using namespace widgets_test;

namespace {

using Frame = std::vector<uint8_t>;

// Both sides of a comparison start from a cleared frame and reset bar-graph phases, so the order
// of drawing cannot matter. The status block is not reset here, so each side sees whatever the
// case has put there. The result is a copy, which a later drawing leaves unchanged.
Frame Drawn(const std::function<void()>& draw) {
    ClearFrame();
    ResetBarGraphPhases();
    draw();
    return Frame(VIDEOBUF, VIDEOBUF + sizeof VIDEOBUF);
}

// Stores the high byte first and drops everything above 24 bits, so negative values land as two's
// complement: -7 becomes FF FF F9. Values must lie in -8388608..8388607.
void Set24(int off, int v) {
    DBUF[off] = uint8_t(v >> 16);
    DBUF[off + 1] = uint8_t(v >> 8);
    DBUF[off + 2] = uint8_t(v);
}

class Panels : public ::testing::Test {
  protected:
    // Fixes the blink phase for every case, after the display state has been renewed.
    void SetUp() override {
        FreshLiveDisplay();
        LiveFrame().blink = 1;
    }
};

// The column DispXAZ draws in mode 3, with the given texts.
void AxisColumn(const char* xl, const char* x, const char* ov, const char* off, const char* avl,
                const char* av, const char* z) {
    WinL(7, 60, 140, xl, x);
    // A null text leaves out the box together with its caption, as in the modes that show no
    // override or no offset.
    if (ov) WinS(7, 98, 50, "Override", ov);
    if (off) WinS(67, 98, 80, "Offset", off);
    WinL(7, 120, 140, avl, av);
    WinL(7, 150, 140, "Z=", z);
}

// Every expected text is written out by hand, so the number formatting is checked as well as the
// layout.
TEST_F(Panels, AxisColumnTexts) {
    struct Case {
        const char* name;
        std::function<void()> block;
        // In these cases bit 0 adds the override box and bit 1 the offset box. Mode 4 takes X from
        // XField4 instead. 0x101 must draw like mode 1.
        int mode;
        const char *xl, *x, *ov, *off, *avl, *av, *z;
    } cases[] = {
        {"metric", [] { Set24(fld::XPos.off, 12345); }, 0, "X>", "12.345", nullptr, nullptr, "A>", "0.000",
         "0.000"},
        {"inch, odd: the small 5",
         [] {
             // In inch the last unit is worth 0.00005. 12345 / 2 = 6172 remainder 1, which gives
             // "0.6172" and character 0x7E for the half.
             Set24(fld::XPos.off, 12345);
             DBUF[fld::UnitFlag.off] = 1;
         },
         0, "X>", "0.6172\x7E", nullptr, nullptr, "A>", "0.0000\x7F", "0.0000\x7F"},
        {"inch, even: the blank",
         [] {
             // 12344 / 2 = 6172 without remainder, so the closing character is 0x7F. The zeros in
             // A and Z end in 0x7F for the same reason.
             Set24(fld::XPos.off, 12344);
             DBUF[fld::UnitFlag.off] = 1;
         },
         0, "X>", "0.6172\x7F", nullptr, nullptr, "A>", "0.0000\x7F", "0.0000\x7F"},
        {"correction scales X, offset and A but never Z",
         [] {
             // The factor counts in units of 1/10000, so 5000 halves: X 12345 gives 6172 (the half
             // is cut off), the offset 1000 gives 500, and A is (3000 - 1000) / 2 = 1000. Z has
             // the same raw value as X, so scaling it by mistake would show as "6.172".
             Set24(fld::XPos.off, 12345), Set24(fld::Offset.off, 1000), Set24(fld::AVMinuend.off, 3000),
                 Set24(fld::ASubtrahend.off, 1000), Set24(fld::ZPos.off, 12345);
             // Both the switch and the factor are needed. The next case sets the factor alone and
             // expects the unscaled 12.345.
             DBUF[fld::CorrSwitch.off] = 1, Set24(fld::CorrFactor.off, 5000);
         },
         3, "X>", "6.172", "0/", "500,", "A>", "1.000", "12.345"},
        {"factor without its switch", [] { Set24(fld::XPos.off, 12345), Set24(fld::CorrFactor.off, 5000); },
         0, "X>", "12.345", nullptr, nullptr, "A>", "0.000", "0.000"},
        {"offset and override, metric",
         [] {
             // A negative offset keeps its sign and is a plain count in metric, with a comma as
             // its closing character.
             Set24(fld::Offset.off, -7);
             DBUF[fld::FeedOverride.off] = 255;
         },
         3, "X>", "0.000", "255/", "-7,", "A>", "0.000", "0.000"},
        {"offset, inch: five decimals, no micro sign",
         [] {
             // 25 units of 0.00005 inch are 0.00125. The fifth decimal is written as an ordinary
             // digit here, not as the special half character that X, A and Z use.
             Set24(fld::Offset.off, 25);
             DBUF[fld::UnitFlag.off] = 1;
         },
         3, "X>", "0.0000\x7F", "0/", "0.00125", "A>", "0.0000\x7F", "0.0000\x7F"},
        {"override alone", [] { DBUF[fld::FeedOverride.off] = 100; }, 1, "X>", "0.000", "100/", nullptr, "A>",
         "0.000", "0.000"},
        {"offset alone", [] { Set24(fld::Offset.off, 12); }, 2, "X>", "0.000", nullptr, "12,", "A>", "0.000",
         "0.000"},
        {"A field: AVMinuend minus ASubtrahend",
         [] {
             // 1000 - 1500 = -500, shown as "-0.500". VSubtrahend is filled in too, so that taking
             // the wrong subtrahend would give 0.900 instead.
             Set24(fld::AVMinuend.off, 1000), Set24(fld::ASubtrahend.off, 1500),
                 Set24(fld::VSubtrahend.off, 100);
         },
         0, "X>", "0.000", nullptr, nullptr, "A>", "-0.500", "0.000"},
        {"V field: AVMinuend minus VSubtrahend",
         [] {
             // The same three values as in the case before, now giving 1000 - 100 = 900. Only the
             // flag below differs.
             Set24(fld::AVMinuend.off, 1000), Set24(fld::ASubtrahend.off, 1500),
                 Set24(fld::VSubtrahend.off, 100);
             // Bit 0x40 of OpFlags changes the label from A to V and the subtrahend from
             // ASubtrahend to VSubtrahend together.
             DBUF[fld::OpFlags.off] = 0x40;
         },
         0, "X>", "0.000", nullptr, nullptr, "V>", "0.900", "0.000"},
        {"labels of AxisSel = 2", [] { DBUF[fld::AxisSel.off] = 2, Set24(fld::XPos.off, 5); }, 0,
         "X=", "0.005", nullptr, nullptr, "A=", "0.000", "0.000"},
        {"labels of AxisSel = 3 (held)", [] { DBUF[fld::AxisSel.off] = 3, DBUF[fld::OpFlags.off] = 0x40; }, 0,
         "X*", "0.000", nullptr, nullptr, "V*", "0.000", "0.000"},
        {"mode 4: XField4 without a label",
         [] { Set24(fld::XPos.off, 1), Set24(fld::XField4.off, -2000), DBUF[fld::AxisSel.off] = 2; }, 4, "",
         "-2.000", nullptr, nullptr, "A=", "0.000", "0.000"},
        {"high mode bits do not count", [] {}, 0x100 | 1, "X>", "0.000", "0/", nullptr, "A>", "0.000",
         "0.000"},
        {"negative Z", [] { Set24(fld::ZPos.off, -8388608); }, 0, "X>", "0.000", nullptr, nullptr, "A>",
         "0.000", "-8388.608"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases set only the fields they care about, so all others have to be 0 again.
        std::memset(DBUF, 0, sizeof DBUF);
        // DispXAZ remembers X between calls. Without this call, made while AxisSel is 0, the held
        // case would show the 0.005 left over from the case before it.
        DispXAZ(0); // X follows XPos = 0
        c.block();
        const Frame got = Drawn([&] { DispXAZ(c.mode); });
        const Frame want = Drawn([&] { AxisColumn(c.xl, c.x, c.ov, c.off, c.avl, c.av, c.z); });
        EXPECT_EQ(Diff(got, want), "");
    }
}

TEST_F(Panels, HeldX) {
    // "" when DispXAZ(mode) draws the X field with label and value (A field
    // labelled avl, the rest 0).
    auto shows = [](int mode, const char* label, const char* value, const char* avl) {
        // Each call draws a real frame and therefore also updates the remembered X, so the checks
        // below depend on their order.
        const Frame got = Drawn([&] { DispXAZ(mode); });
        const Frame want = Drawn([&] { AxisColumn(label, value, nullptr, nullptr, avl, "0.000", "0.000"); });
        return Diff(got, want);
    };
    // Starts with AxisSel at 0, so this frame both shows 1.000 and stores it as the value to be
    // held next.
    Set24(fld::XPos.off, 1000);
    EXPECT_EQ(shows(0, "X>", "1.000", "A>"), "");
    // With bit 0 set, the new XPos of 2000 must not reach the display. The label's second
    // character turns to '*' in both the X and the A field.
    DBUF[fld::AxisSel.off] = 1;
    Set24(fld::XPos.off, 2000);
    EXPECT_EQ(shows(0, "X*", "1.000", "A*"), "") << "held while bit 0 of AxisSel is set";
    Set24(fld::XPos.off, 3000);
    EXPECT_EQ(shows(0, "X*", "1.000", "A*"), "") << "still held";
    // The value 2 has bit 0 clear, so X takes the current 3000 at once. The 2000 that passed
    // during the hold never appears.
    DBUF[fld::AxisSel.off] = 2;
    EXPECT_EQ(shows(0, "X=", "3.000", "A="), "") << "follows again";

    // Mode 4 shows offset 129 but keeps X up to date for a later frame that holds it.
    DBUF[fld::AxisSel.off] = 0;
    // XField4 is 0, so mode 4 shows "0.000" while 4000 is remembered unseen. The held frame after
    // it must show 4.000. A result of 3.000 would mean that mode 4 skipped the update, and 5.000
    // that the hold failed.
    Set24(fld::XPos.off, 4000);
    EXPECT_EQ(shows(4, "", "0.000", "A>"), "");
    DBUF[fld::AxisSel.off] = 1;
    Set24(fld::XPos.off, 5000);
    EXPECT_EQ(shows(0, "X*", "4.000", "A*"), "");
}

// The third soft key becomes "SET" / "T" only if DwellEnable is exactly 1 and RevFlags has 0x80 or
// 0x10. 0x6F is every bit except those two, and the values 2, 0 and 255 show that DwellEnable is
// not tested as a mere nonzero flag.
TEST_F(Panels, DispTlacT) {
    struct {
        int dwellEnable, revFlags;
        bool set;
    } cases[] = {
        {1, 0x80, true},  {1, 0x10, true},  {1, 0x90, true},    {1, 0x6F, false},
        {2, 0x80, false}, {0, 0x90, false}, {255, 0xFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "DwellEnable = " << c.dwellEnable << ", RevFlags = " << c.revFlags);
        DBUF[fld::DwellEnable.off] = uint8_t(c.dwellEnable), DBUF[fld::RevFlags.off] = uint8_t(c.revFlags);
        static const char OTHER[] = "OTHER";
        // Presets the key with a known first line, so that "left alone" can be told from
        // "cleared".
        LiveKeys().line[2][0] = OTHER, LiveKeys().line[2][1] = nullptr;
        DispTlacT();
        if (c.set) {
            EXPECT_STREQ(Btns[2][0], "SET");
            EXPECT_STREQ(Btns[2][1], "T");
        } else {
            // Compares the addresses, not the characters: the key must still hold the very pointer
            // stored above.
            EXPECT_EQ(Btns[2][0], OTHER);
            EXPECT_EQ(Btns[2][1], nullptr);
        }
        // The loop never resets the other keys, so they have to stay empty through all cases.
        for (int k : {0, 1, 3}) EXPECT_EQ(Btns[k][0], nullptr);
    }
}

constexpr int OFF = 238; // a column that is not drawn

// Where two frames differ first inside the rectangle l..r, t..b.
std::string RegionDiff(const Frame& got, const Frame& want, int l, int t, int r, int b) {
    // Both corners belong to the rectangle. Rows are scanned from the top, each from left to
    // right, so the position reported is the uppermost difference. An empty string means that the
    // rectangles agree.
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) {
            // The frame holds one byte per pixel, row after row, and both frames must cover the
            // rectangle.
            const size_t i = size_t(y) * SCR_W + x;
            if (got[i] != want[i])
                return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got[i]) +
                       " instead of " + std::to_string(want[i]);
        }
    return "";
}

// Expected columns follow 118 + (value - GaugeRef) * 237 / range, with the quotient truncated
// towards zero. The range is ZUpper - ZLower but at least 2000000. With that minimum, 500000 gives
// 59.25, so column 177, and -1008439 gives -119.5, so -119 and column -1. Rounding would change
// both this and the 118.5 cases.
TEST_F(Panels, GaugeColumns) {
    struct Case {
        const char* name;
        int upper, lower, x, l, p, m, n;
        // The columns belonging to l, p, m and n, in that order. Values such as -1 and 237 lie
        // just outside the gauge.
        int lx, px, mx, nx;
    } cases[] = {
        {"range below the minimum", 1000000, 0, 0, 500000, -500000, 0, 0, 177, 59, 118, 118},
        {"range of 4000000", 2000000, -2000000, 0, 1000000, -1000000, 0, 0, 177, 59, 118, 118},
        {"reference away from 0", 0, 0, 300000, 300000, 1300000, -700000, 0, 118, 236, 0, 83},
        {"-118.5 truncates to -118", 0, 0, 0, -1000000, 1000000, 1000001, -1000001, 0, 236, 236, 0},
        {"just outside", 0, 0, 0, -1008439, 1008440, 1012659, 0, -1, 237, OFF, 118},
        {"reversed range counts as the minimum", -1000000, 3000000, 0, 500000, 0, 0, 0, 177, 118, 118, 118},
        // 16777215 * 237 does not fit 32 bits; wrapped, it would give column 99.
        {"far mark, widest range", 8388607, -8388608, -8388608, 8388607, 8388607, -8388608, 8388607, OFF, OFF,
         118, OFF},
        {"far marks, minimum range", 0, 0, 8388607, -8388608, 8388607, -8388608, 0, -1, 118, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(DBUF, 0, sizeof DBUF);
        Set24(fld::ZUpper.off, c.upper), Set24(fld::ZLower.off, c.lower), Set24(fld::GaugeRef.off, c.x);
        // The four marks are absolute positions. Only their distance from GaugeRef decides the
        // column, so the case with reference 300000 puts the mark at 300000 in the middle.
        Set24(fld::RevLeft0.off, c.l), Set24(fld::RevRight0.off, c.p), Set24(fld::BluePos.off, c.m),
            Set24(fld::Zero0.off, c.n);
        DBUF[fld::OpFlags.off] = 0x40; // the blue marker shows
        const Frame got = Drawn([] { DispZBarGraph(0); });
        // Draws the gauge alone, without the value boxes, which is why only rectangles clear of
        // the boxes are compared. The 0x100 corresponds to bit 0x40 of OpFlags set above.
        const Frame want = Drawn([&] { ZBarGraph(118, c.lx, c.px, c.mx, c.nx, 0x100); });
        // The gauge below the value boxes, and the wheel between them.
        EXPECT_EQ(RegionDiff(got, want, 0, 192, 319, 239), "");
        EXPECT_EQ(RegionDiff(got, want, 70, 170, 190, 191), "");
    }
}

// Each row isolates one source bit of the status word: RevFlags 0x08 gives 0x044, 0x10 gives
// 0x001, 0x20 gives 0x003, 0x40 gives 0x030 and 0x80 gives 0x010. A nonzero CycleStep gives 0x008,
// OpFlags 0x40 gives 0x100, and mode bits 0x80 and 0x40 give 0x080 and 0x200. The contributions
// are ORed, so RevFlags 0xF8 with the CycleStep and OpFlags bits makes 0x17F.
TEST_F(Panels, GaugeStatusWord) {
    struct {
        int revFlags, cycleStep, opFlags, mode, sts;
    } cases[] = {
        {0x00, 0, 0x00, 0, 0x000},    {0x00, 1, 0x00, 0, 0x008},    {0x08, 0, 0x00, 0, 0x044},
        {0x10, 0, 0x00, 0, 0x001},    {0x20, 0, 0x00, 0, 0x003},    {0x40, 0, 0x00, 0, 0x030},
        {0x80, 0, 0x00, 0, 0x010},    {0xF8, 9, 0x40, 0, 0x17F},    {0x07, 0, 0xBF, 0, 0x000},
        {0x00, 0, 0x00, 0x80, 0x080}, {0x30, 0, 0x00, 0x40, 0x203}, {0x00, 0, 0x00, 0x02, 0x000},
        {0x00, 0, 0x00, 0x3A, 0x000},
    };
    LiveFrame().blink = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "RevFlags = " << c.revFlags << ", CycleStep = " << c.cycleStep
                                        << ", OpFlags = " << c.opFlags << ", mode = " << c.mode);
        std::memset(DBUF, 0, sizeof DBUF);
        DBUF[fld::RevFlags.off] = uint8_t(c.revFlags), DBUF[fld::CycleStep.off] = uint8_t(c.cycleStep),
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        // ZUpper and ZLower stay 0, so the minimum range of 2000000 applies: -400000 is -47.4
        // columns, hence 118 - 47 = 71, and likewise 165, 129 and 117.
        Set24(fld::RevLeft0.off, -400000), Set24(fld::RevRight0.off, 400000), Set24(fld::BluePos.off, 100000),
            Set24(fld::Zero0.off, -10000);
        // Two frames in a row, so that a turning wheel shows in the second.
        const Frame got = Drawn([&] {
            DispZBarGraph(c.mode);
            DispZBarGraph(c.mode);
        });
        const Frame want = Drawn([&] {
            // Must repeat the drawing as often as the panel does, otherwise the wheel phases would
            // differ.
            for (int k = 0; k < 2; k++) {
                ZBarGraph(118, 71, 165, 129, 117, c.sts);
                // The boxes show distances from Zero0: -400000 + 10000 = -390000 on the left and
                // 400000 + 10000 = 410000 on the right.
                WinU(9, 182, "-390.000");
                WinU(235, 182, "410.000");
            }
        });
        EXPECT_EQ(Diff(got, want), "");
    }
}

TEST_F(Panels, ValueBoxes) {
    struct Case {
        const char* name;
        std::function<void()> block;
        const char *left, *right;
        // Tells whether the box holds a dwell time, which is drawn by WinT, or a distance, drawn
        // by WinU. On the left the two also start one column apart.
        bool leftDwell = false, rightDwell = false;
    } cases[] = {
        {"distances, metric",
         [] { Set24(fld::RevLeft0.off, -2500), Set24(fld::RevRight0.off, 7000), Set24(fld::Zero0.off, 0); },
         "-2.500", "7.000"},
        {"distances against the zero point",
         [] { Set24(fld::RevLeft0.off, 1000), Set24(fld::RevRight0.off, 2000), Set24(fld::Zero0.off, 3000); },
         "-2.000", "-1.000"},
        {"distances, inch: the half unit as character 126 or 127",
         [] {
             // One odd and one even value, so both closing characters appear: 12345 leaves a half,
             // 12344 does not.
             Set24(fld::RevLeft0.off, 12345), Set24(fld::RevRight0.off, 12344);
             DBUF[fld::UnitFlag.off] = 1;
         },
         "0.6172\x7E", "0.6172\x7F"},
        {"right dwell",
         [] {
             // RevFlags 0x80 selects the right dwell only. DwellLeft is 5 but 0x10 is clear, so
             // the left box keeps its distance.
             DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x80, DBUF[fld::DwellRight.off] = 12,
             DBUF[fld::DwellLeft.off] = 5;
             Set24(fld::RevLeft0.off, -2500);
         },
         "-2.500", "12s", false, true},
        {"right dwell of 0 s: the distance",
         [] {
             // A dwell time of 0 gives way to the distance although its flag is set.
             DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x80, Set24(fld::RevRight0.off, 1000);
         },
         "0.000", "1.000"},
        {"right dwell of 0 s with bit 0 of OpFlags",
         [] {
             // Bit 0 of OpFlags keeps the dwell in the box even at 0. It does not replace the
             // RevFlags bit, as the next case shows.
             DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x80, DBUF[fld::OpFlags.off] = 1,
             Set24(fld::RevRight0.off, 1000);
         },
         "0.000", "0s", false, true},
        {"bit 0 of OpFlags alone shows no dwell",
         [] { DBUF[fld::DwellEnable.off] = 1, DBUF[fld::OpFlags.off] = 1, DBUF[fld::DwellRight.off] = 3; },
         "0.000", "0.000"},
        {"left dwell",
         [] {
             DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x10, DBUF[fld::DwellLeft.off] = 255;
         },
         "255s", "0.000", true},
        {"both dwells",
         [] {
             DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x90, DBUF[fld::DwellLeft.off] = 1,
             DBUF[fld::DwellRight.off] = 2;
         },
         "1s", "2s", true, true},
        {"boxes disabled: DwellEnable = 0",
         [] {
             // Everything that could bring up a dwell is set, but DwellEnable has to be exactly 1.
             // The next case does the same with 2.
             DBUF[fld::DwellEnable.off] = 0, DBUF[fld::RevFlags.off] = 0x90, DBUF[fld::DwellLeft.off] = 1,
             DBUF[fld::DwellRight.off] = 2, DBUF[fld::OpFlags.off] = 1;
         },
         "0.000", "0.000"},
        {"boxes disabled: DwellEnable = 2",
         [] {
             DBUF[fld::DwellEnable.off] = 2, DBUF[fld::RevFlags.off] = 0x90, DBUF[fld::DwellLeft.off] = 1,
             DBUF[fld::DwellRight.off] = 2;
         },
         "0.000", "0.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(DBUF, 0, sizeof DBUF);
        c.block();
        const Frame got = Drawn([] { DispZBarGraph(0); });
        const Frame want = Drawn([&] {
            DispZBarGraph(0); // the gauge itself, checked above
            // Wipes the boxes the panel has just drawn, so that the expected texts come from the
            // widgets alone. The wheel's part in these rows is lost too, hence the two comparisons
            // that leave out columns 121 to 169.
            FillWin(0, 180, 319, 194, UNTOUCHED);
            if (c.leftDwell)
                WinT(8, 182, c.left);
            else
                WinU(9, 182, c.left);
            if (c.rightDwell)
                WinT(235, 182, c.right);
            else
                WinU(235, 182, c.right);
        });
        // The boxes' rows outside the wheel's columns.
        EXPECT_EQ(RegionDiff(got, want, 0, 180, 120, 194), "");
        EXPECT_EQ(RegionDiff(got, want, 170, 180, 319, 194), "");
    }
}

TEST_F(Panels, GaugeModes) {
    // Mode bit 0: the second set of points, in the gauge and the boxes alike.
    Set24(fld::RevLeft0.off, -400000), Set24(fld::RevRight0.off, 400000), Set24(fld::Zero0.off, 0);
    // Each value differs from its counterpart in the first set, so mixing the sets would move a
    // mark or change a box.
    Set24(fld::RevLeft1.off, -200000), Set24(fld::RevRight1.off, 600000), Set24(fld::Zero1.off, 100000);
    DBUF[fld::RevFlags.off] = 0x30;
    const Frame second = Drawn([] { DispZBarGraph(1); });
    Frame want = Drawn([] {
        // With the minimum range, -200000 is -23.7 columns, so 118 - 23 = 95, and 600000 gives
        // 189. The blue marker is not drawn because bit 0x40 of OpFlags is clear. RevFlags 0x30
        // gives status 0x03.
        ZBarGraph(118, 95, 189, OFF, 129, 0x03);
        // Distances from Zero1: -200000 - 100000 = -300000 and 600000 - 100000 = 500000.
        WinU(9, 182, "-300.000");
        WinU(235, 182, "500.000");
    });
    EXPECT_EQ(Diff(second, want), "");

    // Mode 2 is mode 0.
    EXPECT_EQ(Diff(Drawn([] { DispZBarGraph(2); }), Drawn([] { DispZBarGraph(0); })), "");

    // Mode 4: the lower gauge with the boxes above it at row 208; the upper
    // gauge's phase is left alone.
    want = Drawn([] {
        // Mode 4 uses the first set of points again, so the columns are 71 and 165, and the zero
        // mark is in the middle.
        ZBarGraphD(118, 71, 165, OFF, 118, 0x03);
        WinU(9, 208, "-400.000");
        WinU(235, 208, "400.000");
    });
    const Frame lower = Drawn([] { DispZBarGraph(4); });
    EXPECT_EQ(Diff(lower, want), "");
}

} // namespace
