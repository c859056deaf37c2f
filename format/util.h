// Field decoders and number formatting.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hmi {

int ldt(const uint8_t* t);
void b2s(char* s, const uint8_t* b, int mode);
void b20s(char* s, const uint8_t* b, int mode);
void b200s(char* s, const uint8_t* b, int mode);
void c2s(char* s, const uint8_t* c, int mode);
void d2s(char* s, const uint8_t* d, int mode);
void t2s(char* s, const uint8_t* t, int mode);
void tt2s(char* s, const uint8_t* t, const uint8_t* r, int mode);
void i2s(char* s, int v, int mode); // s holds at least 12 bytes
int lmul(int x, int c);
// One line of a message template into d (size bytes, always terminated);
// returns where the next line starts, or 0 at the end.
int ftxt(char* d, size_t size, const char* s, const uint8_t* val);
int strccpy(char* d, const char* s, char c);

} // namespace hmi
