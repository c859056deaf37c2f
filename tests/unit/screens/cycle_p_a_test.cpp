// SPDX-License-Identifier: MIT
// The P and A cycle screens, drawn through the dispatcher: the selected
// parameter with its soft keys and help, the variant lists, the hand-wheel
// indicators, the run screens' cycle steps with their copied values, and the
// titles. Text n of the test database reads "L2T<n>", so the help line
// names the text it shows.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "screens/dispatch.h"
#include "scr_fixture.h"
#include "scr_list_checks.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets_pixels.h"

using namespace hmi;
using namespace list_checks;
using namespace widgets_test;

namespace {

// Fills fields of the status block DBUF, draws a screen by its mode number and reads the result
// back from the display: bar, rows, soft keys, wheel badges, help line and title. Modes 26 and 33
// are the parameter screens of P and A, modes 27 and 32 their run screens. Each table case calls
// SetUp again, writes its fields, draws once and then checks. The scroll test alone draws twice
// without a new SetUp, because the list position has to carry over from one draw to the next.
constexpr int B1 = 26, D1 = 27, D2 = 32, B2 = 33; // the modes of the four screens

// Every case starts from a first frame of the gauge's animation (the
// fixture's display is made afresh).
using CycleScreens = scr_test::ScrTest;

// The parameter screens: selected parameter, list, soft keys 2 to 4, help.
TEST_F(CycleScreens, ParameterScreens) {
    struct Case {
        const char* name;
        // The value of pd picks the list: 1 gives the variant list on both screens, while 2 gives
        // it on P but the main list on A. param is a table number and not a window row. On P
        // number 5 has no entry, so 6 lands on row 5, and 22 lands on row 11 because the window
        // has scrolled.
        int mode, pd, param;
        int row;             // window row of the bar, -1 none
        const char* label;   // its label
        // A key is written as its upper and lower text with a bar between them, so "|" alone is a
        // blank key.
        const char *k2, *k3; // soft keys 2 and 3
        int help;            // text number of the help line
    } cases[] = {
        {"P: F1", B1, 0, 6, 5, "F1=", "RES|F1", "SET|F1", 204},
        {"P variant: ZOFF at the end of the list", B1, 1, 22, 11, "ZOFF=", "RES|ZOFF", "SET|ZOFF", 216},
        {"P: ZOFF", B1, 0, 22, 11, "ZOFF=", "RES|ZOFF", "SET|ZOFF", 216},
        {"P: Oo3", B1, 0, 21, 11, "Oo3=", "100%|Oo3", "SET|Oo3", 215},
        {"P: Oz1", B1, 0, 16, 11, "Oz1=", "100%|Oz1", "SET|Oz1", 210},
        {"P: T3", B1, 0, 12, 10, "T3=", "RES|T3", "SET|T3", 209},
        {"P: X2 has no soft key 2", B1, 0, 4, 4, "X2=", "|", "SET|X2", 203},
        {"P: PD", B1, 0, 0, 0, "PD=", "|", "SET|PD", 264},
        {"P variant: Xg, help row 13", B1, 1, 3, 3, "Xg=", "|", "SET|Xg", 265},
        {"P, PD 2: variant list, help row 0 by the main entry", B1, 2, 3, 3, "Xg=", "|", "SET|Xg", 202},
        {"P variant: X2 has no entry", B1, 1, 4, -1, nullptr, "|", "|", 0},
        {"P: row 5 has no entry", B1, 0, 5, -1, nullptr, "|", "|", 0},
        {"P: rows 13 to 15 have no entry", B1, 0, 14, -1, nullptr, "|", "|", 0},
        {"P: beyond the table", B1, 0, 23, -1, nullptr, "|", "|", 0},
        {"P variant: far beyond the table", B1, 1, 255, -1, nullptr, "|", "|", 0},
        {"A: RIN", B2, 0, 6, 5, "RIN=", "RES|RIN", "SET|RIN", 217},
        {"A: FINC has no soft key 2", B2, 0, 9, 8, "FINC=", "|", "SET|FINC", 220},
        {"A: UVR has no soft key 2", B2, 0, 14, 11, "UVR=", "|", "SET|UVR", 224},
        {"A: DW3", B2, 0, 12, 11, "DW3=", "RES|DW3", "SET|DW3", 223},
        {"A: Oz3 at the end", B2, 0, 18, 11, "Oz3=", "100%|Oz3", "SET|Oz3", 212},
        {"A variant: Xg, help row 12", B2, 1, 3, 3, "Xg=", "|", "SET|Xg", 265},
        {"A variant: MIN", B2, 1, 7, 5, "MIN=", "RES|MIN", "SET|MIN", 218},
        {"A, PD 2: the main list", B2, 2, 3, 3, "X1=", "|", "SET|X1", 202},
        {"A, PD 2: X2", B2, 2, 4, 4, "X2=", "|", "SET|X2", 203},
        {"A: row 13 has no entry", B2, 0, 13, -1, nullptr, "|", "|", 0},
        {"A: beyond the table", B2, 0, 19, -1, nullptr, "|", "|", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework calls SetUp once for the whole test. Without this call the fields and
        // the scroll position of one case would carry into the next.
        SetUp();
        DBUF[fld::Pd.off] = uint8_t(c.pd), DBUF[fld::SelParam.off] = uint8_t(c.param);
        Draw(c.mode);
        EXPECT_EQ(BarRow(), c.row);
        if (c.row >= 0) {
            // No case here sets OpFlags, so the bar has colour 3 and its text colour 15. The next
            // test sets bit 0 and gets 13 and 9 instead.
            EXPECT_EQ(BarColor(c.row), 3) << "bar colour without bit 0 of 123";
            EXPECT_TRUE(RowShows(c.row, c.label, 15));
        }
        // Key counts from 0, so k2 is compared with Key(1) and k3 with Key(2). Soft keys 1 and 4
        // are the same in every case, even where the parameter has no entry, since none of them
        // sets DiagAvail.
        EXPECT_EQ(Key(0), "|");
        EXPECT_EQ(Key(1), c.k2);
        EXPECT_EQ(Key(2), c.k3);
        EXPECT_EQ(Key(3), "X/Z|");
        EXPECT_TRUE(HelpShows(c.help));
    }
}

TEST_F(CycleScreens, ParameterScreenListsAndColours) {
    // The main P list from its top, with the values the tables format.
    DBUF[fld::SelParam.off] = 1, DBUF[fld::OpFlags.off] = 1;
    // FV is held in thousandths in three bytes, so 5000 is drawn as 5.000; the T1 value is a
    // single byte.
    Set24(fld::Fv.off, 5000), DBUF[fld::T1Dw1.off] = 20;
    // The high byte comes first: 0x01 * 256 + 0x2C = 256 + 44 = 300.
    DBUF[fld::F1Rin.off] = 0x01, DBUF[fld::F1Rin.off + 1] = 0x2C; // 300
    Draw(B1);
    const char* const p[12] = {
        "PD=", "FV=", "X0=", "X1=", "X2=", "F1=", "F2=", "F3=", "T1=", "T2=", "T3=", "Oz1="};
    // Only row 1, the selected one, has text in colour 9; the other rows stay in colour 0.
    for (int i = 0; i < 12; i++) EXPECT_TRUE(RowShows(i, p[i], i == 1 ? 9 : 0)) << i;
    EXPECT_EQ(BarColor(1), 13) << "highlight colour with bit 0 of 123";
    // Values are right-aligned: the text starts its own width to the left of x 255. Rows are 13
    // pixels apart from y 16, so row 1 is at 16 + 13 = 29.
    EXPECT_TRUE(TextAt(255 - GetTextWidth("5.000", SMALL), 29, "5.000", SMALL, 9));
    EXPECT_TRUE(TextAt(255 - GetTextWidth("300", SMALL), 16 + 13 * 5, "300", SMALL, 0));
    EXPECT_TRUE(TextAt(255 - GetTextWidth("20", SMALL), 16 + 13 * 8, "20", SMALL, 0));

    // The variant A list and soft key 4 with diagnostics.
    SetUp();
    // SelParam stays unset after SetUp, so row 0 is the selected one. Bit 0 of OpFlags is clear as
    // well, which makes its text colour 15 below.
    DBUF[fld::Pd.off] = 1, DBUF[fld::DiagAvail.off] = 1;
    Draw(B2);
    const char* const a[12] = {
        "PD=", "FV=", "X0=", "Xg=", "RIN=", "MIN=", "FIN=", "FINC=", "DW1=", "DW2=", "DW3=", "UVR="};
    for (int i = 0; i < 12; i++) EXPECT_TRUE(RowShows(i, a[i], i == 0 ? 15 : 0)) << i;
    EXPECT_EQ(Key(3), "X/Z|I/O");
}

TEST_F(CycleScreens, ParameterScreenWheels) {
    const Point Z = HWPos[1], P = HWPos[4];
    struct Case {
        const char* name;
        // With fewer than two hand wheels, P shows the Z wheel if bit 3 (0x08) of opFlags is set
        // and the parameter wheel if not; with two it shows both. A shows the parameter wheel even
        // with bit 3 set, and the Z wheel only with two.
        int mode, pd, param, handWheels, opFlags;
        // The Z badge is 2 with bit 5 (0x20) and otherwise 0. The parameter's badge comes from the
        // table and needs bit 4 (0x10), else it is 0. For example 0x28 is bits 5 and 3, one wheel
        // on Z with badge 2.
        int z, p; // badge of the Z and the parameter wheel, -1 absent
    } cases[] = {
        {"P: one wheel on Z", B1, 0, 1, 1, 0x08, 0, -1},
        {"P: one wheel on Z with its badge", B1, 0, 1, 1, 0x28, 2, -1},
        {"P: the parameter wheel, FV badge 3", B1, 0, 1, 1, 0x10, -1, 3},
        {"P: T1 has badge 0", B1, 0, 10, 0, 0x10, -1, 0},
        {"P: PD badge 1", B1, 0, 0, 0, 0x10, -1, 1},
        {"P: badge only with bit 4", B1, 0, 1, 0, 0x00, -1, 0},
        {"P: both wheels", B1, 0, 22, 2, 0x30, 2, 1},
        {"P: both wheels, bit 3 makes no difference", B1, 0, 22, 2, 0x18, 0, 1},
        {"P variant: the badge from the main table", B1, 1, 4, 2, 0x10, 0, 1},
        {"P: a parameter without an entry", B1, 0, 5, 0, 0x10, -1, 0},
        {"P: beyond the table", B1, 0, 200, 0, 0x10, -1, 0},
        {"A: the parameter wheel always", B2, 0, 1, 1, 0x18, -1, 3},
        {"A: PD badge 0", B2, 0, 0, 0, 0x10, -1, 0},
        {"A: both wheels", B2, 0, 6, 2, 0x30, 2, 1},
        {"A: beyond the table", B2, 0, 19, 2, 0x10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::Pd.off] = uint8_t(c.pd), DBUF[fld::SelParam.off] = uint8_t(c.param);
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels), DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        Draw(c.mode);
        EXPECT_EQ(Wheel(Z), c.z);
        EXPECT_EQ(Wheel(P), c.p);
        EXPECT_EQ(Wheel(HWPos[3]), -1) << "no offset wheel on the parameter screens";
    }
}

// The chevrons beside the wheel (bar-graph mode 0x80).
bool Chevrons() {
    // One pixel, x 90 and y 182, stands for the whole drawing; the buffer holds the rows one after
    // another, SCR_W pixels each.
    return VIDEOBUF[182 * SCR_W + 90] == 13;
}

TEST_F(CycleScreens, RunScreenSteps) {
    struct Case {
        int mode, step;
        const char* label; // the highlighted entry, null for none
        // An index into DBUF: 9, 10 and 14 are the bytes of T1Dw1, T2Dw2 and T3Dw3. Drawing a run
        // screen therefore also writes to the status block.
        int copy;          // field that shows the running value, 0 none
        // Expected at P steps 13 and 14 and A step 15, none of which highlights an entry.
        bool chevrons;
    } cases[] = {
        {D1, 0, nullptr, 0, false},   {D1, 1, nullptr, 0, false},  {D1, 2, "F1=", 0, false},
        {D1, 3, "T1=", 9, false},     {D1, 4, "F2=", 0, false},    {D1, 5, nullptr, 0, false},
        {D1, 6, "T2=", 10, false},    {D1, 7, "F3=", 0, false},    {D1, 8, "T3=", 14, false},
        {D1, 10, "ZOFF=", 0, false},  {D1, 20, "ZOFF=", 0, false}, {D1, 12, "FV=", 0, false},
        {D1, 13, nullptr, 0, true},   {D1, 14, nullptr, 0, true},  {D1, 15, nullptr, 0, false},
        {D1, 255, nullptr, 0, false}, {D2, 3, "RIN=", 0, false},   {D2, 4, "RIN=", 0, false},
        {D2, 5, "RIN=", 0, false},    {D2, 7, "RIN=", 0, false},   {D2, 6, "DW1=", 9, false},
        {D2, 8, nullptr, 0, false},   {D2, 9, "FIN=", 0, false},   {D2, 10, "FIN=", 0, false},
        {D2, 11, "FIN=", 0, false},   {D2, 12, nullptr, 0, false}, {D2, 13, "DW3=", 14, false},
        {D2, 15, nullptr, 0, true},   {D2, 20, "MIN=", 0, false},  {D2, 21, "MIN=", 0, false},
        {D2, 23, "MIN=", 0, false},   {D2, 22, "DW2=", 10, false}, {D2, 14, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mode == D1 ? "P" : "A") << " step " << c.step);
        SetUp();
        // The 7 differs from the 20, 21 and 22 set below, so a copied value can be told from one
        // left alone.
        DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::RunValue.off] = 7;
        DBUF[fld::T1Dw1.off] = 20, DBUF[fld::T2Dw2.off] = 21, DBUF[fld::T3Dw3.off] = 22;
        DBUF[fld::Pd.off] = 1, DBUF[fld::SelParam.off] = 3; // the run screens ignore both
        Draw(c.mode);
        // The row is not part of the table, because it depends on how far the list has scrolled;
        // the label found on it is what counts.
        const int row = BarRow();
        if (c.label) {
            ASSERT_GE(row, 0);
            EXPECT_EQ(BarColor(row), 13) << "always the highlight colour";
            EXPECT_TRUE(RowShows(row, c.label, 9));
        } else {
            EXPECT_EQ(row, -1);
        }
        // The field named by copy must now hold 7 and the other two their own values. At P step 3
        // that is 7 in field 9, with 21 and 22 still in 10 and 14.
        for (int f : {9, 10, 14}) EXPECT_EQ(DBUF[f], f == c.copy ? 7 : f == 9 ? 20 : f == 10 ? 21 : 22) << f;
        if (c.copy) {
            // The 7 must show after a single Draw, so the new value has to reach the list within
            // the same frame.
            EXPECT_TRUE(TextAt(255 - GetTextWidth("7", SMALL), 16 + 13 * row, "7", SMALL, 9));
        }
        EXPECT_EQ(Chevrons(), c.chevrons);
        EXPECT_EQ(Key(1), "|");
        EXPECT_TRUE(HelpEmpty()) << "no help on the run screens";
    }
}

