// SPDX-License-Identifier: MIT
// The diagnostic screens: ScrJ6 of the controller's diagnostic mode (inputs,
// outputs byte by byte and bit by bit, analog outputs, axis offsets, with one
// output bit or analog output selected for setting), ScrSee with the
// parameters of the two axis drives, and ScrDGN, the compact input/output
// overview with the state bytes that the dispatcher shows in place of an
// operating screen while a technician asks for it.
//
// Every value comes from a parameter table.
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "screens/prm.h"
#include "graphics/font.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

static const int NONE = 255; // no selected row

// Format codes of the tables below.

// Digital inputs, eight to a row, the lowest input leftmost.
static const char* const PrmListJ6A[5] = {"IN 1- 8 =", "IN 9-16 =", "IN17-24 =", "IN25-32 =", "IN33-40 ="};
static const prm PrmTblJ6A[5] = {
    {0, F_BITS, 0, fld::InputByte(0)}, {1, F_BITS, 0, fld::InputByte(1)}, {2, F_BITS, 0, fld::InputByte(2)},
    {3, F_BITS, 0, fld::InputByte(3)}, {4, F_BITS, 0, fld::InputByte(4)},
};

// The three input values.
static const char* const PrmListJ6D[3] = {"OVERRIDE =", "DRESSING =", "WORKING  ="};
static const prm PrmTblJ6D[3] = {
    {0, F_BYTE, 1, fld::DiagOverride},
    {1, F_BYTE, 1, fld::Dressing},
    {2, F_BYTE, 1, fld::Working},
};

// Digital outputs as bytes ("\x03" is the 3-pixel spacer glyph).
static const char* const PrmListJ6B[3] = {"OUT 1- 8\x03=", "OUT 9-16\x03=", "OUT17-24\x03="};
static const prm PrmTblJ6B[3] = {
    {0, F_BITS, 0, fld::OutputByte(0)},
    {1, F_BITS, 0, fld::OutputByte(1)},
    {2, F_BITS, 0, fld::OutputByte(2)},
};

// Digital outputs bit by bit: row i is output i + 1, bit i mod 8 of byte i div 8.
static const char* const PrmListJ6C[24] = {
    "OUT1  =", "OUT2  =", "OUT3  =", "OUT4  =", "OUT5  =", "OUT6  =", "OUT7  =", "OUT8  =",
    "OUT9  =", "OUT10 =", "OUT11 =", "OUT12 =", "OUT13 =", "OUT14 =", "OUT15 =", "OUT16 =",
    "OUT17 =", "OUT18 =", "OUT19 =", "OUT20 =", "OUT21 =", "OUT22 =", "OUT23 =", "OUT24 =",
};
static const prm PrmTblJ6C[24] = {
    {0, F_BIT, 0, fld::OutputByte(0)},  {1, F_BIT, 1, fld::OutputByte(0)},
    {2, F_BIT, 2, fld::OutputByte(0)},  {3, F_BIT, 3, fld::OutputByte(0)},
    {4, F_BIT, 4, fld::OutputByte(0)},  {5, F_BIT, 5, fld::OutputByte(0)},
    {6, F_BIT, 6, fld::OutputByte(0)},  {7, F_BIT, 7, fld::OutputByte(0)},
    {8, F_BIT, 0, fld::OutputByte(1)},  {9, F_BIT, 1, fld::OutputByte(1)},
    {10, F_BIT, 2, fld::OutputByte(1)}, {11, F_BIT, 3, fld::OutputByte(1)},
    {12, F_BIT, 4, fld::OutputByte(1)}, {13, F_BIT, 5, fld::OutputByte(1)},
    {14, F_BIT, 6, fld::OutputByte(1)}, {15, F_BIT, 7, fld::OutputByte(1)},
    {16, F_BIT, 0, fld::OutputByte(2)}, {17, F_BIT, 1, fld::OutputByte(2)},
    {18, F_BIT, 2, fld::OutputByte(2)}, {19, F_BIT, 3, fld::OutputByte(2)},
    {20, F_BIT, 4, fld::OutputByte(2)}, {21, F_BIT, 5, fld::OutputByte(2)},
    {22, F_BIT, 6, fld::OutputByte(2)}, {23, F_BIT, 7, fld::OutputByte(2)},
};

