// SPDX-License-Identifier: MIT
// The radius cycle screens through the dispatcher: title and list by the
// radius type, the run screen's highlighted entry by cycle step, its soft
// keys, hand wheels and X= and Z= fields, and the parameter screen's
// selection with its soft keys, help and wheels. Text n of the test database
// reads "L2T<n>".
#include <gtest/gtest.h>
#include <string>
#include "core/status_block.h"
#include "screens/dispatch.h"
#include "scr_fixture.h"
#include "scr_list_checks.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"

using namespace hmi;
using namespace list_checks;

namespace {

// Numbers handed to Draw, which goes through the dispatcher. Both screens share the list and
// title, so several tests run the same expectations over the two modes.
constexpr int RUN = 39, PARAM = 40;

// Title glyphs indexed by the radius type, 0 to 3 only. The first two bytes change with the type,
// and the last two tell the run screen from the parameter screen in IconParam.
const char* const IconRun[4] = {"\x28\x29\x15\x24\x25", "\x26\x27\x15\x24\x25", "\x2A\x2B\x15\x24\x25",
                                "\x2C\x2D\x15\x24\x25"};
const char* const IconParam[4] = {"\x28\x29\x15\x22\x23", "\x26\x27\x15\x22\x23", "\x2A\x2B\x15\x22\x23",
                                  "\x2C\x2D\x15\x22\x23"};

// White list panel pixels right of the title, down to the top of the X= field.
int PanelPixels() {
    // The rectangle holds four rows with room to spare: a four-entry panel ends at 14 + 13 * 4 + 3
    // = 69. A count of zero therefore means that no part of a list was drawn.
    return widgets_test::CountColor(173, 14, 264, 85, 15);
}

// Gives the listed parameters known values, so that each row can be found by its exact text. The
// type, selection and step are left to the tests.
class Radius : public scr_test::ScrTest {
  protected:
    // Tests call this again for each table row, because the framework runs it only once per test.
    // The base goes first, so that the values written here are the ones the frame sees.
    void SetUp() override {
        ScrTest::SetUp();
        // Lengths are held in thousandths: 15000 is shown as "15.000", and -2500 below as
        // "-2.500".
        Set24(fld::Rad.off, 15000);
        // The feed is a two-byte value, high byte first: 0x01 * 256 + 0x2C = 256 + 44 = 300. It is
        // shown without decimals.
        DBUF[fld::RadFeed.off] = 0x01, DBUF[fld::RadFeed.off + 1] = 0x2C; // 300
        Set24(fld::Dwsp.off, -2500);
    }
};

// Types 0 and 1 list three entries, and types 2 and 3 add DWSP as a fourth. From type 4 up to the
// byte's limit of 255 there must be neither title nor list, on both screens.
TEST_F(Radius, TitleAndListByType) {
    struct Case {
        int type;
        int entries; // 0: no list
    } cases[] = {{0, 3}, {1, 3}, {2, 4}, {3, 4}, {4, 0}, {5, 0}, {255, 0}};
    for (const auto& c : cases) {
        for (int mode : {RUN, PARAM}) {
            SCOPED_TRACE(testing::Message() << (mode == RUN ? "run" : "parameters") << ", type " << c.type);
            SetUp();
            DBUF[fld::TypeSel.off] = uint8_t(c.type);
            // The parameter screen highlights by SelParam and the run screen by CycleStep. Setting
            // both to values that select nothing lets one set of checks, with all text in colour
            // 0, serve either mode.
            DBUF[fld::SelParam.off] = 255, DBUF[fld::CycleStep.off] = 0; // nothing highlighted
            Draw(mode);
            // This branch must leave before the icon lookup below: the icon tables have four
            // elements, and type 255 would index far past them.
            if (c.entries == 0) {
                EXPECT_TRUE(TitleIs(nullptr, nullptr));
                EXPECT_EQ(PanelPixels(), 0);
                continue;
            }
            EXPECT_TRUE(TitleIs("RAD", (mode == RUN ? IconRun : IconParam)[c.type]));
            const char* const labels[4] = {"TYPE=", "RAD=", "F=", "DWSP"};
            const char* const values[4] = {nullptr, "15.000", "300", "-2.500"};
            for (int i = 0; i < c.entries; i++) {
                EXPECT_TRUE(RowShows(i, labels[i], 0)) << i;
                // The TYPE= row has no fixed value, as it shows the type number itself; it is
                // checked after the loop.
                if (values[i]) {
                    // Values are right-aligned to x = 260, so the start depends on the text width.
                    // Rows are 13 apart from y = 16, which puts DWSP, row 3, at 16 + 39 = 55.
                    EXPECT_TRUE(widgets_test::TextAt(260 - GetTextWidth(values[i], SMALL), 16 + 13 * i,
                                                     values[i], SMALL, 0))
                        << i;
                }
            }
            const std::string type = std::to_string(c.type);
            EXPECT_TRUE(
                widgets_test::TextAt(260 - GetTextWidth(type.c_str(), SMALL), 16, type.c_str(), SMALL, 0));
            // The panel ends 3 rows below its last text row: nothing white beneath it.
            const int bottom = 14 + 13 * c.entries + 3;
            // Three entries give 14 + 39 + 3 = 56 and four give 69. A fourth row drawn for type 0
            // or 1 would reach into the counted area and fail here.
            EXPECT_EQ(widgets_test::CountColor(173, bottom + 1, 264, 85, 15), 0);
        }
    }
}

// Walks steps 0 to 40 with a three-entry and a four-entry list, since the highlight must follow
// the step in the same way with or without the DWSP row.
TEST_F(Radius, RunScreenStepHighlight) {
    for (int type : {0, 2}) {
        for (int step = 0; step <= 40; step++) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", step " << step);
            SetUp();
            // Bit 0 of OpFlags copies the parity of the step, so one sweep covers both bar
            // colours: step 2 expects colour 3 and step 21 expects 13.
            DBUF[fld::TypeSel.off] = uint8_t(type), DBUF[fld::CycleStep.off] = uint8_t(step),
            DBUF[fld::OpFlags.off] = uint8_t(step & 1);
            // Selection 3 would put the bar on the DWSP row of type 2, a row that is never
            // expected here, so any influence of SelParam would show.
            DBUF[fld::SelParam.off] = 3; // the parameter screen's selection plays no part
            Draw(RUN);
            // Steps 2, 21 and 29 point at F= and the three pairs 3/4, 19/20 and 27/28 at RAD=. For
            // all the others -1 says that no bar may appear.
            int want = -1;
            if (step == 2 || step == 21 || step == 29) want = 2;
            if (step == 3 || step == 4 || step == 19 || step == 20 || step == 27 || step == 28) want = 1;
            EXPECT_EQ(BarRow(4), want);
            if (want >= 0) {
                EXPECT_EQ(BarColor(want), (step & 1) ? 13 : 3) << "colour by bit 0 of 123";
                // Text and bar colours change together: text 9 on bar 13 with bit 0 set, text 15
                // on bar 3 without it.
                EXPECT_TRUE(RowShows(want, want == 1 ? "RAD=" : "F=", (step & 1) ? 9 : 15));
            }
            EXPECT_TRUE(HelpEmpty());
        }
    }
}