TEST_F(CycleScreens, RunScreenKeysAndWheels) {
    struct Case {
        const char* name;
        // Bit 4 (0x10) of stepFlags hides both SET OFFS and the offset wheel, but only while step
        // is not 0; 0xEF is every bit except that one. The dwell label appears with dwellEnable
        // set together with a bit of revFlags, 0x80 in the P case and 0x10 in the A case.
        int mode, step, stepFlags, opFlags, handWheels, diagAvail, dwellEnable, revFlags;
        const char *k3, *k4;
        // The offset wheel follows bit 0 of opFlags. The Z wheel needs bit 3 or two hand wheels,
        // and bit 5 makes its badge 2: 0x29 is bits 5, 3 and 0 and shows both, while 0x30 with one
        // wheel shows neither.
        int offset, z; // wheel badges, -1 absent
    } cases[] = {
        {"P at rest", D1, 0, 0, 0, 0, 0, 0, 0, "SET|OFFS", "X/Z|", -1, -1},
        {"offset wheel with bit 0 of 123", D1, 0, 0, 0x01, 0, 0, 0, 0, "SET|OFFS", "X/Z|", 0, -1},
        {"a step with bit 4 of 325 hides both", D1, 5, 0x10, 0x01, 0, 0, 0, 0, "|", "X/Z|", -1, -1},
        {"bit 4 of 325 at rest hides nothing", D1, 0, 0x10, 0x01, 0, 0, 0, 0, "SET|OFFS", "X/Z|", 0, -1},
        {"a step without the bit", D1, 5, 0xEF, 0x01, 0, 0, 0, 0, "SET|OFFS", "X/Z|", 0, -1},
        {"the dwell label replaces SET OFFS", D1, 0, 0, 0, 0, 0, 1, 0x80, "SET|T", "X/Z|", -1, -1},
        {"the dwell label fills the hidden key", D2, 5, 0x10, 0, 0, 0, 1, 0x10, "SET|T", "X/Z|", -1, -1},
        {"diagnostics: I/O over X/Z", D2, 0, 0, 0, 0, 1, 0, 0, "SET|OFFS", "I/O|X/Z", -1, -1},
        {"Z wheel with two hand wheels", D1, 0, 0, 0x20, 2, 0, 0, 0, "SET|OFFS", "X/Z|", -1, 2},
        {"Z wheel with bit 3 of 123", D2, 0, 0, 0x08, 1, 0, 0, 0, "SET|OFFS", "X/Z|", -1, 0},
        {"both wheels", D1, 0, 0, 0x29, 0, 0, 0, 0, "SET|OFFS", "X/Z|", 0, 2},
        {"no Z wheel", D1, 0, 0, 0x30, 1, 0, 0, 0, "SET|OFFS", "X/Z|", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::StepFlags.off] = uint8_t(c.stepFlags),
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels), DBUF[fld::DiagAvail.off] = uint8_t(c.diagAvail);
        DBUF[fld::DwellEnable.off] = uint8_t(c.dwellEnable), DBUF[fld::RevFlags.off] = uint8_t(c.revFlags);
        Draw(c.mode);
        EXPECT_EQ(Key(0), "GO\x03TO|WSP");
        EXPECT_EQ(Key(2), c.k3);
        // Diagnostics put I/O in the upper text here and move X/Z below it; the parameter screens
        // keep X/Z on top.
        EXPECT_EQ(Key(3), c.k4);
        EXPECT_EQ(Wheel(HWPos[3]), c.offset);
        EXPECT_EQ(Wheel(HWPos[1]), c.z);
        EXPECT_EQ(Wheel(HWPos[4]), -1) << "no parameter wheel on the run screens";
    }
}