// Analog outputs.
static const char* const PrmListJ6E[2] = {"AOUT0 =", "AOUT1 ="};
static const prm PrmTblJ6E[2] = {
    {0, F_BYTE, 1, fld::AOut0},
    {1, F_BYTE, 1, fld::AOut1},
};

// The axis offsets "Xo" and "Zo" (the drives' offset parameters) and the
// output bytes 9-16 and 17-24 read as the signed "Xd" and "Zd".
static const char* const PrmListJ6F[1] = {"Xo\x03="};
static const char* const PrmListJ6G[1] = {"Xd\x03="};
static const char* const PrmListJ6H[1] = {"Zo\x03="};
static const char* const PrmListJ6I[1] = {"Zd\x03="};
static const prm PrmTblJ6F[1] = {{0, F_SBYTE, 0, fld::P5}};
static const prm PrmTblJ6G[1] = {{0, F_SBYTE, 0, fld::Xd}};
static const prm PrmTblJ6H[1] = {{0, F_SBYTE, 0, fld::P11}};
static const prm PrmTblJ6I[1] = {{0, F_SBYTE, 0, fld::Zd}};

// The parameters of the X and Z drives.
static const char* const PrmListSex[11] = {
    "BAD       =", "Gain      =", "Derivation =",  "Offset    =",   "Speed     =", "Ramp Up   =",
    "Ramp Down =", "Numerator =", "Denominator =", "Lubrication =", "Travel    =",
};
static const char* const PrmListSez[11] = {
    "BAD       =", "Gain      =", "Derivation =",  "Offset    =",   "Speed     =",     "Ramp Up   =",
    "Ramp Down =", "Numerator =", "Denominator =", "Lubrication =", "Delay in Ends =",
};
static const prm PrmTblSex[11] = {
    {0, F_BYTE, 0, fld::P1},  {1, F_BYTE, 0, fld::P3},  {2, F_BYTE, 0, fld::P4},  {3, F_BYTE, 0, fld::P5},
    {4, F_BYTE, 0, fld::P8},  {5, F_BYTE, 0, fld::P6},  {6, F_BYTE, 0, fld::P7},  {7, F_BYTE, 0, fld::P28},
    {8, F_BYTE, 0, fld::P29}, {9, F_BYTE, 0, fld::P26}, {10, F_LEN, 0, fld::P24},
};
static const prm PrmTblSez[11] = {
    {0, F_BYTE, 0, fld::P2},  {1, F_BYTE, 0, fld::P9},  {2, F_BYTE, 0, fld::P10},  {3, F_BYTE, 0, fld::P11},
    {4, F_BYTE, 0, fld::P14}, {5, F_BYTE, 0, fld::P12}, {6, F_BYTE, 0, fld::P13},  {7, F_BYTE, 0, fld::P22},
    {8, F_BYTE, 0, fld::P23}, {9, F_BYTE, 0, fld::P27}, {10, F_BYTE, 0, fld::P25},
};

// The state bytes of the status block, in hexadecimal.
static const char* const PrmListDGN[6] = {
    "REZIM =", "PROGRAM =", "PARAMETR =", "AUT_STAV =", "TCH_STAV =", "ZSTAV = "};
static const prm PrmTblDGN[6] = {
    {0, F_HEX, 0, fld::Mode},      {1, F_HEX, 0, fld::Program},  {2, F_HEX, 0, fld::SelParam},
    {3, F_HEX, 0, fld::CycleStep}, {4, F_HEX, 0, fld::RunValue}, {5, F_HEX, 0, fld::ZState},
};

// The four offset lists, 56 wide, and where each screen puts them.
struct OneRow {
    const prm* tbl;
    const char* const* label;
};
static const OneRow Offsets[4] = {
    {PrmTblJ6F, PrmListJ6F}, {PrmTblJ6G, PrmListJ6G}, {PrmTblJ6H, PrmListJ6H}, {PrmTblJ6I, PrmListJ6I}};
static const Point OffsetsJ6[4] = {{11, 176}, {71, 176}, {144, 176}, {204, 176}};
static const Point OffsetsDGN[4] = {{11, 156}, {71, 156}, {11, 176}, {71, 176}};
static const int OFFSET_W = 56;

// The item the controller selects for setting (Program): outputs 1 to 16,
// the two analog outputs, or the increment.
static const int SEL_OUT_FIRST = 9, SEL_OUT_LAST = 24;
static const int SEL_AOUT_FIRST = 28, SEL_AOUT_LAST = 29;
static const int SEL_INC = 3;

