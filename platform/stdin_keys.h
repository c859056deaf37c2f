// Keys from standard input in headless mode, one event a line:
//   down F1   up F1   press 5   press F6   press Esc
// Key names: F1 to F12, Esc, Enter, Space, Tab, Backspace, Up, Down, Left, Right,
// Home, End, PgUp, PgDn, Ins, Del, or one printable character. F1 to F4 go to the
// keyboard hook (make on down, break on up); every key goes to the console queue
// when it goes down. A line that is no key event is ignored with one line on
// standard error; end of file means no more keys.
#pragma once

namespace hmi {

bool HandleKeyLine(const char* line); // false: not a key event (nothing done)
void StartStdinKeys();                // reader thread on standard input
void StopStdinKeys();                 // ends and joins it

} // namespace hmi
