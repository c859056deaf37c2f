// SPDX-License-Identifier: MIT
// The message line, the help line and the full-screen help: which case wins,
// where its lines go, and what the two help tables give.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "screens/dispatch.h"
#include "core/status_block.h"
#include "graphics/colors.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "screens/scene.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"
#include "scr_fixture.h"

namespace {

using namespace hmi;

using Frame = std::vector<uint8_t>;
Frame Snap() {
    // A copy is needed because the expected picture is later drawn into the same buffer.
    return Frame(VIDEOBUF, VIDEOBUF + sizeof VIDEOBUF);
}

// Language 0 of the text store filled by hand: every number without a text
// of its own shows text 0.
void SetTexts(const std::vector<std::pair<int, std::string>>& texts) {
    // The texts are packed one after another, each with its terminating zero, and IDX holds where
    // each begins. With kTexts, "ZERO" fills bytes 0 to 4, so "SEVEN" starts at 5 and text 50 at
    // 11. Together they must fit into txt, and no offset may reach 0xFFFF, the mark for a number
    // without a text.
    std::memset(LiveTexts().txt, 0, sizeof LiveTexts().txt);
    LiveTexts().lang = 0;
    int at = 0;
    LangTables t = Tables();
    for (int n = 0; n < 512; n++) t.IDX[n] = 0xFFFF;
    for (const auto& [n, text] : texts) {
        t.IDX[n] = uint16_t(at);
        std::memcpy(LiveTexts().txt + at, text.c_str(), text.size() + 1);
        at += int(text.size()) + 1;
    }
    // The edited index takes effect only with this call.
    SetTables(t);
}

// The numbers are chosen for the cases below: 98 and 99 are the link and flag texts, 264, 200 and
// 201 are the first three help items of group 0, and 255 has one line more than fits. In text 50
// both escapes print hexadecimal digits from MsgParam.
const std::vector<std::pair<int, std::string>> kTexts = {
    {0, "ZERO"},   {7, "SEVEN"},        {50, "M%w\rB%b"}, {98, "DOWN"},          {99, "FLAG"},
    {120, "NOTE"}, {255, "L1\rL2\rL3"}, {264, "H264"},    {200, "H200\rSECOND"}, {201, "A\rB\rC"},
};

class MsgTest : public ::testing::Test {
  protected:
    // Also called directly by tests that loop over cases. The two MsgParam bytes differ so that
    // the escapes can be told apart: %w prints both as "12AB", %b only the second as "AB".
    void SetUp() override {
        FreshLiveDisplay();
        DBUF[fld::MsgParam.off] = 0x12;
        DBUF[fld::MsgParam.off + 1] = 0xAB;
        SetTexts(kTexts);
    }
};

int Px(const Frame& f, int x, int y) {
    // Pixels are stored row by row, one byte each. The coordinates are not checked and must lie on
    // the screen.
    return f[y * SCR_W + x];
}

// Both edges belong to the rectangle. The expected help frames contain no pictogram, so this area
// is left out of the comparison and its colours are counted separately.
bool InPictogram(int x, int y) {
    return x >= 10 && x <= 34 && y >= 210 && y <= 229;
}

// Where two frames differ, outside the help pictogram when asked.
std::string FirstDifference(const Frame& a, const Frame& b, bool skipPictogram) {
    // Scans row by row and returns an empty string for equal frames. Comparing the result with ""
    // makes a failure print the place and the two colours rather than two whole frames.
    for (int y = 0; y < SCR_H; y++)
        for (int x = 0; x < SCR_W; x++)
            if (!(skipPictogram && InPictogram(x, y)) && Px(a, x, y) != Px(b, x, y))
                return "(" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(Px(a, x, y)) + " instead of " + std::to_string(Px(b, x, y));
    return "";
}

// Selects how the expected picture is drawn: MESSAGE centres its lines, HELP starts them at column
// 41 beside the pictogram, and LCD places 16 single characters per line.
enum Kind { NOTHING, MESSAGE, HELP, LCD };

// The first group of numbers is stored in the live state before the call, the second is passed to
// Msg, and the rest describes the picture expected.
struct Case {
    const char* name;
    int comerr, alertFlags, msgno, modeByte, program; // the state
    int mode, msg;                                 // the call
    Kind kind;
    int fill;                  // the fill colour, -1 for none
    int color;                 // text colour
    const char *line1, *line2; // what the lines must read
};

// Rows that test precedence also set the conditions that must lose: the banner row has the link
// down, the flag set and message 50 pending. As a mode, 253 asks for the banner, 254 for the
// explicit message in msg, and 0 to 15 for a help group, while 16 and 255 add nothing of their
// own. Message 50 is held back by mode byte 3 or program 32, but notice 120 appears in spite of
// both.
const Case kCases[] = {
    {"nothing: the frame only", 0, 0, 0, 0, 0, 255, 0, NOTHING, -1, 0, nullptr, nullptr},
    {"no help above group 15", 0, 0, 0, 0, 0, 16, 0, NOTHING, -1, 0, nullptr, nullptr},
    {"banner wins over link down", 1, 1, 50, 0, 0, 253, 0, MESSAGE, 7, 0,
     "                        Displej: D7.56", nullptr},
    {"link down wins over the flag", 1, 1, 50, 0, 0, 0, 0, MESSAGE, 7, 0, "DOWN", nullptr},
    {"flag wins over the message", 0, 1, 50, 0, 0, 254, 7, MESSAGE, 9, 13, "FLAG", nullptr},
    {"controller message, both escapes", 0, 0, 50, 0, 0, 254, 7, MESSAGE, 9, 13, "M12AB", "BAB"},
    {"message suppressed in mode 3", 0, 0, 50, 3, 0, 254, 7, MESSAGE, 13, 0, "SEVEN", nullptr},
    {"message suppressed in program 32", 0, 0, 50, 0, 32, 0, 1, HELP, -1, 0, "H200", "SECOND"},
    {"98 counts as no message", 0, 0, 98, 0, 0, 255, 0, NOTHING, -1, 0, nullptr, nullptr},
    {"99 counts as no message", 0, 0, 99, 0, 0, 254, 7, MESSAGE, 13, 0, "SEVEN", nullptr},
    {"notice wins over the explicit message", 0, 0, 120, 3, 32, 254, 7, MESSAGE, 13, 0, "NOTE", nullptr},
    {"a third line is never shown", 0, 0, 255, 0, 0, 0, 0, MESSAGE, 13, 0, "L1", "L2"},
    {"LCD lines", 0, 0, 199, 0, 0, 254, 7, LCD, 5, 0, nullptr, nullptr},
    {"explicit message", 0, 0, 0, 0, 0, 254, 7, MESSAGE, 13, 0, "SEVEN", nullptr},
    {"help of group 0 item 0", 0, 0, 0, 0, 0, 0, 0, HELP, -1, 0, "H264", nullptr},
    {"help rest keeps its carriage return", 0, 0, 0, 0, 0, 0, 2, HELP, -1, 0, "A", "B\rC"},
    {"empty help slot shows text 0", 0, 0, 0, 0, 0, 15, 0, HELP, -1, 0, "ZERO", nullptr},
    {"help item 255 is an empty slot", 0, 0, 0, 0, 0, 0, 255, HELP, -1, 0, "ZERO", nullptr},
    {"help item 64 is an empty slot", 0, 0, 0, 0, 0, 3, 64, HELP, -1, 0, "ZERO", nullptr},
    {"negative group is an empty slot", 0, 0, 0, 0, 0, -1, 0, HELP, -1, 0, "ZERO", nullptr},
};

TEST_F(MsgTest, CasesInTheirOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The table stores the fault, the live frame stores the opposite.
        LiveFrame().linkUp = !c.comerr;
        DBUF[fld::AlertFlags.off] = uint8_t(c.alertFlags);
        DBUF[fld::MsgNo.off] = uint8_t(c.msgno);
        DBUF[fld::Mode.off] = uint8_t(c.modeByte);
        DBUF[fld::Program.off] = uint8_t(c.program);
        // Filled for every case, not just the LCD one, so that LCD text leaking into another case
        // would show up as a difference.
        for (int i = 0; i < 16; i++) {
            DBUF[fld::LcdLine1.off + i] = uint8_t('A' + i);
            DBUF[fld::LcdLine2.off + i] = uint8_t('a' + i);
        }
        // The first character becomes 0xC1, yet the expected picture still draws it as 'A'.
        DBUF[fld::LcdLine1.off] |= 0x80; // only the low 7 bits count

        Background();
        Msg(c.mode, c.msg);
        // Must be taken before the next Background call wipes what Msg has drawn.
        const Frame got = Snap();

        Background();
        Box(6, 206, 264, 232, nullptr);
        if (c.fill >= 0) FillWin(8, 208, 263, 231, c.fill);
        // The frame and fill without any text, kept to prove later that the expected text is
        // visible at all.
        const Frame plain = Snap();
        // Two lines go on rows 208 and 218; a single line sits midway between them on row 213.
        if (c.kind == MESSAGE && c.line2) {
            CText(135, 208, c.line1, SMALL, c.color);
            CText(135, 218, c.line2, SMALL, c.color);
        } else if (c.kind == MESSAGE) {
            CText(135, 213, c.line1, SMALL, c.color);
        } else if (c.kind == HELP) {
            Text(41, 208, c.line1, SMALL, BLACK);
            if (c.line2) Text(41, 218, c.line2, SMALL, BLACK);
        } else if (c.kind == LCD) {
            for (int i = 0; i < 16; i++) {
                // Each character is placed on its own, 6 columns apart, so the sixteenth starts at
                // 89 + 6 * 15 = 179.
                Char(89 + 6 * i, 212, 'A' + i, SYMBOL + 128, BLACK);
                Char(89 + 6 * i, 221, 'a' + i, SYMBOL + 128, BLACK);
            }
        }
        // The banner shows the LCD lines as well, moved left to column 18 so that its own words
        // fit beside them. They are drawn over the message text already in the expected picture.
        if (c.mode == 253)
            for (int i = 0; i < 16; i++) {
                Char(18 + 6 * i, 212, 'A' + i, SYMBOL + 128, BLACK);
                Char(18 + 6 * i, 221, 'a' + i, SYMBOL + 128, BLACK);
            }
        const Frame want = Snap();
        // Without this check, fonts that draw nothing would make both pictures equal and let each
        // text case pass.
        if (c.kind != NOTHING) {
            EXPECT_NE(want, plain) << "the fonts draw nothing: the case shows no text";
        }
        EXPECT_EQ(FirstDifference(got, want, c.kind == HELP), "");

        if (c.kind == HELP) {
            // The pictogram's four layers, each in its colour.
            for (int color : {10, 11, 13, 15}) {
                // The comparison above skipped this area, so here at least one pixel of each
                // colour is required. The exact shape stays unchecked.
                int n = 0;
                for (int y = 210; y <= 229; y++)
                    for (int x = 10; x <= 34; x++) n += Px(got, x, y) == color;
                EXPECT_GT(n, 0) << "pictogram colour " << color;
            }
        }
    }
}

