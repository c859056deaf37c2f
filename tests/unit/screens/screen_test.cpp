// SPDX-License-Identifier: MIT
// The screen dispatcher: start-up priming, the language rule, the mode table
// with its rules, the soft-key bar, the debug display, the fallback screens,
// and any status block in any mode.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "graphics/colors.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"
#include "scr_fixture.h"
#include "widgets_pixels.h"

namespace {

using namespace hmi;
namespace fs = std::filesystem;

using scr_test::Frame;
using scr_test::Px;
using scr_test::Snap;
using widgets_test::Diff;

// A text database of 16 languages: text 0 of language l reads "L<l>", text
// 400 (the full-screen help of the start-up screen) "%bHELP".
void WriteTextFiles(const fs::path& dir) {
    // The index has 16 languages of 512 entries at two bytes each, 16384 bytes in all, and entries
    // not written below stay 0xFFFF. The text data opens with 128 bytes, of which the first 32
    // hold one two-byte start per language.
    std::vector<uint8_t> index(16384, 0xFF), text(128, 0);
    for (int l = 0; l < 16; l++) {
        const int start = int(text.size());
        // Starts are stored divided by 4, low byte first, so a language's block has to begin on a
        // multiple of 4. Language 0 starts at 128 and stores 32; its 3 and 7 bytes of text are
        // padded to 12, so language 1 starts at 140 and stores 35.
        text[2 * l] = uint8_t(start / 4);
        text[2 * l + 1] = uint8_t(start / 4 >> 8);
        const std::string t0 = "L" + std::to_string(l);
        const int e0 = 512 * l, e400 = 512 * l + 400;
        // Index entries are byte offsets from the language's own start. Text 0 sits at offset 0
        // and text 400 right behind its terminator, at offset 3 after "L0" and 4 after "L10".
        index[2 * e0] = 0, index[2 * e0 + 1] = 0;
        text.insert(text.end(), t0.begin(), t0.end());
        text.push_back(0);
        const int at = int(text.size()) - start;
        index[2 * e400] = uint8_t(at), index[2 * e400 + 1] = uint8_t(at >> 8);
        const std::string help = "%bHELP";
        text.insert(text.end(), help.begin(), help.end());
        // The padding that follows keeps the next start divisible by 4; without it the division
        // above would drop a remainder and point into the previous block.
        text.push_back(0);
        while (text.size() % 4) text.push_back(0);
    }
    scr_test::WriteTextDb(dir, index, text);
}

// Returns text 0 of the loaded language, which names that language. The string is built before b
// goes out of scope, so the caller holds no pointer into the local buffer.
std::string Text0() {
    char b[32];
    return ldtx(b, 0, 31);
}

// The text database is written once for the suite, while the display state is set up again before
// each test. The tests write to the same live objects that the dispatcher reads, so a value set
// for one frame still holds in the next unless Screen changes it.
class ScreenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir_ = new fs::path(fs::temp_directory_path() / ("screen_test." + std::to_string(::getpid())));
        WriteTextFiles(*dir_);
        // The directory has to be set before InitLang, which loads from it. The path object lives
        // until TearDownTestSuite, so the pointer passed here stays valid for the whole suite.
        SetDataDir(dir_->c_str());
        ASSERT_EQ(InitLang(), 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        FreshLiveDisplay();
        InitScr();
    }
    // A frame with the current DBUF; Mode set to mode first.
    static Frame Draw(int mode) {
        // Only the mode is written. Language, message, buttons and the other inputs keep the
        // values of the preceding frame, which the tests that draw several frames depend on.
        DBUF[fld::Mode.off] = uint8_t(mode);
        Screen();
        return Snap();
    }
    static fs::path* dir_;
};
fs::path* ScreenTest::dir_ = nullptr;

