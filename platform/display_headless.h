// The in-memory display: keeps the newest presented 640x480 frame for PNG
// snapshots and tests. Without a display's refresh to wait for, it paces
// itself at about 60 frames a second unless made unpaced.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include "graphics/display.h"

namespace hmi {

class HeadlessDisplay : public Display {
  public:
    explicit HeadlessDisplay(bool paced = true) : paced_(paced) {}
    int Open(const RGB* palette) override; // always 0
    void Present(const uint8_t* pixels) override;
    void Close() override;

    const uint8_t* Frame() const { return frame_; } // newest frame, all 0 before the first
    const RGB* Palette() const { return palette_; } // as given to Open
    long Frames() const { return frames_; }         // frames presented since Open
    bool IsOpen() const { return open_; }
    bool WriteFrame(const std::string& path) const; // the newest frame as PNG

  private:
    bool paced_;
    bool open_ = false;
    long frames_ = 0;
    const RGB* palette_ = PALETTE;
    std::chrono::steady_clock::time_point next_{};
    uint8_t frame_[DISP_W * DISP_H] = {};
};

} // namespace hmi
