// SPDX-License-Identifier: MIT
// The diagnostic screens through the dispatcher: every table value in its
// list row, the selection of an output bit or analog output with its bar,
// hand wheel and soft key, the remembered scroll position of the output list,
// the soft keys of the axis parameter screen, the message line, and random
// status blocks.
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include "scr_fixture.h"

namespace {

using namespace hmi;
using namespace scr_test;

enum Scr { J6, SEE, DGN };

class ScrDgnTest : public ScrTest {
  protected:
    // One frame of the screen: ScrJ6 and ScrSee in mode 22, ScrDGN in mode 0 with F4 held.
    static Frame Show(Scr scr) {
        if (scr == SEE) DBUF[fld::Program.off] = 30;
        if (scr == DGN) {
            DBUF[fld::DiagAvail.off] = 1;
            LiveFrame().buttons = 8;
            return Draw(0);
        }
        return Draw(22);
    }
};

// A list drawn at (x, y), w wide; scroll: the list has a scroll track.
struct At {
    int x, y, w;
    bool scroll = false;
};

int RowY(const At& l, int row) {
    return l.y + 13 * row + 2;
}

// str drawn at (x, y) in color: the pixels of that colour in its cell, widened
// by left columns to the left, are exactly those str puts there. The cells are
// kept tight since label and value of the narrow lists nearly touch.
::testing::AssertionResult InkIs(const Frame& f, int x, int y, const std::string& str, int color, int left) {
    std::memset(LiveCanvas().px, 255, sizeof VIDEOBUF);
    Text(x, y, str.c_str(), SMALL, color);
    const Frame want = Snap();
    std::memcpy(LiveCanvas().px, f.data(), f.size());
    const int w = GetTextWidth(str.c_str(), SMALL);
    for (int yy = y; yy < y + 12; yy++)
        for (int xx = x - left; xx < x + w; xx++)
            if ((f[yy * SCR_W + xx] == color) != (want[yy * SCR_W + xx] == color))
                return ::testing::AssertionFailure()
                       << "\"" << str << "\" in colour " << color << " at (" << x << ", " << y << "): pixel ("
                       << xx << ", " << yy << ") is " << int(f[yy * SCR_W + xx]);
    return ::testing::AssertionSuccess();
}

// The value of window row row, right-aligned as the list draws it.
::testing::AssertionResult ValueIs(const Frame& f, const At& l, int row, const std::string& v,
                                   int color = 0) {
    const int rv = l.x + l.w - (l.scroll ? 9 : 4);
    return InkIs(f, rv - GetTextWidth(v.c_str(), SMALL), RowY(l, row), v, color, 2);
}

::testing::AssertionResult LabelIs(const Frame& f, const At& l, int row, const std::string& v,
                                   int color = 0) {
    return InkIs(f, l.x + 5, RowY(l, row), v, color, 0);
}

// The colour just inside the left end of window row row: the selection bar's when selected.
int RowBar(const Frame& f, const At& l, int row) {
    return f[(RowY(l, row) + 6) * SCR_W + l.x + 3];
}

// The lists of the three screens.
const At J6In{11, 42, 116}, J6Val{11, 114, 116}, J6Out{144, 42, 116}, J6Bit{144, 91, 91, true},
    J6AOut{144, 127, 91}, J6Xo{11, 176, 56}, J6Xd{71, 176, 56}, J6Zo{144, 176, 56}, J6Zd{204, 176, 56};
const At SeeX{11, 42, 116}, SeeZ{144, 42, 116};
const At DgnIn{11, 16, 116}, DgnVal{11, 88, 116}, DgnOut{144, 16, 116}, DgnAOut{144, 62, 116},
    DgnXo{11, 156, 56}, DgnXd{71, 156, 56}, DgnZo{11, 176, 56}, DgnZd{71, 176, 56}, DgnSts{144, 111, 116};

struct ValueCase {
    const char* what;
    Scr scr;
    std::vector<std::pair<int, int>> set; // (offset, byte)
    At list;
    int row;
    const char* value;
};

const ValueCase kValues[] = {
    {"input 1 is the leftmost digit", J6, {{605, 0x01}}, J6In, 0, "10000000"},
    {"input 40 is the rightmost digit", J6, {{609, 0x80}}, J6In, 4, "00000001"},
    {"inputs 17-24", J6, {{607, 0x05}}, J6In, 2, "10100000"},
    {"override", J6, {{610, 100}}, J6Val, 0, "100"},
    {"working", J6, {{612, 255}}, J6Val, 2, "255"},
    {"output 8 is the rightmost digit", J6, {{613, 0x80}}, J6Out, 0, "00000001"},
    {"outputs 17-24", J6, {{615, 0x03}}, J6Out, 2, "11000000"},
    {"output 1 bit", J6, {{613, 0xFE}}, J6Bit, 0, "0"},
    {"output 2 bit", J6, {{613, 0x02}}, J6Bit, 1, "1"},
    {"analog output 0", J6, {{248, 200}}, J6AOut, 0, "200"},
    {"analog output 1", J6, {{249, 7}}, J6AOut, 1, "7"},
    {"Xo is the X drive's offset, signed", J6, {{516, 0x80}}, J6Xo, 0, "-128"},
    {"Xd is outputs 9-16, signed", J6, {{614, 0xFF}}, J6Xd, 0, "-1"},
    {"Zo is the Z drive's offset", J6, {{526, 3}}, J6Zo, 0, "3"},
    {"Zd is outputs 17-24, signed", J6, {{615, 0x85}}, J6Zd, 0, "-123"},
    {"X BAD", SEE, {{512, 1}}, SeeX, 0, "1"},
    {"X gain", SEE, {{514, 40}}, SeeX, 1, "40"},
    {"X ramp down", SEE, {{519, 9}}, SeeX, 6, "9"},
    {"X numerator", SEE, {{553, 11}}, SeeX, 7, "11"},
    {"X denominator", SEE, {{554, 255}}, SeeX, 8, "255"},
    {"X lubrication", SEE, {{551, 6}}, SeeX, 9, "6"},
    {"X travel", SEE, {{547, 0x01}, {548, 0xE2}, {549, 0x40}}, SeeX, 10, "123.456"},
    {"X travel in inches", SEE, {{547, 0x01}, {548, 0xE2}, {549, 0x40}, {599, 1}}, SeeX, 10, "6.1728"},
    {"Z BAD", SEE, {{513, 2}}, SeeZ, 0, "2"},
    {"Z gain", SEE, {{524, 41}}, SeeZ, 1, "41"},
    {"Z offset, unsigned here", SEE, {{526, 0x80}}, SeeZ, 3, "128"},
    {"Z numerator", SEE, {{545, 12}}, SeeZ, 7, "12"},
    {"Z lubrication", SEE, {{552, 5}}, SeeZ, 9, "5"},
    {"Z delay in ends", SEE, {{550, 12}}, SeeZ, 10, "12"},
    {"overview input 1", DGN, {{605, 0x01}}, DgnIn, 0, "10000000"},
    {"overview dressing", DGN, {{611, 7}}, DgnVal, 1, "7"},
    {"overview output 8", DGN, {{613, 0x80}}, DgnOut, 0, "00000001"},
    {"overview analog output 1", DGN, {{249, 3}}, DgnAOut, 1, "3"},
    {"overview Xo", DGN, {{516, 5}}, DgnXo, 0, "5"},
    {"overview Xd", DGN, {{614, 0xFE}}, DgnXd, 0, "-2"},
    {"overview Zo", DGN, {{526, 0xFA}}, DgnZo, 0, "-6"},
    {"overview Zd", DGN, {{615, 0x7F}}, DgnZd, 0, "127"},
    {"mode", DGN, {}, DgnSts, 0, "00"},
    {"program number", DGN, {{257, 0x1E}}, DgnSts, 1, "1E"},
    {"selected parameter", DGN, {{260, 0x0A}}, DgnSts, 2, "0A"},
    {"cycle step", DGN, {{259, 0x3C}}, DgnSts, 3, "3C"},
    {"running value 255", DGN, {{258, 255}}, DgnSts, 4, "FF"},
    {"Z state", DGN, {{261, 0xA5}}, DgnSts, 5, "A5"},
};

TEST_F(ScrDgnTest, EveryValueInItsRow) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (auto [off, v] : c.set) DBUF[off] = uint8_t(v);
        const Frame f = Show(c.scr);
        EXPECT_TRUE(ValueIs(f, c.list, c.row, c.value));
    }
}

