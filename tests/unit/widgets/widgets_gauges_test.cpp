// SPDX-License-Identifier: MIT
// The hand-wheel symbol and the bar graphs: animation phases, marker
// colours and heights, the blue marker, the tick and the range tests.
#include <gtest/gtest.h>
#include <cstring>
#include "screens/dispatch.h"
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "widgets/gauges.h"
#include "widgets_pixels.h"

using namespace hmi;
using namespace widgets_test;

namespace {

// For the wheel's x this is still on the bar, which RangeTests draws from -5 up, so tests that
// want no wheel pass OFF - 100.
constexpr int OFF = -1; // a position that is not drawn
constexpr int TURN = 0x08, ARROWS = 0x80, BLUE = 0x100, HIDE = 0x200;

// The phases outlive ClearFrame, and the tests count frames from 0x40 and 0x50, so each test has
// to start from the fresh state made in SetUp.
class Gauges : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshLiveDisplay();
        ClearFrame();
    }
    // Which rotation frame and which arrow frame a bar graph drawn with its
    // wheel at x shows (dy 26 for the lower copy).
    static int Wheel(int x, int dy = 0) {
        // The row is fixed at 179 + dy, so this finds nothing useful for a wheel lowered by
        // BAR_WHEEL_LOW; WheelAndArrowBlocks looks at row 183 directly instead.
        return ShownGlyph(x + 12, 179 + dy, 11, 12, SYMBOL, 0x40, 0x49, 0);
    }
    // Looks only at the leftmost of four arrows, x - 29; PhasesOfWheelAndArrows checks that the
    // other three show the same frame.
    static int Arrow(int x, int dy = 0) { return ShownGlyph(x - 29, 183 + dy, 16, 7, SYMBOL, 0x50, 0x57, 0); }
};

TEST_F(Gauges, HandWheelAndItsBadges) {
    HandWheel(150, 61, 0);
    // The wheel sits 7 rows below the given y (61 + 7 = 68), in two layers: one glyph in ink 0 and
    // one in colour 13.
    EXPECT_TRUE(GlyphAt(150, 68, SYMBOL, 0x10, 0));
    EXPECT_TRUE(GlyphAt(150, 68, SYMBOL, 0x11, 13));
    Extent e = DrawnExtent();
    EXPECT_GE(e.l, 150);
    EXPECT_LE(e.r, 164);
    EXPECT_GE(e.t, 68);
    EXPECT_LE(e.b, 82);

    for (int mode = 1; mode <= 3; mode++) {
        SCOPED_TRACE(mode);
        ClearFrame();
        HandWheel(150, 61, mode);
        // Modes 1 to 3 add glyphs 0x12 to 0x14 at y itself, in the rows that mode 0 leaves empty.
        EXPECT_TRUE(GlyphAt(150, 61, SYMBOL, 0x11 + mode, 0));
        EXPECT_TRUE(GlyphAt(150, 68, SYMBOL, 0x11, 13));
        EXPECT_TRUE(DrawnExtent(0, 0, 319, 60).empty());
        EXPECT_TRUE(DrawnExtent(0, 83, 319, 239).empty());
    }
}

TEST_F(Gauges, HandWheelPositions) {
    const Point expected[11] = {{150, 61}, {150, 151}, {150, 121}, {150, 91}, {156, 15}, {7, 61},
                                {7, 172},  {7, 61},    {166, 61},  {155, 91}, {155, 131}};
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(HWPos[i].x, expected[i].x) << i;
        EXPECT_EQ(HWPos[i].y, expected[i].y) << i;
    }
}

TEST_F(Gauges, PhasesOfWheelAndArrows) {
    // Turning: the wheel runs 0x40 to 0x49 and round, the arrows 0x50 to 0x57.
    for (int i = 0; i < 12; i++) {
        ClearFrame();
        ZBarGraph(100, OFF, OFF, OFF, OFF, TURN | ARROWS);
        // The first call shows frame 0, so the phase steps after drawing. Twelve calls take both
        // cycles past their ends: call 10 is back at 0x40 and call 8 at 0x50.
        EXPECT_EQ(Wheel(100), 0x40 + i % 10) << "call " << i;
        EXPECT_EQ(Arrow(100), 0x50 + i % 8) << "call " << i;
        EXPECT_TRUE(GlyphAt(87, 183, SYMBOL, 0x50 + i % 8, 0));
        EXPECT_TRUE(GlyphAt(132, 183, SYMBOL, 0x50 + i % 8, 0));
        EXPECT_TRUE(GlyphAt(148, 183, SYMBOL, 0x50 + i % 8, 0));
    }
    // Standing: the wheel keeps its frame while the arrows move on.
    for (int i = 0; i < 3; i++) {
        ClearFrame();
        ZBarGraph(100, OFF, OFF, OFF, OFF, ARROWS);
        // Twelve turning calls leave the wheel at 12 % 10 = 2, and without TURN it stays there.
        EXPECT_EQ(Wheel(100), 0x42);
        EXPECT_EQ(Arrow(100), 0x50 + (12 + i) % 8);
    }
    // The phase advances even when the wheel is off the bar.
    ZBarGraph(400, OFF, OFF, OFF, OFF, TURN);
    ClearFrame();
    ZBarGraph(100, OFF, OFF, OFF, OFF, ARROWS);
    EXPECT_EQ(Wheel(100), 0x43);
    // The off-bar call was number 15 and had no ARROWS bit, yet it counts: this is call 16, and 16
    // % 8 is 0. The arrow phase steps with every call, whereas the wheel needs TURN.
    EXPECT_EQ(Arrow(100), 0x50 + 16 % 8);
}

