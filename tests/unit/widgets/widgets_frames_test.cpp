// SPDX-License-Identifier: MIT
// Frames, titles, fields and the soft-key bar, checked pixel by pixel.
#include <gtest/gtest.h>
#include <cstring>
#include "screens/dispatch.h"
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"
#include "widgets/widget_frame.h"
#include "widgets/keylabels.h"
#include "widgets_pixels.h"

using namespace hmi;
using namespace widgets_test;

namespace {

// Draws one widget at a time into the display frame and compares the result with pixel facts, text
// positions and the bounds of the drawn area. Pixels not drawn since ClearFrame read as UNTOUCHED,
// which lets a test prove that a widget stays inside its outline or leaves its inside open; tests
// that draw several times clear the frame in between. The display, the logo and the key table are
// shared by the whole process, so the fixture renews the first two and tests that fill the key
// table empty it again. Expected text positions are mostly worked out from GetTextWidth, so they
// follow the fonts.
struct PixelFact {
    int x, y, color;
};

// Uses EXPECT so that one run lists all the wrong pixels with their coordinates, which shows the
// shape of an error better than the first one alone.
void ExpectPixels(const PixelFact* facts, size_t n) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(Px(facts[i].x, facts[i].y), facts[i].color)
            << "pixel (" << facts[i].x << ", " << facts[i].y << ")";
}
// Lets a test pass a braced list directly; the compiler counts the entries.
template <size_t N> void ExpectPixels(const PixelFact (&facts)[N]) {
    ExpectPixels(facts, N);
}

class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshLiveDisplay();
        ClearFrame();
        // Drops a logo set by an earlier test; LogoOfZerosDrawsNothing relies on this.
        SetLogo(nullptr, 0);
    }
};

TEST_F(Frames, LogoWinEdgesLeaveTheInside) {
    LogoWin();
    Extent e = DrawnExtent();
    EXPECT_EQ(e.l, 6);
    EXPECT_EQ(e.t, 6);
    EXPECT_EQ(e.r, 265);
    EXPECT_EQ(e.b, 199);
    // The drawn area starts at 6 and ends at 265 and 199, and the inside from 8 to 263 and 197 is
    // untouched: the edges are two pixels thick and nothing is filled.
    EXPECT_TRUE(DrawnExtent(8, 8, 263, 197).empty());
}

TEST_F(Frames, LogoBitsLeftmostFirst) {
    // Bytes per row, number of rows, colour, then the bitmap. The highest bit is leftmost: 0x81
    // sets columns 0 and 7, and 0x01 in the second byte sets column 8 + 7 = 15, giving x = 40, 47
    // and 55.
    const uint8_t file[] = {2, 1, 9, 0x81, 0x01};
    SetLogo(file, sizeof file);
    Logo(40, 50);
    EXPECT_EQ(Px(40, 50), 9);
    EXPECT_EQ(Px(47, 50), 9);
    EXPECT_EQ(Px(55, 50), 9);
    EXPECT_EQ(CountColor(0, 0, SCR_W - 1, SCR_H - 1, 9), 3);
}

TEST_F(Frames, LogoHeaderPastTheBufferDrawsWhatItHolds) {
    // 255 bytes a row: 8189 bitmap bytes make 32 whole rows and 29 bytes of row 32.
    uint8_t file[LOGO_BYTES];
    std::memset(file, 0xFF, sizeof file);
    file[0] = 255;
    file[1] = 40;
    file[2] = 5;
    SetLogo(file, sizeof file);
    Logo(0, 0);
    // A row of 255 bytes is 2040 pixels wide; what lies past column 319 must be cut off and not
    // run on into the next row.
    EXPECT_EQ(CountColor(0, 0, 319, 31, 5), 320 * 32);
    // The 29 bytes left for this row give 29 * 8 = 232 pixels, columns 0 to 231. Drawing must stop
    // there although the header promises 40 rows.
    EXPECT_EQ(Px(231, 32), 5);
    EXPECT_EQ(Px(232, 32), UNTOUCHED);
    EXPECT_TRUE(DrawnExtent(0, 33, 319, 239).empty());
}

