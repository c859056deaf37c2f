#include "platform/palette32.h"

namespace hmi {

void Palette32(const RGB* palette, uint32_t out[256]) {
    for (int i = 0; i < 256; ++i) {
        const RGB& c = palette[i];
        out[i] = 0xFF000000u | uint32_t{Intensity8(c.r)} << 16 | uint32_t{Intensity8(c.g)} << 8 |
                 uint32_t{Intensity8(c.b)};
    }
}

void Convert32(const uint8_t* pixels, int count, const uint32_t* pal32, uint32_t* out) {
    for (int i = 0; i < count; ++i) out[i] = pal32[pixels[i]];
}

} // namespace hmi