// Each expected key joins its two lines with a bar, so "|" is a blank key and "X/Z|" has a first
// line only. SET needs both bit 7 and step 0: 0x80 at step 3 and 0x7F at step 0 both give GO TO.
// RES X is offered at step 0 only.
TEST_F(Radius, RunScreenKeys) {
    struct Case {
        const char* name;
        int opFlags, step, handWheels, diagAvail, dwellEnable, revFlags;
        const char *k1, *k2, *k3, *k4;
    } cases[] = {
        {"SET over WSP at rest with bit 7", 0x80, 0, 0, 0, 0, 0, "SET|WSP", "RES|X", "|", "|"},
        {"GO TO while a step runs", 0x80, 3, 0, 0, 0, 0, "GO\x03TO|WSP", "|", "|", "|"},
        {"GO TO without bit 7", 0x7F, 0, 0, 0, 0, 0, "GO\x03TO|WSP", "RES|X", "|", "|"},
        {"X/Z with one wheel", 0, 0, 1, 0, 0, 0, "GO\x03TO|WSP", "RES|X", "|", "X/Z|"},
        {"X/Z over I/O", 0, 4, 1, 1, 0, 0, "GO\x03TO|WSP", "|", "|", "X/Z|I/O"},
        {"I/O alone without a single wheel", 0, 0, 0, 1, 0, 0, "GO\x03TO|WSP", "RES|X", "|", "|I/O"},
        {"two wheels: no X/Z", 0, 0, 2, 0, 0, 0, "GO\x03TO|WSP", "RES|X", "|", "|"},
        {"the dwell label", 0, 0, 0, 0, 1, 0x80, "GO\x03TO|WSP", "RES|X", "SET|T", "|"},
        {"no dwell label unless enabled", 0, 0, 0, 0, 2, 0x90, "GO\x03TO|WSP", "RES|X", "|", "|"},
    };
    // The last table row uses 2 for DwellEnable: a value other than zero is not enough for the
    // dwell label, even with bits set in RevFlags.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags), DBUF[fld::CycleStep.off] = uint8_t(c.step),
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        DBUF[fld::DiagAvail.off] = uint8_t(c.diagAvail), DBUF[fld::DwellEnable.off] = uint8_t(c.dwellEnable),
        DBUF[fld::RevFlags.off] = uint8_t(c.revFlags);
        Draw(RUN);
        EXPECT_EQ(Key(0), c.k1);
        EXPECT_EQ(Key(1), c.k2);
        EXPECT_EQ(Key(2), c.k3);
        EXPECT_EQ(Key(3), c.k4);
    }
}

