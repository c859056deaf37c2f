// SPDX-License-Identifier: MIT
// A frame: everything one picture is drawn from, taken from the link once
// per main-loop pass (link/link.h TakeFrame) or made by hand (a past moment,
// another machine, a test). The screens draw a frame into a canvas
// (screens/dispatch.h DrawScreen); the frame itself is plain data.
#pragma once
#include <cstdint>
#include "core/status_block.h"

namespace hmi {

struct FrameInput {
    uint8_t block[DBUF_SIZE] = {}; // the newest good status block (the last one while the link is down)
    bool linkUp = false;           // a good block within the watchdog's time
    int blink = 0;                 // the blink phase, 0 or 1
    uint8_t buttons = 0;           // the soft keys of the last reply byte, bit 0 F1 to bit 3 F4
    uint8_t reply = 0; // the last reply byte itself (the switch in bits 4 to 6), 0 before the first
    uint32_t gen = 0;  // good blocks the link had taken when the frame was taken
    int received = 0;  // payload bytes of the frame being received (the debug line shows it)
    // The animation clock's step (60 a second) the frame is drawn at; the bar
    // graphs follow it where the display's phases are clocked (widgets/widget_frame.h).
    uint64_t step = 0;
};

// The frame of the program's own display; DBUF is its block.
FrameInput& LiveFrame();

} // namespace hmi
