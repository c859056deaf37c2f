// The status block's fields by name, for scenario files: every name of the
// field map in core/status_block.h (case does not matter), its kind and range.
#pragma once
#include <cstdint>
#include <string>

namespace hmi::sim {

enum class Kind {
    Byte,   // 0 to 255
    SByte,  // -128 to 127 (a byte written as 0 to 255 is accepted too)
    Word,   // 0 to 65535, big-endian
    Int24,  // -8388608 to 8388607, big-endian
    Int24F, // a 24-bit value followed by its flag or marker byte
    Chars,  // characters, one per byte, low 7 bits used
    Bytes,  // an array of bytes, indexed
    Int24A, // an array of 24-bit values each followed by a marker byte (the W positions)
};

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
