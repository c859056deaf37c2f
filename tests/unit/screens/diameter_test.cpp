// SPDX-License-Identifier: MIT
// The diameter function screens through the dispatcher: the variant's title,
// soft keys, the two value lists and how they overlap, the hand-wheel
// indicators, the gauge's second set of points, and the parameter screen's
// selected row with its key and help, also for selections outside the table.
#include <string>
#include <vector>
#include "graphics/colors.h"
#include "scr_checks.h"

namespace {

using namespace hmi;
using namespace scr_test;

constexpr int E1 = 1, B11 = 38;
const std::string N = "(null)"; // a soft-key line without a label, as Keys() shows it

class ScrDiaTest : public FnScrTest {};

// The title box with text txt of the test database beside the icons, down
// to row bottom.
::testing::AssertionResult TitleIs(const Frame& got, const char* icon, int txt, bool mark, int bottom = 56) {
    return Same(got, 0, 0, 271, bottom, [&] {
        ScrLabel(0, "DIA", icon, TextOf(2, txt).c_str());
        if (mark) CText(240, 18, "*", LARGE, BLACK);
    });
}

TEST_F(ScrDiaTest, OperatingScreenKeysFollowVariantAndWheel) {
    struct Case {
        const char* name;
        int type, flags, diag;
        Keys8 keys;
    } cases[] = {
        {"first variant", 0, 0, 0, {"GO\x03TO", "DIA", "RES", "DIA", nullptr, nullptr, "X/Z", nullptr}},
        {"first variant, wheel acting",
         0,
         1,
         0,
         {"GO\x03TO", "DIA", "RES", "DIA", nullptr, nullptr, "X/Z", nullptr}},
        {"wheel on Z", 0, 8, 1, {"GO\x03TO", "DIA", "RES", " Z", nullptr, nullptr, "X/Z", "I/O"}},
        {"second variant", 5, 0, 0, {"GO\x03TO", "DIA", nullptr, nullptr, "RES", nullptr, "X/Z", nullptr}},
        {"second variant, wheel acting",
         1,
         1,
         0,
         {"GO\x03TO", "DIA", "RES", "DIA", "RES", nullptr, "X/Z", nullptr}},
        {"second variant, wheel on Z",
         1,
         8,
         0,
         {"GO\x03TO", "DIA", "RES", " Z", "RES", nullptr, "X/Z", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::DiaType.off] = uint8_t(c.type), DBUF[fld::OpFlags.off] = uint8_t(c.flags),
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag);
        Draw(E1);
        EXPECT_EQ(Keys(), KeysOf(c.keys));
    }
}

TEST_F(ScrDiaTest, OperatingScreenTitleFollowsVariantInTheSameFrame) {
    const char* icon = "\x36";
    Frame f = Draw(E1);
    EXPECT_TRUE(TitleIs(f, icon, 127, false));

    DBUF[fld::DiaType.off] = 1, DBUF[fld::RunMarks.off] = 4;
    f = Draw(E1);
    EXPECT_TRUE(TitleIs(f, icon, 128, true));
    EXPECT_EQ(Key(2), "RES|");
    EXPECT_TRUE(Same(f, 173, 60, 270, 140, [] {
        const char* l[2] = {"DIAPR=", "DEC="};
        const char* v[2] = {"0.000", "0.000"};
        List(173, 60, 91, 11, l, v, nullptr, 2, 255, nullptr, 0);
        HLine(261, 270, 99, BLACK), VLine(261, 99, 140, BLACK), HLine(261, 270, 140, BLACK);
    }));
}

TEST_F(ScrDiaTest, OperatingScreenLists) {
    const std::vector<const char*> first = {"ABI=", "KAUD=", "NXD=", "XBACK="},
                                   firstValues = {"5", "-5", "3", "1.500"};
    auto setValues = [] {
        DBUF[fld::Abi.off] = 5, DBUF[fld::Kaud.off] = 0xFB, DBUF[fld::Nxd.off] = 3,
        Set24(fld::XBack.off, 1500);
        Set24(fld::DiaPr.off, 123456), DBUF[fld::DiaPr.off + 3] = 1, Set24(fld::Dec.off, 250);
    };

    // Neither list: the right of the frame down to the gauge is empty.
    setValues();
    Frame f = Draw(E1);
    EXPECT_TRUE(Same(f, 150, 14, 271, 174, [] { HandWheel(150, 61, 0); }));

    // The first list alone, with the hand wheel acting (no row is selected).
    SetUp();
    setValues();
    DBUF[fld::DiaList.off] = 1, DBUF[fld::OpFlags.off] = 1;
    f = Draw(E1);
    EXPECT_TRUE(ListIs(f, 173, 40, 12, first, firstValues, 255, 1));
    EXPECT_TRUE(Same(f, 173, 96, 271, 174, [] {}));

    // Both: the second list from row 60 covers all of the first list's
    // frame below that row, and only the "ABI=" row stays whole above it.
    SetUp();
    setValues();
    DBUF[fld::DiaList.off] = 1, DBUF[fld::DiaType.off] = 1;
    f = Draw(E1);
    EXPECT_TRUE(Same(f, 173, 40, 270, 140, [&] {
        List(173, 40, 91, 12, first.data(), firstValues.data(), nullptr, 4, 255, nullptr, 0);
        const char* l[2] = {"DIAPR=", "DEC="};
        const char* v[2] = {"12.3456", "0.250"};
        List(173, 60, 91, 11, l, v, nullptr, 2, 255, nullptr, 0);
        HLine(261, 270, 99, BLACK), VLine(261, 99, 140, BLACK), HLine(261, 270, 140, BLACK);
    }));
    EXPECT_TRUE(TextIs(f, 178, 42, "ABI=", SMALL, 0));
    EXPECT_TRUE(Same(f, 173, 60, 264, 89, [] {
        const char* l[2] = {"DIAPR=", "DEC="};
        const char* v[2] = {"12.3456", "0.250"};
        List(173, 60, 91, 11, l, v, nullptr, 2, 255, nullptr, 0);
    })) << "nothing of the first list shows from row 60 down";
}

TEST_F(ScrDiaTest, OperatingScreenWheelsAndGauge) {
    struct Case {
        int wheels, flags;
        int x, z; // modes at the X and the Z field, -1 none
    } cases[] = {
        {0, 0x00, 0, -1}, {0, 0x10, 1, -1}, {1, 0x28, -1, 2}, {0, 0x08, -1, 0},
        {2, 0x30, 1, 2},  {2, 0x08, 0, 0},  {2, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("HandWheels " + std::to_string(c.wheels) + ", OpFlags " + std::to_string(c.flags));
        SetUp();
        DBUF[fld::HandWheels.off] = uint8_t(c.wheels), DBUF[fld::OpFlags.off] = uint8_t(c.flags);
        const Frame f = Draw(E1);
        EXPECT_EQ(WheelAt(f, HWPos[0]), c.x);
        EXPECT_EQ(WheelAt(f, HWPos[1]), c.z);
    }

    // The gauge reads the second set of reversal and zero points.
    SetUp();
    Set24(fld::RevRight1.off, 300000), Set24(fld::RevLeft1.off, -200000), Set24(fld::Zero1.off, 1000),
        Set24(fld::RevRight0.off, 900000);
    const Frame f = Draw(E1);
    EXPECT_TRUE(GaugeIs(f, 1));
    EXPECT_FALSE(GaugeIs(f, 0));
    EXPECT_TRUE(MsgIs(f, 255, 0));
}

TEST_F(ScrDiaTest, ParameterScreenSelection) {
    struct Case {
        int param, flags, diag;
        int row; // highlighted row, -1 none
        const char* name;
        int help; // text of the help line
    } cases[] = {
        {0, 0, 0, 0, "TYPO", 260},   {1, 0, 1, 1, "ABI", 250},   {2, 1, 0, 2, "KAUD", 251},
        {3, 0, 0, 3, "NXD", 252},    {4, 0, 1, 4, "XBACK", 268}, {5, 0, 1, -1, nullptr, 0},
        {255, 1, 0, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SelParam " + std::to_string(c.param));
        SetUp();
        DBUF[fld::SelParam.off] = uint8_t(c.param), DBUF[fld::OpFlags.off] = uint8_t(c.flags),
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag);
        const Frame f = Draw(B11);
        const int bar = c.flags ? 13 : 3;
        EXPECT_EQ(BarRow(f, 173, 40, 5, bar), c.row);
        EXPECT_EQ(BarRow(f, 173, 40, 5, c.flags ? 3 : 13), -1);
        EXPECT_EQ(Keys(), (std::vector<std::string>{N, N, N, N, c.name ? "SET" : N, c.name ? c.name : N, N,
                                                    c.diag ? "I/O" : N}));
        EXPECT_TRUE(HelpIs(f, c.help));
    }
}

TEST_F(ScrDiaTest, ParameterScreenPanel) {
    DBUF[fld::DiaType.off] = 1, DBUF[fld::Abi.off] = 0x80, DBUF[fld::Kaud.off] = 7, DBUF[fld::Nxd.off] = 200,
    Set24(fld::XBack.off, -2500), DBUF[fld::SelParam.off] = 1;
    Set24(fld::RevLeft1.off, 50000), Set24(fld::RevLeft0.off, -50000);
    const Frame f = Draw(B11);
    EXPECT_TRUE(TitleIs(f, "\x36\x15\x22\x23", 128, false, 39));
    EXPECT_TRUE(ListIs(f, 173, 40, 12, {"TYPO=", "ABI=", "KAUD=", "NXD=", "XBACK="},
                       {"1", "-128", "7", "200", "-2.500"}, 1, 0));
    EXPECT_EQ(WheelAt(f, 156, 35), 0);
    EXPECT_TRUE(GaugeIs(f, 1));
}

} // namespace
