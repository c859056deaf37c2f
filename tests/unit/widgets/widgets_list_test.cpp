// SPDX-License-Identifier: MIT
// The parameter list: shrinking, scrolling with the selection, the thumb,
// rows without a selection, dimmed and value-only rows, positions out of range.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "widgets/list.h"
#include "widgets_pixels.h"

using namespace hmi;
using namespace widgets_test;

namespace {

// The usual parameter panel: x 173 to 264, rows of 13 from y 14.
constexpr int X = 173, Y = 14, W = 91, R = X + W;

int RowTop(int i) {
    return Y + 13 * i + 2;
}

// The checkered track of a 12-row panel: columns R - 6 to R - 2, rows Y + 2 to Y + 157.
int TrackColor(int col, int row) {
    return ((row + col - (R - 6)) & 1) ? 14 : 15;
}

// Labels "L0".. and values "k.5", exactly n of each, on the heap so that a
// read past the end is caught by the address sanitizer.
class ListTest : public ::testing::Test {
  protected:
    std::vector<std::string> lstore, rstore;
    std::vector<const char*> ltxt, rtxt;

    void Items(int n) {
        lstore.clear();
        rstore.clear();
        for (int k = 0; k < n; k++) {
            lstore.push_back("L" + std::to_string(k));
            rstore.push_back(std::to_string(k) + ".5");
        }
        ltxt.assign(n, nullptr);
        rtxt.assign(n, nullptr);
        for (int k = 0; k < n; k++) {
            ltxt[k] = lstore[k].c_str();
            rtxt[k] = rstore[k].c_str();
        }
    }
    void SetUp() override { ClearFrame(); }

    void Draw(int n, int sel, int* pos, int hlt = 0, const int* df = nullptr, int h = 12) {
        ClearFrame();
        List(X, Y, W, h, ltxt.data(), rtxt.data(), df, n, sel, pos, hlt);
    }
    // Item k shown in window row i, its value ending at rv - 1.
    ::testing::AssertionResult Shows(int i, int k, int rv, int color) {
        auto r = TextAt(X + 5, RowTop(i), ltxt[k], SMALL, color);
        if (!r) return r;
        return TextAt(rv - GetTextWidth(rtxt[k], SMALL), RowTop(i), rtxt[k], SMALL, color);
    }
    bool TrackIntact(int top = Y + 2, int bottom = Y + 157) {
        for (int row = top; row <= bottom; row++)
            for (int c = R - 6; c <= R - 2; c++)
                if (Px(c, row) != TrackColor(c, row)) return false;
        return true;
    }
};

TEST_F(ListTest, ShortListShrinksThePanel) {
    Items(5);
    int pos = 0;
    Draw(5, 255, &pos);
    Extent e = DrawnExtent();
    EXPECT_EQ(e.l, X);
    EXPECT_EQ(e.t, Y);
    EXPECT_EQ(e.r, R);
    EXPECT_EQ(e.b, Y + 68);
    EXPECT_EQ(Px(X, Y + 68), 1);
    EXPECT_EQ(Px(R, Y + 68), 15);
    EXPECT_EQ(Px(X + 1, Y + 67), 0);
    EXPECT_EQ(Px(R - 1, Y + 67), 14);
    // No track: no grey inside the right-hand columns.
    EXPECT_EQ(CountColor(R - 6, Y + 2, R - 2, Y + 66, 14), 0);
    for (int k = 0; k < 5; k++) EXPECT_TRUE(Shows(k, k, R - 4, 0)) << k;
}

TEST_F(ListTest, FittingListSelectionBarSpansThePanel) {
    Items(5);
    Draw(5, 3, nullptr);
    EXPECT_EQ(Px(X + 2, RowTop(3)), 3);
    EXPECT_EQ(Px(R - 2, RowTop(3) + 12), 3);
    EXPECT_EQ(Px(R - 1, RowTop(3)), 14);
    EXPECT_EQ(Px(X + 2, RowTop(3) - 1), 15);
    EXPECT_EQ(Px(X + 2, RowTop(3) + 13), 15);
    EXPECT_TRUE(Shows(3, 3, R - 4, 15));
    EXPECT_TRUE(Shows(2, 2, R - 4, 0));
}

TEST_F(ListTest, WindowFollowsTheSelection) {
    Items(20);
    int pos = 0;
    Draw(20, 15, &pos);
    EXPECT_EQ(pos, 4);
    // The bar is in window row 11 and ends left of the track.
    EXPECT_EQ(Px(X + 2, RowTop(11)), 3);
    EXPECT_EQ(Px(R - 7, RowTop(11) + 12), 3);
    EXPECT_NE(Px(R - 6, RowTop(11) + 12), 3);
    EXPECT_TRUE(Shows(11, 15, R - 9, 15));
    EXPECT_TRUE(Shows(0, 4, R - 9, 0));

    Draw(20, 2, &pos);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Px(X + 2, RowTop(0)), 3);
    EXPECT_TRUE(Shows(0, 2, R - 9, 15));
    EXPECT_TRUE(Shows(11, 13, R - 9, 0));

