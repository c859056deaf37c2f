// SPDX-License-Identifier: MIT
// Names of the palette indices the screens draw with; every colour is an
// index into PALETTE.
#pragma once

namespace hmi {

inline constexpr int BLACK = 0;       // text, lines
inline constexpr int LIGHT_BLUE = 3;  // selection bar, soft-key tabs
inline constexpr int RED = 9;         // alerts, selected text while the wheel acts
inline constexpr int YELLOW = 13;     // soft-key texts, the hand wheel's rim
inline constexpr int BACKGROUND = 14; // the grey background
inline constexpr int WHITE = 15;      // raised edges, selected text

} // namespace hmi
