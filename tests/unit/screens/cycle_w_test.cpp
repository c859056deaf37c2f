// SPDX-License-Identifier: MIT
// The W cycle screens through the dispatcher: the position list with its end
// marker, the selected parameter or position with its soft keys and help,
// the run screen's highlighted entry by cycle step, the hand-wheel symbols
// and the titles. Text n of the test database reads "L2T<n>".
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/status_block.h"
#include "screens/prm.h"
#include "screens/dispatch.h"
#include "scr_fixture.h"
#include "scr_list_checks.h"
#include "widgets/gauges.h"

using namespace hmi;
using namespace list_checks;

namespace {

// D5 is the run screen, highlighted by cycle step, and B5 the position screen, highlighted by the
// selection.
constexpr int D5 = 34, B5 = 35;

// An entry takes four bytes, three of value and then this marker, so entry 3 at 618 + 12 = 630 has
// its marker at 633. The index must stay below WPosCount, as nothing here checks it.
void Mark(int k, int byte = 0xAA) {
    DBUF[fld::WPos(k).off + 3] = uint8_t(byte);
}

class WCycle : public scr_test::ScrTest {};

// List entry 0 is FV and position n is entry n + 1. The window has twelve rows, so X20, entry 21,
// needs top 10 to land on row 11, and the end entry 51 needs top 40. Parameter 1 selects FV, 2
// selects X0, and 3 to 52 take the position from RunValue. In the cases from 3 to 9 the help text
// is 222 plus the parameter, so 5 gives 227.
TEST_F(WCycle, PositionScreenSelectionKeysAndHelp) {
    struct Case {
        const char* name;
        int param, pos, step;
        int top, row;      // the list position after the frame, window row of the bar (-1 none)
        const char* label; // the highlighted row's label
        const char *k2, *k3, *k4;
        int help; // text number, 0 for the empty slot
    } cases[] = {
        {"the end position offers RESET", 3, 3, 0, 0, 4, "X3=", "RESET|END", "SET|X3", "X/Z|", 225},
        {"a later marker is not the end", 3, 7, 0, 0, 8, "X7=", "SET|END", "SET|X7", "X/Z|", 225},
        {"help follows the parameter number", 5, 3, 0, 0, 4, "X3=", "RESET|END", "SET|X3", "X/Z|", 227},
        {"a position before the end", 9, 2, 0, 0, 3, "X2=", "SET|END", "SET|X2", "X/Z|", 231},
        {"FV: no first line on key 2", 1, 0, 0, 0, 0, "FV=", "|END", "SET|FV", "X/Z|", 200},
        {"X0 by the parameter number", 2, 3, 0, 0, 1, "X0=", "|END", "SET|X0", "X/Z|", 201},
        {"X0, but no position in 258", 2, 50, 0, 0, 1, "X0=", "|", "|", "X/Z|", 201},
        {"the end entry scrolled in", 3, 50, 0, 40, 11, " END ", "|", "|", "X/Z|", 225},
        {"X20 scrolled in", 3, 20, 0, 10, 11, "X20=", "SET|END", "SET|X20", "X/Z|", 225},
        {"X49, the last position", 51, 49, 0, 39, 11, "X49=", "SET|END", "SET|X49", "X/Z|", 0},
        {"a running step labels nothing", 3, 3, 1, 0, 4, "X3=", "|", "|", "|", 225},
        {"parameter 0 has no entry", 0, 3, 0, 0, -1, nullptr, "|", "|", "|", 0},
        {"the end row by number", 52, 3, 0, 0, 4, "X3=", "RESET|END", "SET|X3", "X/Z|", 0},
        {"parameter beyond the table", 53, 3, 0, 0, -1, nullptr, "|", "|", "|", 0},
        {"parameter far beyond the table", 255, 0, 0, 0, -1, nullptr, "|", "|", "|", 0},
        {"position beyond the end entry", 3, 51, 0, 0, -1, nullptr, "|", "|", "X/Z|", 225},
        {"position far beyond", 3, 255, 0, 0, -1, nullptr, "|", "|", "X/Z|", 225},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Two markers are needed to tell the end position from a merely marked one: position 3
        // offers RESET, while 7, also marked, offers SET.
        Mark(3), Mark(7);
        DBUF[fld::SelParam.off] = uint8_t(c.param), DBUF[fld::RunValue.off] = uint8_t(c.pos),
        DBUF[fld::CycleStep.off] = uint8_t(c.step);
        Draw(B5);
        // Read after Draw, because drawing the frame is what scrolls the list to the selected
        // entry.
        EXPECT_EQ(LiveScreen().pos[POS_B5], c.top);
        EXPECT_EQ(BarRow(), c.row);
        // Without a bar there is no row whose colour or label could be read, so -1 skips these
        // checks. The keys and help are still compared.
        if (c.row >= 0) {
            EXPECT_EQ(BarColor(c.row), 3) << "bar colour without bit 0 of 123";
            EXPECT_TRUE(RowShows(c.row, c.label, 15));
        }
        EXPECT_EQ(Key(0), "|");
        // Keys 2 and 3 need a position from 0 to 49 and step 0. Position 50 blanks them although
        // the end entry is highlighted, and a running step blanks X/Z as well.
        EXPECT_EQ(Key(1), c.k2);
        EXPECT_EQ(Key(2), c.k3);
        EXPECT_EQ(Key(3), c.k4);
        EXPECT_TRUE(HelpShows(c.help)); // 0: the empty slot shows text 0
    }
}

// RESET appears only when the selected position is the lowest one marked, whatever the order in
// which the markers were written: of 30, 12 and 40 it is 12. With no marker there is no end
// position, so even the last position offers SET.
TEST_F(WCycle, EndPositionIsTheLowestMarker) {
    struct Case {
        const char* name;
        int marks[3]; // marked entries, -1 unused
        int byte;     // the marker byte written
        int pos;
        const char* k2;
    } cases[] = {
        {"no marker at all", {-1, -1, -1}, 0xAA, 0, "SET|END"},
        {"no marker, last position", {-1, -1, -1}, 0xAA, 49, "SET|END"},
        {"marker in entry 0", {0, 5, -1}, 0xAA, 0, "RESET|END"},
        {"the higher of two markers", {0, 5, -1}, 0xAA, 5, "SET|END"},
        {"marker only in entry 49", {49, -1, -1}, 0xAA, 49, "RESET|END"},
        {"lowest of three, unordered", {30, 12, 40}, 0xAA, 12, "RESET|END"},
        {"a byte other than 0xAA is no marker", {4, -1, -1}, 0xAB, 4, "SET|END"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int k : c.marks)
            if (k >= 0) Mark(k, c.byte);
        // Parameter 3 makes the keys follow RunValue; parameter 1 or 2 would fix the entry and
        // hide the position under test.
        DBUF[fld::SelParam.off] = 3, DBUF[fld::RunValue.off] = uint8_t(c.pos);
        Draw(B5);
        EXPECT_EQ(Key(1), c.k2);
    }
}

TEST_F(WCycle, PositionValuesAndColours) {
    // Each entry's three bytes at 618 + 4k; the marker byte after them does not enter the value.
    for (int k = 0; k < fld::WPosCount; k++) {
        // Each entry gets a value of its own, so reading a neighbour cannot pass: k = 49 stores
        // 49001, shown as "49.001".
        Set24(fld::WPos(k).off, 1000 * k + 1);
        // Alternates marker bytes that are not zero, so a read of four bytes instead of three
        // would change the number on every row.
        Mark(k, k % 2 ? 0xAA : 0xFF);
    }
    Set24(fld::Fv.off, -2500);
    // Bit 0 of OpFlags turns the bar to colour 13 with text in colour 9, which the checks below
    // search for. DiagAvail adds the I/O line to soft key 4.
    DBUF[fld::SelParam.off] = 1, DBUF[fld::OpFlags.off] = 1, DBUF[fld::DiagAvail.off] = 1;
    // The value of the selected entry, right-aligned in the highlight colour
    // on the bar's row; an empty value leaves the row's right half blank.
    auto selectedValue = [](int entry, const std::string& want) {
        // Turns the list entry into a screen row through the current scroll position, so the
        // lambda is valid only after Draw. Entry 21 with top 10 gives 16 + 13 * 11 = 159.
        const int y = 16 + 13 * (entry - LiveScreen().pos[POS_B5]);
        // An empty string has no pixels to look for, so the absence of highlight-coloured text in
        // the value column is checked instead.
        if (want.empty())
            return ::testing::AssertionResult(widgets_test::CountColor(215, y, 254, y + 8, 9) == 0);
        return widgets_test::TextAt(255 - GetTextWidth(want.c_str(), SMALL), y, want.c_str(), SMALL, 9);
    };
    // Every position selected in turn, so that the list scrolls to each one.
    for (int k = 0; k < fld::WPosCount; k++) {
        // SetUp is not repeated, as it would lose the values stored above. From k = 11 on the
        // entry lies below the first twelve rows, and the list has to scroll.
        DBUF[fld::SelParam.off] = 3, DBUF[fld::RunValue.off] = uint8_t(k);
        Draw(B5);
        EXPECT_TRUE(selectedValue(k + 1, std::to_string(k) + ".001")) << "X" << k;
    }
    // 50 is one past the last position and selects the end entry, number 51 in the list because FV
    // comes first.
    DBUF[fld::SelParam.off] = 3, DBUF[fld::RunValue.off] = 50;
    Draw(B5);
    EXPECT_TRUE(selectedValue(51, "")) << "the end entry has no value";
    // Selecting FV from the end of the list also tests scrolling back: the top must return from 40
    // to 0 for the fixed rows checked next.
    DBUF[fld::SelParam.off] = 1;
    Draw(B5);
    EXPECT_TRUE(selectedValue(0, "-2.500"));
    EXPECT_EQ(BarColor(0), 13) << "highlight colour with bit 0 of 123";
    EXPECT_TRUE(RowShows(0, "FV=", 9));
    // A row that is not selected keeps text colour 0 even while bit 0 changes the highlight. X3 is
    // entry 4, so at top 0 it sits on row 4.
    EXPECT_TRUE(RowShows(4, "X3=", 0));
    EXPECT_TRUE(widgets_test::TextAt(255 - GetTextWidth("3.001", SMALL), 16 + 13 * 4, "3.001", SMALL, 0));
    EXPECT_EQ(Key(3), "X/Z|I/O");

    // The end of the list: X49 and " END " without a value.
    DBUF[fld::SelParam.off] = 3, DBUF[fld::RunValue.off] = 50;
    Draw(B5);
    // With top 40, X49 as entry 50 falls on row 10, right above the highlighted end entry on row
    // 11.
    EXPECT_TRUE(RowShows(10, "X49=", 0));
    EXPECT_TRUE(widgets_test::TextAt(255 - GetTextWidth("49.001", SMALL), 16 + 13 * 10, "49.001", SMALL, 0));
    EXPECT_TRUE(RowShows(11, " END ", 9));
}

// The badge is 3 for every parameter from FV to the last position, not the parameter number, and
// needs bit 4 of OpFlags. Parameters 0, 52 and 53 keep the wheel but with badge 0. Bits 3 and 5
// and the number of wheels change nothing here.
TEST_F(WCycle, PositionScreenWheel) {
    struct Case {
        int param, opFlags, handWheels;
        int p; // badge of the parameter wheel
    } cases[] = {
        {1, 0x10, 0, 3}, {3, 0x10, 0, 3},  {51, 0x10, 0, 3}, {1, 0x00, 0, 0}, {52, 0x10, 0, 0},
        {0, 0x10, 0, 0}, {53, 0x10, 0, 0}, {3, 0x38, 2, 3},  {3, 0x28, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "parameter " << c.param << ", OpFlags = " << c.opFlags);
        SetUp();
        DBUF[fld::SelParam.off] = uint8_t(c.param), DBUF[fld::OpFlags.off] = uint8_t(c.opFlags),
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        Draw(B5);
        EXPECT_EQ(Wheel(HWPos[4]), c.p);
        EXPECT_EQ(Wheel(HWPos[1]), -1) << "no Z wheel on the position screen";
        EXPECT_EQ(Wheel(HWPos[0]), -1);
    }
}

// Steps 4 and 5 take the entry from WHighlight divided by four, rounded down: 12 and 13 give entry
// 3, X2, and 207 gives 51, the end. 208 gives 52, beyond the list, so there is no bar and the top
// stays 0. Step 16 means FV and step 3 means X0, whatever WHighlight holds; the other steps tried
// highlight nothing.
TEST_F(WCycle, RunScreenSteps) {
    struct Case {
        int step, wHighlight;
        int top, row;
        const char* label; // null: nothing highlighted
    } cases[] = {
        {4, 12, 0, 3, "X2="},     {5, 13, 0, 3, "X2="},     {4, 0, 0, 0, "FV="},
        {4, 84, 10, 11, "X20="},  {5, 201, 39, 11, "X49="}, {4, 207, 40, 11, " END "},
        {4, 208, 0, -1, nullptr}, {4, 255, 0, -1, nullptr}, {16, 200, 0, 0, "FV="},
        {3, 200, 0, 1, "X0="},    {0, 12, 0, -1, nullptr},  {6, 12, 0, -1, nullptr},
        {2, 12, 0, -1, nullptr},  {17, 12, 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", WHighlight = " << c.wHighlight);
        SetUp();
        DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::WHighlight.off] = uint8_t(c.wHighlight);
        // These two would select X7 on the position screen, a row that no case here expects.
        DBUF[fld::SelParam.off] = 5,
        DBUF[fld::RunValue.off] = 7; // the parameter screen's selection plays no part
        Draw(D5);
        // The run screen scrolls through a position slot of its own, separate from the POS_B5 slot
        // that the position screen uses.
        EXPECT_EQ(LiveScreen().pos[POS_D2], c.top);
        EXPECT_EQ(BarRow(), c.row);
        if (c.label) {
            // No case sets bit 0 of OpFlags, yet colour 13 is expected. On the position screen
            // that colour depends on the bit.
            EXPECT_EQ(BarColor(c.row), 13) << "always the highlight colour";
            EXPECT_TRUE(RowShows(c.row, c.label, 9));
        }
        // The labels are the same at rest and in a step, unlike the position screen, where a
        // running step clears the keys.
        EXPECT_EQ(Key(0), "GO\x03TO|WSP");
        EXPECT_EQ(Key(1), "|");
        EXPECT_EQ(Key(2), "|");
        EXPECT_EQ(Key(3), "X/Z|");
        EXPECT_TRUE(HelpEmpty());
    }
}

