// SPDX-License-Identifier: MIT
#include "core/status_block.h"
#include "core/frame.h"

namespace hmi {

static FrameInput g_live;
FrameInput& LiveFrame() {
    return g_live;
}
uint8_t (&DBUF)[DBUF_SIZE] = g_live.block; // constant-initialized: safe before main

namespace {

// The width an encoding needs; 0 for the arrays and texts, which take any.
constexpr int WidthOf(Enc e) {
    switch (e) {
    case Enc::Byte:
    case Enc::SByte: return 1;
    case Enc::Word: return 2;
    case Enc::Int24: return 3;
    case Enc::Int24F: return 4;
    default: return 0;
    }
}

// The range an encoding can hold.
constexpr bool RangeFits(const FieldInfo& i) {
    switch (i.enc) {
    case Enc::Byte:
    case Enc::Bytes: return 0 <= i.lo && i.hi <= 255;
    case Enc::SByte: return -128 <= i.lo && i.hi <= 127;
    case Enc::Word: return 0 <= i.lo && i.hi <= 65535;
    case Enc::Chars: return 0 <= i.lo && i.hi <= 127;
    default: return I24MIN <= i.lo && i.hi <= I24MAX;
    }
}

constexpr bool SameName(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Every row lies inside the block, has the width of its encoding and a range
// that the encoding holds, and no two rows share a name.
constexpr bool MapIsSound() {
    for (int k = 0; k < kFieldCount; ++k) {
        const FieldInfo& i = kFieldMap[k];
        if (!InBlock(i.f) || i.lo > i.hi || !RangeFits(i)) return false;
        if (WidthOf(i.enc) != 0 && WidthOf(i.enc) != i.f.width) return false;
        if (i.enc == Enc::Int24A && i.f.width % 4 != 0) return false;
        for (int j = 0; j < k; ++j)
            if (SameName(kFieldMap[j].name, i.name)) return false;
    }
    return true;
}
static_assert(MapIsSound(), "a row of core/fields.inc leaves the block or does not fit its encoding");
static_assert(fld::WPositions.width == 4 * fld::WPosCount, "the W position list holds WPosCount entries");

} // namespace

} // namespace hmi
