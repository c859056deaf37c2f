// SPDX-License-Identifier: MIT
// The message line's drawing, from texts the caller has made: the line's
// lines of text, the help pictogram with its help, the controller's LCD
// lines, the full-screen help text. Each draws at once and keeps no state.
#pragma once
#include <cstdint>

namespace hmi {

// The message line's frame (6, 206)-(264, 232), filled inside with fill
// (NO_FILL: left as it is).
inline constexpr int NO_FILL = -1;
void MsgFrame(int fill);
// n (1 or 2) lines of the message line centred on x 135, in color.
void MsgLines(int n, const char* l1, const char* l2, int color);
// The help pictogram and one or two left-aligned lines of help (a carriage
// return separates them).
void PrintHelp(const char* help);
// The controller's two LCD lines, 16 characters each from x0.
void LcdLines(int x0, const uint8_t* line1, const uint8_t* line2);
// A full-screen help text of at most size bytes in the frame (6, 6)-(312, 232):
// a carriage return starts a line, "%b" toggles bold, "%%" is a percent sign.
void FullHelpText(const char* text, int size);

} // namespace hmi
