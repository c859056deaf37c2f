// SPDX-License-Identifier: MIT
// The program screen: the entry codes with their list rows, titles,
// information box, soft keys and hand wheel; the information texts; the dim
// flags; the language texts of the list; and the machine parameter list.
#include <array>
#include <string>
#include <utility>
#include <vector>
#include "graphics/colors.h"
#include "screens/prm.h"
#include "scr_fixture.h"

namespace {

using namespace hmi;
using namespace scr_test;

// Program list: List(24, 60, 240, 8, ...); window row i starts at 62 + 13i.
constexpr int LIST_ROWS = 8;
// Takes a row of the window, not of the list: callers subtract the scroll position first. Window
// row 3 starts at 62 + 39 = 101.
int ListRowY(int i) {
    return 62 + 13 * i;
}
// The window row of the selection bar, or -1: the bar's colour right of every
// text and left of the scroll track.
int BarRow(const Frame& f, int x, int y0, int rows, int bar) {
    // Looks at a single pixel per row, six lines below its start, and returns the first match. y0
    // is the start of window row 0, and rows are 13 lines apart.
    for (int i = 0; i < rows; i++)
        if (f[(y0 + 13 * i + 6) * SCR_W + x] == bar) return i;
    return -1;
}
// Gives a window row. Add the scroll position to get the list row.
int ProgramBar(const Frame& f) {
    return BarRow(f, 250, 62, LIST_ROWS, 3);
}
// One pixel in the lower right part of the box stands for the whole box.
bool InfoBox(const Frame& f) {
    return f[192 * SCR_W + 262] == 15;
}

class ScrCTest : public ScrTest {
  protected:
    // Changes only the entry code and draws. Everything else, scroll positions included, carries
    // over from the previous frame unless SetUp() is called in between.
    static Frame Code(int code) {
        DBUF[fld::Program.off] = uint8_t(code);
        return Draw(3);
    }
};

// Codes and list rows agree only up to 16. After that the codes have gaps: 21, 22 and 23 are rows
// 17 to 19, and 30, 31 and 32 are rows 20 to 22. Codes such as 17, 24 or 255 belong to no row.
struct EntryCase {
    int code;
    int row;           // highlighted list row, -1 for none
    const char* title; // null: no title
    bool info;
    // Two lines for each of four keys, so elements 6 and 7 are the lines of soft key 4.
    std::array<const char*, 8> keys; // soft-key lines, F1 first line first; null: empty
};

// Diagnostics available (DiagAvail = 1), the hand wheel not acting.
const EntryCase kEntries[] = {
    {0, 0, "0", true, {}},
    {5, 5, "5", true, {}},
    {9, 9, "9", true, {}},
    {10, 10, "A", true, {}},
    {11, 11, "P", true, {}},
    {12, 12, "K/K", true, {}},
    {13, 13, "GRP", false, {}},
    {14, 14, "KEG", false, {}},
    {15, 15, "D", false, {}},
    {16, 16, "DIA", false, {nullptr, nullptr, "ADJ", "DIA"}},
    {17, -1, nullptr, false, {}},
    {20, -1, nullptr, false, {}},
    {21, 17, nullptr, true, {nullptr, nullptr, nullptr, nullptr, "SET", "SP", "", "I/O"}},
    {22, 18, nullptr, false, {}},
    {23, 19, nullptr, true, {nullptr, nullptr, "RES", nullptr, "SET", nullptr}},
    {24, -1, nullptr, false, {}},
    {29, -1, nullptr, false, {}},
    {30, 20, nullptr, true, {nullptr, nullptr, "SET", "1.0", "SET", nullptr}},
    {31, 21, nullptr, false, {nullptr, nullptr, "SET", "UP"}},
    {32, 22, nullptr, false, {nullptr, nullptr, nullptr, nullptr, "SET", nullptr, "", "I/O"}},
    {33, -1, nullptr, false, {}},
    {255, -1, nullptr, false, {}},
};

TEST_F(ScrCTest, EntryCodesPickRowTitleInfoAndKeys) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE("entry code " + std::to_string(c.code));
        // Called again for each entry, because all of them run within one test and would otherwise
        // inherit the last one's scroll position and status block.
        SetUp();
        // Needed for the "I/O" that entries 21 and 32 expect on soft key 4.
        DBUF[fld::DiagAvail.off] = 1;
        LiveScreen().pos[POS_PGMLIST] = 3; // the list scrolls only as far as the selection needs
        const Frame f = Code(c.code);

