// Parameter tables and their formatter.
#pragma once
#include <cstdint>

namespace hmi {

struct prm {
    int n;            // list row, 255 for none
    int b;            // format code 0 to 18
    int m;            // bit number (format 15) or hand-wheel badge
    const uint8_t* p; // field in DBUF
};

extern char PrmV[64][16];
extern const char* const PrmP[64];
extern const char* const PrmListB10B[13];
extern const prm PrmTblB10B[15];
extern const int TxtB10[2];

void prm2s(const prm* tbl, int n);

} // namespace hmi