// Labels, with the 3-pixel spacer where the screen has one, and the mode byte
// of a screen the bit rule replaces.
TEST_F(ScrDgnTest, LabelsAndReplacedMode) {
    Frame f = Show(J6);
    EXPECT_TRUE(LabelIs(f, J6Out, 0, "OUT 1- 8\x03="));
    EXPECT_TRUE(LabelIs(f, J6Bit, 0, "OUT1  ="));
    EXPECT_TRUE(LabelIs(f, J6Zd, 0, "Zd\x03="));
    EXPECT_TRUE(LabelIs(f, J6Val, 2, "WORKING  ="));
    f = Show(SEE);
    EXPECT_TRUE(LabelIs(f, SeeX, 10, "Travel    ="));
    EXPECT_TRUE(LabelIs(f, SeeZ, 10, "Delay in Ends ="));
    f = Show(DGN);
    EXPECT_TRUE(LabelIs(f, DgnSts, 5, "ZSTAV = "));

    SetUp();
    DBUF[fld::DiagAvail.off] = 1;
    DBUF[fld::OpFlags.off] = 1;
    f = Draw(16);
    EXPECT_TRUE(ValueIs(f, DgnSts, 0, "10"));
}

// The label of output k + 1 in the bit-by-bit list.
std::string OutputLabel(int k) {
    return "OUT" + std::to_string(k + 1) + (k < 9 ? "  =" : " =");
}