        const int bar = ProgramBar(f);
        if (c.row < 0) {
            EXPECT_EQ(bar, -1);
            // A code without a row must not scroll the list, so the preset 3 has to survive.
            EXPECT_EQ(LiveScreen().pos[POS_PGMLIST], 3);
        } else {
            // Stops here if there is no bar, since -1 added to the scroll position could pass for
            // a row number.
            ASSERT_GE(bar, 0);
            // The bar is found in the window, so the list row is the sum. For code 16 the 8-row
            // window starting at 3 has to move to at least 9, where row 16 is its last row.
            EXPECT_EQ(LiveScreen().pos[POS_PGMLIST] + bar, c.row);
        }
        EXPECT_TRUE(Same(f, 0, 0, 265, 55, [&] {
            // Without a title nothing is drawn on the expected side, so the area has to be empty.
            if (c.title) ScrLabel(1, c.title, " !", nullptr);
        }));
        EXPECT_EQ(InfoBox(f), c.info);
        std::vector<std::string> want;
        for (const char* k : c.keys) want.push_back(Str(k));
        // Compares all eight lines at once, so a stray text on an unused key fails as well.
        EXPECT_EQ(Keys(), want);
        // The wheel does not act: the symbol stands beside the list.
        EXPECT_TRUE(Same(f, 7, 61, 21, 82, [] { HandWheel(7, 61, 0); }));
        EXPECT_TRUE(Same(f, 7, 172, 21, 193, [] {}));
        // Entry 32 is left out because it can show the banner in this area, which has a test of
        // its own below.
        if (c.code != 32) {
            EXPECT_TRUE(Same(f, 6, 206, 265, 233, [] { Msg(255, 0); }));
        }
    }
}

TEST_F(ScrCTest, WithoutDiagnosticsSoftKey4StaysEmpty) {
    // These are the two entries that offer "I/O" when DiagAvail is 1. Here it keeps the value
    // SetUp leaves. Key() joins the two lines with '|', so a lone '|' means both are empty.
    for (int code : {21, 32}) {
        SetUp();
        Code(code);
        EXPECT_EQ(Key(3), "|") << code;
    }
}

