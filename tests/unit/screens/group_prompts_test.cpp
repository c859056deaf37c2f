// SPDX-License-Identifier: MIT
// The program group screen and the prompt screens: the group's selection,
// soft keys, program-code list and hand wheel; the operator prompts with their
// key-held rules and yes and no words; the counts; the logo screens.
#include <string>
#include <vector>
#include "graphics/colors.h"
#include "screens/prm.h"
#include "scr_fixture.h"

namespace {

using namespace hmi;
using namespace scr_test;

// The window row of a list's selection bar in colour bar, or -1, probed at
// column x right of the texts.
int BarRow(const Frame& f, int x, int rows, int bar) {
    for (int i = 0; i < rows; i++)
        if (f[(62 + 13 * i + 6) * SCR_W + x] == bar) return i;
    return -1;
}

class ScrB10Test : public ScrTest {
  protected:
    static Frame Group(int selParam, int opFlags) {
        DBUF[fld::SelParam.off] = uint8_t(selParam);
        DBUF[fld::OpFlags.off] = uint8_t(opFlags);
        return Draw(14);
    }
};

TEST_F(ScrB10Test, SelectedParameterPicksRowKeyAndHelp) {
    struct Case {
        int selParam;
        int item;         // highlighted entry of the group list, -1 for none
        const char* key3; // second line of soft key 3
    };
    const Case cases[] = {{0, 0, "PGM"},    {4, 4, "PGM"},    {9, 9, "PGM"},
                          {10, 10, "TP"},   {11, 11, "SPE1"}, {13, 11, "SPE1"},
                          {15, 11, "SPE1"}, {16, -1, "PGM"},  {255, -1, "PGM"}};
    for (const Case& c : cases) {
        for (int wheel : {0, 1}) {
            SCOPED_TRACE("SelParam " + std::to_string(c.selParam) + ", wheel " + std::to_string(wheel));
            SetUp();
            LiveScreen().pos[POS_B10A] = 1;
            const Frame f = Group(c.selParam, wheel);
            const int bar = BarRow(f, 140, 10, wheel ? 13 : 3);
            if (c.item < 0) {
                EXPECT_EQ(BarRow(f, 140, 10, 3), -1);
                EXPECT_EQ(BarRow(f, 140, 10, 13), -1);
                EXPECT_EQ(LiveScreen().pos[POS_B10A], 1);
                EXPECT_TRUE(Same(f, 6, 206, 265, 233, [] { Msg(255, 0); }));
            } else {
                ASSERT_GE(bar, 0);
                EXPECT_EQ(LiveScreen().pos[POS_B10A] + bar, c.item);
                EXPECT_TRUE(Same(f, 6, 206, 265, 233, [&] { Msg(5, c.item); }));
            }
            EXPECT_EQ(Keys(), (std::vector<std::string>{"(null)", "(null)", "RES", "ALL", "SET", c.key3,
                                                        "(null)", "(null)"}));
            EXPECT_TRUE(Same(f, 0, 0, 265, 55, [] { ScrLabel(0, "GRP", "\x37\x38\x15\x22\x23", nullptr); }));
        }
    }
}

TEST_F(ScrB10Test, SlotCodesShowTheirNames) {
    const int codes[10] = {0, 9, 10, 13, 14, 11, 12, 15, 255, 5};
    for (int k = 0; k < 10; k++) DBUF[fld::GroupSlots.off + k] = uint8_t(codes[k]);
    Set24(fld::Tp.off, 20000);
    DBUF[fld::CorrSwitch.off] = 1, Set24(fld::CorrFactor.off, 5000); // "TP=" takes the correction factor
    DBUF[fld::Spe1.off] = 7;
    // Each row selected in turn (so that the list scrolls to it), its value in
    // the selection's white: the slots' names in the label's place, the values
    // of "TP=" and "SPE1=" right-aligned; a slot without a name stays blank.
    auto selectedValue = [](int row, const std::string& want) {
        const Frame f = Group(row, 0);
        const int y = 62 + 13 * (row - LiveScreen().pos[POS_B10A]);
        if (want.empty()) return ::testing::AssertionResult(Count(f, 29, y, 100, y + 8, 15) == 0);
        if (row < 10) return TextIs(f, 29, y, want, SMALL, 15);
        // Ending left of the scroll track, whose white squares TextIs would see.
        return widgets_test::TextAt(139 - GetTextWidth(want.c_str(), SMALL), y, want.c_str(), SMALL, 15);
    };
    const char* want[11] = {"Pgm0", "Pgm9", "TP", "AB", "----", "", "", "", "", "Pgm5", "10.000"};
    for (int k = 0; k < 11; k++) EXPECT_TRUE(selectedValue(k, want[k])) << "row " << k;
    EXPECT_TRUE(selectedValue(11, TextOf(2, 161)));
    DBUF[fld::Spe1.off] = 0;
    EXPECT_TRUE(selectedValue(11, TextOf(2, 160)));
}

// The program-code list selects the code of the slot being set while the hand
// wheel acts on it; the wheel then stands beside that list.
TEST_F(ScrB10Test, ProgramCodeListAndHandWheel) {
    struct Case {
        int selParam, opFlags, code;
        int entry;     // highlighted name, -1 for none
        int wx, badge; // hand wheel at (wx, 61)
    };
    const Case cases[] = {
        {3, 1, 13, 11, 166, 0}, {3, 1, 4, 4, 166, 0},    {0, 1, 10, 10, 166, 0},  {9, 1, 14, 12, 166, 0},
        {3, 1, 11, -1, 166, 0}, {3, 1, 12, -1, 166, 0},  {3, 1, 15, -1, 166, 0},  {3, 1, 255, -1, 166, 0},
        {3, 0, 13, -1, 7, 0},   {3, 0x10, 13, -1, 7, 0}, {10, 0x11, 0, -1, 7, 3}, {10, 0x10, 0, -1, 7, 3},
        {10, 1, 0, -1, 7, 0},   {12, 0x11, 0, -1, 7, 0}, {200, 1, 0, -1, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SelParam " + std::to_string(c.selParam) + ", flags " + std::to_string(c.opFlags) +
                     ", code " + std::to_string(c.code));
        SetUp();
        LiveScreen().pos[POS_B10B] = 2;
        DBUF[fld::GroupSlots.off + (c.selParam < 10 ? c.selParam : 0)] = uint8_t(c.code);
        const Frame f = Group(c.selParam, c.opFlags);
        const int bar = BarRow(f, 255, 10, 3);
        if (c.entry < 0) {
            EXPECT_EQ(bar, -1);
            EXPECT_EQ(LiveScreen().pos[POS_B10B], 2);
        } else {
            ASSERT_GE(bar, 0);
            EXPECT_EQ(LiveScreen().pos[POS_B10B] + bar, c.entry);
        }
        const int other = c.wx == 166 ? 7 : 166;
        EXPECT_TRUE(Same(f, c.wx, 61, c.wx + 14, 82, [&] { HandWheel(c.wx, 61, c.badge); }));
        EXPECT_EQ(f[75 * SCR_W + other + 7], 14) << "a second hand wheel";
    }
}

// The running group and the axis panel with "SET": the panels they choose.
TEST_F(ScrTest, RunningGroup) {
    struct Case {
        int opFlags, diag;
        int wheel; // badge of the Z hand wheel at (150, 151), -1 for none
    };
    for (const Case& c : {Case{0, 0, -1}, Case{0x08, 1, 0}, Case{0x28, 0, 2}, Case{0x20, 1, -1}}) {
        SCOPED_TRACE("flags " + std::to_string(c.opFlags) + ", diagnostics " + std::to_string(c.diag));
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag);
        Set24(fld::RevLeft0.off, -500000); // left reversal point inside the gauge, red
        DBUF[fld::RevFlags.off] = 0x10;
        DBUF[fld::FeedOverride.off] = 100;
        const Frame f = Draw(16);
        EXPECT_TRUE(Same(f, 0, 0, 265, 55, [] { ScrLabel(0, "GRP", "\x37\x38\x15\x24\x25", nullptr); }));
        EXPECT_TRUE(Same(f, 150, 151, 164, 172, [&] {
            if (c.wheel >= 0) HandWheel(150, 151, c.wheel);
        }));
        EXPECT_TRUE(Same(f, 0, 86, 160, 114, [] { WinS(7, 98, 50, "Override", "100/"); })); // no offset field
        EXPECT_EQ(Count(f, 0, 190, 265, 201, 9), 0) << "limit markers are hidden";
        EXPECT_EQ(Keys(),
                  (std::vector<std::string>{"(null)", "(null)", "(null)", "(null)", c.diag ? "I/O" : "(null)",
                                            "(null)", "(null)", "(null)"}));
        EXPECT_TRUE(Same(f, 6, 206, 265, 233, [] { Msg(255, 0); }));
    }
}

