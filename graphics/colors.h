// SPDX-License-Identifier: MIT
// Names of the palette indices the screens draw with; every colour is an
// index into PALETTE. A hue's dark shade is the index below its bright one.
#pragma once

namespace hmi {

inline constexpr int BLACK = 0;         // text, lines
inline constexpr int DARK_GREY = 1;     // shadow lines, the title box's drop shadow
inline constexpr int LIGHT_BLUE = 3;    // selection bar, soft-key tabs, the gauge's marker
inline constexpr int GREEN = 5;         // the LCD panel, the LCD message line
inline constexpr int DARK_CYAN = 6;     // the plain title box's shaded edge
inline constexpr int CYAN = 7;          // plain title box, neutral message line
inline constexpr int RED = 9;           // alerts, selected text while the wheel acts
inline constexpr int DARK_MAGENTA = 10; // help pictogram
inline constexpr int MAGENTA = 11;      // help pictogram
inline constexpr int DARK_YELLOW = 12;  // the highlighted title box's shaded edge
inline constexpr int YELLOW = 13;       // soft-key texts, the hand wheel's rim, highlighted title box
inline constexpr int BACKGROUND = 14;   // the grey background
inline constexpr int WHITE = 15;        // raised edges, selected text, field backgrounds

} // namespace hmi
