// The fixed-style screen elements. Each draws at once into VIDEOBUF and keeps
// no state (but the bar graphs' animation phases).
#pragma once
#include <cstdint>

namespace hmi {

// Frames, titles and labelled fields.
extern uint8_t logo[8192]; // the logo file as read at start
void Background();
void LogoWin();
void Logo(int x, int y);
void ScrLabel(int mode, const char* stxt, const char* itxt, const char* txt);
void WinL(int x, int y, int w, const char* ltxt, const char* rtxt);
void WinS(int x, int y, int w, const char* lbl, const char* txt);
void PgmInfo(int x, int y, int w, const char* txt);
void WinU(int x, int y, const char* txt);
void WinT(int x, int y, const char* txt);
void Box(int xl, int yl, int xh, int yh, const char* title);
void FZone1(int xl, int yl, int xh, int yh, int color);
void OldLCD(int x, int y);
// The sunken field style of WinL, WinS, PgmInfo and List: x to r, rows y to y + d.
void SunkenField(int x, int y, int r, int d);

// The parameter list; pos is the caller's scroll position.
void List(int x, int y, int w, int h, const char* const* ltxt, const char* const* rtxt, const int* df, int n,
          int sel, int* pos, int hlt);

// Gauges.
struct Point {
    int x, y;
};
extern const Point HWPos[11];
void HandWheel(int x, int y, int mode);
void ZBarGraph(int x, int lx, int px, int mx, int nx, int sts);
void ZBarGraphD(int x, int lx, int px, int mx, int nx, int sts);
void ResetBarGraphPhases(); // both phase bytes to 0 (start of run, tests)
unsigned BarGraphSteps();   // animation steps taken so far (one per bar graph drawn)

// The soft-key bar: Btns[k][0] and Btns[k][1] are the two lines of key k.
extern const char* Btns[4][2];
void BtnLabel(int b, const char* const btxt[4][2]);

} // namespace hmi
