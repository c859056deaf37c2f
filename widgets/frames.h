// SPDX-License-Identifier: MIT
// Frames, titles and labelled fields. Each draws at once into VIDEOBUF and
// keeps no state.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hmi {

// The logo file: set once at start (by the program, a tool or a test), before
// anything draws; what Logo draws. A shorter file leaves the rest 0, a longer
// one is cut at LOGO_BYTES.
inline constexpr size_t LOGO_BYTES = 8192;
void SetLogo(const uint8_t* file, size_t n);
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
// The controller's two LCD lines (16 characters each, 7 bits) in their green box.
void OldLCD(int x, int y, const uint8_t* line1, const uint8_t* line2);
// The sunken field style of WinL, WinS, PgmInfo and List: x to r, rows y to y + d.
void SunkenField(int x, int y, int r, int d);

} // namespace hmi