// The yellow ground behind the wheel glyph: every pixel yellow or ink.
::testing::AssertionResult WheelGround(int l, int t, int r, int b) {
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++)
            if (Px(x, y) != 13 && Px(x, y) != 0)
                return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << Px(x, y);
    // Without this count an area filled with ink alone would pass the loop above.
    if (CountColor(l, t, r, b, 13) == 0) return ::testing::AssertionFailure() << "no yellow";
    return ::testing::AssertionSuccess();
}

TEST_F(Gauges, WheelAndArrowBlocks) {
    ZBarGraph(100, OFF, OFF, OFF, OFF, ARROWS);
    EXPECT_TRUE(WheelGround(114, 179, 120, 190));
    EXPECT_EQ(CountColor(0, 191, 319, 195, 13), 0);
    EXPECT_NE(Px(113, 185), 13);
    EXPECT_NE(Px(121, 185), 13);
    // The arrow blocks cover columns 71 to 102 and 132 to 163, two 16-pixel arrows each. The bar
    // covers columns 7 to 264 and rows 196 to 199, with 15 on its top edge, 14 inside and 1 at the
    // bottom; the neighbouring pixels must stay untouched.
    struct PixelFact {
        int x, y, color;
    } facts[] = {
        {71, 182, 13},         {102, 190, 13},        {70, 186, UNTOUCHED},  {103, 186, UNTOUCHED},
        {132, 182, 13},        {163, 190, 13},        {164, 186, UNTOUCHED}, {7, 196, 15},
        {264, 199, 1},         {264, 196, 15},        {100, 197, 14},        {100, 199, 1},
        {100, 195, UNTOUCHED}, {100, 200, UNTOUCHED}, {265, 197, UNTOUCHED},
    };
    for (const PixelFact& f : facts) EXPECT_EQ(Px(f.x, f.y), f.color) << "(" << f.x << ", " << f.y << ")";

    // The grinding axis selected (AxisSel 2) lowers the wheel by 4 rows.
    ClearFrame();
    ZBarGraph(100, OFF, OFF, OFF, OFF, BAR_WHEEL_LOW);
    // The ground starts 4 rows lower but ends at 193, only 3 rows lower, so it is 11 rows high
    // here instead of 12.
    EXPECT_TRUE(WheelGround(114, 183, 120, 193));
    EXPECT_TRUE(DrawnExtent(0, 170, 319, 182).empty());
    EXPECT_EQ(CountColor(0, 194, 319, 195, 13), 0);
    EXPECT_EQ(ShownGlyph(112, 183, 11, 12, SYMBOL, 0x40, 0x49, 0), 0x40);
}

