// What the grinding cycle screens share: the title from the class character
// and the program number, the selected parameter and its soft keys, the run
// screens' cycle-step tables, and the hand-wheel indicators.
#pragma once
#include "format/prm.h"

namespace hmi {

extern char btxt[16]; // a parameter's name on a soft key; valid until the bar is drawn

// One parameter list of a cycle: the table indexed by the selected parameter
// (DBUF[260]), the labels of its entries, and per entry the first line of
// soft key 2 (null: the key stays empty).
struct CycleList {
    const prm* tbl;
    int rows;
    const char* const* labels;
    int entries;
    const char* const* key2;
};

// One row of a run screen's step table: in cycle step `step` the list
// highlights entry `sel` (255: none), the gauge runs in `mode`, and when
// `copy` is not 0 the running value DBUF[258] is written into DBUF[copy].
struct CycleStep {
    int step, sel, copy, mode;
};

// "P" followed by the digit "0" + DBUF[257] in s, then ScrLabel with the icon and mark.
void CycleTitle(char cls, const char* icon, const char* mark);
const char* RunMark(); // "*" while bit 2 of DBUF[323] is set, else null
// The label's name up to its "=" in btxt; returns btxt.
const char* KeyName(const char* label);

int SelRow(int rows);                   // DBUF[260] when it lies in a table of rows rows, else -1
int SelEntry(const prm* tbl, int rows); // the list entry of the selected parameter, 255 for none
// Soft keys 2 and 3 of a parameter screen: "SET" and the key-2 word of entry
// e, both over the entry's name; nothing for an entry outside the list.
void ParamKeys(const CycleList& l, int e);
// The list of a parameter screen at (173, 14) with entry e highlighted,
// scrolled by *pos (null: none), the bar colour by bit 0 of DBUF[123].
void ParamList(const CycleList& l, int e, int* pos);
void KeyXZ();      // soft key 4: "X/Z", over "I/O" while diagnostics are available
void KeyIOXZ();    // soft key 4: "I/O" over "X/Z" while diagnostics are available, else "X/Z"
void ResAxisKey(); // soft key 2: "RES" over " Z" while the single wheel is on Z, else over "X "
// Soft key 1: "SET" while bit 7 of DBUF[123] is set and no step runs, else
// "GO TO"; over "WSP".
void SetGoToKey();
// ResAxisKey, but only while the position of the other axis (X with the
// wheel on Z, else Z) is 0.
void ResAtZeroKey();

bool StepHidesOffset(); // a step runs and bit 4 of DBUF[325] hides "SET" over "OFFS"
int WheelActs();        // bit 0 of DBUF[123]: the hand wheel acts on the value shown or selected
// Applies the row of the current cycle step DBUF[259]: sets sel and mode
// (255 and 2 for a step without a row) and copies the running value.
void RunStep(const CycleStep* steps, int count, int* sel, int* mode);

int ZWheelMode();                             // 2 with bit 5 of DBUF[123], else 0
int XWheelMode();                             // 1 with bit 4 of DBUF[123], else 0
int ParamWheelMode(const prm* tbl, int rows); // the selected row's m with bit 4 of DBUF[123], else 0
void ZWheel();                                // beside the Z field
void ParamWheel(const prm* tbl, int rows);    // beside the parameter list
void OffsetWheel();                           // beside the offset field
void XWheel();                                // beside the X field, mode by bit 4 of DBUF[123]
// The X and the Z wheel with two hand wheels (DBUF[592] = 2), else only the
// Z wheel while the single wheel is on Z, else only the X wheel.
void AxisWheels();
// The Z wheel and a wheel at (x, y) in mode with two hand wheels, else only
// the Z wheel while the single wheel is on Z, else only the one at (x, y).
void ZWheelAnd(int x, int y, int mode);
// ZWheelAnd with the parameter wheel beside the list.
void ParamWheels(const prm* tbl, int rows);

// The run screen of the P and A cycles: the list follows the cycle step and
// shows the running value of the time being timed.
struct RunScreen {
    char cls;         // class character of the title
    const char* icon; // title pictograms
    CycleList list;   // always the main list
    const CycleStep* steps;
    int nsteps;
    int* pos; // the list's scroll position
};
void CycleRun(const RunScreen& r);

} // namespace hmi
