// SPDX-License-Identifier: MIT
// The manual screen and the plain P and A cycle screens through the
// dispatcher: soft keys, hand-wheel indicators, highlighted rows, the
// running value written into the snapshot, the gauge mode and the help.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "scr_checks.h"
#include "scr_fixture.h"
#include "screens/panels.h"

namespace {

using namespace hmi;
using namespace scr_test;

using KeyLines = std::vector<std::string>; // what Keys() returns, F1 first line first
// How a key line that is not set reads in the list from Keys().
const std::string N = "(null)";

// Modes at entries 0 (X field), 1 (Z field), 2 (third field) and 4 (list).
std::vector<int> Wheels(const Frame& got) {
    // Entry 3 is left out, so a wheel drawn there goes unnoticed by these tests. A mode of -1
    // means no indicator at that entry.
    return {WheelAt(got, HWPos[0]), WheelAt(got, HWPos[1]), WheelAt(got, HWPos[2]), WheelAt(got, HWPos[4])};
}

// The list panel at (173, 14) shows exactly these rows with entry sel highlighted.
::testing::AssertionResult ListIs(const Frame& got, std::vector<const char*> labels,
                                  std::vector<const char*> values, int sel, int hlt) {
    // The qualifier is needed: a plain ListIs would find this wrapper first, not the helper it
    // forwards to. A sel of -1 stands for no highlighted row.
    return scr_test::ListIs(got, 173, 14, 12, labels, values, sel, hlt);
}

::testing::AssertionResult GaugeIs(const Frame& got, int mode) {
    // The expected gauge is drawn from reset phases, just as Frame0 resets them before the screen
    // is drawn. If only one side did so, the two pictures could differ by their phase alone.
    return Same(got, 7, 175, 264, 204, [&] {
        ResetBarGraphPhases();
        DispZBarGraph(mode);
    });
}

// Shared by the manual screen (0), the parameter screens (28 for P, 31 for A) and the run screens
// (21 for P, 6 for A).
class ManAPTest : public ScrTest {
  protected:
    // Use this instead of Draw wherever the frame goes to GaugeIs, since it starts the gauge from
    // the same phases as the expected picture.
    Frame Frame0(int mode) {
        ResetBarGraphPhases();
        return Draw(mode);
    }
};

TEST_F(ManAPTest, ManualKeysAndWheels) {
    // OpFlags 0x01 moves the wheel from X to the third field and 0x08 moves it to Z. The badge
    // flag 0x10 gives mode 1 on X but mode 3 on the third field, and 0x20 gives mode 2 on Z. With
    // two wheels Z keeps its own indicator beside the other one: 0x19 yields no X, Z at 0 and the
    // third field at 3. Flag 0x40 turns the "A" under "SET" into "V".
    struct {
        const char* name;
        int opFlags, handWheels, diag, tlac;
        KeyLines keys;
        std::vector<int> wheels; // entries 0, 1, 2, 4
    } cases[] = {
        {"plain", 0, 0, 0, 0, {"GO\x01TO", "0", "RES", "X ", "SET", "A", "X/Z", N}, {0, -1, -1, -1}},
        {"V field", 0x40, 0, 0, 0, {"GO\x01TO", "0", "RES", "X ", "SET", "V", "X/Z", N}, {0, -1, -1, -1}},
        {"X badge", 0x10, 0, 0, 0, {"GO\x01TO", "0", "RES", "X ", "SET", "A", "X/Z", N}, {1, -1, -1, -1}},
        {"on value with badge",
         0x11,
         0,
         0,
         0,
         {"GO\x01TO", "0", "RES", "X ", "SET", "A", "X/Z", N},
         {-1, -1, 3, -1}},
        {"on value", 0x01, 0, 0, 0, {"GO\x01TO", "0", "RES", "X ", "SET", "A", "X/Z", N}, {-1, -1, 0, -1}},
        {"single wheel on Z", 0x28, 1, 0, 0, {"GO\x01TO", "0", "RES", " Z", N, N, "X/Z", N}, {-1, 2, -1, -1}},
        {"on Z with two wheels",
         0x48,
         2,
         0,
         0,
         {"GO\x01TO", "0", "RES", " Z", "SET", "V", "X/Z", N},
         {0, 0, -1, -1}},
        {"two wheels, X on value",
         0x19,
         2,
         0,
         0,
         {"GO\x01TO", "0", "RES", " Z", "SET", "A", "X/Z", N},
         {-1, 0, 3, -1}},
        {"diagnostics",
         0,
         0,
         1,
         0,
         {"GO\x01TO", "0", "RES", "X ", "SET", "A", "X/Z", "I/O"},
         {0, -1, -1, -1}},
        {"dwell key", 0x08, 0, 0, 1, {"GO\x01TO", "0", "RES", " Z", "SET", "T", "X/Z", N}, {-1, 0, -1, -1}},
    };
    for (const auto& c : cases) {
        // Every row needs a fresh start, because the dwell bytes below are written only for rows
        // that ask for them.
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags), DBUF[fld::HandWheels.off] = uint8_t(c.handWheels),
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag);
        // The comma joins both assignments into one statement, so the if governs the two of them.
        // The "T" key is tested with both bytes set.
        if (c.tlac) DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x80;
        const Frame f = Frame0(0);
        EXPECT_EQ(Keys(), c.keys) << c.name;
        EXPECT_EQ(Wheels(f), c.wheels) << c.name;
        EXPECT_TRUE(MsgIs(f, 255, 0)) << c.name;
        EXPECT_TRUE(GaugeIs(f, 2)) << c.name;
    }
}

