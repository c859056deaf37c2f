// The panels most operating screens share: the axis position column at the
// left and the Z bar graph along the bottom.
#pragma once

namespace hmi {

// Labels of the A, V and X fields, by the low two bits of block byte 97.
extern const char* const AVX[3][4];

// The axis column: X, the override (mode bit 0), the offset (bit 1), A or V,
// and Z. Bit 2 shows block byte 129 with no label in the X field. Bit 0 of block byte 97
// holds the X shown.
void DispXAZ(int mode);
// The values of the axis column as DispXAZ(mode) shows them, from the frame's block and
// the held X (the hold is applied by DispXAZ, not here).
struct AxisValues {
    int x;      // the X field: the held X, or block byte 129 with mode bit 2; corrected
    int over;   // the override in per cent
    int offset; // the offset, corrected
    bool v;     // the V field instead of the A field
    int av;     // the A or V field, corrected
    int z;      // the Z field, never corrected
};
AxisValues AxisPanel(int mode);
// The format byte of the column's positions: 3 (millimetres) or 0xA4 (inches).
int AxisPosFormat();
// The mode of the last DispXAZ call; Screen sets it to -1 before each screen.
extern int& AxisMode;

// "SET" over "T" on soft key 3 when block byte 596 is 1 and a dwell bit of block byte 336 is set.
void DispTlacT();
// The Z gauge and its two value boxes. Mode bit 0: the second set of reversal
// and zero points; bit 6: no limit markers; bit 7: arrows beside the wheel;
// bit 2: the lower gauge, boxes at row 208.
void DispZBarGraph(int mode);

} // namespace hmi