TEST_F(CycleScreens, Nachschlaifen) {
    // Steps 24 and 26 show the word, while 23, 25 and 27 around them do not. A test for the whole
    // range from 24 to 26 would fail at 25.
    for (int step : {0, 23, 24, 25, 26, 27}) {
        for (int mode : {D1, D2}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", step " << step);
            SetUp();
            DBUF[fld::CycleStep.off] = uint8_t(step);
            Draw(mode);
            const bool shown = step == 24 || step == 26;
            const int w = GetTextWidth("Nachschlaifen", SYSTEM);
            if (shown) {
                // The word is centred about x 110: its start is half its width to the left, plus
                // one pixel.
                EXPECT_TRUE(TextAt(110 - w / 2 + 1, 45, "Nachschlaifen", SYSTEM, 0));
            }
            // Looks for pixels of colour 0 in the area and not for the exact text, so at the other
            // steps a shifted or partly drawn word would be noticed too.
            EXPECT_EQ(CountColor(40, 45, 170, 57, 0) > 0, shown);
        }
    }
}

TEST_F(CycleScreens, Titles) {
    struct Case {
        // Bit 2 (4) of runMarks adds the mark, and only on the run screens; 0xFB is every bit but
        // that one.
        int mode, program, runMarks;
        // The digit is '0' plus the program number, cut to a byte. 250 + 48 = 298 leaves 42, the
        // star; 208 + 48 = 256 leaves 0, which ends the text after the A.
        const char* title;
        const char* icon;
        const char* mark;
    } cases[] = {
        {B1, 3, 4, "P3", "\x30\x15\x22\x23", nullptr},
        {D1, 0, 4, "P0", "\x30\x15\x24\x25", "*"},
        {D1, 9, 0xFB, "P9", "\x30\x15\x24\x25", nullptr},
        {B2, 7, 4, "A7", "\x31\x32\x15\x22\x23", nullptr},
        {D2, 1, 4, "A1", "\x31\x32\x15\x24\x25", "*"},
        {B1, 250, 0, "P*", "\x30\x15\x22\x23", nullptr}, // "0" + 250 as a byte
        {D2, 208, 0, "A\x00", "\x31\x32\x15\x24\x25", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        DBUF[fld::Program.off] = uint8_t(c.program), DBUF[fld::RunMarks.off] = uint8_t(c.runMarks);
        Draw(c.mode);
        // The drawn title is saved first. Then the screen is cleared, the expected title is drawn
        // straight through ScrLabel, and the two areas are compared. Expected pixels thus come
        // from the same fonts and need no stored picture.
        const auto got = TitleRegion();
        Background();
        ScrLabel(0, c.title, c.icon, c.mark);
        EXPECT_TRUE(got == TitleRegion());
    }
}

TEST_F(CycleScreens, ScrollPositionLeftByAnotherList) {
    // The W cycle's run screen shares the A cycle run's list position and may leave it far down.
    LiveScreen().pos[POS_D2] = 40;
    Draw(D2);
    // The position is pulled back until the last entry stands on the last of the 12 rows: 4 + 11 =
    // 15 is the index of Oz3.
    EXPECT_EQ(LiveScreen().pos[POS_D2], 4);
    EXPECT_TRUE(RowShows(0, "X2=", 0));
    EXPECT_TRUE(RowShows(11, "Oz3=", 0));

    // The main P list at its end overshoots the variant list by one.
    SetUp();
    DBUF[fld::SelParam.off] = 22;
    Draw(B1);
    EXPECT_EQ(LiveScreen().pos[POS_B1], 6);
    // SetUp is left out on purpose, so that position 6 of the main list is still in force when the
    // shorter variant list is drawn. It has to drop to 5, or the last row would have no entry.
    DBUF[fld::Pd.off] = 1, DBUF[fld::SelParam.off] = 5;
    Draw(B1);
    EXPECT_EQ(LiveScreen().pos[POS_B1], 5);
    EXPECT_TRUE(RowShows(11, "ZOFF=", 0));
}

TEST_F(CycleScreens, AxisPanelAndGauge) {
    // The axis column with override and offset, and the gauge in mode 0.
    for (int mode : {B1, D1, B2, D2}) {
        // All four screens have this column and the gauge at the same places, so one set of
        // coordinates serves them all.
        SCOPED_TRACE(mode);
        SetUp();
        DBUF[fld::FeedOverride.off] = 100;
        Draw(mode);
        EXPECT_TRUE(TextAt(9, 86, "Override", SMALL, 0));
        EXPECT_TRUE(TextAt(69, 86, "Offset", SMALL, 0));
        // A single pixel, x 100 and y 197, stands for the bar.
        EXPECT_EQ(VIDEOBUF[197 * SCR_W + 100], 14) << "the bar";
    }
}

} // namespace
