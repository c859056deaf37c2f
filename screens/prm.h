// SPDX-License-Identifier: MIT
// Parameter tables and their formatter.
#pragma once
#include <cstdint>
#include "core/status_block.h"

namespace hmi {

// The format codes of prm::b: how prm2s shows a field.
inline constexpr int F_NONE = 0;      // nothing
inline constexpr int F_BYTE = 1;      // unsigned byte
inline constexpr int F_FEED = 2;      // word, halved with four decimals in inches
inline constexpr int F_LEN = 3;       // 24-bit length in millimetres, or inches
inline constexpr int F_SINC = 4;      // signed byte, halved with four decimals in inches
inline constexpr int F_PGM = 5;       // the name of a program code
inline constexpr int F_ONOFF = 6;     // the language's "off" or "on"
inline constexpr int F_CHECK = 7;     // a check-box glyph
inline constexpr int F_UNIT = 8;      // "mm" or "in"
inline constexpr int F_ORDER = 9;     // the name of a grinding order
inline constexpr int F_CYCLE = 10;    // the name of a cycle type
inline constexpr int F_LANG = 11;     // a language identifier
inline constexpr int F_LEN_FLAG = 12; // 24-bit length, four decimals by bit 0 of the flag byte
inline constexpr int F_POS = 13;      // 24-bit position, times the correction factor when switched on
inline constexpr int F_BITS = 14;     // eight bits, bit 0 first
inline constexpr int F_BIT = 15;      // bit m
inline constexpr int F_SBYTE = 16;    // signed byte
inline constexpr int F_HEX = 17;      // two hexadecimal digits
inline constexpr int F_INC = 18;      // increment scaled by the multiplier IncMult

struct prm {
    int n;            // list row, 255 for none
    int b;            // format code 0 to 18
    int m;            // bit number (format 15) or hand-wheel badge
    Field f;          // the field shown (width 0: none)
};

// The value strings of one formatted table, owned by whoever formats it: v[i]
// is the text of list row i, and p[i] points at v[i], the form List takes.
struct PrmValues {
    char v[64][16];
    const char* p[64];
};

extern const char* const PrmListB10B[13]; // names of the program codes
extern const prm PrmTblB10B[15];          // program code -> entry of PrmListB10B
extern const int TxtB10[2];               // text numbers for off and on

// Writes the value text of each of the n rows of tbl into out.v[row.n]; every
// other value string is left empty.
void prm2s(const prm* tbl, int n, PrmValues& out);

} // namespace hmi
