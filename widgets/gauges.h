// SPDX-License-Identifier: MIT
// The hand-wheel symbols and the Z bar graphs. The bar graphs step their
// animation phases (the display's BarGraphPhases, widget_frame.h) once per
// graph drawn.
#pragma once

namespace hmi {

struct Point {
    int x, y;
};
extern const Point HWPos[11];
void HandWheel(int x, int y, int mode);
// sts: bit 0 left marker red, bit 1 it blinks, bit 2 short markers, bit 3
// the wheel turns, bit 4 right marker red, bit 5 it blinks, bit 6 short right
// marker, bit 7 arrows beside the wheel, bit 8 the blue marker, bit 9 no
// limit markers, bit 10 the wheel a row lower (the grinding axis selected),
// bit 11 the dark half of the blink phase (blinking markers grey).
inline constexpr int BAR_WHEEL_LOW = 0x400, BAR_BLINK_DARK = 0x800;
void ZBarGraph(int x, int lx, int px, int mx, int nx, int sts);
void ZBarGraphD(int x, int lx, int px, int mx, int nx, int sts);
void ResetBarGraphPhases(); // both phase bytes of the bound display to 0 (start of run, tests)
unsigned BarGraphSteps();   // its animation steps taken so far (one per bar graph drawn)

} // namespace hmi
