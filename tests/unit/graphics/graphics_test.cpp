// SPDX-License-Identifier: MIT
// The frame buffer's primitives, Refresh and the display hand-over, and text
// drawing. Pixel facts are checked on VIDEOBUF directly, and every drawing
// case compares the whole buffer, so a stray write anywhere shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/font.h"
#include "graphics/graphics.h"

using namespace hmi;

namespace {

constexpr int N = SCR_W * SCR_H;

// A picture to compare VIDEOBUF with: background 0 plus rectangles.
struct Picture {
    std::vector<uint8_t> px = std::vector<uint8_t>(N, 0);
    Picture& Rect(int l, int t, int r, int b, uint8_t c) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) px[y * SCR_W + x] = c;
        return *this;
    }
};

// Where VIDEOBUF differs from the picture, as text (empty when equal).
std::string Diff(const Picture& want) {
    int count = 0;
    std::string first;
    for (int i = 0; i < N; ++i) {
        if (VIDEOBUF[i] == want.px[i]) continue;
        if (count++ == 0)
            first = "(" + std::to_string(i % SCR_W) + "," + std::to_string(i / SCR_W) + ") is " +
                    std::to_string(VIDEOBUF[i]) + " not " + std::to_string(want.px[i]);
    }
    return count ? std::to_string(count) + " pixels differ, first " + first : "";
}

class Graphics : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDisplay(nullptr);
        std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    }
    void TearDown() override { SetDisplay(nullptr); }
};

// ---- primitives ----------------------------------------------------------

struct DrawCase {
    const char* name;
    void (*draw)();
    Picture want;
};

TEST_F(Graphics, PrimitivesDrawExactlyTheirPixelsAndClip) {
    const DrawCase cases[] = {
        {"HLine ends swapped", [] { HLine(10, 5, 7, 3); }, Picture().Rect(5, 7, 10, 7, 3)},
        {"HLine one pixel", [] { HLine(4, 4, 0, 3); }, Picture().Rect(4, 0, 4, 0, 3)},
        {"VLine one pixel", [] { VLine(3, 9, 9, 5); }, Picture().Rect(3, 9, 3, 9, 5)},
        {"VLine ends swapped", [] { VLine(319, 239, 200, 5); }, Picture().Rect(319, 200, 319, 239, 5)},
        {"FillWin corners swapped", [] { FillWin(20, 30, 10, 25, 9); }, Picture().Rect(10, 25, 20, 30, 9)},
        {"PutPixel last pixel", [] { PutPixel(319, 239, 7); }, Picture().Rect(319, 239, 319, 239, 7)},
        {"colour low 8 bits", [] { FillWin(0, 0, 1, 1, 270); }, Picture().Rect(0, 0, 1, 1, 14)},
        {"negative colour", [] { HLine(0, 2, 0, -1); }, Picture().Rect(0, 0, 2, 0, 255)},
        {"ClrScr", [] { ClrScr(14); }, Picture().Rect(0, 0, 319, 239, 14)},
        {"ClrScr low 8 bits", [] { ClrScr(0x10D); }, Picture().Rect(0, 0, 319, 239, 13)},
        // Clipping: only the part inside the frame is drawn; a pixel just off
        // one edge must not wrap to the other side of the row.
        {"PutPixel right of row 0", [] { PutPixel(320, 0, 1); }, Picture()},
        {"PutPixel left of row 1", [] { PutPixel(-1, 1, 1); }, Picture()},
        {"PutPixel below", [] { PutPixel(0, 240, 1); }, Picture()},
        {"PutPixel extremes",
         [] {
             PutPixel(INT_MIN, INT_MIN, 1);
             PutPixel(INT_MAX, INT_MAX, 1);
             PutPixel(INT_MAX, 0, 1);
         },
         Picture()},
        {"HLine across the row", [] { HLine(INT_MAX, INT_MIN, 239, 4); },
         Picture().Rect(0, 239, 319, 239, 4)},
        {"HLine right of frame", [] { HLine(320, INT_MAX, 5, 4); }, Picture()},
        {"HLine left of frame", [] { HLine(INT_MIN, -1, 5, 4); }, Picture()},
        {"HLine over the right edge", [] { HLine(318, 400, 2, 4); }, Picture().Rect(318, 2, 319, 2, 4)},
        {"HLine row outside", [] { HLine(0, 319, -1, 4); }, Picture()},
        {"VLine column outside", [] { VLine(320, 0, 239, 4); }, Picture()},
        {"VLine over both ends", [] { VLine(7, INT_MIN, INT_MAX, 4); }, Picture().Rect(7, 0, 7, 239, 4)},
        {"FillWin whole int range", [] { FillWin(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 6); },
         Picture().Rect(0, 0, 319, 239, 6)},
        {"FillWin over the top left", [] { FillWin(-5, -5, 2, 3, 6); }, Picture().Rect(0, 0, 2, 3, 6)},
        {"FillWin outside", [] { FillWin(320, 0, 1000, 239, 6); }, Picture()},
        {"FillWin below", [] { FillWin(0, 240, 319, INT_MAX, 6); }, Picture()},
    };
    for (const DrawCase& c : cases) {
        std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
        c.draw();
        EXPECT_EQ(Diff(c.want), "") << c.name;
    }
}