TEST_F(ScreenTest, InitScrPrimesTheStartUpScreen) {
    // SetUp has already run InitScr, so the state is spoiled first; otherwise the checks would
    // pass even if the second call did nothing.
    LiveScreen().lcdOn = 1;
    LiveScreen().pos[POS_PGMLIST] = LiveScreen().pos[POS_P] = LiveScreen().pos[POS_B10A] = LiveScreen().pos[POS_B10B] = LiveScreen().pos[POS_B1] = LiveScreen().pos[POS_B2] = LiveScreen().pos[POS_B5] = LiveScreen().pos[POS_D1] = LiveScreen().pos[POS_D2] = LiveScreen().pos[POS_J6C] = 7;
    DBUF[fld::Mode.off] = 3, DBUF[fld::MsgNo.off] = 101, DBUF[fld::AlertFlags.off] = 1;
    InitScr();
    EXPECT_EQ(LiveScreen().lcdOn, 0);
    for (int pos : {LiveScreen().pos[POS_PGMLIST], LiveScreen().pos[POS_P], LiveScreen().pos[POS_B10A], LiveScreen().pos[POS_B10B], LiveScreen().pos[POS_B1], LiveScreen().pos[POS_B2], LiveScreen().pos[POS_B5], LiveScreen().pos[POS_D1], LiveScreen().pos[POS_D2], LiveScreen().pos[POS_J6C]})
        EXPECT_EQ(pos, 0);
    EXPECT_EQ(DBUF[fld::Mode.off], 255);
    // A message number left at 101 would take precedence over mode 255 and pick ScrJ2, so the
    // start-up screen needs this byte cleared too.
    EXPECT_EQ(DBUF[fld::MsgNo.off], 0);
    EXPECT_EQ(DBUF[fld::AlertFlags.off], 0);
    EXPECT_EQ(PickScreen(DBUF, LiveFrame().buttons), &ScrJ7);
}