// Walks the P parameter screen through three states without a new SetUp, so each step changes only
// the bytes it names and relies on the rest staying as they were.
TEST_F(ManAPTest, PlainPParameters) {
    // The high byte comes first: 0x01 * 256 + 0xFA = 256 + 250 = 506.
    DBUF[fld::F1Rin.off] = 0x01, DBUF[fld::F1Rin.off + 1] = 0xFA; // F= 506
    DBUF[fld::T1Dw1.off] = 12;
    DBUF[fld::OpFlags.off] = 0x11; // highlight colour, X badge
    DBUF[fld::HandWheels.off] = 2; // only the parameter wheel all the same

    // Parameter 3 is list row 0 and parameter 4 is row 1. The help item follows the row, not the
    // parameter number, hence MsgIs with group 3 and item 0 here and item 1 further down.
    DBUF[fld::SelParam.off] = 3;
    Frame f = Frame0(28);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(Keys(), (KeyLines{N, N, "RES", "F", "SET", "F", "X/Z", N}));
    EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"506", "12"}, 0, 1));
    EXPECT_EQ(Wheels(f), (std::vector<int>{-1, -1, -1, 1}));
    EXPECT_TRUE(MsgIs(f, 3, 0));
    EXPECT_TRUE(GaugeIs(f, 0));

    // A running step keeps the highlight but takes every soft key away.
    DBUF[fld::CycleStep.off] = 5;
    f = Frame0(28);
    EXPECT_EQ(Keys(), (KeyLines(8, N)));
    EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"506", "12"}, 0, 1));
    EXPECT_TRUE(MsgIs(f, 3, 0));

    // The step must go back to 0 first, or the soft keys would stay blank. Dropping flag 0x01
    // switches the highlight to its other colour, hlt 0, while 0x10 stays set to show that the
    // badge belongs to F alone.
    DBUF[fld::CycleStep.off] = 0, DBUF[fld::SelParam.off] = 4, DBUF[fld::OpFlags.off] = 0x10;
    f = Frame0(28);
    EXPECT_EQ(Keys(), (KeyLines{N, N, "RES", "T", "SET", "T", "X/Z", N}));
    EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"506", "12"}, 1, 0));
    EXPECT_EQ(Wheels(f), (std::vector<int>{-1, -1, -1, 0})) << "T has no badge";
    EXPECT_TRUE(MsgIs(f, 3, 1));
}

TEST_F(ManAPTest, PlainAParameters) {
    // The increments are signed bytes, so 0xFB must be listed as -5.
    DBUF[fld::IncR.off] = 5, DBUF[fld::IncL.off] = 0xFB, DBUF[fld::T1Dw1.off] = 7;
    DBUF[fld::OpFlags.off] = 0x30; // both badges
    // Parameter 5 is the third row, "DW=", which is help item 2 of group 4. Its wheel shows mode 0
    // although both badge flags are set.
    DBUF[fld::SelParam.off] = 5;
    Frame f = Frame0(31);
    EXPECT_EQ(Keys(), (KeyLines{N, N, "RES", "DW", "SET", "DW", N, N}));
    EXPECT_TRUE(ListIs(f, {"INCR=", "INCL=", "DW="}, {"5", "-5", "7"}, 2, 0));
    EXPECT_EQ(Wheels(f), (std::vector<int>{-1, -1, -1, 0}));
    EXPECT_TRUE(MsgIs(f, 4, 2));

    // Back on the first row the X badge counts again, giving mode 1 at the list. The second wheel
    // now adds an indicator at Z with its own badge, mode 2, which the P parameter screen does not
    // show.
    DBUF[fld::SelParam.off] = 3, DBUF[fld::HandWheels.off] = 2;
    f = Frame0(31);
    EXPECT_EQ(Keys(), (KeyLines{N, N, "RES", "INCR", "SET", "INCR", N, N}));
    EXPECT_EQ(Wheels(f), (std::vector<int>{-1, 2, -1, 1}));
    EXPECT_TRUE(MsgIs(f, 4, 0));
}