TEST_F(Frames, LogoOfZerosDrawsNothing) {
    Logo(8, 8);
    EXPECT_TRUE(DrawnExtent().empty());
}

TEST_F(Frames, ScrLabelPlainWithPictograms) {
    const char pict[] = {0x22, 0x23, 0};
    ScrLabel(0, "D", pict, nullptr);
    // "D" is 12 wide in the medium font, so the box keeps its least width 38.
    ExpectPixels({{10, 10, 15},
                  {48, 10, 15},
                  {10, 48, 15},
                  {48, 48, 6},
                  {48, 30, 6},
                  {30, 48, 6},
                  {11, 11, 7},
                  {47, 47, 7},
                  {49, 14, 1},
                  {52, 52, 1},
                  {14, 52, 1},
                  {13, 52, UNTOUCHED},
                  {53, 52, UNTOUCHED},
                  {49, 13, UNTOUCHED},
                  {30, 53, UNTOUCHED}});
    // Centred text starts at centre - width / 2 + 1. The box runs from 10 to 48, so the centre is
    // 29 and "D" starts at 29 - 6 + 1 = 24.
    EXPECT_TRUE(TextAt(24, 23, "D", LARGE + 128, 0));
    // Pictograms follow at least width + 25 = 63; the second one starts 12 further on.
    EXPECT_TRUE(GlyphAt(63, 19, SYMBOL, 0x22, 0));
    EXPECT_TRUE(GlyphAt(75, 19, SYMBOL, 0x23, 0));
}

TEST_F(Frames, ScrLabelHighlightedPictogramsComeFirst) {
    ScrLabel(1, "AB", " !", nullptr);
    EXPECT_TRUE(GlyphAt(15, 19, SYMBOL, ' ', 0));
    EXPECT_TRUE(GlyphAt(31, 19, SYMBOL, '!', 0));
    const int w = GetTextWidth("AB", LARGE + 128) + 16;
    // Below 38 the box would keep its least width and the centre worked out from w on the next
    // line would be wrong.
    ASSERT_GE(w, 38);
    EXPECT_TRUE(TextAt(62 + (w >> 1) - GetTextWidth("AB", LARGE + 128) / 2 + 1, 23, "AB", LARGE + 128, 0));
}

TEST_F(Frames, ScrLabelEmptyStillDrawsTheBox) {
    ScrLabel(0, nullptr, nullptr, nullptr);
    ExpectPixels({{10, 10, 15}, {48, 48, 6}, {29, 29, 7}, {52, 52, 1}});
    Extent e = DrawnExtent();
    // The box ends at 48 and its shadow, shifted by 4, at 52; without texts nothing may appear to
    // the right of that.
    EXPECT_EQ(e.l, 10);
    EXPECT_EQ(e.t, 10);
    EXPECT_EQ(e.r, 52);
    EXPECT_EQ(e.b, 52);
}

TEST_F(Frames, ScrLabelSubtitleAfterTheBox) {
    // Without pictograms the subtitle starts 10 right of w + 25.
    ScrLabel(0, "D", nullptr, "ABC");
    // Least width 38, so 38 + 25 + 10 = 73.
    EXPECT_TRUE(TextAt(73, 24, "ABC", SYSTEM, 0));
    ClearFrame();
    // An empty pictogram string leaves the position where it was.
    ScrLabel(0, "D", "", "ABC");
    EXPECT_TRUE(TextAt(73, 24, "ABC", SYSTEM, 0));
    ClearFrame();
    const char pict[] = {0x30, 0x15, 0x22, 0};
    ScrLabel(0, "D", pict, "ABC");
    // With pictograms the gap of 10 is counted from the end of their text instead of from 63.
    EXPECT_TRUE(TextAt(63 + GetTextWidth(pict, SYMBOL) + 10, 24, "ABC", SYSTEM, 0));
}

