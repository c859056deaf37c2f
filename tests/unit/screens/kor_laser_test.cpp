// SPDX-License-Identifier: MIT
// The KOR and laser screens through the dispatcher: the KOR value with its
// factor and dash patterns, the reset key and "RESET ALL " count, the
// hand-wheel indicators, the laser title, positions, step field and keys.
#include <string>
#include "graphics/colors.h"
#include "scr_checks.h"

namespace {

using namespace hmi;
using namespace scr_test;

// Screen numbers that Draw hands to the dispatcher, so a renumbered screen needs a change here
// only.
constexpr int KOR = 20, LASER = 30;

class ScrKorLsrTest : public FnScrTest {};

// The KOR byte is read as signed, so 0xFB is -5. Factors 0 and 1 show it as it is, while 2 and 200
// add a zero digit: -5 reads "-50", and 0 reads "00" rather than "0". The state decides whether a
// number appears: 0 to 2 give "----", 4, 6 and 7 give "_--_", and 3, 5, 8, 9 and 255 show the
// value.
TEST_F(ScrKorLsrTest, KorValue) {
    struct Case {
        int kor, factor, state;
        const char* text;
    } cases[] = {
        {0xFB, 2, 8, "-50"},     {0xFB, 1, 8, "-5"},   {0xFB, 0, 3, "-5"},   {0x7F, 200, 5, "1270"},
        {0x80, 2, 255, "-1280"}, {0x00, 2, 9, "00"},   {0xFB, 2, 0, "----"}, {0x05, 0, 1, "----"},
        {0x05, 0, 2, "----"},    {0x05, 0, 4, "_--_"}, {0x05, 2, 6, "_--_"}, {0x05, 0, 7, "_--_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Kor " + std::to_string(c.kor) + ", OptKor " + std::to_string(c.factor) +
                     ", AlertFlags " + std::to_string(c.state));
        // GoogleTest runs SetUp once per test, not once per table row, so each row calls it again
        // to shed what the row before it stored.
        SetUp();
        DBUF[fld::Kor.off] = uint8_t(c.kor), DBUF[fld::OptKor.off] = uint8_t(c.factor),
        DBUF[fld::AlertFlags.off] = uint8_t(c.state);
        const Frame f = Draw(KOR);
        EXPECT_TRUE(Same(f, 0, 86, 148, 118, [&] { WinL(8, 90, 140, "KOR=", c.text); }));
    }
}

TEST_F(ScrKorLsrTest, KorTitleZFieldAndGauge) {
    // Positions are held in thousandths: -12345 must read "-12.345" even with the unit flag set.
    Set24(fld::ZPos.off, -12345), DBUF[fld::UnitFlag.off] = 1; // the unit flag does not apply here
    Set24(fld::RevRight0.off, 300000), Set24(fld::RevLeft0.off, -100000);
    const Frame f = Draw(KOR);
    EXPECT_TRUE(Same(f, 0, 0, 148, 56, [] { ScrLabel(0, "D", "\x22\x23", nullptr); }));
    EXPECT_TRUE(Same(f, 0, 148, 148, 177, [] { WinL(8, 152, 140, "Z=", "-12.345"); }));
    EXPECT_TRUE(GaugeIs(f, 64));
    EXPECT_TRUE(MsgIs(f, 255, 0));
}

TEST_F(ScrKorLsrTest, KorKeysResetAllAndWheels) {
    // Flag 0x02 asks for the count and 0x08 puts the wheel on Z, which hides both the reset key
    // and the count even when 0x02 is set as well (0x0A). The badges 0x10 for X and 0x20 for Z
    // show only with two wheels, so 0x30 gives mode 1 at KOR and mode 2 at Z.
    struct Case {
        const char* name;
        int wheels, flags;
        bool res, all; // "RES" "KOR" on soft key 2, "RESET ALL " shown
        int z, x;      // modes at the Z field and beside the KOR field, -1 none
    } cases[] = {
        {"reset all", 0, 0x02, true, true, -1, 0},
        {"wheel on Z hides both", 0, 0x0A, false, false, 0, -1},
        {"the single X wheel has no badge", 1, 0x12, true, true, -1, 0},
        {"nothing asked", 0, 0x00, true, false, -1, 0},
        {"two wheels with badges", 2, 0x30, true, false, 2, 1},
        {"two wheels, wheel on Z", 2, 0x0A, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Only the high nibble is the count: 0xF5 must read 15, and the low 5 must leave no trace.
        DBUF[fld::HandWheels.off] = uint8_t(c.wheels), DBUF[fld::OpFlags.off] = uint8_t(c.flags),
        DBUF[fld::CountNibble.off] = 0xF5;
        const Frame f = Draw(KOR);
        EXPECT_EQ(Keys(), KeysOf({nullptr, nullptr, c.res ? "RES" : nullptr, c.res ? "KOR" : nullptr, nullptr,
                                  nullptr, "X/Z", nullptr}));
        // Without the count the lambda draws nothing, so the same comparison also proves that the
        // area stays empty.
        EXPECT_TRUE(Same(f, 100, 40, 271, 70, [&] {
            if (c.all) CText(180, 50, "RESET ALL 15", LARGE, BLACK);
        }));
        EXPECT_EQ(WheelAt(f, HWPos[1]), c.z);
        EXPECT_EQ(WheelAt(f, HWPos[3]), c.x);
    }
}

TEST_F(ScrKorLsrTest, LaserTitleByVariant) {
    // Variant 2 alone takes text 130. The values around it and 255 fall back to text 129.
    for (int v : {0, 1, 2, 3, 255}) {
        SCOPED_TRACE("P18 " + std::to_string(v));
        SetUp();
        DBUF[fld::P18.off] = uint8_t(v);
        const Frame f = Draw(LASER);
        EXPECT_TRUE(Same(f, 0, 0, 271, 56,
                         [&] { ScrLabel(0, "LAS", nullptr, TextOf(2, v == 2 ? 130 : 129).c_str()); }));
    }
}

TEST_F(ScrKorLsrTest, LaserFields) {
    // The step is a signed byte: 0xFF reads -1 and 0x80 reads -128. Zero leaves the field out
    // altogether.
    struct Case {
        int step;
        const char* s; // the "S=" field, null: none
    } cases[] = {{0, nullptr}, {7, "7"}, {0xFF, "-1"}, {0x80, "-128"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step));
        SetUp();
        Set24(fld::XPos.off, 45678), Set24(fld::ZPos.off, -1000);
        DBUF[fld::UnitFlag.off] = 1, DBUF[fld::CycleStep.off] = uint8_t(c.step);
        const Frame f = Draw(LASER);
        // One rectangle spans all three fields, so a stray "S=" field at step 0 would fail the
        // comparison too.
        EXPECT_TRUE(Same(f, 0, 58, 148, 177, [&] {
            WinL(8, 62, 140, "X=", "45.678");
            if (c.s) WinL(78, 107, 60, "S=", c.s);
            WinL(8, 152, 140, "Z=", "-1.000");
        }));
        EXPECT_TRUE(GaugeIs(f, 64));
        EXPECT_TRUE(MsgIs(f, 255, 0));
    }
}

TEST_F(ScrKorLsrTest, LaserKeys) {
    // "T" needs DwellEnable at exactly 1 together with RevFlags 0x10 or 0x80; the row with
    // DwellEnable 2 shows that other nonzero values do not count. "X/Z" disappears with two
    // wheels.
    struct Case {
        int wheels, tlac, rev;
        const char *k3b, *k4; // second line of soft key 3, soft key 4
    } cases[] = {
        {0, 0, 0, nullptr, "X/Z"},  {1, 1, 0x00, nullptr, "X/Z"}, {2, 0, 0, nullptr, nullptr},
        {2, 1, 0x10, "T", nullptr}, {0, 1, 0x80, "T", "X/Z"},     {0, 2, 0x80, nullptr, "X/Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("HandWheels " + std::to_string(c.wheels) + ", DwellEnable " + std::to_string(c.tlac) +
                     ", RevFlags " + std::to_string(c.rev));
        SetUp();
        DBUF[fld::HandWheels.off] = uint8_t(c.wheels), DBUF[fld::DwellEnable.off] = uint8_t(c.tlac),
        DBUF[fld::RevFlags.off] = uint8_t(c.rev);
        Draw(LASER);
        EXPECT_EQ(Keys(), KeysOf({"WSP", nullptr, "RES", nullptr, "SET", c.k3b, c.k4, nullptr}));
    }
}

} // namespace