// Parameters without an entry, and numbers beyond either table, as one.
TEST_F(ManAPTest, SelectionWithoutEntry) {
    // The numbers lie below, just beside and far beyond the valid parameters, up to the largest
    // byte. A lookup without a range check would show up here as a highlighted row or a key text.
    for (int mode : {28, 31})
        for (int row : {0, 2, 5, 6, 200, 255}) {
            // Parameter 5 has an entry on the A screen only, so it is a missing one just for mode
            // 28.
            if (mode == 31 && row == 5) continue; // "DW="
            SetUp();
            DBUF[fld::SelParam.off] = uint8_t(row), DBUF[fld::OpFlags.off] = 0x11;
            const Frame f = Frame0(mode);
            const std::string what = "mode " + std::to_string(mode) + " row " + std::to_string(row);
            EXPECT_EQ(Keys(), (KeyLines(8, N))) << what;
            if (mode == 28)
                EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"0", "0"}, -1, 1)) << what;
            else
                EXPECT_TRUE(ListIs(f, {"INCR=", "INCL=", "DW="}, {"0", "0", "0"}, -1, 1)) << what;
            // The wheel indicator stays at the list but loses its badge, although flag 0x10 is
            // set.
            EXPECT_EQ(WheelAt(f, HWPos[4]), 0) << what;
            EXPECT_TRUE(HelpIs(f, 0)) << what; // an empty help slot shows text 0
        }
}

TEST_F(ManAPTest, PlainPRun) {
    // On the first line of soft key 3, "I/O" takes the place of "Over", and a set OverOff removes
    // "Over". A nonzero step clears the other keys but leaves "X/Z" and, where available, "I/O".
    // It also removes a single wheel's indicator, whereas with two wheels the one at Z remains.
    struct {
        const char* name;
        int step, over, diag, opFlags, handWheels;
        KeyLines keys;
        std::vector<int> wheels;
    } cases[] = {
        {"idle", 0, 0, 0, 0x10, 0, {"WSP", N, "RES", "X ", "Over", N, "X/Z", N}, {1, -1, -1, -1}},
        {"no Over", 0, 1, 0, 0, 0, {"WSP", N, "RES", "X ", N, N, "X/Z", N}, {0, -1, -1, -1}},
        {"I/O in place of Over", 0, 0, 1, 0, 0, {"WSP", N, "RES", "X ", "I/O", N, "X/Z", N}, {0, -1, -1, -1}},
        {"wheel on Z", 0, 0, 0, 0x28, 0, {"WSP", N, "RES", " Z", "Over", N, "X/Z", N}, {-1, 2, -1, -1}},
        {"two wheels", 0, 0, 0, 0x08, 2, {"WSP", N, "RES", " Z", "Over", N, "X/Z", N}, {0, 0, -1, -1}},
        {"running", 2, 0, 0, 0, 0, {N, N, N, N, N, N, "X/Z", N}, {-1, -1, -1, -1}},
        {"running, I/O", 2, 0, 1, 0, 0, {N, N, N, N, "I/O", N, "X/Z", N}, {-1, -1, -1, -1}},
        {"running, two wheels", 2, 0, 0, 0, 2, {N, N, N, N, N, N, "X/Z", N}, {-1, 0, -1, -1}},
    };
    for (const auto& c : cases) {
        SetUp();
        DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::OverOff.off] = uint8_t(c.over),
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag);
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags), DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        const Frame f = Frame0(21);
        EXPECT_EQ(Keys(), c.keys) << c.name;
        EXPECT_EQ(Wheels(f), c.wheels) << c.name;
        // No row of the table uses step 4, the one that times the dwell, so nothing in the list
        // may be highlighted.
        EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"0", "0"}, -1, 1)) << c.name;
        EXPECT_TRUE(GaugeIs(f, 2)) << c.name;
        EXPECT_TRUE(MsgIs(f, 255, 0)) << c.name;
    }
}

// Step 4 times the dwell: its row shows the controller's running value, also
// in the snapshot; no other step writes there.
TEST_F(ManAPTest, RunningDwellValue) {
    // Both run screens must behave alike. Step 5 is drawn first and has to leave the stored 20
    // alone; step 4 then replaces it with the running value 3, which the list shows in the dwell
    // row, row 1 for P and row 2 for A.
    for (int mode : {21, 6}) {
        SetUp();
        DBUF[fld::T1Dw1.off] = 20, DBUF[fld::RunValue.off] = 3, DBUF[fld::CycleStep.off] = 5;
        Frame f = Frame0(mode);
        EXPECT_EQ(DBUF[fld::T1Dw1.off], 20) << mode;
        DBUF[fld::CycleStep.off] = 4;
        f = Frame0(mode);
        EXPECT_EQ(DBUF[fld::T1Dw1.off], 3) << mode;
        if (mode == 21)
            EXPECT_TRUE(ListIs(f, {"F=", "T="}, {"0", "3"}, 1, 1));
        else
            EXPECT_TRUE(ListIs(f, {"INCR=", "INCL=", "DW="}, {"0", "0", "3"}, 2, 1));
    }
}

