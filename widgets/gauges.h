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
void ZBarGraph(int x, int lx, int px, int mx, int nx, int sts);
void ZBarGraphD(int x, int lx, int px, int mx, int nx, int sts);
void ResetBarGraphPhases(); // both phase bytes of the bound display to 0 (start of run, tests)
unsigned BarGraphSteps();   // its animation steps taken so far (one per bar graph drawn)

} // namespace hmi
