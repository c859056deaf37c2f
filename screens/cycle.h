// SPDX-License-Identifier: MIT
// What the grinding cycle screens share: the title from the class character
// and the program number, the selected parameter and its soft keys, the run
// screens' cycle-step tables, and the hand-wheel indicators.
#pragma once
#include <cstdint>
#include "screens/prm.h"
#include "screens/scene.h"

namespace hmi {

// The parameter list of the cycle screens: its top left corner, its width and
// its visible rows.
inline constexpr int LIST_X = 173, LIST_Y = 14, LIST_W = 91, LIST_ROWS = 12;

// Entries of HWPos, the hand-wheel places: beside the X field, the Z field,
// the A (or V) field, the offset field, and the parameter list.
inline constexpr int HW_X = 0, HW_Z = 1, HW_A = 2, HW_OFFSET = 3, HW_LIST = 4;

// Title pictograms (codes of the SYMBOL font): the cycle's wheel picture
// (0x30 the P cycle's, 0x31 0x32 the A cycle's), the separator 0x15, and the
// parameter (0x22 0x23) or run (0x24 0x25) sign.
inline constexpr char ICON_P_PARAM[] = "\x30\x15\x22\x23";
inline constexpr char ICON_P_RUN[] = "\x30\x15\x24\x25";
inline constexpr char ICON_A_PARAM[] = "\x31\x32\x15\x22\x23";
inline constexpr char ICON_A_RUN[] =
    "\x31\x32\x15\x24\x25"; // a parameter's name on a soft key; valid until the bar is drawn

// One parameter list of a cycle: the table indexed by the selected parameter
// (SelParam), the labels of its entries, and per entry the first line of
// soft key 2 (null: the key stays empty).
struct CycleList {
    const prm* tbl;
    int rows;
    const char* const* labels;
    int entries;
    const char* const* key2;