// The hand wheel stands at (243, y), exactly, on the bare background.
::testing::AssertionResult WheelAt(const Frame& f, int y) {
    return Same(f, 240, y - 3, 260, y + 24, [y] { HandWheel(243, y, 0); });
}
bool NoWheel(const Frame& f, int y) {
    return Count(f, 243, y, 257, y + 21, 13) == 0;
}

struct SelCase {
    int pgm;   // Program
    int hlt;   // bit 0 of OpFlags
    int pos;   // first output shown, counted from 0
    int bit;   // window row of the selected output, -1 for none
    int aout;  // selected analog output, -1 for none
    int wheel; // row of the hand wheel, -1 for none
    const char* key3;
};

const SelCase kSelections[] = {
    {9, 0, 0, 0, -1, 91, "SET"},      {10, 1, 0, 1, -1, 91, "SET"},    {16, 0, 6, 1, -1, 91, "SET"},
    {24, 1, 14, 1, -1, 91, "SET"},    {28, 0, 0, -1, 0, 128, "SET"},   {29, 1, 0, -1, 1, 128, "SET"},
    {3, 0, 0, -1, -1, -1, "INC"},     {8, 0, 0, -1, -1, -1, nullptr},  {25, 1, 0, -1, -1, -1, nullptr},
    {27, 0, 0, -1, -1, -1, nullptr},  {31, 0, 0, -1, -1, -1, nullptr}, {0, 0, 0, -1, -1, -1, nullptr},
    {255, 1, 0, -1, -1, -1, nullptr},
};

