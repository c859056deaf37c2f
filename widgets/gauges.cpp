// SPDX-License-Identifier: MIT
// The hand-wheel symbol and the two bar graphs of the grinding axis. Each
// bar graph keeps one phase byte of the display's BarGraphPhases: bits 0 to
// 2 the travelling arrows, bits 4 to 7 the wheel's rotation frame.
#include "widgets/gauges.h"
#include <cstdint>
#include "widgets/frames.h"
#include "graphics/font.h"
#include "graphics/colors.h"
#include "graphics/graphics.h"
#include "widgets/widget_frame.h"

namespace hmi {

const Point HWPos[11] = {
    {150, 61}, {150, 151}, {150, 121}, {150, 91}, {156, 15},  {7, 61},
    {7, 172},  {7, 61},    {166, 61},  {155, 91}, {155, 131},
};

void ResetBarGraphPhases() {
    BarGraphPhases& b = *BoundWidgets().bars;
    const unsigned steps = b.steps;
    b = BarGraphPhases{};
    b.steps = steps;
}

// One step of a phase byte: the arrows always, the wheel (ten frames) while it turns.
static uint8_t StepPhase(uint8_t anm, bool turns) {
    anm = static_cast<uint8_t>(anm + (turns ? 0x11 : 0x01));
    anm &= static_cast<uint8_t>(~0x08);
    if ((anm >> 4) == 10) anm &= 0x0F;
    return anm;
}

// n steps at once, the same as n single ones.
static uint8_t StepPhase(uint8_t anm, bool turns, uint64_t n) {
    const unsigned arrows = static_cast<unsigned>(((anm & 0x07) + n) & 0x07);
    unsigned wheel = anm >> 4;
    if (turns) wheel = static_cast<unsigned>((wheel + n % 10) % 10);
    return static_cast<uint8_t>(wheel << 4 | arrows);
}

void StepBarGraphs(BarGraphPhases& b, uint64_t step) {
    const uint64_t n = step - b.at;
    if (step > b.at) {
        uint8_t* phase[2] = {&b.upper, &b.lower};
        for (int i = 0; i < 2; ++i)
            if (b.moves[i] != 0) *phase[i] = StepPhase(*phase[i], b.moves[i] == 2, n);
    }
    b.at = step;
    for (int i = 0; i < 2; ++i) b.moves[i] = b.shows[i] = 0;
}

unsigned BarGraphSteps() {
    return BoundWidgets().bars->steps;
}

void HandWheel(int x, int y, int mode) {
    Char(x, y + 7, 0x10, SYMBOL, BLACK);
    Char(x, y + 7, 0x11, SYMBOL, YELLOW);
    if (mode != 0) Char(x, y, (0x11 + mode) & 0xFF, SYMBOL, BLACK);
}

static bool OnBar(int v) {
    return v >= 0 && v <= 237;
}

// Red when the red bit is set, but grey in the dark half of the blink phase
// when the blink bit is set too.
static int MarkerColor(int sts, int redBit, int blinkBit) {
    if (!(sts & redBit)) return BACKGROUND;
    if ((sts & blinkBit) && (sts & BAR_BLINK_DARK)) return BACKGROUND;
    return RED;
}

static void BarGraph(int which, int dy, int x, int lx, int px, int mx, int nx, int sts) {
    BarGraphPhases& bars = *BoundWidgets().bars;
    uint8_t& anm = which == 0 ? bars.upper : bars.lower;
    FZone1(7, 196 + dy, 264, 199 + dy, BACKGROUND);

    const bool onBar = x >= -5 && x <= 242;
    if (onBar) {
        const int wheel = 0x40 + (anm >> 4);
        if (sts & BAR_WHEEL_LOW) {
            FillWin(x + 14, 183 + dy, x + 20, 193 + dy, YELLOW);
            Char(x + 12, 183 + dy, wheel, SYMBOL, BLACK);
        } else {
            FillWin(x + 14, 179 + dy, x + 20, 190 + dy, YELLOW);
            Char(x + 12, 179 + dy, wheel, SYMBOL, BLACK);
        }
        if (sts & 0x80) {
            const int arrow = 0x50 + (anm & 0x07);
            FillWin(x - 29, 182 + dy, x + 2, 190 + dy, YELLOW);
            Char(x - 29, 183 + dy, arrow, SYMBOL, BLACK);
            Char(x - 13, 183 + dy, arrow, SYMBOL, BLACK);
            FillWin(x + 32, 182 + dy, x + 63, 190 + dy, YELLOW);
            Char(x + 32, 183 + dy, arrow, SYMBOL, BLACK);
            Char(x + 48, 183 + dy, arrow, SYMBOL, BLACK);
        }
    }

    // The arrows move on every step, the wheel only while it turns; clocked,
    // the clock steps them (StepBarGraphs), else every call does.
    const bool turns = (sts & 0x08) != 0;
    if (bars.clocked) {
        bars.moves[which] = turns ? 2 : 1;
        bars.shows[which] = onBar && (turns || (sts & 0x80));
    } else {
        anm = StepPhase(anm, turns);
    }
    ++bars.steps;

    if (OnBar(mx) && (sts & 0x100)) FZone1(mx + 15, 195 + dy, mx + 19, 200 + dy, LIGHT_BLUE);

    const bool markers = !(sts & 0x200);
    if (OnBar(lx) && markers) {
        const bool isShort = (sts & 0x04) || (lx - 14 < x && x < lx);
        FZone1(lx + 8, (isShort ? 195 : 192) + dy, lx + 12, 200 + dy, MarkerColor(sts, 0x01, 0x02));
    }
    if (OnBar(px) && markers) {
        const bool isShort = (sts & 0x40) || (px < x && x < px + 14);
        FZone1(px + 22, (isShort ? 195 : 192) + dy, px + 26, 200 + dy, MarkerColor(sts, 0x10, 0x20));
    }

    if (OnBar(nx)) VLine(nx + 17, 196 + dy, 198 + dy, BLACK);
}

void ZBarGraph(int x, int lx, int px, int mx, int nx, int sts) {
    BarGraph(0, 0, x, lx, px, mx, nx, sts);
}

void ZBarGraphD(int x, int lx, int px, int mx, int nx, int sts) {
    BarGraph(1, 26, x, lx, px, mx, nx, sts);
}

} // namespace hmi
