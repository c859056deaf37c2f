// SPDX-License-Identifier: MIT
// The palette's 6-bit intensities as host colours: 8-bit channels and
// 32-bit ARGB pixels for the window's texture.
#pragma once
#include <cstdint>
#include "graphics/graphics.h"

namespace hmi {

// A 6-bit intensity v (0 to 63; larger values count as 63) as v * 255 / 63 rounded.
constexpr uint8_t Intensity8(unsigned v) {
    if (v > 63) v = 63;
    return static_cast<uint8_t>((v * 255 + 31) / 63);
}

// The 256 palette entries as 0xFFRRGGBB.
void Palette32(const RGB* palette, uint32_t out[256]);

// count palette indices to 32-bit pixels through a table made by Palette32.
void Convert32(const uint8_t* pixels, int count, const uint32_t* pal32, uint32_t* out);

// A whole 640x480 frame into 32-bit rows pitch bytes apart. A row equal to
// the one above (every other row of a doubled frame) is copied, not converted.
void ConvertFrame32(const uint8_t* frame, const uint32_t* pal32, uint8_t* out, int pitch);

} // namespace hmi