TEST_F(ScrDgnTest, SelectedOutputOrAnalogOutput) {
    for (const SelCase& c : kSelections) {
        SCOPED_TRACE("Program = " + std::to_string(c.pgm) + ", highlight " + std::to_string(c.hlt));
        SetUp();
        DBUF[fld::Program.off] = uint8_t(c.pgm);
        DBUF[fld::OpFlags.off] = uint8_t(c.hlt);
        const Frame f = Draw(22);
        const int bar = c.hlt ? 13 : 3, text = c.hlt ? 9 : 15;

        EXPECT_EQ(LiveScreen().pos[POS_J6C], c.pos);
        for (int r = 0; r < 2; r++) {
            const std::string label = OutputLabel(c.pos + r);
            EXPECT_EQ(RowBar(f, J6Bit, r), r == c.bit ? bar : 15) << "output row " << r;
            EXPECT_TRUE(LabelIs(f, J6Bit, r, label, r == c.bit ? text : 0));
            EXPECT_EQ(RowBar(f, J6AOut, r), r == c.aout ? bar : 15) << "analog row " << r;
        }
        for (int y : {91, 128}) {
            if (c.wheel == y)
                EXPECT_TRUE(WheelAt(f, y));
            else
                EXPECT_TRUE(NoWheel(f, y)) << "wheel at " << y;
        }
        std::vector<std::string> keys(8, "(null)");
        if (c.key3) keys[4] = c.key3;
        EXPECT_EQ(Keys(), keys);
    }
}

// Each selectable output shows its own bit: set alone, and cleared alone.
TEST_F(ScrDgnTest, EachOutputShowsItsBit) {
    for (int k = 0; k < 16; k++)
        for (int alone : {1, 0}) {
            SCOPED_TRACE("output " + std::to_string(k + 1) + (alone ? " set" : " clear"));
            SetUp();
            for (int i = 0; i < 3; i++) DBUF[fld::Outputs.off + i] = alone ? 0 : 0xFF;
            DBUF[fld::Outputs.off + k / 8] ^= uint8_t(1 << (k % 8));
            DBUF[fld::Program.off] = uint8_t(9 + k);
            const Frame f = Draw(22);
            const int row = k == 0 ? 0 : 1, other = 1 - row;
            EXPECT_TRUE(LabelIs(f, J6Bit, row, OutputLabel(k), 15));
            EXPECT_TRUE(ValueIs(f, J6Bit, row, alone ? "1" : "0", 15));
            EXPECT_TRUE(ValueIs(f, J6Bit, other, alone ? "0" : "1"));
        }
}

// Without a selection the output list stays where the last selection left it.
TEST_F(ScrDgnTest, OutputListKeepsItsPosition) {
    DBUF[fld::Outputs.off + 1] = 0x40; // output 15
    DBUF[fld::Program.off] = 24;
    Draw(22);
    DBUF[fld::Program.off] = 0;
    Frame f = Draw(22);
    EXPECT_EQ(LiveScreen().pos[POS_J6C], 14);
    EXPECT_TRUE(LabelIs(f, J6Bit, 0, "OUT15 ="));
    EXPECT_TRUE(ValueIs(f, J6Bit, 0, "1"));
    EXPECT_TRUE(ValueIs(f, J6Bit, 1, "0"));
    EXPECT_EQ(RowBar(f, J6Bit, 1), 15);
    DBUF[fld::Program.off] = 12;
    f = Draw(22);
    EXPECT_EQ(LiveScreen().pos[POS_J6C], 3);
    EXPECT_TRUE(LabelIs(f, J6Bit, 0, "OUT4  =", 15));
}

struct DgnCase {
    const char* what;
    int mode;
    uint8_t buttons;
    int flags, pgm;
    int aout; // selected analog output row, -1 for none
};

const DgnCase kOverview[] = {
    {"F4 rule, no selection", 0, 8, 0, 0, -1},     {"F4 rule, output 1 chosen for setting", 26, 8, 0, 9, -1},
    {"F4 rule, analog output 0", 38, 8, 0, 28, 0}, {"bit rule, analog output 1", 6, 0, 1, 29, 1},
    {"mode 3, program 32", 3, 8, 1, 32, -1},
};