TEST_F(MsgTest, BannerWordsRightOfTheLcdLines) {
    // With the LCD lines blank, the only pixels that differ from the fill are those of the
    // banner's words.
    std::memset(DBUF + 286, ' ', 32); // blank LCD lines
    Background();
    Msg(253, 0);
    // The start values lie outside the screen on the wrong sides, so a banner that draws nothing
    // fails the checks below.
    int left = SCR_W, right = -1;
    for (int y = 208; y <= 231; y++)
        for (int x = 8; x <= 263; x++)
            if (VIDEOBUF[y * SCR_W + x] != 7) {
                // Colour 7 is the banner's fill. Anything else inside the frame counts as part of
                // a glyph and widens the range.
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The banner's glyph cells end at column 247; its last glyph may keep
    // its rightmost column as spacing.
    EXPECT_EQ(left, 169);
    EXPECT_GE(right, 246);
    EXPECT_LE(right, 247);
}

TEST_F(MsgTest, FullScreenHelpOnlyWhileKey4IsHeld) {
    // Text 400 is the full-screen help for group 0, item 0. With no button held, the help is only
    // offered through the text on soft key 4, and neither the screen nor the fshelp flag may
    // change.
    SetTexts({{0, ""}, {400, "X"}});
    Background();
    const Frame before = Snap();
    FSHelp(0, 0);
    EXPECT_EQ(scr_test::Key(3), "HELP|");
    EXPECT_EQ(LiveScreen().fshelp, 0);
    EXPECT_EQ(Snap(), before);

    // No full-screen help for the item: nothing at all, key held or not.
    for (int buttons : {0, 8})
        for (auto [mode, msg] : {std::pair{11, 0}, {0, 17}, {10, 5}, {16, 0}, {-1, 0}, {0, 64}, {0, 255}}) {
            // Covers empty slots within the table as well as groups and items outside it, such as
            // group -1 and item 64, which must be turned away before the table is read.
            SetUp();
            SetTexts({{0, "T0"}});
            // Bit 3, value 8, is soft key 4, which the checks address as index 3.
            LiveFrame().buttons = uint8_t(buttons);
            Background();
            FSHelp(mode, msg);
            EXPECT_EQ(scr_test::Key(3), "|") << mode << "/" << msg;
            EXPECT_EQ(LiveScreen().fshelp, 0);
            EXPECT_EQ(Snap(), before);
        }
}

// The full-screen help drawn by hand for comparison.
Frame HelpFrame(const std::vector<std::pair<std::pair<int, int>, std::pair<std::string, Font>>>& runs) {
    // Each run is a position followed by its text and font. A line that changes font would need
    // one run per font, with the column of the second worked out by the caller.
    Background();
    Box(6, 6, 312, 232, nullptr);
    for (const auto& [at, run] : runs) Text(at.first, at.second, run.first.c_str(), run.second, BLACK);
    return Snap();
}

TEST_F(MsgTest, FullScreenHelpText) {
    // Here %b switches the SYSTEM font on and off, unlike in the message line, where it prints a
    // byte. A carriage return moves down 11 rows, from 9 to 20. In "a%%b%xc%" the doubled sign
    // gives one %, the unknown %x vanishes and so does the lone % at the end, leaving "a%bc".
    struct {
        const char* text;
        std::vector<std::pair<std::pair<int, int>, std::pair<std::string, Font>>> runs;
    } cases[] = {
        {"%bBOLD%b\rplain", {{{12, 9}, {"BOLD", SYSTEM}}, {{12, 20}, {"plain", SMALL}}}},
        {"a%%b%xc%", {{{12, 9}, {"a%bc", SMALL}}}},
        {"%bB%%", {{{12, 9}, {"B%", SYSTEM}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        SetTexts({{400, c.text}});
        LiveFrame().buttons = 8;
        // Key texts are emptied first, so the check below proves that "HELP" is not offered while
        // the help itself is showing.
        for (auto& b : LiveKeys().line) b[0] = b[1] = nullptr;
        // HelpFrame has no such pixel, so one that survived the call would be reported as a
        // difference.
        LiveCanvas().px[100 * SCR_W + 100] = 9; // covered: the help clears the frame
        FSHelp(0, 0);
        EXPECT_EQ(LiveScreen().fshelp, 1);
        EXPECT_EQ(scr_test::Key(3), "|");
        // Taken before HelpFrame, which draws its picture into the same buffer.
        const Frame got = Snap();
        const Frame want = HelpFrame(c.runs);
        EXPECT_EQ(FirstDifference(got, want, false), "");
    }
}

TEST_F(MsgTest, FullScreenHelpLinesBelowTheFrameAreLeftOut) {
    std::string text;
    for (int i = 0; i < 30; i++) text += "W\r";
    SetTexts({{400, text}});
    LiveFrame().buttons = 8;
    FSHelp(0, 0);
    const Frame got = Snap();
    std::vector<std::pair<std::pair<int, int>, std::pair<std::string, Font>>> runs;
    for (int i = 0; i < 20; i++) runs.push_back({{12, 9 + 11 * i}, {"W", SMALL}}); // the 20th on row 218
    EXPECT_EQ(FirstDifference(got, HelpFrame(runs), false), "");
}

TEST_F(MsgTest, FullScreenHelpOfManyEscapesStaysInItsBuffer) {
    // The 3000 signs form 1500 pairs, each giving one %. The expected run stops at 1023 of them,
    // so the limit applies to the text after its escapes are resolved.
    std::string text(3000, '%');
    SetTexts({{400, text}});
    LiveFrame().buttons = 8;
    FSHelp(0, 0);
    EXPECT_EQ(LiveScreen().fshelp, 1);
    EXPECT_EQ(Snap(), HelpFrame({{{12, 9}, {std::string(1023, '%'), SMALL}}}));
}

// A plain TEST is enough, as it only reads the tables and needs no display or texts.
TEST(HelpTables, RowsAsListed) {
    // Ends of the ranges and the first empty column of each kind of row.
    struct {
        // A pointer to rows of 64 lets both tables share one list. A wanted 0 marks an empty slot,
        // so pairs such as columns 59 and 60 of group 10 fix where a range ends.
        const int (*tbl)[64];
        int g, col, want;
    } cells[] = {
        {HelpTbl, 0, 0, 264},     {HelpTbl, 0, 17, 216},    {HelpTbl, 0, 18, 0},      {HelpTbl, 1, 4, 203},
        {HelpTbl, 1, 5, 217},     {HelpTbl, 1, 13, 210},    {HelpTbl, 1, 18, 215},    {HelpTbl, 1, 19, 0},
        {HelpTbl, 2, 9, 232},     {HelpTbl, 6, 4, 268},     {HelpTbl, 9, 4, 270},     {HelpTbl, 10, 0, 300},
        {HelpTbl, 10, 59, 359},   {HelpTbl, 10, 60, 0},     {HelpTbl, 11, 2, 233},    {HelpTbl, 12, 3, 265},
        {HelpTbl, 12, 17, 215},   {HelpTbl, 13, 4, 204},    {HelpTbl, 13, 16, 216},   {HelpTbl, 14, 4, 269},
        {HelpTbl, 15, 0, 0},      {FSHelpTbl, 0, 0, 400},   {FSHelpTbl, 0, 1, 201},   {FSHelpTbl, 0, 16, 216},
        {FSHelpTbl, 0, 17, 0},    {FSHelpTbl, 1, 0, 200},   {FSHelpTbl, 1, 17, 215},  {FSHelpTbl, 6, 4, 0},
        {FSHelpTbl, 9, 4, 0},     {FSHelpTbl, 8, 0, 255},   {FSHelpTbl, 10, 0, 0},    {FSHelpTbl, 10, 4, 404},
        {FSHelpTbl, 10, 20, 421}, {FSHelpTbl, 10, 22, 422}, {FSHelpTbl, 10, 28, 428}, {FSHelpTbl, 10, 29, 0},
        {FSHelpTbl, 10, 43, 444}, {FSHelpTbl, 11, 0, 0},
    };
    for (const auto& c : cells)
        EXPECT_EQ(c.tbl[c.g][c.col], c.want)
            << (c.tbl == HelpTbl ? "HelpTbl" : "FSHelpTbl") << "[" << c.g << "][" << c.col << "]";
    // Group 10 of the full-screen help has exactly its 16 entries.
    int n = 0;
    // Counts the whole row, which catches a surplus or lost entry in a column that the list above
    // does not sample.
    for (int col = 0; col < 64; col++) n += FSHelpTbl[10][col] != 0;
    EXPECT_EQ(n, 16);
}

} // namespace
