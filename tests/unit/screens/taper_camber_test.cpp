// SPDX-License-Identifier: MIT
// The taper and camber screens through the dispatcher: titles by taper type,
// the row each cycle phase highlights and the running dwell it shows, soft
// keys, hand-wheel indicators, the parameter screens' selection with key and
// help (also outside the tables), the state lines and the computed camber.
#include <string>
#include <vector>
#include "graphics/colors.h"
#include "scr_checks.h"

namespace {

using namespace hmi;
using namespace scr_test;

enum Scr { KUZ, PKUZ, KK, KKP };
// Indexed by Scr, so the order must match the enumerators.
const char* const kNames[] = {"ScrKuzel", "ScrPKuzel", "ScrKK", "ScrKKP"};

// The two letters-only distinctions are made by two inputs: mode 13 is the cycle screen and 15 the
// parameter screen, while program 12 turns either into its camber form.
class ScrKuzKKTest : public FnScrTest {
  protected:
    // Modes 13 and 15; program 12 is the camber entry.
    static Frame Show(Scr s) {
        // Any program without a rule of its own would do for the taper screens; 3 is simply not
        // 12.
        DBUF[fld::Program.off] = (s == KK || s == KKP) ? 12 : 3;
        return Draw(s == KUZ || s == KK ? 13 : 15);
    }
};

// A row's position is also its SelParam number and its highlight index. "DW=" is row 3 here but
// row 1 in the camber list, so the expected rows differ between the two.
const std::vector<const char*> kTaper = {"STG=", "INCL=", "INCR=", "DW=", "TYPE=", "E="};
const std::vector<const char*> kCamber = {"INC=", "DW=", "PRUM=", "DIAPR=", "INCM=", "E="};

TEST_F(ScrKuzKKTest, TaperTitleByType) {
    // Types 0 and 1 share their pictograms. The first two bytes vary with the type, the last two
    // with the screen: 24 25 for the cycle, 22 23 for the parameters.
    struct Case {
        int type;
        const char *run, *param; // pictograms, null: no title box
    } cases[] = {
        {0, "\x3B\x3C\x15\x24\x25", "\x3B\x3C\x15\x22\x23"},
        {1, "\x3B\x3C\x15\x24\x25", "\x3B\x3C\x15\x22\x23"},
        {2, "\x39\x3A\x15\x24\x25", "\x39\x3A\x15\x22\x23"},
        {3, "\x3B\x3A\x15\x24\x25", "\x3B\x3A\x15\x22\x23"},
        {4, nullptr, nullptr},
        {255, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (Scr s : {KUZ, PKUZ}) {
            SCOPED_TRACE(std::string(kNames[s]) + ", type " + std::to_string(c.type));
            // SetUp runs again for each case so that it starts from the fixture's state and not
            // from what the preceding screen left behind.
            SetUp();
            DBUF[fld::TypeSel.off] = uint8_t(c.type);
            const Frame f = Show(s);
            const char* icon = s == KUZ ? c.run : c.param;
            // Same draws the lambda's content and compares only the given rectangle. Without an
            // icon the lambda draws nothing, so the title area has to be empty.
            EXPECT_TRUE(Same(f, 0, 0, 155, 57, [&] {
                if (icon) ScrLabel(0, "KEG", icon, nullptr);
            }));
        }
    }
    // The camber titles do not depend on the type.
    DBUF[fld::TypeSel.off] = 7;
    // Type 7 lies outside 0 to 3, the types that have a taper title, yet the camber title must
    // still appear.
    Frame f = Show(KK);
    EXPECT_TRUE(Same(f, 0, 0, 155, 57, [] { ScrLabel(0, "K/K", "\x31\x32\x15\x24\x25", nullptr); }));
    f = Show(KKP);
    EXPECT_TRUE(Same(f, 0, 0, 155, 57, [] { ScrLabel(0, "K/K", "\x31\x32\x15\x22\x23", nullptr); }));
}

// The cycle screens' list: which row each phase highlights and what "DW="
// shows (T1Dw1 is 30, the running value RunValue 9).
TEST_F(ScrKuzKKTest, CycleScreensHighlightThePhase) {
    // On the taper screen step 3 takes its row from side: 0x08 gives row 1, 0x10 gives row 2, and
    // 0x18 gives row 2 as well, so 0x10 wins. Step 4 highlights the dwell row and shows the
    // running 9, unless bit 0 of flags is set; then another row is marked and the dwell stays 30.
    struct Case {
        Scr s;
        int flags, step, side;
        int sel; // highlighted row, 255 none
        const char* dw;
    } cases[] = {
        {KUZ, 0x01, 4, 0x18, 4, "30"},   {KUZ, 0x00, 4, 0x00, 3, "9"},    {KUZ, 0x00, 3, 0x08, 1, "30"},
        {KUZ, 0x00, 3, 0x10, 2, "30"},   {KUZ, 0x00, 3, 0x18, 2, "30"},   {KUZ, 0x00, 3, 0x00, 255, "30"},
        {KUZ, 0x00, 0, 0x18, 255, "30"}, {KUZ, 0x00, 5, 0x18, 255, "30"}, {KK, 0x01, 4, 0x00, 0, "30"},
        {KK, 0x00, 4, 0x00, 1, "9"},     {KK, 0x00, 3, 0x18, 255, "30"},  {KK, 0x00, 0, 0x00, 255, "30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kNames[c.s]) + ", OpFlags " + std::to_string(c.flags) + ", step " +
                     std::to_string(c.step) + ", TaperHigh " + std::to_string(c.side));
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(c.flags), DBUF[fld::CycleStep.off] = uint8_t(c.step),
        DBUF[fld::TaperHigh.off] = uint8_t(c.side);
        // The two dwell values differ so that the list shows which one was used.
        DBUF[fld::T1Dw1.off] = 30, DBUF[fld::RunValue.off] = 9, DBUF[fld::IncMult.off] = 1;
        const Frame f = Show(c.s);
        // Bit 0 of OpFlags also selects the highlight colours, so the expected list is drawn with
        // the same bit.
        const int hlt = c.flags & 1;
        if (c.s == KUZ) {
            // Five rows: "E=" is formatted but not listed.
            EXPECT_TRUE(ListIs(f, 173, 14, 5, {kTaper.begin(), kTaper.begin() + 5},
                               {"0.000", "0", "0", c.dw, "0"}, c.sel, hlt));
            // The place below the fifth row must stay blank, which proves that no sixth row was
            // drawn.
            EXPECT_TRUE(Same(f, 173, 83, 264, 110, [] {}));
        } else {
            EXPECT_TRUE(
                ListIs(f, 173, 14, 6, kCamber, {"0", c.dw, "0.000", "0.000", "1", "0.000"}, c.sel, hlt));
        }
        // Drawing has a side effect: at step 4 without bit 0 the running value overwrites T1Dw1,
        // so later frames read 9 from the snapshot instead of 30.
        EXPECT_EQ(DBUF[fld::T1Dw1.off], std::string(c.dw) == "9" ? 9 : 30)
            << "the running dwell stays in the snapshot";
        EXPECT_TRUE(MsgIs(f, 255, 0));
        EXPECT_TRUE(GaugeIs(f, 0));
    }
}

TEST_F(ScrKuzKKTest, CycleScreenKeys) {
    // Soft key 1 reads SET only with bit 7 set and step 0. Bit 3 chooses the axis that RES offers,
    // and the other axis must be at 0: with 0x08, X at 0 and Z at 7 the key offers Z.
    struct Case {
        const char* name;
        int flags, step, x, z;
        const char *k1, *k2a, *k2b;
    } cases[] = {
        {"SET while no step runs", 0x80, 0, 0, 0, "SET", "RES", "X "},
        {"GO TO while a step runs", 0x80, 2, 0, 0, "GO\x03TO", "RES", "X "},
        {"GO TO without bit 7", 0x00, 0, 0, 7, "GO\x03TO", nullptr, nullptr},
        {"wheel on Z, X at 0", 0x08, 0, 0, 7, "GO\x03TO", "RES", " Z"},
        {"wheel on Z, X not at 0", 0x88, 0, -1, 0, "SET", nullptr, nullptr},
        {"Z not at 0", 0x00, 0, 0, 65536, "GO\x03TO", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (Scr s : {KUZ, KK}) {
            SCOPED_TRACE(std::string(kNames[s]) + ": " + c.name);
            SetUp();
            DBUF[fld::OpFlags.off] = uint8_t(c.flags), DBUF[fld::CycleStep.off] = uint8_t(c.step);
            // The value 65536 has its low 16 bits clear, so a test for zero that looked at fewer
            // than 24 bits would take it for 0.
            Set24(fld::XPos.off, c.x), Set24(fld::ZPos.off, c.z);
            Show(s);
            // Keys lists two lines per soft key, eight entries in all. Only the camber screen has
            // a third key.
            EXPECT_EQ(Keys(), KeysOf({c.k1, "WSP", c.k2a, c.k2b, s == KK ? "SET" : nullptr,
                                      s == KK ? "INC" : nullptr, "X/Z", nullptr}));
        }
    }
}

TEST_F(ScrKuzKKTest, ParameterScreenSelection) {
    // RES appears for DW on the taper screen, but not while step 4 runs the dwell, and for PRUM on
    // the camber screen at either step. Row 5 can be set but has no help, and numbers from 6 up
    // select nothing.
    struct Case {
        Scr s;
        int param, step;
        const char *name, *k2; // the row's name, soft key 2's first line
        int help;
    } cases[] = {
        {PKUZ, 0, 0, "STG", nullptr, 266},   {PKUZ, 1, 0, "INCL", nullptr, 235},
        {PKUZ, 2, 0, "INCR", nullptr, 236},  {PKUZ, 3, 0, "DW", "RES", 237},
        {PKUZ, 3, 4, "DW", nullptr, 237},    {PKUZ, 4, 0, "TYPE", nullptr, 269},
        {PKUZ, 5, 0, "E", nullptr, 0},       {PKUZ, 6, 0, nullptr, nullptr, 0},
        {PKUZ, 255, 0, nullptr, nullptr, 0}, {KKP, 0, 0, "INC", nullptr, 256},
        {KKP, 1, 0, "DW", nullptr, 237},     {KKP, 2, 0, "PRUM", "RES", 258},
        {KKP, 2, 4, "PRUM", "RES", 258},     {KKP, 3, 0, "DIAPR", nullptr, 259},
        {KKP, 4, 0, "INCM", nullptr, 270},   {KKP, 5, 0, "E", nullptr, 0},
        {KKP, 6, 0, nullptr, nullptr, 0},    {KKP, 200, 0, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kNames[c.s]) + ", SelParam " + std::to_string(c.param) + ", step " +
                     std::to_string(c.step));
        SetUp();
        DBUF[fld::SelParam.off] = uint8_t(c.param), DBUF[fld::CycleStep.off] = uint8_t(c.step),
        DBUF[fld::TypeSel.off] = 1;
        const Frame f = Show(c.s);
        // A number outside the table must highlight no row, which the list expresses as 255.
        const int sel = c.name ? c.param : 255;
        if (c.s == PKUZ)
            EXPECT_TRUE(ListIs(f, 173, 14, 12, kTaper, {"0.000", "0", "0", "0", "1", "0.000"}, sel, 0));
        else
            EXPECT_TRUE(ListIs(f, 173, 14, 12, kCamber, {"", "0", "0.000", "0.000", "0", "0.000"}, sel, 0));
        // The parameter's name appears on the third key whenever a row is selected, and on the
        // second only together with RES.
        EXPECT_EQ(Keys(), KeysOf({nullptr, nullptr, c.k2, c.k2 ? c.name : nullptr, c.name ? "SET" : nullptr,
                                  c.name, "X/Z", nullptr}));
        EXPECT_TRUE(HelpIs(f, c.help));
        EXPECT_TRUE(GaugeIs(f, 0));
    }
    // The hand wheel acting draws the selection in the highlight colours.
    SetUp();
    // Bit 0 is the same flag that changes the highlight colours on the cycle screens.
    DBUF[fld::SelParam.off] = 2, DBUF[fld::OpFlags.off] = 1;
    EXPECT_EQ(BarRow(Show(KKP), 173, 14, 6, 13), 2);
}

TEST_F(ScrKuzKKTest, HandWheelIndicators) {
    // With HandWheels 2 the cycle screens mark X and Z together; with 0 or 1, bit 3 picks one of
    // them. Flags 0x30 give X mode 1 from bit 4 and Z mode 2 from bit 5. The parameter screens
    // mark the list instead of X, and there rows 3 and 9 stay at mode 0 despite bit 4.
    struct Case {
        Scr s;
        int wheels, flags, param;
        int x, z, p; // modes at the X field, the Z field and the list; -1 none
    } cases[] = {
        {KUZ, 0, 0x00, 0, 0, -1, -1},  {KUZ, 0, 0x38, 0, -1, 2, -1},  {KUZ, 2, 0x30, 0, 1, 2, -1},
        {KK, 0, 0x10, 0, 1, -1, -1},   {KK, 2, 0x08, 0, 0, 0, -1},    {KK, 1, 0x08, 0, -1, 0, -1},
        {PKUZ, 0, 0x00, 0, -1, 0, 0},  {PKUZ, 2, 0x38, 0, -1, 2, 1},  {PKUZ, 1, 0x08, 0, -1, 0, -1},
        {PKUZ, 1, 0x10, 0, -1, -1, 1}, {PKUZ, 1, 0x10, 3, -1, -1, 0}, {PKUZ, 1, 0x10, 9, -1, -1, 0},
        {KKP, 2, 0x00, 0, -1, -1, 0},  {KKP, 2, 0x10, 2, -1, -1, 1},  {KKP, 0, 0x28, 2, -1, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kNames[c.s]) + ", HandWheels " + std::to_string(c.wheels) + ", OpFlags " +
                     std::to_string(c.flags) + ", SelParam " + std::to_string(c.param));
        SetUp();
        DBUF[fld::HandWheels.off] = uint8_t(c.wheels), DBUF[fld::OpFlags.off] = uint8_t(c.flags),
        DBUF[fld::SelParam.off] = uint8_t(c.param);
        const Frame f = Show(c.s);
        // Each indicator position is checked even where none is expected, so a mark drawn in the
        // wrong place fails as well.
        EXPECT_EQ(WheelAt(f, HWPos[0]), c.x);
        EXPECT_EQ(WheelAt(f, HWPos[1]), c.z);
        EXPECT_EQ(WheelAt(f, HWPos[4]), c.p);
    }
}

TEST_F(ScrKuzKKTest, StateLinesOnTheTaperScreensOnly) {
    auto lines = [] {
        Text(190, 85, "AUT_STAV=3C", SMALL, BLACK);
        Text(190, 95, "TCH_STAV=A5", SMALL, BLACK);
        Text(190, 105, " ZSTAV  =07", SMALL, BLACK);
    };
    // Step 0x3C is neither 3 nor 4, so no row is highlighted and the running value 0xA5 is not
    // copied into the dwell. The parameter list drawn later from the same snapshot therefore still
    // shows 0.
    DBUF[fld::DiagAvail.off] = 1, DBUF[fld::CycleStep.off] = 0x3C, DBUF[fld::RunValue.off] = 0xA5,
    DBUF[fld::ZState.off] = 7, DBUF[fld::SelParam.off] = 255;
    Frame f = Show(KUZ);
    EXPECT_TRUE(Same(f, 173, 83, 264, 116, lines));
    // Over the parameter list's last row and its bottom edge.
    f = Show(PKUZ);
    // The list is drawn before the lines, because the lines must come out on top where the two
    // overlap.
    EXPECT_TRUE(Same(f, 173, 14, 264, 116, [&] {
        const char* v[6] = {"0.000", "0", "0", "0", "0", "0.000"};
        List(173, 14, 91, 12, kTaper.data(), v, nullptr, 6, 255, nullptr, 0);
        lines();
    }));
    f = Show(KK);
    EXPECT_TRUE(Same(f, 173, 97, 264, 116, [] {}));
    // The snapshot is otherwise unchanged, so the missing lines can only be due to this byte.
    DBUF[fld::DiagAvail.off] = 0;
    f = Show(KUZ);
    EXPECT_TRUE(Same(f, 173, 83, 264, 116, [] {}));
}

TEST_F(ScrKuzKKTest, Camber) {
    // The camber is the half length in whole millimetres, squared, times ten if times10 is set,
    // divided by PRUM and truncated towards zero. For 50.999 mm the half is 25, and 625 / 7 gives
    // 89; for 400 mm, 40000 * 10 / 3 gives 133333.
    struct Case {
        const char* name;
        int right, left, prum, times10;
        const char *length, *camber; // camber null: no camber field
    } cases[] = {
        {"2 mm: a squared half length of 1", 2000, 0, 1, 0, "2.000", "1"},
        {"just under 2 mm: 0", 1999, 0, 1, 0, "1.999", "0"},
        {"a negative length gives the same camber", 0, 2000, 1, 0, "-2.000", "1"},
        {"PRUM 0: no camber", 400000, 0, 0, 0, "400.000", nullptr},
        {"whole millimetres, truncated", 50999, 0, 7, 0, "50.999", "89"},
        {"fourth decimal: ten times", 400000, 0, 3, 1, "400.000", "133333"},
        {"negative PRUM", 200000, 0, -7, 0, "200.000", "-1428"},
        {"the widest length", 0x7FFFFF, -0x800000, 1, 1, "6777.215", "3585440"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both fields are expected with row 3, "DIAPR=", selected.
        DBUF[fld::SelParam.off] = 3;
        // The length is right minus left in thousandths of a millimetre. In the widest case that
        // is 16777215 and the camber 8388 * 8388 * 10 = 703585440; each field shows the last seven
        // digits.
        Set24(fld::RevRight0.off, c.right), Set24(fld::RevLeft0.off, c.left), Set24(fld::Prum.off, c.prum),
            DBUF[fld::CamberTimes10.off] = uint8_t(c.times10);
        const Frame f = Show(KKP);
        // The rectangle covers both windows, so with PRUM 0 the place of the second one must be
        // blank.
        EXPECT_TRUE(Same(f, 174, 100, 240, 170, [&] {
            WinS(175, 120, 60, "Length [mm]", c.length);
            if (c.camber) WinS(175, 150, 60, "Camber [\xE6m]", c.camber);
        }));
    }
    // The cycle screen shows neither.
    DBUF[fld::SelParam.off] = 3;
    // The length and PRUM are nonzero and the same row is selected, so the blank area comes from
    // the choice of screen and not from missing input.
    Set24(fld::RevRight0.off, 2000), Set24(fld::Prum.off, 1);
    EXPECT_TRUE(Same(Show(KK), 174, 100, 240, 170, [] {}));
}

} // namespace