TEST_F(ScreenTest, ModeTableAndItsRules) {
    // Bit 3 of buttons (8) is F4, so 7 means the other three keys are held. F4 and the bit rule
    // both need diag to be nonzero, and the bit rule looks at bit 0 of opFlags alone: 3 satisfies
    // it, 0xFE does not. Message 100 wins even where F4 would pick ScrDGN.
    struct {
        const char* name;
        int mode, msgno, program, diag, opFlags, buttons;
        ScrFn want;
    } cases[] = {
        {"mode 0", 0, 0, 0, 0, 0, 0, ScrA1},
        {"mode 0, F4 and 366", 0, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 0, F4 released", 0, 0, 0, 1, 0, 7, ScrA1},
        {"mode 0, F4 without 366", 0, 0, 0, 0, 0, 15, ScrA1},
        {"mode 0, bit rule does not apply", 0, 0, 0, 1, 1, 0, ScrA1},
        {"mode 1, F4", 1, 0, 0, 9, 0, 8, ScrDGN},
        {"mode 1", 1, 0, 0, 9, 0, 0, ScrE1},
        {"mode 3", 3, 0, 21, 1, 0, 0, ScrC},
        {"mode 3, F4, program 21", 3, 0, 21, 1, 0, 8, ScrDGN},
        {"mode 3, F4, program 32", 3, 0, 32, 1, 0, 8, ScrDGN},
        {"mode 3, F4, program 5", 3, 0, 5, 1, 0, 8, ScrC},
        {"mode 3, F4, program 32, no 366", 3, 0, 32, 0, 0, 8, ScrC},
        {"mode 6, bit rule", 6, 0, 0, 1, 1, 0, ScrDGN},
        {"mode 6, bit rule, F4 held", 6, 0, 0, 1, 0x01, 8, ScrDGN},
        {"mode 6, bit 0 clear", 6, 0, 0, 1, 0xFE, 8, ScrD7},
        {"mode 6, no 366", 6, 0, 0, 0, 1, 0, ScrD7},
        {"mode 16, bit rule", 16, 0, 0, 1, 1, 0, ScrDGN},
        {"mode 16", 16, 0, 0, 0, 0, 0, ScrD10},
        {"mode 21, bit rule", 21, 0, 0, 2, 3, 0, ScrDGN},
        {"mode 21", 21, 0, 0, 0, 3, 0, ScrD6},
        {"mode 7", 7, 0, 0, 1, 1, 8, ScrErr},
        {"mode 13, program 12", 13, 0, 12, 0, 0, 0, ScrKK},
        {"mode 13", 13, 0, 11, 0, 0, 0, ScrKuzel},
        {"mode 15, program 12", 15, 0, 12, 0, 0, 0, ScrKKP},
        {"mode 15", 15, 0, 0, 0, 0, 0, ScrPKuzel},
        {"mode 22, program 30", 22, 0, 30, 0, 0, 0, ScrSee},
        {"mode 22, program 32", 22, 0, 32, 0, 0, 0, ScrC},
        {"mode 22, program 0", 22, 0, 0, 1, 1, 8, ScrJ6},
        {"mode 26, F4", 26, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 27, F4", 27, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 32, F4", 32, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 33, F4", 33, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 34, F4", 34, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 35, F4", 35, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 38, F4", 38, 0, 0, 1, 0, 8, ScrDGN},
        {"mode 38", 38, 0, 0, 1, 0, 0, ScrB11},
        {"mode 2, F4 does nothing", 2, 0, 0, 1, 1, 8, ScrD3},
        {"message 100 in mode 0", 0, 100, 0, 1, 0, 8, ScrJ2},
        {"message 101 in mode 7", 7, 101, 0, 0, 0, 0, ScrJ2},
        {"message 103 in mode 255", 255, 103, 0, 0, 0, 0, ScrJ2},
        {"message 104 leaves the mode", 255, 104, 0, 0, 0, 0, ScrJ7},
        {"message 99 leaves the mode", 7, 99, 0, 0, 0, 0, ScrErr},
    };
    for (const auto& c : cases) {
        // Each input in the table is written for each case, so no row depends on the one before
        // it.
        DBUF[fld::Mode.off] = uint8_t(c.mode), DBUF[fld::MsgNo.off] = uint8_t(c.msgno),
        DBUF[fld::Program.off] = uint8_t(c.program);
        DBUF[fld::DiagAvail.off] = uint8_t(c.diag), DBUF[fld::OpFlags.off] = uint8_t(c.opFlags);
        LiveFrame().buttons = uint8_t(c.buttons);
        EXPECT_EQ(PickScreen(DBUF, LiveFrame().buttons), c.want) << c.name;
    }

    // The plain entries, and ScrX for every mode without a screen.
    ScrFn plain[256] = {};
    const std::pair<int, ScrFn> entries[] = {
        {0, ScrA1},     {1, ScrE1},      {2, ScrD3},       {3, ScrC},       {4, ScrB3},   {5, ScrJ3},
        {6, ScrD7},     {7, ScrErr},     {8, ScrJ1},       {9, ScrD4},      {10, ScrB4},  {11, ScrJ4},
        {12, ScrJ2},    {13, ScrKuzel},  {14, ScrB10},     {15, ScrPKuzel}, {16, ScrD10}, {20, ScrKOR},
        {21, ScrD6},    {22, ScrJ6},     {26, ScrB1},      {27, ScrD1},     {28, ScrB6},  {29, ScrJ5},
        {30, ScrLaser}, {31, ScrB7},     {32, ScrD2},      {33, ScrB2},     {34, ScrD5},  {35, ScrB5},
        {38, ScrB11},   {39, ScrRadius}, {40, ScrPRadius}, {255, ScrJ7},
    };
    // Modes not listed keep a null pointer, which the loop below reads as "expects ScrX".
    for (const auto& [mode, fn] : entries) plain[mode] = fn;
    for (int mode = 0; mode < 256; mode++) {
        // Clearing the whole snapshot switches the rules off: no message, no program, no diag and
        // no flag, so the mode alone decides.
        std::memset(DBUF, 0, sizeof DBUF);
        DBUF[fld::Mode.off] = uint8_t(mode);
        LiveFrame().buttons = 0;
        EXPECT_EQ(PickScreen(DBUF, LiveFrame().buttons), plain[mode] ? plain[mode] : &ScrX) << "mode " << mode;
        // Now the inputs of the F4, bit and program rules are all present, and a mode without a
        // screen must still give ScrX. MsgNo stays 0, because a message such as 101 replaces the
        // screen in any case.
        DBUF[fld::DiagAvail.off] = 1, DBUF[fld::OpFlags.off] = 0xFF, DBUF[fld::Program.off] = 32;
        LiveFrame().buttons = 15;
        if (!plain[mode]) {
            EXPECT_EQ(PickScreen(DBUF, LiveFrame().buttons), &ScrX) << "mode " << mode << " with every rule's input";
        }
    }
}

// What a fallback screen must show, composed from the widgets.
Frame Fallback(const char* text, bool lcdBox) {
    // Draws over the live canvas, so the frame under test must be captured before this is called.
    // It also reads the live soft-key labels, which is why the caller first checks that the
    // dispatcher left them null.
    Background();
    CText(135, 95, text, LARGE, BLACK);
    Msg(255, 0);
    if (lcdBox) OldLCD(3, 213, DBUF + fld::LcdLine1.off, DBUF + fld::LcdLine2.off);
    for (int k = 0; k < 4; k++) BtnLabel(k, Btns);
    return Snap();
}

TEST_F(ScreenTest, FallbackScreens) {
    struct {
        int mode;
        const char* text;
        bool lcdBox;
    } cases[] = {{7, "Error MODE", false},
                 {17, "UNKNOWN MODE", true},
                 {36, "UNKNOWN MODE", true},
                 {200, "UNKNOWN MODE", true},
                 {41, "UNKNOWN MODE", true}};
    // Mode 7 has a table entry of its own and shows no LCD box; the other modes here reach the
    // common fallback, which does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Frame got = Draw(c.mode);
        for (auto& b : Btns) EXPECT_EQ(b[0], nullptr);
        EXPECT_EQ(Diff(got, Fallback(c.text, c.lcdBox)), "");
        // Pixel (3, 213) is the corner passed to OldLCD. Its value is 0 only if the box was drawn,
        // so this check does not rely on the composed frame.
        EXPECT_EQ(got[213 * SCR_W + 3] == 0, c.lcdBox) << "LCD box";
        // Screen ends by presenting the frame doubled.
        for (auto [x, y] : {std::pair{0, 0}, {135, 100}, {3, 213}, {319, 239}})
            EXPECT_EQ(VIDEORAM[(2 * y + 1) * DISP_W + 2 * x + 1], VIDEOBUF[y * SCR_W + x]);
    }
    // If the fonts drew nothing, both texts would give equal frames and the comparisons above
    // could not tell one message from the other.
    EXPECT_NE(Fallback("Error MODE", false), Fallback("UNKNOWN MODE", false)) << "the fonts draw nothing";
}

