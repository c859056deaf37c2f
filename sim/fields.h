// SPDX-License-Identifier: MIT
// The status block's fields by name, for scenario files: every row of the
// field map in core/fields.inc (case does not matter), its kind and range;
// the older names of core/status_block.h are taken too.
#pragma once
#include <cstdint>
#include <string>
#include "core/status_block.h"

namespace hmi::sim {

// How a field is read: the encodings of the field map.
using Kind = Enc;

struct NamedField {
    const char* name;
    int off;
    int width;
    Kind kind;
    int lo, hi; // the range the controller keeps to (checked unless a scenario says raw)
};

// The field of that name, or null.
const NamedField* FindField(const std::string& name);

// All of them, for documentation and tests.
const NamedField* Fields(int* count);

// Writes v big-endian into block[off..off+width) (width 1 to 3); 24-bit values wrap to 24 bits.
void PutBE(uint8_t* block, int off, int width, int64_t v);
int32_t Get24(const uint8_t* block, int off); // signed 24-bit big-endian
int Get16(const uint8_t* block, int off);     // unsigned word

} // namespace hmi::sim
