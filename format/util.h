// SPDX-License-Identifier: MIT
// Field decoders and number formatting.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hmi {

int ldt(const uint8_t* t); // signed 24-bit big-endian field
// Field to text through i2s: unsigned byte, byte times 10, byte times 100,
// signed byte, unsigned 16-bit word, 24-bit value, difference of two 24-bit values.
void b2s(char* s, const uint8_t* b, int mode);
void b20s(char* s, const uint8_t* b, int mode);
void b200s(char* s, const uint8_t* b, int mode);
void c2s(char* s, const uint8_t* c, int mode);
void d2s(char* s, const uint8_t* d, int mode);
void t2s(char* s, const uint8_t* t, int mode);
void tt2s(char* s, const uint8_t* t, const uint8_t* r, int mode);
// v under the format byte: bits 0-2 decimals, bit 7 halve, 0xC0 / 0xA0 a
// half-unit suffix; s holds at least 12 bytes.
void i2s(char* s, int v, int mode);
// The format bytes the screens use (0 is a whole number).
inline constexpr int I2S_MM = 3;           // millimetres: three decimals
inline constexpr int I2S_DEC4 = 4;         // four decimals
inline constexpr int I2S_INCH = 0x84;      // inches: halved, four decimals
inline constexpr int I2S_INCH_HALF = 0xA4; // the same, the dropped half as the half-unit character
inline constexpr int I2S_INCH_FIVE = 0xC4; // the same, the dropped half as a fifth decimal 5 or 0

int lmul(int x, int c); // x * c / 10000, c in its low 15 bits
// One line of a message template into d (size bytes, always terminated);
// returns where the next line starts, or 0 at the end.
int ftxt(char* d, size_t size, const char* s, const uint8_t* val);
// Copies s into d up to its end or the first c; returns the count copied.
int strccpy(char* d, const char* s, char c);
// The same into a buffer of size bytes: at most size - 1 characters, always terminated.
int strccpy(char* d, size_t size, const char* s, char c);

} // namespace hmi
