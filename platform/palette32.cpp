// SPDX-License-Identifier: MIT
#include "platform/palette32.h"

#include <cstddef>
#include <cstring>

namespace hmi {

void Palette32(const RGB* palette, uint32_t out[256]) {
    for (int i = 0; i < 256; ++i) {
        const RGB& c = palette[i];
        // Each channel is widened to 32 bits before its shift. Intensities 63, 0 and 32 become
        // 255, 0 and 130, hence 0xFFFF0082.
        out[i] = 0xFF000000u | uint32_t{Intensity8(c.r)} << 16 | uint32_t{Intensity8(c.g)} << 8 |
                 uint32_t{Intensity8(c.b)};
    }
}

void Convert32(const uint8_t* pixels, int count, const uint32_t* pal32, uint32_t* out) {
    for (int i = 0; i < count; ++i) out[i] = pal32[pixels[i]];
}

void ConvertFrame32(const uint8_t* frame, const uint32_t* pal32, uint8_t* out, int pitch) {
    for (int y = 0; y < DISP_H; ++y) {
        const uint8_t* row = frame + y * DISP_W;
        uint8_t* dst = out + static_cast<ptrdiff_t>(y) * pitch;
        // Equal index rows give equal pixels, so the finished output row above is reused. Row 0
        // has none above it, and padding beyond DISP_W * 4 bytes is left alone.
        if (y > 0 && std::memcmp(row, row - DISP_W, DISP_W) == 0)
            std::memcpy(dst, dst - pitch, DISP_W * 4);
        else
            Convert32(row, DISP_W, pal32, reinterpret_cast<uint32_t*>(dst));
    }
}

} // namespace hmi