TEST_F(Graphics, GetPixelReadsTheFrameAndZeroOutside) {
    PutPixel(12, 34, 0x1AB);
    EXPECT_EQ(GetPixel(12, 34), 0xAB);
    EXPECT_EQ(VIDEOBUF[34 * 320 + 12], 0xAB);
    LiveCanvas().px[0] = 9;
    EXPECT_EQ(GetPixel(320, -1), 0);
    EXPECT_EQ(GetPixel(-1, 0), 0);
}

TEST_F(Graphics, PaletteHasSixteenColoursAndDarkShadesBelowOddIndices) {
    for (int i = 16; i < 256; ++i)
        EXPECT_TRUE(PALETTE[i].r == 0 && PALETTE[i].g == 0 && PALETTE[i].b == 0) << i;
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(PALETTE[i].r <= 63 && PALETTE[i].g <= 63 && PALETTE[i].b <= 63) << i;
    // Odd 3 to 13: index - 1 is the darker shade.
    for (int i = 3; i <= 13; i += 2) {
        const RGB& b = PALETTE[i];
        const RGB& d = PALETTE[i - 1];
        EXPECT_TRUE(d.r <= b.r && d.g <= b.g && d.b <= b.b && d.r + d.g + d.b < b.r + b.g + b.b) << i;
    }
    EXPECT_EQ(PALETTE[14].r, 48);
    EXPECT_EQ(PALETTE[3].g, 29);
    EXPECT_EQ(PALETTE[1].b, 32);
}

// ---- Refresh and the display ---------------------------------------------

class FakeDisplay : public Display {
  public:
    int openResult = 0;
    int opens = 0, presents = 0, closes = 0;
    const RGB* palette = nullptr;
    std::vector<uint8_t> last;
    int Open(const RGB* p) override {
        ++opens;
        palette = p;
        return openResult;
    }
    void Present(const uint8_t* pixels) override {
        ++presents;
        last.assign(pixels, pixels + DISP_W * DISP_H);
    }
    void Close() override { ++closes; }
};

TEST_F(Graphics, RefreshDoublesEveryPixelAndPresents) {
    std::memset(LiveCanvas().px, 0xEE, sizeof VIDEOBUF);
    Refresh(); // no display: every pixel of VIDEORAM 0xEE
    for (int i = 0; i < N; ++i) LiveCanvas().px[i] = static_cast<uint8_t>((i % SCR_W) * 7 + (i / SCR_W) * 13);
    FakeDisplay d;
    SetDisplay(&d);
    Refresh();
    int wrong = 0;
    for (int y = 0; y < DISP_H; ++y)
        for (int x = 0; x < DISP_W; ++x)
            wrong += VIDEORAM[y * DISP_W + x] != VIDEOBUF[(y / 2) * SCR_W + x / 2];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(VIDEORAM[479 * 640 + 639], GetPixel(319, 239));
    ASSERT_EQ(d.presents, 1);
    EXPECT_EQ(0, std::memcmp(d.last.data(), VIDEORAM, sizeof VIDEORAM));
}

TEST_F(Graphics, RefreshWithoutDisplayOnlyFillsVideoram) {
    LiveCanvas().px[0] = 5;
    Refresh();
    EXPECT_EQ(VIDEORAM[0], 5);
    EXPECT_EQ(VIDEORAM[1], 5);
    EXPECT_EQ(VIDEORAM[640], 5);
    EXPECT_EQ(VIDEORAM[641], 5);
    EXPECT_EQ(VIDEORAM[2], 0);
    EXPECT_EQ(InitGraph(), 0);
    CloseGraph();
}

TEST_F(Graphics, InitGraphPassesTheDisplaysCodeAndThePalette) {
    for (int code = 0; code <= 4; ++code) {
        FakeDisplay d;
        d.openResult = code;
        SetDisplay(&d);
        EXPECT_EQ(InitGraph(), code);
        EXPECT_EQ(d.opens, 1);
        EXPECT_EQ(d.palette, PALETTE);
        CloseGraph();
        EXPECT_EQ(d.closes, 1);
        EXPECT_EQ(d.presents, 0);
        SetDisplay(nullptr);
    }
}