TEST_F(ScreenTest, LanguageFollowsTheSnapshot) {
    // The first frame loads language 0 though the byte is 0 as at start.
    LiveTexts().lang = 512 * 3;
    // Both the offset and the text buffer are made stale, so language 0 can only appear if the
    // first frame really loads it.
    std::memset(LiveTexts().txt, 'Q', 8);
    Draw(7);
    EXPECT_EQ(LiveTexts().lang, 0);
    EXPECT_EQ(Text0(), "L0");

    // The columns are the byte sent, the language expected and the byte left in the snapshot.
    // Above 16 the byte is rewritten to 0, as with 200; 16 also shows language 0 but stays 16.
    struct {
        int byte, lang, after;
    } cases[] = {{5, 5, 5}, {200, 0, 0}, {15, 15, 15}, {16, 0, 16}, {17, 0, 0}, {255, 0, 0}, {1, 1, 1}};
    for (const auto& c : cases) {
        // Brings the display to a settled language before the byte changes. From the second case
        // on that is language 7, which no case uses, so each case is a real change.
        Draw(7);
        DBUF[fld::Language.off] = uint8_t(c.byte);
        Draw(7);
        EXPECT_EQ(LiveTexts().lang, 512 * c.lang) << "byte " << c.byte;
        EXPECT_EQ(Text0(), "L" + std::to_string(c.lang)) << "byte " << c.byte;
        EXPECT_EQ(DBUF[fld::Language.off], c.after) << "byte " << c.byte;
        DBUF[fld::Language.off] = 7; // a different language before the next case
        Draw(7);
    }
}

TEST_F(ScreenTest, SameLanguageIsNotReloaded) {
    DBUF[fld::Language.off] = 1;
    Draw(7);
    DBUF[fld::Language.off] = 2;
    Draw(7);
    ASSERT_EQ(Text0(), "L2");
    // Text 0 lies at offset 0 of its language, so txt[1] is the digit in "L2".
    LiveTexts().txt[1] = 'Z'; // a reload from the file would undo this
    Draw(7);
    Draw(7);
    EXPECT_EQ(Text0(), "LZ");
    DBUF[fld::Language.off] = 16; // language 0: a change
    Draw(7);
    EXPECT_EQ(Text0(), "L0");
}