TEST_F(ScrTest, AxisPanelWithSet) {
    Set24(fld::XField4.off, 5000);
    Set24(fld::XPos.off, 7777);
    Set24(fld::RevLeft0.off, -500000);
    DBUF[fld::RevFlags.off] = 0x10;
    const Frame f = Draw(8);
    EXPECT_TRUE(Same(f, 7, 60, 147, 84, [] { WinL(7, 60, 140, "", "5.000"); }));
    EXPECT_TRUE(Same(f, 0, 86, 160, 114, [] {})); // no override or offset field
    EXPECT_TRUE(Same(f, 0, 0, 265, 55, [] {}));   // no title
    EXPECT_GT(Count(f, 0, 190, 265, 201, 9), 0) << "the red limit marker";
    EXPECT_EQ(Keys(), (std::vector<std::string>{"SET", "(null)", "(null)", "(null)", "(null)", "(null)",
                                                "(null)", "(null)"}));
    EXPECT_TRUE(Same(f, 6, 206, 265, 233, [] { Msg(255, 0); }));
}

class ScrJ2Test : public ScrTest {};

TEST_F(ScrJ2Test, KeysHeldAndReleased) {
    struct Case {
        int g, buttons;
        bool release; // the "Release button" text instead of the logo
        const char* key1;
        const char* key2;
    };
    const Case cases[] = {
        {0, 0, false, nullptr, nullptr}, {1, 0, false, nullptr, "Skip"},    {1, 1, false, nullptr, "Skip"},
        {1, 2, true, nullptr, nullptr},  {1, 3, true, nullptr, nullptr},    {100, 0, false, nullptr, "GO"},
        {103, 1, false, nullptr, "GO"},  {101, 2, false, nullptr, nullptr}, {104, 0, false, nullptr, nullptr},
        {115, 0, false, "YES", "NO"},    {115, 1, false, " ", " "},         {115, 2, false, " ", " "},
        {115, 3, false, " ", " "},       {115, 8, false, "YES", "NO"},      {50, 2, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.g) + ", buttons " + std::to_string(c.buttons));
        SetUp();
        DBUF[fld::MsgNo.off] = uint8_t(c.g);
        Set24(fld::Sd.off, 412500);
        LiveFrame().buttons = uint8_t(c.buttons);
        const Frame f = Draw(12);
        EXPECT_EQ(Key(0), std::string(c.key1 ? c.key1 : "") + "|");
        EXPECT_EQ(Key(1), std::string(c.key2 ? c.key2 : "") + "|");
        EXPECT_TRUE(Same(f, 0, 0, 265, 200, [&] {
            if (c.release) {
                CText(135, 95, "Release button", LARGE, BLACK);
                CText(135, 120, "and wait 30 sec.", LARGE, BLACK);
            } else {
                LogoWin();
            }
            if (c.g == 115) PgmInfo(24, 178, 240, (TextOf(2, 155) + "412.500 mm").c_str());
        }));
        EXPECT_TRUE(Same(f, 6, 206, 265, 233, [&] { Msg(c.g == 0 ? 253 : 255, 0); }));
    }
}