    // A selection inside the window leaves it where it is.
    Draw(20, 9, &pos);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Px(X + 2, RowTop(7)), 3);
}

TEST_F(ListTest, ThumbTracksTheSelectedItem) {
    struct Case {
        int n, sel, top, bottom;
    } cases[] = {
        {20, 0, Y + 2, Y + 9},                                   // 156 / 20 = 7
        {20, 10, Y + 79, Y + 86},                                // 148 * 10 / 19 = 77
        {20, 19, Y + 150, Y + 157},                              // the last item reaches the last track row
        {100, 0, Y + 2, Y + 5},                                  // 156 / 100 = 1, raised to 3
        {100, 99, Y + 154, Y + 157}, {13, 12, Y + 145, Y + 157}, // 156 / 13 = 12, 143 * 12 / 12 = 143
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " sel " << c.sel);
        Items(c.n);
        int pos = 0;
        Draw(c.n, c.sel, &pos);
        EXPECT_EQ(Px(R - 6, c.top), 15);
        EXPECT_EQ(Px(R - 2, c.top), 15);
        EXPECT_EQ(Px(R - 6, c.bottom), 15);
        EXPECT_EQ(Px(R - 2, c.bottom), 1);
        EXPECT_EQ(Px(R - 4, c.bottom), 1);
        EXPECT_EQ(Px(R - 4, c.top + 1), 14);
        EXPECT_EQ(Px(R - 3, c.bottom - 1), 14);
        EXPECT_TRUE(TrackIntact(Y + 2, c.top - 1));
        EXPECT_TRUE(TrackIntact(c.bottom + 1, Y + 157));
    }
}

TEST_F(ListTest, NoSelectionKeepsTheWindow) {
    Items(20);
    for (int sel : {255, 20, -1, -300}) {
        SCOPED_TRACE(sel);
        int pos = 3;
        Draw(20, sel, &pos);
        EXPECT_EQ(pos, 3);
        EXPECT_TRUE(TrackIntact());
        EXPECT_EQ(CountColor(X, Y, R, Y + 159, 3), 0);
        for (int i = 0; i < 12; i++) EXPECT_TRUE(Shows(i, 3 + i, R - 9, 0)) << i;
    }
}

TEST_F(ListTest, RowColours) {
    Items(4);
    const int df[4] = {1, 1, 0, 0};
    Draw(4, 0, nullptr, 0, df);
    EXPECT_TRUE(Shows(0, 0, R - 4, 15)); // selected wins over dimmed
    EXPECT_TRUE(Shows(1, 1, R - 4, 14));
    EXPECT_TRUE(Shows(2, 2, R - 4, 0));

    Draw(4, 1, nullptr, 1, df);
    EXPECT_EQ(Px(X + 2, RowTop(1)), 13);
    EXPECT_TRUE(Shows(1, 1, R - 4, 9));
    EXPECT_TRUE(Shows(0, 0, R - 4, 14));

    Items(20);
    int pos = 0;
    Draw(20, 5, &pos, 1);
    EXPECT_EQ(Px(X + 2, RowTop(5)), 13);
    EXPECT_TRUE(Shows(5, 5, R - 9, 9));
}