TEST_F(Frames, SunkenFieldsCornersAndTexts) {
    WinL(7, 60, 140, "X=", "12.5");
    EXPECT_TRUE(TextAt(12, 65, "X=", LARGE + 128, 0));
    // The value ends on column 143.
    EXPECT_TRUE(TextAt(144 - GetTextWidth("12.5", LARGE + 128), 65, "12.5", LARGE + 128, 0));

    ClearFrame();
    WinS(100, 50, 40, "F", "12");
    // The caption stands above the field, 12 rows higher than its top, and the value below is
    // centred on 100 + 40 / 2 = 120.
    EXPECT_TRUE(TextAt(102, 38, "F", SMALL, 0));
    EXPECT_TRUE(TextAt(120 - GetTextWidth("12", SYSTEM + 128) / 2 + 1, 54, "12", SYSTEM + 128, 0));

    ClearFrame();
    PgmInfo(20, 100, 120, "PGM 12");
    EXPECT_TRUE(TextAt(25, 102, "PGM 12", SMALL, 0));
}

TEST_F(Frames, UnitTextAndItsOutline) {
    WinU(50, 60, "MM");
    EXPECT_TRUE(TextAt(63 - GetTextWidth("MM", SMALL + 128) / 2 + 1, 62, "MM", SMALL + 128, 0));
    // WinU draws no white edge inside this area, unlike WinT below, which draws a dark and a white
    // one and leaves the space between them open.
    EXPECT_EQ(CountColor(50, 60, 77, 70, 15), 0);

    ClearFrame();
    WinT(50, 60, "MM");
    ExpectPixels({{50, 60, 0},
                  {77, 60, 0},
                  {50, 70, 0},
                  {51, 70, 15},
                  {77, 70, 15},
                  {77, 61, 15},
                  {51, 61, UNTOUCHED},
                  {78, 60, UNTOUCHED}});
    EXPECT_TRUE(TextAt(63 - GetTextWidth("MM", SMALL + 128) / 2 + 1, 62, "MM", SMALL + 128, 0));
}

TEST_F(Frames, BoxEtchedWithoutAndWithTitle) {
    Box(6, 206, 264, 232, nullptr);
    Extent e = DrawnExtent();
    EXPECT_EQ(e.l, 6);
    EXPECT_EQ(e.t, 206);
    // One past the given 264 and 232: the etched edge is a pair of lines, the second shifted by
    // one pixel right and down.
    EXPECT_EQ(e.r, 265);
    EXPECT_EQ(e.b, 233);
    EXPECT_TRUE(DrawnExtent(8, 208, 263, 231).empty());

    ClearFrame();
    Box(20, 100, 200, 150, "AXIS");
    const int tw = GetTextWidth("AXIS", SMALL);
    // The caption's grey gap cuts both etched lines of the top edge.
    ExpectPixels({{28, 100, 14},
                  {28, 101, 14},
                  {32 + tw, 100, 14},
                  {28, 94, 14},
                  {28, 106, 14},
                  {27, 100, 1},
                  {33 + tw, 101, 15},
                  {27, 95, UNTOUCHED}});
    EXPECT_TRUE(TextAt(30, 94, "AXIS", SMALL, 0));
}

TEST_F(Frames, FZone1Shades) {
    struct Case {
        // The shade is one below the fill colour, except that 14 is shaded with 1. 270 checks that
        // just the low byte counts: 270 - 256 = 14.
        int color, fill, shade;
    } cases[] = {{14, 14, 1}, {9, 9, 8}, {3, 3, 2}, {13, 13, 12}, {5, 5, 4}, {270, 14, 1}};
    for (const Case& c : cases) {
        ClearFrame();
        FZone1(30, 40, 60, 50, c.color);
        SCOPED_TRACE(c.color);
        ExpectPixels({{30, 40, 15},
                      {60, 40, 15},
                      {30, 50, 15},
                      {60, 50, c.shade},
                      {45, 50, c.shade},
                      {60, 45, c.shade},
                      {45, 40, 15},
                      {30, 45, 15},
                      {45, 45, c.fill},
                      {31, 49, c.fill}});
    }
}