TEST_F(ScrJ2Test, YesAndNoByLanguage) {
    const char* words[17][2] = {
        {"ANO", "NE"},  {"JA", "NEIN"}, {"YES", "NO"},     {"SI", "NO"},  {"igen", "nem"}, {"JA", "NEJ"},
        {"OUI", "NON"}, {"YES", "NO"},  {"uusi", "vanha"}, {"YES", "NO"}, {"YES", "NO"},   {"YES", "NO"},
        {"YES", "NO"},  {"YES", "NO"},  {"YES", "NO"},     {"YES", "NO"}, {"YES", "NO"}};
    for (int lang = 0; lang <= 16; lang++) {
        SetUp();
        DBUF[fld::MsgNo.off] = 115;
        DBUF[fld::Language.off] = uint8_t(lang);
        Draw(12);
        EXPECT_EQ(Key(0), std::string(words[lang][0]) + "|") << "language " << lang;
        EXPECT_EQ(Key(1), std::string(words[lang][1]) + "|") << "language " << lang;
    }
    // A language byte above 16 reads as language 0.
    SetUp();
    DBUF[fld::MsgNo.off] = 115;
    DBUF[fld::Language.off] = 200;
    Draw(12);
    EXPECT_EQ(Key(0), "ANO|");
}

TEST_F(ScrJ2Test, OperatorMessagesTakeOverEveryMode) {
    for (int mode : {0, 3, 14, 26, 200, 255}) {
        for (int g = 100; g <= 103; g++) {
            SetUp();
            DBUF[fld::MsgNo.off] = uint8_t(g);
            const Frame f = Draw(mode);
            EXPECT_EQ(Key(1), "GO|") << "mode " << mode << ", message " << g;
            EXPECT_TRUE(Same(f, 0, 0, 265, 239,
                             [] {
                                 LogoWin();
                                 Msg(255, 0);
                             }))
                << "mode " << mode << ", message " << g;
        }
    }
}