TEST_F(Gauges, MarkerHeights) {
    // The wheel mostly stays at 118 while the marker moves across both limits: lx 119 to 131 is 1
    // to 13 columns away and short, 118 and 132 are tall. Bit 0x04 forces only the left marker
    // short, 0x40 only the right one.
    struct Case {
        int x, v, sts;
        bool isShort;
    };
    // Left: short when the wheel stands within 13 columns left of lx.
    const Case left[] = {{118, 100, 0, false},   {118, 118, 0, false},    {118, 119, 0, true},
                         {118, 125, 0, true},    {118, 131, 0, true},     {118, 132, 0, false},
                         {118, 100, 0x04, true}, {118, 100, 0x40, false}, {400, 120, 0, false}};
    for (const Case& c : left) {
        SCOPED_TRACE(::testing::Message() << "left x " << c.x << " lx " << c.v << " sts " << c.sts);
        ClearFrame();
        ZBarGraph(c.x, c.v, OFF, OFF, OFF, c.sts);
        // The left marker is centred on v + 10 and its foot spans v + 8 to v + 12. A tall one
        // starts at row 192, a short one at 195, so the pixel just above the top must be
        // untouched.
        EXPECT_EQ(Px(c.v + 10, c.isShort ? 195 : 192), 15);
        EXPECT_EQ(Px(c.v + 10, c.isShort ? 194 : 191), UNTOUCHED);
        EXPECT_EQ(Px(c.v + 8, 200), 15);
        EXPECT_EQ(Px(c.v + 12, 200), 1);
        EXPECT_EQ(Px(c.v + 13, 200), UNTOUCHED);
        EXPECT_EQ(Px(c.v + 7, 200), UNTOUCHED);
    }
    // Right: short when the wheel stands within 13 columns right of px.
    const Case right[] = {{118, 100, 0, false},   {118, 104, 0, false},    {118, 105, 0, true},
                          {118, 110, 0, true},    {118, 117, 0, true},     {118, 118, 0, false},
                          {118, 100, 0x40, true}, {118, 100, 0x04, false}, {400, 120, 0, false}};
    for (const Case& c : right) {
        SCOPED_TRACE(::testing::Message() << "right x " << c.x << " px " << c.v << " sts " << c.sts);
        ClearFrame();
        ZBarGraph(c.x, OFF, c.v, OFF, OFF, c.sts);
        // The right marker has the same shape 14 columns further on, centred on v + 24.
        EXPECT_EQ(Px(c.v + 24, c.isShort ? 195 : 192), 15);
        EXPECT_EQ(Px(c.v + 24, c.isShort ? 194 : 191), UNTOUCHED);
        EXPECT_EQ(Px(c.v + 22, 200), 15);
        EXPECT_EQ(Px(c.v + 26, 200), 1);
        EXPECT_EQ(Px(c.v + 27, 200), UNTOUCHED);
        EXPECT_EQ(Px(c.v + 21, 200), UNTOUCHED);
    }
}