// ---- text with a font of the test's own ----------------------------------

// 'A': 3 wide, 2 high, "#.#" over ".#."; 'W': 16 wide, every pixel set;
// 'T': 5 wide, 24 high, left column only; 0x05: blank spacer of width 5;
// 'h': height but no width; 'w': width but no height.
struct TestFont {
    Glyph g[256] = {};
    Glyph& G(unsigned char c) { return g[c]; }
    TestFont() {
        G('A').w = 3, G('A').h = 2, G('A').row[0] = 0xA000, G('A').row[1] = 0x4000;
        G('W').w = 16, G('W').h = 24;
        for (int r = 0; r < 24; ++r) G('W').row[r] = 0xFFFF;
        G('T').w = 5, G('T').h = 24;
        for (int r = 0; r < 24; ++r) G('T').row[r] = 0x8000;
        G(0x05).w = 5, G(0x05).h = 12;
        G('h').h = 10, G('h').row[0] = 0x8000;
        G('w').w = 4, G('w').row[0] = 0x8000;
    }
};

TEST_F(Graphics, CharDrawsOnlySetPixelsAndAdvances) {
    static const TestFont f;
    ClrScr(14);
    EXPECT_EQ(Char(10, 20, 'A', f.g, 0x100), 13);
    EXPECT_EQ(Diff(Picture()
                       .Rect(0, 0, 319, 239, 14)
                       .Rect(10, 20, 10, 20, 0)
                       .Rect(12, 20, 12, 20, 0)
                       .Rect(11, 21, 11, 21, 0)),
              "");
    // The code's low 8 bits choose the glyph.
    ClrScr(14);
    EXPECT_EQ(Char(10, 20, 0x100 + 'A', f.g, 0), 13);
    EXPECT_EQ(VIDEOBUF[20 * 320 + 10], 0);
    // Glyphs without width or height draw nothing and do not advance; a
    // spacer advances and draws nothing.
    ClrScr(14);
    EXPECT_EQ(Char(10, 20, 'h', f.g, 0), 10);
    EXPECT_EQ(Char(10, 20, 'w', f.g, 0), 10);
    EXPECT_EQ(Char(10, 20, 'Z', f.g, 0), 10);
    EXPECT_EQ(Char(10, 20, 0x05, f.g, 0), 15);
    EXPECT_EQ(Char(10, 20, 'A', nullptr, 0), 10);
    EXPECT_EQ(Diff(Picture().Rect(0, 0, 319, 239, 14)), "");
}

TEST_F(Graphics, CharClipsWithoutWrappingAndKeepsPenArithmeticSafe) {
    static const TestFont f;
    // Over the right edge: columns 315 to 319 of rows 0 to 23; nothing may
    // spill into the start of the next rows.
    EXPECT_EQ(Char(315, 0, 'W', f.g, 1), 331);
    EXPECT_EQ(Diff(Picture().Rect(315, 0, 319, 23, 1)), "");
    // Over the bottom and top edges.
    std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    Char(0, 230, 'W', f.g, 1);
    Char(100, -20, 'W', f.g, 2);
    EXPECT_EQ(Diff(Picture().Rect(0, 230, 15, 239, 1).Rect(100, 0, 115, 3, 2)), "");
    // Far outside and at the ends of int.
    std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    EXPECT_EQ(Char(INT_MAX, 0, 'W', f.g, 1), INT_MAX);
    EXPECT_EQ(Char(INT_MAX - 3, INT_MAX - 3, 'W', f.g, 1), INT_MAX);
    EXPECT_EQ(Char(INT_MIN, INT_MIN, 'W', f.g, 1), INT_MIN + 16);
    EXPECT_EQ(Char(-16, 0, 'W', f.g, 1), 0);
    EXPECT_EQ(Text(INT_MAX - 20, 5, "WWWW", f.g, 1), INT_MAX);
    EXPECT_EQ(RText(INT_MIN, 0, "WW", f.g, 1), INT_MIN + 32);
    EXPECT_EQ(CText(INT_MIN, 0, "WW", f.g, 1), INT_MIN + 32);
    EXPECT_EQ(Diff(Picture()), "");
}

