#include "platform/display_headless.h"
#include "platform/png.h"

#include <cstring>
#include <thread>

namespace hmi {

static constexpr auto kFrame = std::chrono::nanoseconds(1000000000 / 60);

int HeadlessDisplay::Open(const RGB* palette) {
    palette_ = palette ? palette : PALETTE;
    open_ = true;
    frames_ = 0;
    next_ = std::chrono::steady_clock::now();
    return 0;
}

void HeadlessDisplay::Present(const uint8_t* pixels) {
    if (pixels) std::memcpy(frame_, pixels, sizeof frame_);
    ++frames_;
    if (!paced_) return;
    // Absolute deadlines one frame apart; after a long stall start afresh
    // rather than rushing to catch up.
    const auto now = std::chrono::steady_clock::now();
    next_ += kFrame;
    if (next_ < now - kFrame)
        next_ = now;
    else if (next_ > now)
        std::this_thread::sleep_until(next_);
}

void HeadlessDisplay::Close() {
    open_ = false;
}

bool HeadlessDisplay::WriteFrame(const std::string& path) const {
    return WriteFramePng(path, frame_, palette_);
}

} // namespace hmi
