// SPDX-License-Identifier: MIT
#include "platform/display_headless.h"
#include "platform/png.h"

#include <cstring>

namespace hmi {

int HeadlessDisplay::Open(const RGB* palette) {
    // Only the pointer is kept, so a caller's palette must stay valid as long as it is used here.
    palette_ = palette ? palette : PALETTE;
    open_ = true;
    frames_ = 0;
    return 0;
}

void HeadlessDisplay::Present(const uint8_t* pixels) {
    // Null keeps the previous picture, but still counts as a frame.
    if (pixels) std::memcpy(frame_, pixels, sizeof frame_);
    ++frames_;
}

void HeadlessDisplay::Close() {
    open_ = false;
}

bool HeadlessDisplay::WriteFrame(const std::string& path) const {
    return WriteFramePng(path, frame_, palette_);
}

} // namespace hmi