TEST_F(Frames, OldLCDShowsBothLinesInSevenBits) {
    for (int i = 0; i < 16; i++) {
        DBUF[fld::LcdLine1.off + i] = static_cast<uint8_t>('A' + i);
        // For i = 0 the byte is 0x61 | 0x80 = 0xE1 and must still show as 'a'.
        DBUF[fld::LcdLine2.off + i] = static_cast<uint8_t>(('a' + i) | 0x80); // the high bit is ignored
    }
    // The buffer was filled through the named fields but is read here at fixed offsets 16 bytes
    // apart, so the glyph checks also fail if the fields move.
    OldLCD(100, 50, DBUF + 286, DBUF + 302);
    ExpectPixels({{100, 50, 0},
                  {202, 50, 0},
                  {100, 73, 0},
                  {202, 73, 0},
                  {101, 51, 0},
                  {201, 72, 0},
                  {102, 52, 5},
                  {200, 71, 5},
                  {203, 50, UNTOUCHED},
                  {100, 74, UNTOUCHED}});
    for (int i = 0; i < 16; i++) {
        EXPECT_TRUE(GlyphAt(104 + 6 * i, 54, SYMBOL + 128, 'A' + i, 0));
        EXPECT_TRUE(GlyphAt(104 + 6 * i, 63, SYMBOL + 128, 'a' + i, 0));
    }
}

// The soft-key bar.

class SoftKeys : public Frames {
  protected:
    // A null entry is a line without text. The test framework builds a new fixture object for each
    // test, so all eight start as null.
    const char* labels[4][2] = {};
};

TEST_F(SoftKeys, EmptyTabsAreDrawnInFull) {
    // All four keys are drawn before any is checked, so a key that paints over its neighbour is
    // noticed.
    for (int b = 0; b < 4; b++) BtnLabel(b, labels);
    for (int b = 0; b < 4; b++) {
        // Tops are at 14, 74, 134 and 194, each key 32 rows high. The arrow head narrows by two
        // rows at each end per column: column 308 + k is black at y + 2k - 1 and y + 2k, and
        // mirrored at y + 31 - 2k and y + 32 - 2k. For k = 2 that is column 310 at rows 3, 4, 27
        // and 28; at k = 8 both pairs meet in rows 15 and 16.
        const int y = 60 * b + 14;
        SCOPED_TRACE(b);
        ExpectPixels({// edges and body
                      {272, y, 15},
                      {308, y, 15},
                      {272, y + 31, 15},
                      {273, y + 31, 1},
                      {308, y + 31, 1},
                      {273, y + 1, 3},
                      {308, y + 30, 3},
                      {291, y + 15, 3},
                      {271, y + 10, UNTOUCHED},
                      {309, y, UNTOUCHED},
                      {309, y + 31, UNTOUCHED},
                      // the arrow head
                      {309, y + 1, 0},
                      {309, y + 2, 0},
                      {309, y + 3, 3},
                      {309, y + 28, 3},
                      {309, y + 29, 0},
                      {309, y + 30, 0},
                      {310, y + 2, UNTOUCHED},
                      {310, y + 3, 0},
                      {310, y + 4, 0},
                      {310, y + 5, 3},
                      {310, y + 26, 3},
                      {310, y + 27, 0},
                      {310, y + 28, 0},
                      {310, y + 29, UNTOUCHED},
                      {315, y + 12, UNTOUCHED},
                      {315, y + 13, 0},
                      {315, y + 14, 0},
                      {315, y + 15, 3},
                      {315, y + 16, 3},
                      {315, y + 17, 0},
                      {315, y + 18, 0},
                      {315, y + 19, UNTOUCHED},
                      {316, y + 14, UNTOUCHED},
                      {316, y + 15, 0},
                      {316, y + 16, 0},
                      {316, y + 17, UNTOUCHED},
                      {317, y + 15, UNTOUCHED}});
        // 13 is the colour of the label text, so none of it may appear on an empty key.
        EXPECT_EQ(CountColor(272, y, 316, y + 31, 13), 0);
    }
    Extent e = DrawnExtent();
    EXPECT_EQ(e.l, 272);
    EXPECT_EQ(e.t, 14);
    EXPECT_EQ(e.r, 316);
    EXPECT_EQ(e.b, 225);
    EXPECT_EQ(Px(309, 195), 0);
    EXPECT_EQ(Px(309, 196), 0);
}