// The hand wheel while it acts (bit 0 of OpFlags).
TEST_F(ScrCTest, HandWheelFollowsTheEntry) {
    struct Case {
        int code, selParam;
        // Among these cases, entries 21, 23, 30 and 32 move the symbol down, while 4, 22 and 31
        // leave it beside the list.
        bool low; // at (7, 172) beside the information box, else at (7, 61)
        int badge;
    };
    // Entry 21 appears twice because SelParam decides its badge: 1 gives 3, 0x10 gives 0. Entries
    // 23 and 30 show badge 3 with SelParam at 0.
    const Case cases[] = {{21, 1, true, 3}, {21, 0x10, true, 0}, {23, 0, true, 3},  {30, 0, true, 3},
                          {32, 0, true, 0}, {4, 0, false, 0},    {31, 0, false, 0}, {22, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("entry code " + std::to_string(c.code) + ", SelParam " + std::to_string(c.selParam));
        SetUp();
        DBUF[fld::OpFlags.off] = 1;
        DBUF[fld::SelParam.off] = uint8_t(c.selParam);
        const Frame f = Code(c.code);
        if (c.low) {
            EXPECT_TRUE(Same(f, 7, 172, 21, 193, [&] { HandWheel(7, 172, c.badge); }));
            // The symbol may be in one place only, so the other place has to be empty in both
            // branches.
            EXPECT_TRUE(Same(f, 7, 61, 21, 82, [] {}));
        } else {
            EXPECT_TRUE(Same(f, 7, 61, 21, 82, [] { HandWheel(7, 61, 0); }));
            EXPECT_TRUE(Same(f, 7, 172, 21, 193, [] {}));
        }
    }
}

// Inputs are given as raw offsets into the status block rather than through the field map, so a
// wrong entry in the map would show up as a wrong text.
struct InfoCase {
    const char* what;
    int code;
    std::vector<std::pair<int, int>> bytes; // offset, value
    std::vector<std::pair<int, int>> wide;  // 24-bit offset, value
    std::string title;                      // empty: no title
    std::string info;
};

// kInfos joins these strings while it is being initialised, so they must stay above it in this
// file. The cases leave Language alone, so the texts are those of language 2.
const std::string T150 = TextOf(2, 150), T151 = TextOf(2, 151), T152 = TextOf(2, 152), T153 = TextOf(2, 153),
                  T154 = TextOf(2, 154), T155 = TextOf(2, 155), T156 = TextOf(2, 156);

// Lengths are in thousandths: 12345 is 12.345, the factor 5000 makes it 6172, and inch halves it
// to 0.6172, here without a closing half character. Entry A reads signed bytes: 0xFB is -5, and in
// inch -5 / 2 is cut to -2, so -0.0002. Entry P joins two bytes, high one first: 0x1234 = 4660, or
// 0.2330 in inch. SD stays in mm and cos is the factor over 10000, whatever the unit.
const InfoCase kInfos[] = {
    {"cycle type 0: digit alone", 4, {}, {{11, 12345}}, "4", T150 + "  FV = 12.345"},
    {"P", 4, {{335, 4}}, {{11, 12345}}, "P4", T150 + "  FV = 12.345"},
    {"P PZ, bit 5 alone", 7, {{335, 36}}, {{11, -5}}, "P7", T150 + "  FV = -0.005"},
    {"P PZ with bit 1 of 334", 7, {{335, 36}, {334, 2}}, {}, "P7", T153 + "  FV = 0.000"},
    {"bit 1 of 334 alone", 7, {{334, 2}}, {}, "7", T150 + "  FV = 0.000"},
    {"A, bit 0", 1, {{335, 9}}, {}, "A1", T151 + "  FV = 0.000"},
    {"touch 18", 2, {{335, 18}}, {}, "}2", T150 + "  FV = 0.000"},
    {"touch 19, bit 0", 2, {{335, 19}}, {}, "}2", T151 + "  FV = 0.000"},
    {"touch 50 with bit 1 of 334", 3, {{335, 50}, {334, 2}}, {}, "}3", T153 + "  FV = 0.000"},
    {"W", 9, {{335, 65}}, {}, "W9", T151 + "  FV = 0.000"},
    {"message 109 hides FV", 4, {{335, 4}, {235, 109}}, {{11, 12345}}, "P4", T150},
    {"correction switch", 4, {{560, 1}}, {{11, 12345}, {214, 5000}}, "4", T150 + "  FV = 6.172"},
    {"factor without the switch", 4, {}, {{11, 12345}, {214, 5000}}, "4", T150 + "  FV = 12.345"},
    {"inch", 4, {{599, 1}}, {{11, 12345}}, "4", T150 + "  FV = 0.6172"},
    {"entry A", 10, {{19, 0xFB}, {17, 7}}, {}, "A", T151 + " INCL = -5 INCP = 7"},
    {"entry A in inch", 10, {{19, 0xFB}, {17, 7}, {599, 1}}, {}, "A", T151 + " INCL = -0.0002 INCP = 0.0003"},
    {"entry P", 11, {{16, 0x12}, {17, 0x34}}, {}, "P", T150 + "  SPEED = 4660"},
    {"entry P in inch", 11, {{16, 0x12}, {17, 0x34}, {599, 1}}, {}, "P", T150 + "  SPEED = 0.2330"},
    {"entry K/K", 12, {}, {}, "K/K", T154},
    {"SD", 21, {{260, 1}}, {{192, 350125}}, "", T155 + "350.125 mm"},
    {"SD in inch keeps mm", 21, {{260, 0x0F}, {599, 1}}, {{192, 350125}}, "", T155 + "350.125 mm"},
    {"SP", 21, {{260, 0x10}, {196, 45}}, {{192, 350125}}, "", T156 + "45 m/s"},
    {"B", 23, {}, {{175, -12345}}, "", "B = -12.345 mm"},
    {"B in inch", 23, {{599, 1}}, {{175, 12345}}, "", "B = 0.6172 inch"},
    {"cos", 30, {}, {{214, 9659}}, "", "cos = 0.9659  "},
    {"cos in inch", 30, {{599, 1}}, {{214, 10000}}, "", "cos = 1.0000  "},
    {"access code", 32, {{123, 1}}, {{339, 4711}}, "", T152 + "4711"},
};

// For entries 1 to 9, byte 335 supplies the title's letter, and 0 leaves the digit alone. An odd
// value picks text 151. Bit 1 of byte 334 picks text 153, but only together with a PZ type such as
// 36 or 50. Otherwise it is text 150.
TEST_F(ScrCTest, InformationTextsAndTitles) {
    for (const InfoCase& c : kInfos) {
        SCOPED_TRACE(c.what);
        // Clears the bytes of the previous case, which name only what they change.
        SetUp();
        for (auto [off, v] : c.bytes) DBUF[off] = uint8_t(v);
        for (auto [off, v] : c.wide) Set24(off, v);
        const Frame f = Code(c.code);
        EXPECT_TRUE(Same(f, 0, 0, 265, 55, [&] {
            // Entries that expect no title, such as 21 or 30, must leave the title area empty.
            if (!c.title.empty()) ScrLabel(1, c.title.c_str(), " !", nullptr);
        }));
        // The compared area is larger than the text, so leftover characters after a short text
        // would be noticed.
        EXPECT_TRUE(Same(f, 23, 176, 265, 196, [&] { PgmInfo(24, 178, 240, c.info.c_str()); }));
    }
}

// Entry 32 with nothing selected and the hand wheel idle shows the banner,
// unless the message line has something more urgent to say.
TEST_F(ScrCTest, MachineParameterEntryShowsTheBanner) {
    struct Case {
        int msg, linkDown;
        bool banner;
    };
    // Message 120 and a broken link each suppress the banner on their own, while message 50 does
    // not, so a nonzero message number alone is not enough.
    for (const Case& c : {Case{0, 0, true}, Case{120, 0, false}, Case{0, 1, false}, Case{50, 0, true}}) {
        SCOPED_TRACE("message " + std::to_string(c.msg) + ", link down " + std::to_string(c.linkDown));
        SetUp();
        DBUF[fld::MsgNo.off] = uint8_t(c.msg);
        LiveFrame().linkUp = !c.linkDown;
        const Frame f = Code(32);
        EXPECT_FALSE(InfoBox(f));
        EXPECT_TRUE(Same(f, 6, 206, 265, 233, [&] {
            if (c.banner)
                Msg(253, 0);
            else
                Msg(255, 0);
        }));
    }
}

// A 0 in the option byte dims the row to colour 14, and a 1 shows it in colour 0. Both values are
// tried, so a row that is dimmed regardless of its byte fails.
TEST_F(ScrCTest, OptionBytesDimTheirRows) {
    struct Case {
        int row, off;
        std::string text;
    };
    const Case cases[] = {{12, 602, "K/K"},          {14, 250, TextOf(2, 171)}, {15, 600, TextOf(2, 172)},
                          {17, 563, TextOf(2, 174)}, {18, 565, TextOf(2, 175)}, {20, 560, TextOf(2, 177)}};
    for (const Case& c : cases) {
        for (int v : {0, 1}) {
            SCOPED_TRACE("row " + std::to_string(c.row) + ", option " + std::to_string(v));
            SetUp();
            DBUF[c.off] = uint8_t(v);
            // The list has 23 rows and the window 8, so 15 is the last scroll position. Rows below
            // 15 are put at the top of the window. Row 18 is seen from position 15 as window row
            // 3, at y = 101.
            LiveScreen().pos[POS_PGMLIST] = c.row < 15 ? c.row : 15;
            const Frame f = Code(200); // nothing selected: the window stays
            const int y = ListRowY(c.row - LiveScreen().pos[POS_PGMLIST]);
            EXPECT_TRUE(TextIs(f, 29, y, c.text, SMALL, v ? 0 : 14));
        }
    }
    // Rows without an option byte are never dimmed.
    SetUp();
    // Row 13 is brought to the top of the window, while the option bytes keep their values from
    // SetUp.
    LiveScreen().pos[POS_PGMLIST] = 13;
    Frame f = Code(200);
    EXPECT_TRUE(TextIs(f, 29, ListRowY(0), TextOf(2, 170), SMALL, 0));
    // From position 15, window rows 1, 4, 6 and 7 are list rows 16, 19, 21 and 22, the remaining
    // rows that have no option byte.
    LiveScreen().pos[POS_PGMLIST] = 15;
    f = Code(200);
    EXPECT_TRUE(TextIs(f, 29, ListRowY(1), TextOf(2, 127), SMALL, 0));
    EXPECT_TRUE(TextIs(f, 29, ListRowY(4), TextOf(2, 176), SMALL, 0));
    EXPECT_TRUE(TextIs(f, 29, ListRowY(6), "Set Up", SMALL, 0));
    EXPECT_TRUE(TextIs(f, 29, ListRowY(7), TextOf(2, 178), SMALL, 0));
}

// A selected row keeps the selection colour even while its flag dims it.
TEST_F(ScrCTest, SelectedDimmedRowIsNotGrey) {
    const Frame f = Code(22); // row 18, OptDiag = 0
    // The scroll position is read after drawing, because drawing the selection may have moved it.
    // Colour 15 has to win over the dimmed 14.
    EXPECT_TRUE(TextIs(f, 29, ListRowY(18 - LiveScreen().pos[POS_PGMLIST]), TextOf(2, 175), SMALL, 15));
}

TEST_F(ScrCTest, ListTextsFollowTheLanguageInTheSameFrame) {
    DBUF[fld::Language.off] = 0;
    Frame f = Code(13);
    EXPECT_TRUE(TextIs(f, 29, ListRowY(13 - LiveScreen().pos[POS_PGMLIST]), TextOf(0, 170), SMALL, 15));
    // No SetUp() between the two languages: the list has been drawn once already, so texts kept
    // from the first frame would fail here.
    DBUF[fld::Language.off] = 1;
    f = Code(13);
    EXPECT_TRUE(TextIs(f, 29, ListRowY(13 - LiveScreen().pos[POS_PGMLIST]), TextOf(1, 170), SMALL, 15));
    // "K/K" is the same in every language. It is expected in 14 because its option byte at 602 is
    // 0.
    EXPECT_TRUE(TextIs(f, 29, ListRowY(12 - LiveScreen().pos[POS_PGMLIST]), "K/K", SMALL, 14));
}

// 0 selects text 127 and anything else text 128. The 200 makes sure that the variant is not
// compared with 1.
TEST_F(ScrCTest, DressingRowFollowsTheDiameterVariant) {
    for (int v : {0, 1, 200}) {
        SetUp();
        DBUF[fld::DiaType.off] = uint8_t(v);
        const Frame f = Code(16);
        EXPECT_TRUE(TextIs(f, 29, ListRowY(16 - LiveScreen().pos[POS_PGMLIST]), TextOf(2, v ? 128 : 127), SMALL, 15)) << v;
    }
}

// The machine parameter list: List(25, 63, 120, 9, ...), R = 145.
int ParamBar(const Frame& f, int color) {
    // Values end before column 136, so column 137 shows the plain bar. The colour is a parameter
    // because it changes with bit 0 of OpFlags.
    return BarRow(f, 137, 65, 9, color);
}

class ScrPrmTest : public ScrCTest {
  protected:
    // Writes OpFlags on every call, so a flag set by an earlier call does not linger when the
    // argument is left out.
    static Frame Param(int selParam, int opFlags = 0) {
        DBUF[fld::SelParam.off] = uint8_t(selParam);
        DBUF[fld::OpFlags.off] = uint8_t(opFlags);
        return Code(32);
    }
};

TEST_F(ScrPrmTest, ValuesComeFromTheirOffsets) {
    // Parameters shown as plain bytes, by number and offset. The offsets are
    // written out as the controller lays them out, not taken from the field
    // map the screen is built on, so that the test does not restate it.
    const std::pair<int, int> bytes[] = {{1, 512},  {2, 513},  {3, 514},  {4, 515},  {5, 516},  {6, 518},
                                         {7, 519},  {8, 517},  {9, 524},  {10, 525}, {11, 526}, {12, 528},
                                         {13, 529}, {14, 527}, {16, 535}, {18, 537}, {22, 545}, {23, 546},
                                         {26, 551}, {27, 552}, {28, 553}, {29, 554}, {30, 556}, {31, 557},
                                         {34, 562}, {35, 563}, {36, 564}, {41, 569}, {43, 571}, {44, 572}};
    // Gives every parameter its own number, from 101 to 144, so a value read from a wrong offset
    // cannot look right.
    for (auto [p, off] : bytes) DBUF[off] = uint8_t(100 + p);
    DBUF[534] = 0x12;                                            // P15: language identifier
    DBUF[536] = 1;                                               // P17: unit choice
    // Affects only what P17 itself shows. The inch cases above use byte 599, which stays untouched
    // here, so P20 and P21 are expected with three decimals.
    DBUF[538] = 2;                                               // P19: order
    // Each value fills three bytes: 539 to 541, 542 to 544 and 547 to 549. The -7 checks that the
    // sign is extended from 24 bits.
    Set24(539, 12345), Set24(542, -7), Set24(547, 1000);         // P20, P21, P24
    DBUF[550] = 1, DBUF[560] = 0, DBUF[561] = 1, DBUF[565] = 0;  // P25, P32, P33, P37
    // The types 0 and 200 have no name, so P55 and P57 are expected to be blank.
    const int types[10] = {4, 9, 18, 19, 36, 50, 65, 0, 4, 200}; // P48 to P57
    // Parameter 48 + k is at 576 + k. P52, for instance, is types[4] = 36 and shows "P PZ".
    for (int k = 0; k < 10; k++) DBUF[576 + k] = uint8_t(types[k]);
    // Nonzero on purpose: if one of the blank rows did read its byte, a 9 would become visible.
    DBUF[566] = DBUF[567] = DBUF[568] = DBUF[570] = DBUF[573] = 9; // bytes behind blank rows
    DBUF[574] = DBUF[575] = DBUF[586] = DBUF[587] = 9;
    // Each parameter selected in turn, so that the list scrolls to it: its
    // value right-aligned in the selection's white, a row without one blank.
    auto shown = [](int p, const std::string& want) {
        Param(p);
        // Param() has to run first, since drawing moves the scroll position that this line needs.
        // Parameters count from 1 and list rows from 0, hence the p - 1.
        const int y = 65 + 13 * (p - 1 - LiveScreen().pos[POS_P]);
        // The selected row writes in colour 15, so a blank value means that no such pixel lies in
        // the value columns.
        if (want.empty())
            return ::testing::AssertionResult(widgets_test::CountColor(80, y, 135, y + 8, 15) == 0);
        // Right-aligned text starts at 136 minus its width, so its last column is 135.
        return widgets_test::TextAt(136 - GetTextWidth(want.c_str(), SMALL), y, want.c_str(), SMALL, 15);
    };

    for (auto [p, off] : bytes) EXPECT_TRUE(shown(p, std::to_string(100 + p))) << "P" << p;
    const std::pair<int, std::string> others[] = {{15, "ID2"},
                                                  {17, "in"},
                                                  {19, "HDATP"},
                                                  {20, "12.345"},
                                                  {21, "-0.007"},
                                                  {24, "1.000"},
                                                  {25, "\xF1"},
                                                  {32, "\xF0"},
                                                  {33, "\xF1"},
                                                  {37, "\xF0"},
                                                  {48, "P"},
                                                  {49, "A"},
                                                  {50, "zapich TCHIN"},
                                                  {51, "podel TCHIN"},
                                                  {52, "P PZ"},
                                                  {53, "zapich TCHIN PZ"},
                                                  {54, "W"},
                                                  {55, ""},
                                                  {56, "P"},
                                                  {57, ""}};
    for (auto& [p, v] : others) EXPECT_TRUE(shown(p, v)) << "P" << p;
    for (int p : {38, 39, 40, 42, 45, 46, 47, 58, 59}) EXPECT_TRUE(shown(p, "")) << "P" << p;
}

TEST_F(ScrPrmTest, SelectedParameterIsHighlightedWithItsHelp) {
    struct Case {
        int selParam, opFlags;
        int pos, row, bar; // scroll position, window row, bar colour
        bool fullHelp;     // "HELP" offered on soft key 4
    };
    // The 9-row window scrolls just far enough from 0. Parameter 15 is list row 14, so the
    // position becomes 14 - 8 = 6 with the bar on window row 8. Likewise 20 gives 11 and 59 gives
    // 50. Bit 0 of OpFlags changes the bar from 3 to 13.
    const Case cases[] = {{1, 0, 0, 0, 3, false},
                          {1, 1, 0, 0, 13, false},
                          {15, 1, 6, 8, 13, true},
                          {20, 0, 11, 8, 3, true},
                          {59, 0, 50, 8, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("SelParam " + std::to_string(c.selParam));
        // Puts the scroll position back to the start. The expected positions would be wrong if the
        // window still stood where the last case left it.
        SetUp();
        const Frame f = Param(c.selParam, c.opFlags);
        const int sel = c.selParam - 1;
        EXPECT_EQ(LiveScreen().pos[POS_P], c.pos);
        EXPECT_EQ(ParamBar(f, c.bar), c.row);
        const std::string label = "P" + std::to_string(c.selParam) + "=";
        // The label changes colour along with the bar: 9 while OpFlags is set, else 15.
        EXPECT_TRUE(TextIs(f, 30, 65 + 13 * c.row, label, SMALL, c.opFlags ? 9 : 15));
        EXPECT_TRUE(Same(f, 0, 0, 265, 55, [] { ScrLabel(0, "PRM", nullptr, nullptr); }));
        EXPECT_TRUE(Same(f, 7, 61, 21, 82, [] { HandWheel(7, 61, 0); }));
        EXPECT_TRUE(Same(f, 150, 56, 265, 200, [] {})); // no program list
        // The message line takes the index from 0, not the parameter number.
        EXPECT_TRUE(Same(f, 6, 206, 265, 233, [&] { Msg(10, sel); }));
        EXPECT_EQ(Key(1), "RES|");
        EXPECT_EQ(Key(2), "SET|");
        EXPECT_EQ(Key(3), c.fullHelp ? "HELP|" : "|");
    }
}

TEST_F(ScrPrmTest, SoftKey4HeldShowsTheFullScreenHelp) {
    // Bit 3 stands for soft key 4. It has to be down before the frame is drawn.
    LiveFrame().buttons = 8;
    const Frame f = Param(20); // P20: full-screen help text 421
    EXPECT_EQ(LiveScreen().fshelp, 1);
    // Compares the full 320 by 240 pixels, so nothing of the parameter screen may remain around or
    // under the help box.
    EXPECT_TRUE(Same(f, 0, 0, 319, 239, [] {
        Box(6, 6, 312, 232, nullptr);
        Text(12, 9, TextOf(2, 421).c_str(), SMALL, BLACK);
    }));
}

TEST_F(ScrPrmTest, ParameterBeyondTheTableSelectsNothing) {
    // 59 is the last parameter, so 60 is the first number past the end and 255 the largest a byte
    // can hold.
    for (int selParam : {60, 61, 255}) {
        SCOPED_TRACE("SelParam " + std::to_string(selParam));
        SetUp();
        // An unusual start position, so that both scrolling and a reset to 0 would be noticed.
        LiveScreen().pos[POS_P] = 20;
        const Frame f = Param(selParam, 1);
        EXPECT_EQ(LiveScreen().pos[POS_P], 20);
        // Checks both bar colours, so that no highlight slips through in the colour not expected
        // for this OpFlags value.
        EXPECT_EQ(ParamBar(f, 13), -1);
        EXPECT_EQ(ParamBar(f, 3), -1);
        // Neither a parameter help nor the banner: the message line is drawn as for entries with
        // nothing to say.
        EXPECT_TRUE(Same(f, 6, 206, 265, 233, [] { Msg(255, 0); }));
        EXPECT_EQ(Key(3), "|");
    }
}

} // namespace
