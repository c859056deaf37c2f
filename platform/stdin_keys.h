// SPDX-License-Identifier: MIT
// Keys from standard input in headless mode, one event a line:
//   down F1   up F1   press 5   press F6   press Esc
// Key names as KeyNamed (platform/keys.h): F1 to F12, Esc, Enter, Space, Tab,
// Backspace, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Print, or
// one printable character. "down" posts the key pressed, "up" released,
// "press" both; the operator's inputs hold a pressed soft key until a reply
// byte has carried it. A line that is no key event is ignored with one line
// on standard error; end of file means no more keys.
#pragma once

namespace hmi {

bool HandleKeyLine(const char* line); // false: not a key event (nothing done)
void StartStdinKeys();                // reader thread on standard input
void StopStdinKeys();                 // ends and joins it

} // namespace hmi