TEST_F(ScrTest, CountScreens) {
    struct Case {
        int mode, count;
        const char* text;
        int help; // help group of the message line, 255 for none
    };
    const Case cases[] = {{5, 0x5F, "SETUP 5", 255},
                          {5, 0x0F, "SETUP 0", 255},
                          {5, 0xF0, "SETUP 15", 255},
                          {11, 0x3A, "ADJ DIA 3", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        DBUF[fld::CountNibble.off] = uint8_t(c.count);
        const Frame f = Draw(c.mode);
        EXPECT_TRUE(Same(f, 0, 0, 265, 239, [&] {
            CText(140, 95, c.text, LARGE, BLACK);
            Msg(c.help, 0);
        }));
        EXPECT_EQ(Keys(), (std::vector<std::string>{"(null)", "(null)", "RES", "(null)", "(null)", "(null)",
                                                    "(null)", "(null)"}));
    }
}

TEST_F(ScrTest, LogoWithGo) {
    const Frame f = Draw(29);
    EXPECT_TRUE(Same(f, 0, 0, 265, 239, [] {
        LogoWin();
        Msg(255, 0);
    }));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"(null)", "(null)", "GO", "(null)", "(null)", "(null)",
                                                "(null)", "(null)"}));
}

// The start-up picture until the first block: the banner wins over the
// link-down text, and soft key 4 offers the full-screen help.
TEST_F(ScrTest, StartUpPicture) {
    DBUF[fld::Language.off] = 0;
    LiveFrame().linkUp = false;
    InitScr();
    Frame f = Draw(DBUF[fld::Mode.off]);
    EXPECT_TRUE(Same(f, 0, 0, 265, 239, [] {
        LogoWin();
        Msg(253, 0);
    }));
    EXPECT_EQ(Key(3), "HELP|");
    LiveFrame().buttons = 8;
    f = Draw(255);
    EXPECT_EQ(LiveScreen().fshelp, 1);
    EXPECT_TRUE(Same(f, 0, 0, 319, 239, [] {
        Box(6, 6, 312, 232, nullptr);
        Text(12, 9, TextOf(0, 400).c_str(), SMALL, BLACK);
    }));
}

} // namespace
