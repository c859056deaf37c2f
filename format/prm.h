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

extern char PrmV[64][16];                 // the value strings of the current table
extern const char* const PrmP[64];        // PrmP[i] points at PrmV[i]
extern const char* const PrmListB10B[13]; // names of the program codes
extern const prm PrmTblB10B[15];          // program code -> entry of PrmListB10B
extern const int TxtB10[2];               // text numbers for off and on

// Writes the value text of each of the n rows of tbl into PrmV[row.n]; every
// other value string is left empty.
void prm2s(const prm* tbl, int n);

} // namespace hmi