    // The same list with soft key 2 left empty for every entry.
    constexpr CycleList WithoutKey2() const { return CycleList{tbl, rows, labels, entries, nullptr}; }
};

// One row of a run screen's step table: in cycle step `step` the list
// highlights entry `sel` (255: none), the gauge runs in `mode`, and when
// `copy` is not 0 the running value RunValue is written into block byte copy.
struct CycleStep {
    int step, sel, copy, mode;
};
// Gauge modes of the run screens' steps (DispZBarGraph): the plain gauge, the
// gauge of a running step, and the travelling chevrons beside the Z marker.
inline constexpr int GAUGE_PLAIN = 0, GAUGE_RUN = 2, GAUGE_CHEVRONS = 0x80;

// The title box: the class character and the digit "0" + Program, the icon and the mark.
void CycleTitle(char cls, const char* icon, const char* mark);
const char* RunMark(); // "*" while bit 2 of RunMarks is set, else null
// Line `line` of soft key k: the label's name up to its "=" ("F1=" gives "F1").
void KeyName(int k, int line, const char* label);

int SelRow(int rows);                   // SelParam when it lies in a table of rows rows, else -1
int SelEntry(const prm* tbl, int rows); // the list entry of the selected parameter, 255 for none
int SelEntry(const CycleList& l);
// Soft keys 2 and 3 of a parameter screen: "SET" and the key-2 word of entry
// e, both over the entry's name; nothing for an entry outside the list.
void ParamKeys(const CycleList& l, int e);
// The list of a parameter screen at (173, 14) with entry e highlighted,
// scrolled by *pos (null: none), the bar colour by bit 0 of OpFlags.
void ParamList(const CycleList& l, int e, int* pos);
// The list of a run screen at (173, 14) with entry sel highlighted in the
// colour of a set highlight flag.
void RunList(const CycleList& l, int sel, int* pos);
void KeyXZ();      // soft key 4: "X/Z", over "I/O" while diagnostics are available
void KeyIOXZ();    // soft key 4: "I/O" over "X/Z" while diagnostics are available, else "X/Z"
void ResAxisKey(); // soft key 2: "RES" over " Z" while the single wheel is on Z, else over "X "
// Soft key 1: "SET" while bit 7 of OpFlags is set and no step runs, else
// "GO TO"; over "WSP".
void SetGoToKey();
// ResAxisKey, but only while the position of the other axis (X with the
// wheel on Z, else Z) is 0.
void ResAtZeroKey();

bool StepHidesOffset(); // a step runs and bit 4 of StepFlags hides "SET" over "OFFS"
int WheelActs();        // bit 0 of OpFlags: the hand wheel acts on the value shown or selected
// Applies the row of the current cycle step (CycleStep): sets sel and mode
// (255 and 2 for a step without a row) and copies the running value.
void RunStep(const CycleStep* steps, int count, int* sel, int* mode);

int ZWheelMode();                             // 2 with bit 5 of OpFlags, else 0
int XWheelMode();                             // 1 with bit 4 of OpFlags, else 0
int ParamWheelMode(const prm* tbl, int rows); // the selected row's m with bit 4 of OpFlags, else 0
void ZWheel();                                // beside the Z field
void ParamWheel(const prm* tbl, int rows);    // beside the parameter list
void OffsetWheel();                           // beside the offset field

// Which hand-wheel symbols a screen shows, as data: the Z wheel beside the Z
// field and one other wheel (the X wheel, the parameter wheel, ...), each
// shown by the machine's hand wheels (HandWheels: 2 both an X and a Z wheel)
// and the axis the single wheel is on (OpFlags bit 3).
enum class WheelWhen : uint8_t {
    Never,
    Always,
    OnZ,            // the single wheel on Z, whatever the number of wheels
    NotOnZ,         // the single wheel not on Z
    TwoWheels,      // with both hand wheels
    TwoOrOnZ,       // with both, or the single wheel on Z
    TwoOrNotOnZ,    // with both, or the single wheel not on Z
    NotOneOrOnZ,    // unless there is just one wheel (HandWheels 1) that is not on Z
    NotOneOrNotOnZ, // unless there is just one wheel that is on Z
};
struct WheelRule {
    WheelWhen z, other;
    bool zFirst; // the Z wheel is drawn before the other one
};
// The Z wheel, or the other one, of this rule.
inline constexpr WheelRule WHEEL_Z_OR_OTHER{WheelWhen::TwoOrOnZ, WheelWhen::TwoOrNotOnZ, true};
inline constexpr WheelRule WHEEL_OTHER_OR_Z{WheelWhen::TwoOrOnZ, WheelWhen::TwoOrNotOnZ, false};
// The other wheel always, the Z wheel too with both hand wheels.
inline constexpr WheelRule WHEEL_OTHER_AND_Z{WheelWhen::TwoWheels, WheelWhen::Always, false};
inline constexpr WheelRule WHEEL_OTHER_ONLY{WheelWhen::Never, WheelWhen::Always, false};
// The Z wheel alone: with both hand wheels or the single one on Z.
inline constexpr WheelRule WHEEL_Z_ONLY{WheelWhen::TwoOrOnZ, WheelWhen::Never, true};
bool WheelShown(WheelWhen w);
// Draws the wheels of rule r, the other one at (x, y) in mode; otherOk false
// leaves the other one out whatever the rule says.
void Wheels(const WheelRule& r, int x, int y, int mode, bool otherOk = true);
// Wheels of rule r with the parameter wheel beside the list, its badge from l.
void ListWheels(const WheelRule& r, const CycleList& l);
// The middle of a parameter screen: soft keys 2 and 3 of the selected entry
// (their words from keys), "X/Z" on soft key 4, the list l and the wheels of
// rule r. Returns the selected entry.
int ParamBody(const CycleList& l, const CycleList& keys, const WheelRule& r);

// The X and the Z wheel with two hand wheels (HandWheels = 2), else only the
// Z wheel while the single wheel is on Z, else only the X wheel.
void AxisWheels();
// The Z wheel and a wheel at (x, y) in mode with two hand wheels, else only
// the Z wheel while the single wheel is on Z, else only the one at (x, y).
void ZWheelAnd(int x, int y, int mode);
// ZWheelAnd with the parameter wheel beside the list.
void ParamWheels(const prm* tbl, int rows);

// A parameter screen of a cycle: the title from the class character and the
// program number, the axis panel with override and offset, "X/Z" on soft key
// 4, the list with the selected parameter and its soft keys, the hand wheels
// and the bar graph. Pd ("PD=") picks the variant list: any value but 0,
// or only 1 with variantOnlyAtOne; the help follows the variant list for PD
// 1 only.
struct ParamScreen {
    char cls;         // class character of the title
    const char* icon; // title pictograms
    CycleList main, variant;
    bool variantOnlyAtOne;
    int help, helpVariant; // help rows of the two lists
    ListPos pos;           // the list's scroll position
    WheelRule wheels;      // the other wheel is the parameter wheel, its badge from the main list
};
void CycleParams(const ParamScreen& p);

// The run screen of the P and A cycles: the list follows the cycle step and
// shows the running value of the time being timed.
struct RunScreen {
    char cls;         // class character of the title
    const char* icon; // title pictograms
    CycleList list;   // always the main list
    const CycleStep* steps;
    int nsteps;
    ListPos pos; // the list's scroll position
};
void CycleRun(const RunScreen& r);

} // namespace hmi