// Two wheels move from the axis panel to the fields once a step runs, while a single wheel stays
// at HWPos 0 or 1 at any step. Bit 3 of OpFlags puts the single wheel on Z. Bit 4 gives X its
// badge 1 and bit 5 gives Z its badge 2, so 0x28 yields badge 2 on Z.
TEST_F(Radius, RunScreenWheels) {
    struct Case {
        const char* name;
        int handWheels, step, opFlags;
        int x, z, xf, zf; // badges at HWPos 0, 1, 9 and 10; -1 absent
    } cases[] = {
        {"two wheels at rest: beside the axis panel", 2, 0, 0x30, 1, 2, -1, -1},
        {"two wheels in a step: beside the fields", 2, 4, 0x30, -1, -1, 1, 2},
        {"two wheels in a step without badges", 2, 4, 0x08, -1, -1, 0, 0},
        {"one wheel on Z", 0, 4, 0x28, -1, 2, -1, -1},
        {"one wheel on X", 1, 0, 0x10, 1, -1, -1, -1},
        {"one wheel on X without badge", 0, 5, 0x20, 0, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::HandWheels.off] = uint8_t(c.handWheels), DBUF[fld::CycleStep.off] = uint8_t(c.step),
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        Draw(RUN);
        // A badge of 0 is a wheel drawn without a number, which differs from -1, no wheel at all.
        // Both places are checked in every case, so a wheel drawn twice would be noticed.
        EXPECT_EQ(Wheel(HWPos[0]), c.x);
        EXPECT_EQ(Wheel(HWPos[1]), c.z);
        EXPECT_EQ(Wheel(HWPos[9]), c.xf);
        EXPECT_EQ(Wheel(HWPos[10]), c.zf);
        EXPECT_EQ(Wheel(HWPos[4]), -1) << "no parameter wheel on the run screen";
    }
}

// The fields do not depend on the list: type 5 has none and must still show both values.
TEST_F(Radius, RunScreenFields) {
    struct Case {
        int type, unit;
        const char *x, *z;
    } cases[] = {
        {0, 0, "12.345", "-67.890"},
        {2, 1, "0.6172\x7E", "-3.3945\x7F"}, // inches: halved, four decimals and the half-unit character
        {5, 0, "12.345", "-67.890"},         // no list, the fields all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        SetUp();
        DBUF[fld::TypeSel.off] = uint8_t(c.type), DBUF[fld::UnitFlag.off] = uint8_t(c.unit);
        // In inches 12345 halves to 6172.5, shown as 0.6172 followed by \x7E for the remaining
        // half. -67890 halves evenly to -33945, so -3.3945 ends in \x7F.
        Set24(fld::RadX.off, 12345), Set24(fld::RadZ.off, -67890);
        const auto got = Draw(RUN);
        // The lambda draws the expected picture, and only the given rectangle is compared with the
        // frame. The title, list and keys therefore cannot affect this check.
        EXPECT_TRUE(scr_test::Same(got, 172, 90, 271, 154, [&] {
            WinL(172, 90, 100, "X=", c.x);
            WinL(172, 130, 100, "Z=", c.z);
        }));
    }
}

