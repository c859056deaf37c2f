// SPDX-License-Identifier: MIT
// The axis position column and the Z bar-graph panel. The only state kept
// from frame to frame is the display's held X; the column's values are the
// frame's AxisView (view/shown.h).
#include "screens/panels.h"
#include <cstddef>
#include <cstdint>
#include "core/status_block.h"
#include "format/util.h"
#include "screens/message.h"
#include "screens/scene.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"

namespace hmi {

const char* const AVX[3][4] = {
    {"A>", "A*", "A=", "A*"},
    {"V>", "V*", "V=", "V*"},
    {"X>", "X*", "X=", "X*"},
};

static int Get24(Field f) {
    return ldt(Blk() + f.off);
}

static bool Inch() {
    return Blk()[fld::UnitFlag.off] != 0;
}

// Millimetres with three decimals, or inches: halved, four decimals and the
// half-unit character.
static int PosFormat() {
    return AxisPosFormat(Inch());
}

// Appends a to the text in d, a buffer of size bytes; the result stays terminated.
static void Append(char* d, size_t size, const char* a) {
    size_t k = 0;
    while (k + 1 < size && d[k] != 0) k++;
    for (; k + 1 < size && *a; a++) d[k++] = *a;
    if (k < size) d[k] = 0;
}

void DispXAZ(int mode) {
    ScreenMemory& m = Mem();
    const int sel = Blk()[fld::AxisSel.off];
    const int labels = sel & 3;
    if (!(sel & 1)) m.heldX = Get24(fld::XPos); // bit 0 holds the X shown (the view has it already)
    m.view.axisMode = mode & 0xFF;
    // A frame computes its view before its screen draws; the column drawn by
    // itself (outside a frame) computes it here.
    if (!InFrame()) m.view.axis = AxisOf(Blk(), m.heldX);
    const AxisView& a = m.view.axis;

    char text[16];
    i2s(text, mode & 4 ? a.x4 : a.x, PosFormat());
    WinL(7, 60, 140, mode & 4 ? "" : AVX[2][labels], text);

    if (mode & 1) {
        // The value font shows "/" as a per-cent sign.
        b2s(text, Blk() + fld::FeedOverride.off, 0);
        Append(text, sizeof text, "/");
        WinS(7, 98, 50, "Override", text);
    }

    if (mode & 2) {
        // Micrometres with the micro sign (",") in metric; inches with five decimals.
        if (Inch()) {
            i2s(text, a.offset, I2S_INCH_FIVE);
        } else {
            i2s(text, a.offset, 0);
            Append(text, sizeof text, ",");
        }
        WinS(67, 98, 80, "Offset", text);
    }

    i2s(text, a.av, PosFormat());
    WinL(7, 120, 140, AVX[a.v ? 1 : 0][labels], text);

    i2s(text, a.z, PosFormat());
    WinL(7, 150, 140, "Z=", text);
}

void DispTlacT() {
    if (Blk()[fld::DwellEnable.off] == 1 &&
        (Blk()[fld::RevFlags.off] & (fld::REV_LEFT_DWELL | fld::REV_RIGHT_DWELL))) {
        Bar()[2][0] = "SET";
        Bar()[2][1] = "T";
    }
}

static constexpr int MIN_LEN = 2000000; // the gauge never spans less than this
static constexpr int REF_COL = 118;     // column of the wheel symbol, the current Z
static constexpr int GAUGE_COLS = 237;

// Gauge column of v against the reference x. Far marks would overflow 32
// bits in the product; they land far off the gauge and stay undrawn, so the
// column is held just outside it.
static int Column(int v, int x, int len) {
    const int64_t c = REF_COL + (int64_t(v) - x) * GAUGE_COLS / len;
    if (c < -1) return -1;
    if (c > GAUGE_COLS + 1) return GAUGE_COLS + 1;
    return int(c);
}

// A box shows the dwell in seconds while it is timed at that reversal point
// (or always with bit 0 of OpFlags), else the point against the zero point.
static void ValueBox(bool dwellBit, int secsOff, int xDwell, int xDist, const uint8_t* pt,
                     const uint8_t* zero, int yy) {
    char text[16];
    if (dwellBit && (Blk()[secsOff] != 0 || (Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE))) {
        b2s(text, Blk() + secsOff, 0);
        Append(text, sizeof text, "s");
        WinT(xDwell, yy, text);
    } else {
        tt2s(text, pt, zero, PosFormat());
        WinU(xDist, yy, text);
    }
}

void DispZBarGraph(int mode) {
    const bool second = mode & 1;
    const uint8_t* pp = Blk() + (second ? fld::RevRight1 : fld::RevRight0).off;
    const uint8_t* lp = Blk() + (second ? fld::RevLeft1 : fld::RevLeft0).off;
    const uint8_t* np = Blk() + (second ? fld::Zero1 : fld::Zero0).off;

    int64_t range = int64_t(Get24(fld::ZUpper)) - Get24(fld::ZLower);
    const int len = range < MIN_LEN ? MIN_LEN : int(range);
    const int x = Get24(fld::GaugeRef);
    const int lx = Column(ldt(lp), x, len);
    const int px = Column(ldt(pp), x, len);
    const int mx = Column(Get24(fld::BluePos), x, len);
    const int nx = Column(ldt(np), x, len);

    const int rev = Blk()[fld::RevFlags.off];
    int sts = mode & 0x80;
    if (Blk()[fld::CycleStep.off] != 0) sts |= 0x08;
    if (rev & fld::REV_SHORT) sts |= 0x44;
    if (rev & (fld::REV_LEFT_DWELL | fld::REV_LEFT_BLINK)) sts |= 0x01;
    if (rev & fld::REV_LEFT_BLINK) sts |= 0x02;
    if (rev & (fld::REV_RIGHT_BLINK | fld::REV_RIGHT_DWELL)) sts |= 0x10;
    if (rev & fld::REV_RIGHT_BLINK) sts |= 0x20;
    if (Blk()[fld::OpFlags.off] & fld::OP_V_FIELD) sts |= 0x100;
    if (mode & 0x40) sts |= 0x200;
    if (Blk()[fld::AxisSel.off] == 2) sts |= BAR_WHEEL_LOW;
    if (BlinkNow() == 0) sts |= BAR_BLINK_DARK;

    // Bit 2 draws the lower copy of the gauge, with the boxes above it.
    int yy = 182;
    if (mode & 4) {
        ZBarGraphD(REF_COL, lx, px, mx, nx, sts);
        yy = 208;
    } else {
        ZBarGraph(REF_COL, lx, px, mx, nx, sts);
    }

    if (Blk()[fld::DwellEnable.off] == 1) {
        ValueBox(rev & fld::REV_RIGHT_DWELL, fld::DwellRight.off, 235, 235, pp, np, yy);
        ValueBox(rev & fld::REV_LEFT_DWELL, fld::DwellLeft.off, 8, 9, lp, np, yy);
    } else {
        char text[16];
        tt2s(text, lp, np, PosFormat());
        WinU(9, yy, text);
        tt2s(text, pp, np, PosFormat());
        WinU(235, yy, text);
    }
}

} // namespace hmi
