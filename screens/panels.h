// SPDX-License-Identifier: MIT
// The panels most operating screens share: the axis position column at the
// left and the Z bar graph along the bottom.
#pragma once

namespace hmi {

// Labels of the A, V and X fields, by the low two bits of block byte 97.
extern const char* const AVX[3][4];

// The axis column: X, the override (mode bit 0), the offset (bit 1), A or V,
// and Z, drawn from the frame's AxisView. Bit 2 shows XField4 with no label
// in the X field. Bit 0 of AxisSel holds the X shown.
void DispXAZ(int mode);
// "SET" over "T" on soft key 3 when block byte 596 is 1 and a dwell bit of block byte 336 is set.
void DispTlacT();
// The Z gauge and its two value boxes. Mode bit 0: the second set of reversal
// and zero points; bit 6: no limit markers; bit 7: arrows beside the wheel;
// bit 2: the lower gauge, boxes at row 208.
void DispZBarGraph(int mode);

} // namespace hmi
