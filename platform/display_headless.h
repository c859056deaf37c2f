// SPDX-License-Identifier: MIT
// The in-memory display: keeps the newest presented 640x480 frame for PNG
// snapshots and tests. It never waits: the main loop paces itself (FramePace).
#pragma once
#include <cstdint>
#include <string>
#include "graphics/display.h"

namespace hmi {

class HeadlessDisplay : public Display {
  public:
    int Open(const RGB* palette) override; // always 0
    void Present(const uint8_t* pixels) override;
    void Close() override;

    const uint8_t* Frame() const { return frame_; } // newest frame, all 0 before the first
    const RGB* Palette() const { return palette_; } // as given to Open
    long Frames() const { return frames_; }         // frames presented since Open
    bool IsOpen() const { return open_; }
    bool WriteFrame(const std::string& path) const; // the newest frame as PNG

  private:
    bool open_ = false;
    long frames_ = 0;
    const RGB* palette_ = PALETTE;
    uint8_t frame_[DISP_W * DISP_H] = {};
};

} // namespace hmi