// The selected row of the bit-by-bit output list, or NONE.
static int OutputSel() {
    const int p = Blk()[fld::Program.off];
    return p >= SEL_OUT_FIRST && p <= SEL_OUT_LAST ? p - SEL_OUT_FIRST : NONE;
}

// The selected analog output, or NONE.
static int AnalogSel() {
    const int p = Blk()[fld::Program.off];
    return p >= SEL_AOUT_FIRST && p <= SEL_AOUT_LAST ? p - SEL_AOUT_FIRST : NONE;
}

// The hand wheel acts on the selection: the lists' highlight colours.
static int Highlight() {
    return Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE;
}

// A list that shows all n rows of its table, none selected.
static void Fixed(const prm* tbl, const char* const* labels, int n, int x, int y, int w) {
    PrmValues values;
    prm2s(tbl, n, values);
    List(x, y, w, n, labels, values.p, nullptr, n, NONE, nullptr, 0);
}

// The inputs box from top to bottom: the input bytes and the three input values.
static void InputsBox(int top, int bottom) {
    Box(6, top, 131, bottom, "Inputs");
    Fixed(PrmTblJ6A, PrmListJ6A, 5, 11, top + 7, 116);
    Fixed(PrmTblJ6D, PrmListJ6D, 3, 11, top + 79, 116);
}

// The outputs box from top to bottom with the output bytes at its top.
static void OutputsBox(int top, int bottom) {
    Box(139, top, 264, bottom, "Outputs");
    Fixed(PrmTblJ6B, PrmListJ6B, 3, 144, top + 7, 116);
}

static void OffsetLists(const Point at[4]) {
    for (int i = 0; i < 4; i++) Fixed(Offsets[i].tbl, Offsets[i].label, 1, at[i].x, at[i].y, OFFSET_W);
}

void ScrJ6() {
    const int out = OutputSel(), aout = AnalogSel(), hlt = Highlight();

    CText(135, 5, "DIAGNOSTIC MODE", LARGE, BLACK);

    InputsBox(35, 160);
    OutputsBox(35, 160);
    // Two rows of the 24 outputs, scrolled to the selected one.
    PrmValues outputs, analog;
    prm2s(PrmTblJ6C, 24, outputs);
    List(144, 91, 91, 2, PrmListJ6C, outputs.p, nullptr, 24, out, ListPosOf(POS_J6C), hlt);
    prm2s(PrmTblJ6E, 2, analog);
    List(144, 127, 91, 2, PrmListJ6E, analog.p, nullptr, 2, aout, nullptr, hlt);

    Box(6, 169, 264, 196, "Offsets");
    OffsetLists(OffsetsJ6);

    if (out != NONE) {
        Bar()[2][0] = "SET";
        HandWheel(243, 91, 0);
    } else if (aout != NONE) {
        Bar()[2][0] = "SET";
        HandWheel(243, 128, 0);
    } else if (Blk()[fld::Program.off] == SEL_INC) {
        Bar()[2][0] = "INC";
    }
    Msg(255, 0);
}

// No message line: the field keeps only what the background draws there.
void ScrSee() {
    CText(135, 5, "Serial EEPROM", LARGE, BLACK);

    Box(6, 35, 131, 190, "OSA X");
    Fixed(PrmTblSex, PrmListSex, 11, 11, 42, 116);

    Box(139, 35, 264, 190, "OSA Z");
    Fixed(PrmTblSez, PrmListSez, 11, 144, 42, 116);

    if (Blk()[fld::OpFlags.off] & fld::OP_RES_EEPROM) {
        SetKey(2, "RES", "EEPROM");
    }
}

// No title, no soft keys, no hand wheel.
void ScrDGN() {
    InputsBox(9, 135);
    OutputsBox(9, 95);
    PrmValues values;
    prm2s(PrmTblJ6E, 2, values);
    List(144, 62, 116, 2, PrmListJ6E, values.p, nullptr, 2, AnalogSel(), nullptr, Highlight());

    Box(6, 149, 131, 196, "Offsets");
    OffsetLists(OffsetsDGN);

    Box(139, 104, 264, 196, "Status");
    Fixed(PrmTblDGN, PrmListDGN, 6, 144, 111, 116);

    Msg(255, 0);
}

} // namespace hmi