TEST_F(ScreenTest, DebugLine) {
    // The positions are deliberately not in ascending order: the line must follow this sequence,
    // not the layout of the snapshot.
    const int at[] = {256, 257, 260, 235, 259, 261, 367, 113, 123, 325, 336, 258, 603};
    const int val[] = {26, 5, 0, 16, 3, 0, 0, 0x12, 1, 0, 0, 2, 255};
    for (int i = 0; i < 13; i++) DBUF[at[i]] = uint8_t(val[i]);
    char line[256];
    LiveFrame().received = 1024;
    DebugLine(DBUF, LiveFrame().received, line, sizeof line);
    // Thirteen bytes as two hex digits each, then the received count as four: 26 gives 1A and 1024
    // gives 0400.
    EXPECT_STREQ(line, "1A 05 00 10 03 00 00 12 01 00 00 02 FF 0400");
    LiveFrame().received = 300;
    DebugLine(DBUF, LiveFrame().received, line, sizeof line);
    EXPECT_STREQ(line + std::strlen(line) - 5, " 012C");
    // Eight bytes leave room for seven characters and the terminator, so the third value is cut
    // after its first digit.
    char small[8];
    DebugLine(DBUF, LiveFrame().received, small, sizeof small); // cut to its buffer
    EXPECT_STREQ(small, "1A 05 0");
}

TEST_F(ScreenTest, DebugDisplayOnTopOfTheFrame) {
    // One mode without an LCD box of its own and one that already draws it.
    for (int mode : {7, 17}) {
        SCOPED_TRACE(mode);
        LiveScreen().lcdOn = 0;
        DBUF[fld::MsgNo.off] = 16;
        LiveFrame().received = 300;
        const Frame off = Draw(mode);
        LiveScreen().lcdOn = 1;
        const Frame on = Draw(mode);
        char line[256];
        DebugLine(DBUF, LiveFrame().received, line, sizeof line);
        // The expected frame starts from the one drawn without the debug display, so anything else
        // that lcdOn changed would show up as a difference.
        std::memcpy(LiveCanvas().px, off.data(), off.size());
        OldLCD(3, 213, DBUF + fld::LcdLine1.off, DBUF + fld::LcdLine2.off);
        Text(3, 0, line, SMALL, BLACK);
        EXPECT_EQ(Diff(on, Snap()), "");
        // In mode 17 the box is in both frames, so there the difference has to come from the debug
        // line.
        EXPECT_NE(on, off);
    }
}

TEST_F(ScreenTest, FullScreenHelpLeavesOutTheSoftKeyBar) {
    // The start-up screen offers the full-screen help of group 0, item 0.
    const Frame offered = Draw(255);
    // The fourth soft key carries the help, which is why button value 8 opens it below.
    EXPECT_EQ(scr_test::Key(3), "HELP|");
    EXPECT_EQ(LiveScreen().fshelp, 0);
    EXPECT_EQ(offered[(14 + 10) * SCR_W + 280], 3) << "soft-key bar";

    // The same frame that sees the key held must already show the help.
    LiveFrame().buttons = 8;
    const Frame shown = Draw(255);
    EXPECT_EQ(LiveScreen().fshelp, 1);
    // The four key areas begin 60 lines apart, at y 14, 74, 134 and 194. Where the bar had colour
    // 3, the whole area must now hold 14.
    for (int k = 0; k < 4; k++)
        for (int y = 60 * k + 14; y <= 60 * k + 45; y++)
            for (int x = 272; x <= 316; x++)
                if (x != 312 && x != 313) { // the help's own frame
                    ASSERT_EQ(shown[y * SCR_W + x], 14) << x << "," << y;
                }

    // The debug display still comes on top; the next frame brings the bar back.
    LiveScreen().lcdOn = 1;
    const Frame debug = Draw(255);
    EXPECT_EQ(debug[213 * SCR_W + 3], 0);
    EXPECT_EQ(debug[(14 + 10) * SCR_W + 280], 14);
    // The help lasts only while the key is held, so releasing it is enough to bring back colour 3
    // at (280, 24).
    LiveFrame().buttons = 0;
    Draw(255);
    EXPECT_EQ(LiveScreen().fshelp, 0);
    EXPECT_EQ(Px(280, 24), 3);
}

TEST_F(ScreenTest, ResetsEveryFrame) {
    // Mode 7 sets no soft keys and no help, so anything found after the frame would be left over
    // from before it.
    LiveKeys().line[2][1] = "OLD";
    LiveScreen().fshelp = 1;
    Draw(7);
    EXPECT_EQ(LiveScreen().fshelp, 0);
    EXPECT_EQ(scr_test::Keys(), std::vector<std::string>(8, "(null)"));
}

} // namespace