// With DiagAvail set, I/O takes the first line and pushes X/Z to the second, the reverse of the
// position screen. The Z wheel needs two wheels or bit 3 of OpFlags, and bit 5 only adds badge 2
// to it: 0x20 with one wheel shows nothing, 0x28 shows 2.
TEST_F(WCycle, RunScreenKeyAndWheel) {
    struct Case {
        int opFlags, handWheels, diagAvail;
        const char* k4;
        int z; // badge of the Z wheel, -1 absent
    } cases[] = {
        {0x00, 0, 0, "X/Z|", -1}, {0x00, 0, 1, "I/O|X/Z", -1}, {0x08, 0, 0, "X/Z|", 0},
        {0x28, 1, 0, "X/Z|", 2},  {0x00, 2, 0, "X/Z|", 0},     {0x30, 2, 1, "I/O|X/Z", 2},
        {0x20, 1, 0, "X/Z|", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "OpFlags = " << c.opFlags << ", HandWheels = " << c.handWheels);
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags), DBUF[fld::HandWheels.off] = uint8_t(c.handWheels),
        DBUF[fld::DiagAvail.off] = uint8_t(c.diagAvail);
        Draw(D5);
        EXPECT_EQ(Key(3), c.k4);
        EXPECT_EQ(Wheel(HWPos[1]), c.z);
        EXPECT_EQ(Wheel(HWPos[4]), -1) << "no parameter wheel on the run screen";
        EXPECT_EQ(Wheel(HWPos[0]), -1);
    }
}

// The program number becomes one character by adding it to "0". That works as a digit up to 9; 250
// wraps, 48 + 250 - 256 = 42, which is "*".
TEST_F(WCycle, Titles) {
    struct Case {
        int mode, program;
        const char* title;
        const char* icon;
    } cases[] = {
        {B5, 2, "W2", "\x31\x32\x15\x22\x23"},
        {D5, 9, "W9", "\x31\x32\x15\x24\x25"},
        {B5, 250, "W*", "\x31\x32\x15\x22\x23"}, // "0" + 250 as a byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        DBUF[fld::Program.off] = uint8_t(c.program),
        DBUF[fld::RunMarks.off] = 4; // no run mark on either screen
        Draw(c.mode);
        EXPECT_TRUE(TitleIs(c.title, c.icon));
    }
}

} // namespace