TEST_F(SoftKeys, LabelLines) {
    // One line sits at Y + 10; "SET" is 21 wide, so on key 2 it starts at 282, row 84.
    labels[1][0] = "SET";
    BtnLabel(1, labels);
    // The fixed 282 rests on this width: the key's centre is 291, and 291 - 21 / 2 + 1 = 282. A
    // changed font stops the test here instead of showing up as a misplaced text.
    ASSERT_EQ(GetTextWidth("SET", SYSTEM), 21);
    EXPECT_TRUE(TextAt(282, 84, "SET", SYSTEM, 13));

    // Two lines at Y + 4 and Y + 16.
    ClearFrame();
    labels[2][0] = "RES";
    labels[2][1] = "ALL";
    BtnLabel(2, labels);
    EXPECT_TRUE(TextAt(291 - GetTextWidth("RES", SYSTEM) / 2 + 1, 138, "RES", SYSTEM, 13));
    EXPECT_TRUE(TextAt(291 - GetTextWidth("ALL", SYSTEM) / 2 + 1, 150, "ALL", SYSTEM, 13));

    // Only a second line: just that line, still at Y + 16.
    ClearFrame();
    labels[3][1] = "HELP";
    BtnLabel(3, labels);
    EXPECT_TRUE(TextAt(291 - GetTextWidth("HELP", SYSTEM) / 2 + 1, 210, "HELP", SYSTEM, 13));
    // The rows above the second line, 194 to 209, hold no text colour: the missing first line is
    // neither drawn nor replaced by the second.
    EXPECT_EQ(CountColor(272, 194, 316, 209, 13), 0);
}

TEST_F(SoftKeys, KeyOutsideTheBarDrawsNothing) {
    // The nearest indices on either side of 0 to 3; the table has four rows, so the key must be
    // rejected before its labels are read.
    BtnLabel(-1, labels);
    BtnLabel(4, labels);
    EXPECT_TRUE(DrawnExtent().empty());
}

TEST_F(SoftKeys, TheSharedTableIsWhatTheBarDraws) {
    // Written through LiveKeys and drawn through Btns, which works only if both name the same
    // table.
    LiveKeys().line[0][0] = "SET";
    BtnLabel(0, Btns);
    EXPECT_TRUE(TextAt(282, 24, "SET", SYSTEM, 13));
    // The table outlives the test, so the entry is emptied for the tests that follow.
    LiveKeys().line[0][0] = nullptr;
}

// A label built from a parameter name lives in the bar's own store for that
// key line: cut at the stop character and at 15 characters, one store per
// line, and nothing set for a key or line outside the bar.
TEST_F(SoftKeys, BuiltLabelsKeepTheirOwnStore) {
    // The null checks at the end mean something only if the table starts out empty.
    for (auto& k : LiveKeys().line) k[0] = k[1] = nullptr;
    const char* a = SetKeyText(2, 1, "ZOFF=", '=');
    const char* b = SetKeyText(1, 1, "ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_STREQ(Btns[2][1], "ZOFF");
    // Compares addresses, not characters: the table must point at the store that SetKeyText
    // returned.
    EXPECT_EQ(Btns[2][1], a);
    EXPECT_STREQ(Btns[1][1], "ABCDEFGHIJKLMNO");
    EXPECT_EQ(Btns[1][1], b);
    EXPECT_NE(a, b);
    SetKeyText(3, 0, nullptr);
    // A null text gives an empty string, not a null entry, so the line counts as set.
    EXPECT_STREQ(Btns[3][0], "");
    EXPECT_EQ(SetKeyText(4, 0, "X"), nullptr);
    EXPECT_EQ(SetKeyText(0, 2, "X"), nullptr);
    EXPECT_EQ(SetKeyText(-1, 0, "X"), nullptr);
    EXPECT_EQ(Btns[0][0], nullptr);
    EXPECT_EQ(Btns[0][1], nullptr);
    for (auto& k : LiveKeys().line) k[0] = k[1] = nullptr;
}

} // namespace