TEST_F(Gauges, MarkerColoursAndBlink) {
    // Bit 0x01 turns the left marker from 14 to 9, and 0x02 lets it fall back to 14 in the dark
    // half of the blink; 0x02 alone changes nothing. Bits 0x10 and 0x20 do the same on the right,
    // so 0x31 in the dark half gives 9 left and 14 right.
    struct Case {
        int sts, blink, left, right; // inside colours
    } cases[] = {
        {0x00, 1, 14, 14}, {0x01, 0, 9, 14},  {0x01, 1, 9, 14}, {0x03, 0, 14, 14},
        {0x03, 1, 9, 14},  {0x02, 1, 14, 14}, {0x10, 0, 14, 9}, {0x30, 0, 14, 14},
        {0x30, 1, 14, 9},  {0x33, 1, 9, 9},   {0x13, 0, 14, 9}, {0x31, 0, 9, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sts " << c.sts << " blink " << c.blink);
        ClearFrame();
        ZBarGraph(OFF - 100, 50, 150, OFF, OFF, c.sts | (c.blink ? 0 : BAR_BLINK_DARK));
        EXPECT_EQ(Px(60, 197), c.left);
        EXPECT_EQ(Px(60, 200), c.left == 9 ? 8 : 1);
        EXPECT_EQ(Px(174, 197), c.right);
        EXPECT_EQ(Px(174, 200), c.right == 9 ? 8 : 1);
    }
}

TEST_F(Gauges, HiddenMarkersBlueMarkerAndTick) {
    // HIDE must win over the colour bits of both markers but leave the tick, which stands at 120 +
    // 17 = 137. Row 199 under the tick keeps the bar's edge colour.
    ZBarGraph(OFF - 100, 50, 150, 80, 120, 0x011 | HIDE);
    EXPECT_TRUE(DrawnExtent(0, 191, 319, 195).empty());
    EXPECT_TRUE(DrawnExtent(0, 200, 319, 200).empty());
    EXPECT_EQ(Px(137, 196), 0); // the tick
    EXPECT_EQ(Px(137, 198), 0);
    EXPECT_EQ(Px(137, 199), 1);

    ClearFrame();
    ZBarGraph(OFF - 100, OFF, OFF, 80, OFF, BLUE);
    // The blue marker is centred on 80 + 17 = 97, midway between the offsets of the left and right
    // markers.
    EXPECT_EQ(Px(95, 195), 15);
    EXPECT_EQ(Px(97, 197), 3);
    EXPECT_EQ(Px(99, 200), 2);
    EXPECT_EQ(Px(97, 194), UNTOUCHED);
    EXPECT_EQ(Px(100, 200), UNTOUCHED);

    // The tick is drawn last, over a marker.
    ClearFrame();
    // Tick and marker are made to meet: 93 + 17 and 100 + 10 are both column 110. The 9 beside it
    // proves that the marker is there.
    ZBarGraph(OFF - 100, 100, OFF, OFF, 93, 0x01);
    EXPECT_EQ(Px(110, 197), 0);
    EXPECT_EQ(Px(109, 197), 9);
}

TEST_F(Gauges, RangeTests) {
    // The limits 0 and 237 are shared by all four positions. At 237 the right marker's foot ends
    // at 237 + 26 = 263, just inside the bar's last column, 264.
    struct Case {
        int v;
        bool drawn;
    } cases[] = {{-1, false}, {0, true}, {237, true}, {238, false}, {-100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        ClearFrame();
        ZBarGraph(OFF - 100, c.v, OFF, OFF, OFF, 0);
        // Row 200 lies below the bar, so a touched pixel there can only come from a marker.
        EXPECT_EQ(CountColor(0, 200, 319, 200, UNTOUCHED) < 320, c.drawn) << "left marker";
        ClearFrame();
        ZBarGraph(OFF - 100, OFF, c.v, OFF, OFF, 0);
        EXPECT_EQ(CountColor(0, 200, 319, 200, UNTOUCHED) < 320, c.drawn) << "right marker";
        ClearFrame();
        ZBarGraph(OFF - 100, OFF, OFF, c.v, OFF, BLUE);
        EXPECT_EQ(CountColor(0, 200, 319, 200, UNTOUCHED) < 320, c.drawn) << "blue marker";
        ClearFrame();
        ZBarGraph(OFF - 100, OFF, OFF, OFF, c.v, 0);
        EXPECT_EQ(CountColor(0, 196, 319, 198, 0) == 3, c.drawn) << "tick";
    }
    // The blue marker needs its bit.
    ZBarGraph(OFF - 100, OFF, OFF, 80, OFF, 0);
    EXPECT_EQ(CountColor(0, 200, 319, 200, 2), 0);

    // The limits keep the 11-column wheel glyph, which starts at x + 12, on the bar: -5 gives
    // columns 7 to 17 and 242 gives 254 to 264.
    struct Wheel {
        int x;
        bool drawn;
    } wheels[] = {{-6, false}, {-5, true}, {242, true}, {243, false}};
    for (const Wheel& w : wheels) {
        SCOPED_TRACE(w.x);
        ClearFrame();
        ZBarGraph(w.x, OFF, OFF, OFF, OFF, 0);
        EXPECT_EQ(CountColor(0, 179, 319, 190, 13) > 0, w.drawn);
    }
    // Arrow blocks of a wheel at the left end are clipped, not wrapped.
    ClearFrame();
    ZBarGraph(-5, OFF, OFF, OFF, OFF, ARROWS);
    // The left block would cover -34 to -3 and vanishes; the right one starts at 27. Wrapped
    // pixels would turn up from column 286, in the area checked next.
    EXPECT_EQ(Px(27, 182), 13);
    EXPECT_TRUE(DrawnExtent(265, 170, 319, 239).empty());
}

TEST_F(Gauges, LowerCopyIs26RowsDownWithItsOwnPhase) {
    const int sts = TURN | ARROWS | BLUE | 0x13 | BAR_WHEEL_LOW;
    ZBarGraph(60, 40, 150, 100, 200, sts);
    // ClearFrame wipes the frame buffer, so the upper graph is copied before the lower one is
    // drawn.
    uint8_t upper[sizeof VIDEOBUF];
    std::memcpy(upper, VIDEOBUF, sizeof upper);

    // Both drawings must start from the same phase, or the wheel and arrow frames would differ in
    // the comparison.
    ResetBarGraphPhases();
    ClearFrame();
    ZBarGraphD(60, 40, 150, 100, 200, sts);
    EXPECT_TRUE(DrawnExtent(0, 0, 319, 204).empty());
    // Row 213 is the last that can be compared, since 213 + 26 = 239 is the bottom row of the
    // screen.
    for (int y = 179; y <= 213; y++)
        for (int x = 0; x < SCR_W; x++)
            ASSERT_EQ(Px(x, y + 26), upper[y * SCR_W + x]) << "(" << x << ", " << y << ")";

    // The two phases run apart.
    ResetBarGraphPhases();
    ZBarGraph(100, OFF, OFF, OFF, OFF, TURN | ARROWS);
    for (int i = 0; i < 3; i++) ZBarGraphD(100, OFF, OFF, OFF, OFF, TURN | ARROWS);
    ClearFrame();
    ZBarGraph(100, OFF, OFF, OFF, OFF, TURN | ARROWS);
    ZBarGraphD(100, OFF, OFF, OFF, OFF, TURN | ARROWS);
    // One earlier upper call and three lower ones give phases 1 and 3; a shared counter would
    // stand at 4 here.
    EXPECT_EQ(Wheel(100), 0x41);
    EXPECT_EQ(Arrow(100), 0x51);
    EXPECT_EQ(Wheel(100, 26), 0x43);
    EXPECT_EQ(Arrow(100, 26), 0x53);
}

} // namespace
