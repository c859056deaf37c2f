// SPDX-License-Identifier: MIT
// The status block: the controller's 1024-byte description of its whole
// state, and DBUF, the live display's copy of the newest good one.
// Multi-byte fields are big-endian; the decoders are in format/util.h.
#pragma once
#include <cstdint>

namespace hmi {

inline constexpr int DBUF_SIZE = 1024;

// The block of the program's own display's frame (core/frame.h LiveFrame),
// under the name the screens have always used. The one mutable variable the
// program's headers export, and why it stays one: the block is written, all
// on the main loop's thread, by the link's take at the start of a pass
// (live/live.h, RecvSts), then within the frame at the few places the
// screens work on it (the language byte, a run step's value), and tools and
// tests compose a live frame's block in it by field. Other threads never
// touch it: the tick hands blocks over through the link's own buffers.
extern uint8_t (&DBUF)[DBUF_SIZE];

// A field of the block: its offset and its width in bytes.
struct Field {
    int off;
    int width;
};

// How a field's bytes are read (the decoders are in format/util.h).
enum class Enc {
    Byte,   // 0 to 255
    SByte,  // -128 to 127
    Word,   // 0 to 65535, big-endian
    Int24,  // -8388608 to 8388607, big-endian
    Int24F, // a 24-bit value followed by its flag or marker byte
    Chars,  // characters, one per byte, low 7 bits used
    Bytes,  // an array of bytes, indexed
    Int24A, // an array of 24-bit values each followed by a marker byte
};

inline constexpr int I24MIN = -8388608, I24MAX = 8388607;

// One row of the field map, with everything core/fields.inc says of it.
struct FieldInfo {
    const char* name;
    Field f;
    Enc enc;
    int lo, hi;
    const char* meaning;
};

// The field map, by name: fld::X0, fld::Mode, ... one constant per row of core/fields.inc.
namespace fld {
#define FIELD(name, off, width, enc, lo, hi, meaning) inline constexpr Field name{off, width};
#include "core/fields.inc"
#undef FIELD

// Older names (of four state bytes, and one that was an offset), kept for
// the scenario files written with them; new code uses the names of the map.
#define GRIND_FIELD_ALIASES(X)                                                                               \
    X(TchStav, RunValue)                                                                                     \
    X(AutStav, CycleStep)                                                                                    \
    X(Parametr, SelParam)                                                                                    \
    X(ZStav, ZState)                                                                                         \
    X(Flags334, AlertFlags)
#define ALIAS(old, name) inline constexpr Field old = name;
GRIND_FIELD_ALIASES(ALIAS)
#undef ALIAS

// One W cycle position: "X" followed by k, then a marker byte (0xAA: end).
inline constexpr int WPosCount = 50;
inline constexpr int WEndMark = 0xAA;
constexpr Field WPos(int k) {
    return Field{WPositions.off + 4 * k, 4};
} // k = 0 to 49

// Indexed single bytes of the groups above; k counts from 0.
constexpr Field Oz(int k) {
    return Field{Oz1.off + k, 1};
} // k = 0 to 2
constexpr Field Oo(int k) {
    return Field{Oo1.off + k, 1};
} // k = 0 to 2
constexpr Field GroupSlot(int k) {
    return Field{GroupSlots.off + k, 1};
} // k = 0 to 9
constexpr Field PgmType(int k) {
    return Field{PgmTypes.off + k, 1};
} // program k = 0 to 9
constexpr Field InputByte(int k) {
    return Field{Inputs.off + k, 1};
} // inputs 8k+1 to 8k+8, k = 0 to 4
constexpr Field OutputByte(int k) {
    return Field{Outputs.off + k, 1};
} // outputs 8k+1 to 8k+8, k = 0 to 2

// Bits of OpFlags (offset 123).
inline constexpr int OP_WHEEL_ON_VALUE = 0x01; // hand wheel acts on the value shown or selected
inline constexpr int OP_RESET_ALL = 0x02;      // "RESET ALL " count on the KOR screen
inline constexpr int OP_RES_EEPROM = 0x04;     // "RES" over "EEPROM" on the axis-parameter screen
inline constexpr int OP_WHEEL_ON_Z = 0x08;     // the single hand wheel is on Z
inline constexpr int OP_BADGE_X = 0x10;        // step badge of the X (or parameter) hand wheel
inline constexpr int OP_BADGE_Z = 0x20;        // step badge of the Z hand wheel
inline constexpr int OP_V_FIELD = 0x40;        // V field instead of A; the gauge's blue marker
inline constexpr int OP_SET_KEY = 0x80;        // soft key 1 offers "SET" while no step runs

// Bits of RevFlags (offset 336).
inline constexpr int REV_SHORT = 0x08;       // short markers
inline constexpr int REV_LEFT_DWELL = 0x10;  // left dwell; left marker red
inline constexpr int REV_LEFT_BLINK = 0x20;  // left marker red and blinking
inline constexpr int REV_RIGHT_BLINK = 0x40; // right marker red and blinking
inline constexpr int REV_RIGHT_DWELL = 0x80; // right dwell; right marker red

} // namespace fld

// True when the field lies wholly inside the block.
constexpr bool InBlock(Field f) {
    return f.off >= 0 && f.width > 0 && f.off <= DBUF_SIZE - f.width;
}

// The whole map, in the order of core/fields.inc, for the simulated
// controller, documentation and tests.
inline constexpr FieldInfo kFieldMap[] = {
#define FIELD(name, off, width, enc, lo, hi, meaning) {#name, {off, width}, Enc::enc, lo, hi, meaning},
#include "core/fields.inc"
#undef FIELD
};
inline constexpr int kFieldCount = int(sizeof kFieldMap / sizeof kFieldMap[0]);

// The older names and the names they stand for.
struct FieldAlias {
    const char* old;
    const char* name;
};
inline constexpr FieldAlias kFieldAliases[] = {
#define X(old, name) {#old, #name},
    GRIND_FIELD_ALIASES(X)
#undef X
        {"WPos", "WPositions"}, // scenario files say WPos[k] for one position
};

} // namespace hmi
