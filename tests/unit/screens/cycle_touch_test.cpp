// SPDX-License-Identifier: MIT
// The touch sequence screens through the dispatcher: soft key 2 by the
// sequence state, the feed list of state 0, text 122 for the reset and the
// end, the hand-wheel indicators, and the run screens' first soft key.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "scr_checks.h"
#include "scr_fixture.h"

namespace {

using namespace hmi;
using namespace scr_test;

using KeyLines = std::vector<std::string>; // what Keys() returns, F1 first line first
const std::string N = "(null)";

// Entries 0 (X field) and 1 (Z field).
std::vector<int> Wheels(const Frame& got) {
    // The order is X, then Z, and -1 means no wheel: {-1, 2} is a wheel on Z alone with badge 2.
    return {WheelAt(got, HWPos[0]), WheelAt(got, HWPos[1])};
}

// The one-entry list with FV 100.000, or nothing where it would be.
::testing::AssertionResult FeedList(const Frame& got, bool shown) {
    // With shown false the lambda draws nothing, so the rectangle must match an empty background.
    // One helper thus proves both presence and absence. The rectangle ends at 14 + 13 + 3 = 30,
    // just the height of a one-entry panel.
    return Same(got, 173, 14, 264, 30, [&] {
        static const char* const label[1] = {"FV="};
        static const char* const value[1] = {"100.000"};
        if (shown) List(173, 14, 91, 12, label, value, nullptr, 1, 255, nullptr, 1);
    });
}

class TchTest : public ScrTest {
  protected:
    void SetUp() override {
        ScrTest::SetUp();
        // Held in thousandths, so 100000 appears as the "100.000" that FeedList draws.
        Set24(fld::Fv.off, 100000); // FV
    }
};

// States 0, 1, 3 and 4 label soft key 2. States 2, 5 and 255 stand for those without a label, and
// they must leave out the list and the text as well. The feed list belongs to state 0 alone.
TEST_F(TchTest, SequenceStates) {
    struct {
        int state;
        const char *key1, *key2;
        bool list, text122;
    } cases[] = {
        {0, "Start", "tch", true, false},      {1, "Wait", "tch", false, false},
        {2, nullptr, nullptr, false, false},   {3, "RES", "X ", false, true},
        {4, "End", "tch", false, true},        {5, nullptr, nullptr, false, false},
        {255, nullptr, nullptr, false, false},
    };
    for (int mode : {4, 10})
        for (const auto& c : cases) {
            SetUp();
            DBUF[fld::RunValue.off] = uint8_t(c.state);
            const Frame f = Draw(mode);
            const std::string what = "mode " + std::to_string(mode) + " state " + std::to_string(c.state);
            // Mode 4 pads the axis to two characters, "X ", while mode 10 shows a bare "X". The
            // comparison is exact, so the table's text is replaced for that one case.
            const char* key2 = (mode == 10 && c.state == 3) ? "X" : c.key2;
            // The vector holds two lines per key. Positions 2 and 3 are the lines of soft key 2,
            // and "X/Z" at position 6 is the first line of soft key 4, present in every state.
            EXPECT_EQ(Keys(), (KeyLines{N, N, Str(c.key1), Str(key2), N, N, "X/Z", N})) << what;
            EXPECT_TRUE(FeedList(f, c.list)) << what;
            if (c.text122)
                EXPECT_TRUE(MsgIs(f, 254, 122)) << what;
            else
                EXPECT_TRUE(MsgIs(f, 255, 0)) << what;
        }
}

// The reset key names the axis of the single wheel on the P screen only.
TEST_F(TchTest, ResetKeyAndWheels) {
    // In mode 4 the axis follows the wheel: 0x28 has bit 3 set and gives " Z", 0x10 gives "X ".
    // Mode 10 keeps "X" even with the wheel on Z. The X wheel is expected only for the reset in
    // mode 4, and two wheels without bit 3 show nothing in mode 10.
    struct {
        const char* name;
        int mode, state, opFlags, handWheels;
        const char* axis;
        std::vector<int> wheels;
    } cases[] = {
        {"P reset", 4, 3, 0x10, 1, "X ", {1, -1}},
        {"P reset, wheel on Z", 4, 3, 0x28, 1, " Z", {-1, 2}},
        {"P reset, two wheels", 4, 3, 0x08, 2, " Z", {0, 0}},
        {"P start, two wheels", 4, 0, 0x00, 2, nullptr, {-1, 0}},
        {"P start", 4, 0, 0x00, 0, nullptr, {-1, -1}},
        {"P end, wheel on Z", 4, 4, 0x08, 0, nullptr, {-1, 0}},
        {"A reset", 10, 3, 0x10, 1, "X", {-1, -1}},
        {"A reset, wheel on Z", 10, 3, 0x28, 1, "X", {-1, 2}},
        {"A reset, two wheels", 10, 3, 0x00, 2, "X", {-1, -1}},
        {"A start, wheel on Z", 10, 0, 0x08, 2, nullptr, {-1, 0}},
    };
    for (const auto& c : cases) {
        SetUp();
        DBUF[fld::RunValue.off] = uint8_t(c.state), DBUF[fld::OpFlags.off] = uint8_t(c.opFlags),
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        const Frame f = Draw(c.mode);
        // A null axis marks a state other than the reset. Its key text is left to SequenceStates,
        // and only the wheels are checked.
        if (c.axis) {
            EXPECT_EQ(Key(1), std::string("RES|") + c.axis) << c.name;
        }
        EXPECT_EQ(Wheels(f), c.wheels) << c.name;
    }
}

// SET and ADJ need bit 7 of OpFlags and step 0 together; the same bit at step 3 gives GO TO and
// WSP. The two modes differ in the wheels only: with two wheels and bit 3 clear, mode 2 shows Z
// and mode 9 shows none.
TEST_F(TchTest, RunScreens) {
    struct {
        const char* name;
        int step, opFlags, handWheels;
        const char *key0, *key1;
        std::vector<int> d3, d4; // Z and X wheels of ScrD3 and ScrD4
    } cases[] = {
        {"adjust offered", 0, 0x80, 0, "SET", "ADJ", {-1, -1}, {-1, -1}},
        {"adjust while running", 3, 0x80, 0, "GO\x03TO", "WSP", {-1, -1}, {-1, -1}},
        {"go to", 0, 0x00, 0, "GO\x03TO", "WSP", {-1, -1}, {-1, -1}},
        {"two wheels", 0, 0x20, 2, "GO\x03TO", "WSP", {-1, 2}, {-1, -1}},
        {"wheel on Z", 5, 0x08, 0, "GO\x03TO", "WSP", {-1, 0}, {-1, 0}},
    };
    for (int mode : {2, 9})
        for (const auto& c : cases) {
            SetUp();
            DBUF[fld::CycleStep.off] = uint8_t(c.step), DBUF[fld::OpFlags.off] = uint8_t(c.opFlags),
            DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
            const Frame f = Draw(mode);
            const std::string what = std::string(c.name) + ", mode " + std::to_string(mode);
            EXPECT_EQ(Keys(), (KeyLines{c.key0, c.key1, N, N, N, N, "X/Z", N})) << what;
            EXPECT_EQ(Wheels(f), mode == 2 ? c.d3 : c.d4) << what;
            EXPECT_TRUE(FeedList(f, true)) << what;
            EXPECT_TRUE(MsgIs(f, 255, 0)) << what;
        }

    // The dwell key of the axis panel's helper lands on soft key 3.
    DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x10;
    // SetUp is not called again, so step 5 and flag 0x08 from the last table row are still set.
    // The label must appear during a step too.
    Draw(2);
    EXPECT_EQ(Key(2), "SET|T");
}

// The run mark needs both a run screen, mode 2 or 9, and its bit in RunMarks. Modes 4 and 10 must
// ignore the bit.
TEST_F(TchTest, Titles) {
    struct {
        int mode;
        const char* icon;
        bool marked;
    } cases[] = {
        {4, "\x30\x15\x22\x23\x63", false},
        {10, "\x31\x32\x15\x22\x23", false},
        {2, "\x30\x15\x24\x25", true},
        {9, "\x31\x32\x15\x24\x25", true},
    };
    for (const auto& c : cases)
        for (int marks : {0, 4}) {
            SetUp();
            // Only bit 2 changes between the two passes: 0 | 0xFB is 0xFB and 4 | 0xFB is 0xFF.
            // With every other bit set both times, a test of the wrong bit would put a mark where
            // none is expected.
            DBUF[fld::Program.off] = 3, DBUF[fld::RunMarks.off] = uint8_t(marks | 0xFB);
            const Frame f = Draw(c.mode);
            const char* mark = (c.marked && marks) ? "*" : nullptr;
            EXPECT_TRUE(Same(f, 0, 0, 149, 55, [&] { ScrLabel(0, "}3", c.icon, mark); }))
                << c.mode << " marks " << marks;
        }
}

} // namespace