TEST_F(ListTest, ValueWithoutLabelTakesTheLabelsPlace) {
    Items(4);
    ltxt[2] = nullptr;
    rtxt[3] = nullptr;
    Draw(4, 255, nullptr);
    EXPECT_TRUE(TextAt(X + 5, RowTop(2), rtxt[2], SMALL, 0));
    EXPECT_TRUE(TextAt(X + 5, RowTop(3), ltxt[3], SMALL, 0));
    EXPECT_EQ(CountColor(X + 30, RowTop(3), R - 3, RowTop(3) + 11, 0), 0);

    // No label array at all, no value array at all.
    ClearFrame();
    List(X, Y, W, 12, nullptr, rtxt.data(), nullptr, 3, 255, nullptr, 0);
    EXPECT_TRUE(TextAt(X + 5, RowTop(1), rtxt[1], SMALL, 0));
    ClearFrame();
    List(X, Y, W, 12, nullptr, nullptr, nullptr, 3, 1, nullptr, 0);
    EXPECT_EQ(CountColor(X + 2, Y + 2, R - 2, Y + 40, 0), 0);
    EXPECT_EQ(Px(X + 2, RowTop(1)), 3);
}

TEST_F(ListTest, LongListWithoutPositionShowsTheFault) {
    Items(20);
    Draw(20, 5, nullptr);
    EXPECT_TRUE(TextAt(10, 10, "Null pointer assignment !!!", SYSTEM, 9));
    // The empty panel stays: no track, no bar, no rows (below the red text).
    EXPECT_EQ(CountColor(X + 2, Y + 8, R - 2, Y + 157, 15), (W - 3) * 150);
    EXPECT_EQ(Px(X, Y + 159), 1);
}

TEST_F(ListTest, PositionOutOfRangeIsBroughtIn) {
    Items(20);
    struct Case {
        int pos, sel, after;
    } cases[] = {{50, 255, 8}, {9, 255, 8}, {-3, 255, 0}, {50, 10, 8}, {-3, 19, 8}, {1000000, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pos " << c.pos << " sel " << c.sel);
        int pos = c.pos;
        Draw(20, c.sel, &pos);
        EXPECT_EQ(pos, c.after);
        for (int i = 0; i < 12; i++) {
            const int k = c.after + i;
            EXPECT_TRUE(Shows(i, k, R - 9, k == c.sel ? 15 : 0)) << "row " << i;
        }
    }
}

TEST_F(ListTest, DegenerateSizesStayInsideTheirArrays) {
    Items(3);
    struct Case {
        int n, h, bottom; // last row of the frame
    } cases[] = {{0, 12, Y + 3}, {-5, 12, Y + 3}, {3, 0, Y + 3},
                 {3, -2, Y + 3}, {1, 1, Y + 16},  {2, 1, Y + 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " h " << c.h);
        int pos = 0;
        ClearFrame();
        List(X, Y, W, c.h, ltxt.data(), rtxt.data(), nullptr, c.n, 0, &pos, 0);
        Extent e = DrawnExtent();
        EXPECT_EQ(e.t, Y);
        EXPECT_EQ(e.b, c.bottom);
        EXPECT_GE(pos, 0);
        EXPECT_LE(pos, c.n > 0 ? c.n - 1 : 0);
    }
    // One row of two items, the second selected: the window moves to it.
    int pos = 0;
    ClearFrame();
    List(X, Y, W, 1, ltxt.data(), rtxt.data(), nullptr, 2, 1, &pos, 0);
    EXPECT_EQ(pos, 1);
    EXPECT_TRUE(Shows(0, 1, R - 9, 15));
}

} // namespace