// The overview: the analog selection in its own list, and never a hand wheel or a soft-key label.
TEST_F(ScrDgnTest, OverviewSelectsOnlyAnalogOutputs) {
    for (const DgnCase& c : kOverview) {
        SCOPED_TRACE(c.what);
        SetUp();
        DBUF[fld::DiagAvail.off] = 1;
        DBUF[fld::OpFlags.off] = uint8_t(c.flags);
        DBUF[fld::Program.off] = uint8_t(c.pgm);
        LiveFrame().buttons = c.buttons;
        const Frame f = Draw(c.mode);
        const int bar = c.flags & 1 ? 13 : 3;
        EXPECT_TRUE(LabelIs(f, DgnSts, 0, "REZIM ="));
        for (int r = 0; r < 2; r++) EXPECT_EQ(RowBar(f, DgnAOut, r), r == c.aout ? bar : 15) << "row " << r;
        EXPECT_TRUE(NoWheel(f, 91));
        EXPECT_TRUE(NoWheel(f, 128));
        EXPECT_EQ(Keys(), std::vector<std::string>(8, "(null)"));
    }
}

TEST_F(ScrDgnTest, AxisParameterKeys) {
    for (int flags : {0x00, 0xFB, 0x04, 0xFF}) {
        SCOPED_TRACE("OpFlags = " + std::to_string(flags));
        SetUp();
        DBUF[fld::OpFlags.off] = uint8_t(flags);
        Show(SEE);
        std::vector<std::string> keys(8, "(null)");
        if (flags & 4) keys[4] = "RES", keys[5] = "EEPROM";
        EXPECT_EQ(Keys(), keys);
    }
}

// ScrJ6 and ScrDGN end with the message line; ScrSee leaves the field empty,
// even while a message is waiting or the link is down.
TEST_F(ScrDgnTest, MessageLine) {
    for (Scr scr : {J6, SEE, DGN}) {
        SCOPED_TRACE(scr);
        SetUp();
        DBUF[fld::MsgNo.off] = 120; // a notice: yellow fill
        Frame f = Show(scr);
        const int inside = Count(f, 8, 208, 263, 231, 13), frame = Count(f, 6, 206, 264, 206, 1);
        if (scr == SEE) {
            EXPECT_EQ(Count(f, 6, 206, 265, 233, 14), 260 * 28);
        } else {
            EXPECT_GT(inside, 256 * 24 / 2);
            EXPECT_EQ(frame, 259);
        }
        SetUp();
        LiveFrame().linkUp = false;
        f = Show(scr);
        EXPECT_EQ(Count(f, 8, 208, 263, 231, 7) > 0, scr != SEE);
    }
}

// Any block: the selection follows Program and the output list's position stays in range.
TEST_F(ScrDgnTest, RandomBlocks) {
    std::mt19937 rng(9);
    for (int i = 0; i < 300; i++) {
        for (uint8_t& b : DBUF) b = uint8_t(rng());
        DBUF[fld::MsgNo.off] = 0;
        DBUF[fld::Mode.off] = 22;
        const int pgm = DBUF[fld::Program.off] = uint8_t(i % 3 ? rng() % 40 : rng());
        const Frame f = Draw(22);
        ASSERT_GE(LiveScreen().pos[POS_J6C], 0);
        ASSERT_LE(LiveScreen().pos[POS_J6C], 14);
        if (pgm == 30 || pgm == 32) continue;
        const int bar = DBUF[fld::OpFlags.off] & 1 ? 13 : 3;
        const int sel = pgm >= 9 && pgm <= 24 ? pgm - 9 - LiveScreen().pos[POS_J6C] : -1;
        for (int r = 0; r < 2; r++) ASSERT_EQ(RowBar(f, J6Bit, r), r == sel ? bar : 15) << "Program " << pgm;
        LiveFrame().buttons = 8;
        DBUF[fld::DiagAvail.off] = 1;
        Draw(0);
        LiveFrame().buttons = 0;
    }
}

} // namespace
