// SPDX-License-Identifier: MIT
// What Refresh presents to: a 640x480 surface of palette indices. The Linux
// window and the in-memory backend live in platform/.
#pragma once
#include <cstdint>
#include "graphics/graphics.h"

namespace hmi {

class Display {
public:
    virtual ~Display() = default;
    // Enter graphics mode with the palette loaded. 0 on success, else the
    // InitGraph failure code: 1 no display to open, 2 no 640x480 mode,
    // 3 no surface, 4 no full-screen mode.
    virtual int Open(const RGB* palette) = 0;
    // Show one 640x480 frame of palette indices, row by row.
    virtual void Present(const uint8_t* pixels) = 0;
    virtual void Close() = 0;
};

// The display that InitGraph opens and Refresh presents to. With none set,
// InitGraph succeeds and Refresh only fills VIDEORAM (grindrender, tests).
void SetDisplay(Display* display);

} // namespace hmi