TEST_F(ManAPTest, PlainARun) {
    // During a step, RevFlags 0x80 picks row 0 and 0x10 picks row 1; with both set (0x90) row 0
    // wins. Step 4 picks the dwell row whatever the flags say, and at step 0 they are ignored. A
    // picked row draws the wheel from X to the list, unless OpFlags 0x08 holds a single wheel on
    // Z.
    struct {
        const char* name;
        int step, rev, opFlags, handWheels;
        int sel;
        std::vector<int> wheels;
    } cases[] = {
        {"right increment", 6, 0x80, 0, 0, 0, {-1, -1, -1, 0}},
        {"left increment", 6, 0x10, 0x10, 0, 1, {-1, -1, -1, 1}},
        {"both sides: right first", 6, 0x90, 0, 0, 0, {-1, -1, -1, 0}},
        {"idle with the flag", 0, 0x80, 0x10, 0, -1, {1, -1, -1, -1}},
        {"running without flags", 6, 0, 0, 0, -1, {0, -1, -1, -1}},
        {"dwell step wins", 4, 0x80, 0, 0, 2, {-1, -1, -1, 0}},
        {"two wheels", 6, 0x80, 0x20, 2, 0, {-1, 2, -1, 0}},
        {"wheel on Z", 6, 0x80, 0x08, 0, 0, {-1, 0, -1, -1}},
    };
    for (const auto& c : cases) {
        SetUp();
        DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::RevFlags.off] = uint8_t(c.rev),
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        const Frame f = Frame0(6);
        EXPECT_TRUE(ListIs(f, {"INCR=", "INCL=", "DW="}, {"0", "0", "0"}, c.sel, 1)) << c.name;
        EXPECT_EQ(Wheels(f), c.wheels) << c.name;
        EXPECT_TRUE(GaugeIs(f, 2)) << c.name;
        EXPECT_TRUE(MsgIs(f, 255, 0)) << c.name;
    }

    // The table leaves the soft keys unchecked, so they follow here, first idle and then with a
    // running step.
    SetUp();
    DBUF[fld::DiagAvail.off] = 1;
    Frame0(6);
    EXPECT_EQ(Keys(), (KeyLines{"WSP", N, "RES", "X ", "I/O", N, "X/Z", N})) << "never Over";
    // DiagAvail is cleared along with the new step, since "I/O" would otherwise remain on soft key
    // 3.
    DBUF[fld::CycleStep.off] = 3, DBUF[fld::DiagAvail.off] = 0;
    Frame0(6);
    EXPECT_EQ(Keys(), (KeyLines{N, N, N, N, N, N, "X/Z", N}));
}

TEST_F(ManAPTest, PlainARunChevrons) {
    // Guards the checks below: if modes 2 and 0x80 drew the same picture, they would pass whatever
    // the screen did. ASSERT ends the test at once in that case.
    ASSERT_FALSE(GaugeIs(Frame0(6), 0x80)) << "the two gauge modes must look different";
    // Step 15 alone is expected to switch the gauge; its neighbour 14 is tried afterwards to pin
    // down the boundary.
    DBUF[fld::CycleStep.off] = 15;
    const Frame f = Frame0(6);
    EXPECT_TRUE(GaugeIs(f, 0x80));
    DBUF[fld::CycleStep.off] = 14;
    EXPECT_TRUE(GaugeIs(Frame0(6), 2));
}

TEST_F(ManAPTest, Titles) {
    // The icon strings are glyph codes. The parameter screens 28 and 31 end in 0x22 0x23, and the
    // run screens 21 and 6 end in 0x24 0x25.
    struct {
        int mode;
        const char *title, *icon;
    } cases[] = {
        {0, "\x01", ""},
        {28, "P", "\x30\x15\x22\x23"},
        {21, "P", "\x30\x15\x24\x25"},
        {31, "A", "\x31\x32\x15\x22\x23"},
        {6, "A", "\x31\x32\x15\x24\x25"},
    };
    for (const auto& c : cases) {
        SetUp();
        DBUF[fld::Program.off] = 3, DBUF[fld::RunMarks.off] = 4; // neither a digit nor a mark on these titles
        const Frame f = Frame0(c.mode);
        EXPECT_TRUE(Same(f, 0, 0, 149, 55, [&] { ScrLabel(0, c.title, c.icon, nullptr); })) << c.mode;
    }
}

} // namespace
