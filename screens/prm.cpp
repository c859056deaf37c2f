// SPDX-License-Identifier: MIT
// Parameter tables and their formatter.
#include "screens/prm.h"
#include "core/status_block.h"
#include "format/util.h"
#include "texts/lang.h"
#include "screens/scene.h"

namespace hmi {

// Turns parameter rows into value texts for the lists. prm2s empties the caller's PrmValues, then
// passes each usable row to format1, which reads the field from the status block and chooses a
// converter by the row's format code. The unit flag, correction switch and increment multiplier
// come from the same block, so one row can read differently as these change. A code or value
// without a text leaves its string empty.
const char* const PrmListB10B[13] = {"Pgm0", "Pgm1", "Pgm2", "Pgm3", "Pgm4", "Pgm5", "Pgm6",
                                     "Pgm7", "Pgm8", "Pgm9", "TP",   "AB",   "----"};

// Indexed by program code. Codes 11 and 12 have no name, so code 13 gives entry 11, "AB", and code
// 14 gives entry 12, "----".
const prm PrmTblB10B[15] = {{0, F_NONE, 0, {}},   {1, F_NONE, 0, {}},  {2, F_NONE, 0, {}},
                            {3, F_NONE, 0, {}},   {4, F_NONE, 0, {}},  {5, F_NONE, 0, {}},
                            {6, F_NONE, 0, {}},   {7, F_NONE, 0, {}},  {8, F_NONE, 0, {}},
                            {9, F_NONE, 0, {}},   {10, F_NONE, 0, {}}, {255, F_NONE, 0, {}},
                            {255, F_NONE, 0, {}}, {11, F_NONE, 0, {}}, {12, F_NONE, 0, {}}};

const int TxtB10[2] = {160, 161};

static const uint8_t BITS[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// Copies a literal into one value string; the literals all fit.
static void put(char* d, const char* s) {
    int k = 0;
    // Stopping at 15 characters leaves room for the terminator in a 16-byte value string.
    while (k < 15 && s[k]) {
        d[k] = s[k];
        k++;
    }
    d[k] = 0;
}

static void hex2(char* d, uint8_t b) {
    static const char H[] = "0123456789ABCDEF";
    d[0] = H[b >> 4];
    d[1] = H[b & 15];
    d[2] = 0;
}

// Null for a code without a name; format1 then writes nothing.
static const char* cycleName(uint8_t b) {
    switch (b) {
    case 4: return "P";
    case 9: return "A";
    case 18: return "zapich TCHIN";
    case 19: return "podel TCHIN";
    case 36: return "P PZ";
    case 50: return "zapich TCHIN PZ";
    case 65: return "W";
    default: return nullptr;
    }
}

static const char* orderName(uint8_t b) {
    switch (b) {
    case 0: return "HTPAD";
    case 1: return "HDAPT";
    case 2: return "HDATP";
    default: return nullptr;
    }
}

static void format1(char* d, const prm& r) {
    const uint8_t* p = Blk() + r.f.off;
    bool inch = Blk()[fld::UnitFlag.off] != 0;
    switch (r.b) {
    case F_BYTE: b2s(d, p, 0); break;
    case F_FEED: d2s(d, p, inch ? I2S_INCH : 0); break;
    case F_LEN: t2s(d, p, inch ? I2S_INCH : I2S_MM); break;
    case F_SINC: c2s(d, p, inch ? I2S_INCH : 0); break;
    case F_PGM:
        // The first check keeps the code inside PrmTblB10B, the second drops its 255 entries
        // before they index the names.
        if (p[0] < 15) {
            int e = PrmTblB10B[p[0]].n;
            if (e >= 0 && e < 13) put(d, PrmListB10B[e]);
        }
        break;
    case F_ONOFF: ldtx(d, TxtB10[p[0] != 0 ? 1 : 0], 15); break;
    case F_CHECK:
        d[0] = char(p[0] != 0 ? 0xF1 : 0xF0);
        d[1] = 0;
        break;
    case F_UNIT: put(d, p[0] != 0 ? "in" : "mm"); break;
    case F_ORDER:
        if (const char* t = orderName(p[0])) put(d, t);
        break;
    case F_CYCLE:
        if (const char* t = cycleName(p[0])) put(d, t);
        break;
    case F_LANG: {
        const char* id = Tables().LangID[p[0] & 15];
        int k = 0;
        // Takes at most four characters, so an identifier that fills its field needs no
        // terminator.
        while (k < 4 && id[k]) {
            d[k] = id[k];
            k++;
        }
        d[k] = 0;
        break;
    }
    // The flag is the byte right after the three-byte length.
    case F_LEN_FLAG: t2s(d, p, (p[3] & 1) ? I2S_DEC4 : I2S_MM); break;
    case F_POS: {
        int v = ldt(p);
        // The correction is applied to the raw number, before i2s formats it for the unit.
        if (Blk()[fld::CorrSwitch.off] != 0) v = lmul(v, ldt(Blk() + fld::CorrFactor.off));
        i2s(d, v, inch ? I2S_INCH : I2S_MM);
        break;
    }
    case F_BITS:
        // Bit 0 comes out leftmost: 0x05 gives "10100000".
        for (int i = 0; i < 8; i++) d[i] = (p[0] & BITS[i]) ? '1' : '0';
        d[8] = 0;
        break;
    case F_BIT:
        if (r.m >= 0 && r.m < 8) {
            d[0] = (p[0] & BITS[r.m]) ? '1' : '0';
            d[1] = 0;
        }
        break;
    case F_SBYTE: c2s(d, p, 0); break;
    case F_HEX: hex2(d, p[0]); break;
    case F_INC: {
        int mode = inch ? I2S_INCH : 0;
        // A multiplier other than 1, 10 or 100 leaves the string empty.
        switch (Blk()[fld::IncMult.off]) {
        case 1: c2s(d, p, mode); break;
        case 10: b20s(d, p, mode); break;
        case 100: b200s(d, p, mode); break;
        default: break;
        }
        break;
    }
    default: break;
    }
}

void prm2s(const prm* tbl, int n, PrmValues& out) {
    // All 64 strings are reset whatever n is, so no text of an earlier table remains. The pointers
    // aim into out itself, so a plain copy of it would still point at the original.
    for (int i = 0; i < 64; i++) {
        out.v[i][0] = 0;
        out.p[i] = out.v[i];
    }
    if (!tbl) return;
    for (int i = 0; i < n; i++) {
        const prm& r = tbl[i];
        if (r.b < F_BYTE || r.b > F_INC) continue;
        // Skips rows without a list entry (n 255) or a field, and fields that fail InBlock, before
        // anything is read or written.
        if (r.n < 0 || r.n > 63 || r.f.width <= 0 || !InBlock(r.f)) continue;
        format1(out.v[r.n], r);
    }
}

} // namespace hmi