// Bar, key and help have different limits. The bar needs a row in the list of the type, while soft
// key 3, the help and the badge follow the parameter number alone. Type 0 with parameter 3 thus
// has no bar but still SET DWSP, text 263 and badge 3. From parameter 4 on, all of them fall away
// and the wheel stays with badge 0.
TEST_F(Radius, ParameterScreen) {
    struct Case {
        const char* name;
        int type, param, opFlags, handWheels;
        int row;           // window row of the bar, -1 none
        const char* label; // its label
        const char *k3, *k4;
        int help; // text number, 0 for the empty slot
        int p, z; // badges of the parameter and the Z wheel, -1 absent
    } cases[] = {
        {"type 1, F", 1, 2, 0x00, 0, 2, "F=", "SET|F", "X/Z|", 233, 0, -1},
        {"type 2, DWSP with its badge", 2, 3, 0x10, 0, 3, "DWSP", "SET|DWSP", "X/Z|", 263, 3, -1},
        {"type 3, RAD highlighted", 3, 1, 0x11, 0, 1, "RAD=", "SET|RAD", "X/Z|", 262, 1, -1},
        {"type 0, TYPE has badge 0", 0, 0, 0x10, 0, 0, "TYPE=", "SET|TYPE", "X/Z|", 261, 0, -1},
        {"type 0, row 3 beyond its list", 0, 3, 0x10, 0, -1, nullptr, "SET|DWSP", "X/Z|", 263, 3, -1},
        {"beyond the four rows", 2, 4, 0x10, 0, -1, nullptr, "|", "X/Z|", 0, 0, -1},
        {"far beyond", 3, 255, 0x10, 0, -1, nullptr, "|", "X/Z|", 0, 0, -1},
        {"two wheels", 1, 1, 0x30, 2, 1, "RAD=", "SET|RAD", "|", 262, 1, 2},
        {"one wheel on Z", 1, 1, 0x18, 1, 1, "RAD=", "SET|RAD", "X/Z|", 262, -1, 0},
        {"no list for type 6", 6, 1, 0x10, 0, -1, nullptr, "SET|RAD", "X/Z|", 262, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DBUF[fld::TypeSel.off] = uint8_t(c.type), DBUF[fld::SelParam.off] = uint8_t(c.param);
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags), DBUF[fld::HandWheels.off] = uint8_t(c.handWheels);
        // Step 3 would highlight RAD= on the run screen, so the first case, which expects the bar
        // on F=, would expose a mix-up.
        DBUF[fld::CycleStep.off] = 3; // the run screen's step plays no part
        Draw(PARAM);
        EXPECT_EQ(BarRow(4), c.row);
        if (c.row >= 0) {
            const bool hlt = c.opFlags & 1;
            EXPECT_EQ(BarColor(c.row), hlt ? 13 : 3);
            EXPECT_TRUE(RowShows(c.row, c.label, hlt ? 9 : 15));
        }
        EXPECT_EQ(Key(0), "|");
        EXPECT_EQ(Key(1), "|");
        EXPECT_EQ(Key(2), c.k3);
        EXPECT_EQ(Key(3), c.k4);
        EXPECT_TRUE(HelpShows(c.help));
        // The badge is the parameter number when bit 4 of OpFlags is set, otherwise 0. With a
        // single wheel on Z the parameter wheel disappears; with two wheels both are shown.
        EXPECT_EQ(Wheel(HWPos[4]), c.p);
        EXPECT_EQ(Wheel(HWPos[1]), c.z);
        EXPECT_EQ(Wheel(HWPos[0]), -1);
        // This is the rectangle that RunScreenFields compares, here required to hold no white
        // pixel.
        EXPECT_EQ(widgets_test::CountColor(172, 90, 271, 154, 15), 0) << "no X= and Z= fields";
    }

    // The dwell label takes soft key 3 over the parameter's name.
    SetUp();
    // Parameter 1 alone would label the key SET RAD, as in the table above, so reading SET T
    // proves which label wins.
    DBUF[fld::SelParam.off] = 1, DBUF[fld::DwellEnable.off] = 1, DBUF[fld::RevFlags.off] = 0x10;
    Draw(PARAM);
    EXPECT_EQ(Key(2), "SET|T");
}

} // namespace