TEST_F(Graphics, TextPlacesGlyphsAndAlignsCentredAndRight) {
    static const TestFont f;
    EXPECT_EQ(Text(5, 5, "", f.g, 0), 5);
    EXPECT_EQ(Text(5, 5, nullptr, f.g, 0), 5);
    EXPECT_EQ(CText(5, 5, nullptr, f.g, 0), 5 + 1);
    EXPECT_EQ(GetTextWidth(nullptr, f.g), 0);
    EXPECT_EQ(GetTextHeight(nullptr, f.g), 0);
    EXPECT_EQ(GetTextHeight("", f.g), 0);
    EXPECT_EQ(Diff(Picture()), "");

    EXPECT_EQ(GetTextWidth("AAT", f.g), 11);
    EXPECT_EQ(GetTextHeight("AAT", f.g), 24);
    EXPECT_EQ(GetTextHeight("Ah", f.g), 10);
    // Width 11 centred on 100 starts at column 96 and ends before 107.
    EXPECT_EQ(CText(100, 0, "AAT", f.g, 1), 107);
    EXPECT_EQ(Diff(Picture()
                       .Rect(96, 0, 96, 0, 1)
                       .Rect(98, 0, 98, 0, 1)
                       .Rect(97, 1, 97, 1, 1)
                       .Rect(99, 0, 99, 0, 1)
                       .Rect(101, 0, 101, 0, 1)
                       .Rect(100, 1, 100, 1, 1)
                       .Rect(102, 0, 102, 23, 1)),
              "");
    // Width 60 (12 glyphs of 5) centred on 135 starts at 106.
    std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    EXPECT_EQ(CText(135, 213, "TTTTTTTTTTTT", f.g, 1), 166);
    EXPECT_EQ(VIDEOBUF[213 * 320 + 106], 1);
    EXPECT_EQ(VIDEOBUF[213 * 320 + 105], 0);
    // RText: the last column written is x - 1.
    std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    EXPECT_EQ(RText(50, 40, "A", f.g, 2), 50);
    EXPECT_EQ(Diff(Picture().Rect(47, 40, 47, 40, 2).Rect(49, 40, 49, 40, 2).Rect(48, 41, 48, 41, 2)), "");
}

// ---- the built-in fonts --------------------------------------------------

TEST_F(Graphics, UpperHalfViewsNeverReachPastTheirFont) {
    const Font views[] = {SYSTEM + 128, SMALL + 128, LARGE + 128, SYMBOL + 128};
    for (Font v : views) {
        for (int c = 0x80; c <= 0xFF; ++c) {
            EXPECT_EQ(Char(10, 10, c, v, 1), 10) << c;
            const char s[2] = {static_cast<char>(c), 0};
            EXPECT_EQ(GetTextWidth(s, v), 0) << c;
            EXPECT_EQ(GetTextHeight(s, v), 0) << c;
        }
    }
    // A reference to the last record: code 0 is that record, code 1 is past the font.
    EXPECT_EQ(Char(10, 10, 1, LARGE + 255, 1), 10);
    EXPECT_EQ(Char(10, 10, 0, LARGE + 255, 1), 10 + LARGE[255].w);
    EXPECT_EQ(LARGE[255].w, 8); // the blank of width 8: nothing drawn anywhere above
    EXPECT_EQ(Diff(Picture()), "");
}

TEST_F(Graphics, BuiltInFontMetricsExamples) {
    EXPECT_EQ(GetTextWidth("AB", SMALL), 12);
    EXPECT_EQ(GetTextWidth("AB", SYSTEM), 14);
    EXPECT_EQ(GetTextWidth("K/K", LARGE + 128), 24);
    EXPECT_EQ(GetTextHeight("DIA", LARGE + 128), 14);
    EXPECT_EQ(GetTextHeight("\x01", LARGE + 128), 22);
    // The spacer 0x05 of SMALL advances by 5 and draws nothing.
    EXPECT_EQ(Char(5, 5, 0x05, SMALL, 0), 10);
    EXPECT_EQ(Diff(Picture()), "");
}

TEST_F(Graphics, HandWheelFillLayersInsideTheOutline) {
    ClrScr(14);
    EXPECT_EQ(Char(5, 5, 0x10, SYMBOL, 0), 20);
    Picture outline;
    std::memcpy(outline.px.data(), VIDEOBUF, N);
    int ink = 0;
    for (int i = 0; i < N; ++i) {
        ink += VIDEOBUF[i] == 0;
        const int x = i % SCR_W, y = i / SCR_W;
        if (VIDEOBUF[i] == 0) {
            EXPECT_TRUE(x >= 5 && x < 20 && y >= 5 && y < 20) << x << "," << y;
        }
    }
    EXPECT_GT(ink, 0);
    EXPECT_EQ(Char(5, 5, 0x11, SYMBOL, 13), 20);
    int fill = 0, outlineKept = 0;
    for (int i = 0; i < N; ++i) {
        fill += VIDEOBUF[i] == 13;
        outlineKept += outline.px[i] == 0 && VIDEOBUF[i] == 0;
    }
    EXPECT_GT(fill, 0);
    EXPECT_EQ(outlineKept, ink);
}

} // namespace
