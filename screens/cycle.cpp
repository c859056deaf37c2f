// SPDX-License-Identifier: MIT
// The pieces the grinding cycle screens share.
#include "screens/cycle.h"
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "format/util.h"
#include "graphics/font.h"
#include "screens/panels.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// Builds the shared parts of the cycle screens from the status block that Blk() gives: title, soft
// keys, parameter list, hand-wheel symbols and gauge. SelRow and SelEntry turn the selected
// parameter into a list entry, which the key, list and help calls then use. CycleParams and
// CycleRun combine the pieces into whole screens from the tables they are given. RunStep also
// writes to the block, so it has to run before the list values are formatted.
void CycleTitle(char cls, const char* icon, const char* mark) {
    // Program 3 in class A gives "A3". Values above 9 run past the digits in the character set: 10
    // gives ":".
    const char title[3] = {cls, static_cast<char>('0' + Blk()[fld::Program.off]), 0}; // an 8-bit sum
    ScrLabel(0, title, icon, mark);
}

const char* RunMark() {
    return (Blk()[fld::RunMarks.off] & 4) ? "*" : nullptr;
}

void KeyName(int k, int line, const char* label) {
    SetKeyText(k, line, label, '=');
}

int SelRow(int rows) {
    const int r = Blk()[fld::SelParam.off];
    return r < rows ? r : -1;
}

int SelEntry(const prm* tbl, int rows) {
    const int r = SelRow(rows);
    // The -1 of SelRow must not index the table, so it becomes 255, the list's value for no entry.
    return r < 0 ? 255 : tbl[r].n;
}

int SelEntry(const CycleList& l) {
    return SelEntry(l.tbl, l.rows);
}

void ParamKeys(const CycleList& l, int e) {
    // Entry 255, for no selection, normally ends here, before it can index the labels; the soft
    // keys then stay as they were.
    if (e < 0 || e >= l.entries) return;
    Bar()[2][0] = "SET";
    KeyName(2, 1, l.labels[e]);
    // key2 may be null for the whole list or for a single entry; either way soft key 2 is left
    // untouched.
    if (l.key2 && l.key2[e]) {
        Bar()[1][0] = l.key2[e];
        KeyName(1, 1, l.labels[e]);
    }
}

void ParamList(const CycleList& l, int e, int* pos) {
    PrmValues values;
    prm2s(l.tbl, l.rows, values);
    List(LIST_X, LIST_Y, LIST_W, LIST_ROWS, l.labels, values.p, nullptr, l.entries, e, pos,
         Blk()[fld::OpFlags.off] & 1);
}

void RunList(const CycleList& l, int sel, int* pos) {
    PrmValues values;
    prm2s(l.tbl, l.rows, values);
    List(LIST_X, LIST_Y, LIST_W, LIST_ROWS, l.labels, values.p, nullptr, l.entries, sel, pos, 1);
}

void KeyXZ() {
    Bar()[3][0] = "X/Z";
    if (Blk()[fld::DiagAvail.off] != 0) Bar()[3][1] = "I/O";
}

void KeyIOXZ() {
    if (Blk()[fld::DiagAvail.off] != 0) {
        SetKey(3, "I/O", "X/Z");
    } else {
        Bar()[3][0] = "X/Z";
    }
}

void ResAxisKey() {
    SetKey(1, "RES", (Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z) ? " Z" : "X ");
}

void SetGoToKey() {
    const bool set = (Blk()[fld::OpFlags.off] & fld::OP_SET_KEY) && Blk()[fld::CycleStep.off] == 0;
    SetKey(0, set ? "SET" : "GO\x03TO", "WSP"); // spacer glyph 3: a 3-pixel gap
}

void ResAtZeroKey() {
    const bool onZ = Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z;
    // Only a position of exactly 0 sets the key; otherwise whatever it held before remains.
    if (ldt(Blk() + (onZ ? fld::XPos.off : fld::ZPos.off)) == 0) ResAxisKey();
}

bool StepHidesOffset() {
    return Blk()[fld::CycleStep.off] != 0 && (Blk()[fld::StepFlags.off] & 0x10);
}

int WheelActs() {
    return Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE;
}

// The first row with the current step wins. In the A cycle, step 6 highlights "DW1=" and copies
// the running value into its field, while step 15 highlights nothing and selects the chevrons. A
// step without a row keeps the defaults set at the start.
void RunStep(const CycleStep* steps, int count, int* sel, int* mode) {
    *sel = 255;
    *mode = 2;
    const int step = Blk()[fld::CycleStep.off];
    for (int i = 0; i < count; i++) {
        if (steps[i].step != step) continue;
        *sel = steps[i].sel;
        *mode = steps[i].mode;
        const int c = steps[i].copy;
        // The range test keeps the write inside the block. A single byte is copied, so the target
        // has to be a one-byte field, as the dwell times are.
        if (c > 0 && c < DBUF_SIZE) Blk()[c] = Blk()[fld::RunValue.off];
        return;
    }
}

int ZWheelMode() {
    return (Blk()[fld::OpFlags.off] & fld::OP_BADGE_Z) ? 2 : 0;
}

int XWheelMode() {
    return (Blk()[fld::OpFlags.off] & fld::OP_BADGE_X) ? 1 : 0;
}

int ParamWheelMode(const prm* tbl, int rows) {
    const int r = SelRow(rows);
    // The row is tested before the table is read, since SelRow may return -1.
    if (r < 0 || !(Blk()[fld::OpFlags.off] & fld::OP_BADGE_X)) return 0;
    return tbl[r].m;
}

void ZWheel() {
    HandWheel(HWPos[HW_Z].x, HWPos[HW_Z].y, ZWheelMode());
}

void ParamWheel(const prm* tbl, int rows) {
    HandWheel(HWPos[HW_LIST].x, HWPos[HW_LIST].y, ParamWheelMode(tbl, rows));
}

void OffsetWheel() {
    HandWheel(HWPos[HW_OFFSET].x, HWPos[HW_OFFSET].y, 0);
}

bool WheelShown(WheelWhen w) {
    const int wheels = Blk()[fld::HandWheels.off];
    const bool onZ = Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z;
    switch (w) {
    case WheelWhen::Never: return false;
    case WheelWhen::Always: return true;
    case WheelWhen::OnZ: return onZ;
    case WheelWhen::NotOnZ: return !onZ;
    case WheelWhen::TwoWheels: return wheels == 2;
    case WheelWhen::TwoOrOnZ: return wheels == 2 || onZ;
    case WheelWhen::TwoOrNotOnZ: return wheels == 2 || !onZ;
    // Differs from TwoOrOnZ only when the wheel count is neither 1 nor 2: with a count of 0 and
    // the wheel not on Z, this rule shows the symbol and TwoOrOnZ does not.
    case WheelWhen::NotOneOrOnZ: return wheels != 1 || onZ;
    case WheelWhen::NotOneOrNotOnZ: return wheels != 1 || !onZ;
    }
    return false;
}

void Wheels(const WheelRule& r, int x, int y, int mode, bool otherOk) {
    const bool z = WheelShown(r.z);
    const bool other = otherOk && WheelShown(r.other);
    // The two zFirst tests exclude each other, so the Z wheel is drawn at most once; the flag
    // changes the order and not what is shown.
    if (r.zFirst && z) ZWheel();
    if (other) HandWheel(x, y, mode);
    if (!r.zFirst && z) ZWheel();
}

void ListWheels(const WheelRule& r, const CycleList& l) {
    Wheels(r, HWPos[HW_LIST].x, HWPos[HW_LIST].y, ParamWheelMode(l.tbl, l.rows));
}

int ParamBody(const CycleList& l, const CycleList& keys, const WheelRule& r) {
    const int n = SelEntry(l);
    // The entry is looked up in l but indexes the labels and words of keys, so both lists must
    // keep their entries in the same order.
    ParamKeys(keys, n);
    Bar()[3][0] = "X/Z";
    ParamList(l, n, nullptr);
    ListWheels(r, l);
    return n;
}

void AxisWheels() {
    Wheels(WHEEL_OTHER_OR_Z, HWPos[HW_X].x, HWPos[HW_X].y, XWheelMode());
}

void ZWheelAnd(int x, int y, int mode) {
    Wheels(WHEEL_Z_OR_OTHER, x, y, mode);
}

void ParamWheels(const prm* tbl, int rows) {
    ZWheelAnd(HWPos[HW_LIST].x, HWPos[HW_LIST].y, ParamWheelMode(tbl, rows));
}

void CycleParams(const ParamScreen& p) {
    CycleTitle(p.cls, p.icon, nullptr);
    DispXAZ(3);
    KeyXZ();

    const int pd = Blk()[fld::Pd.off];
    // With Pd 2 a screen picks the variant list unless variantOnlyAtOne is set, in which case it
    // stays with the main list.
    const bool variant = p.variantOnlyAtOne ? pd == 1 : pd != 0;
    const CycleList& l = variant ? p.variant : p.main;
    const int e = SelEntry(l);
    ParamKeys(l, e);
    ParamList(l, e, ListPosOf(p.pos));

    // Both lists carry the same badge in every row they share.
    ListWheels(p.wheels, p.main);

    DispZBarGraph(0);

    // Help follows Pd and not the list chosen above: with Pd 2 the variant list may be on screen
    // while the help is the main list's. The entry is looked up again in the matching list because
    // the two can number their entries differently.
    if (pd == 1)
        Msg(p.helpVariant, SelEntry(p.variant));
    else
        Msg(p.help, SelEntry(p.main));
}

void CycleRun(const RunScreen& r) {
    CycleTitle(r.cls, r.icon, RunMark());
    const int step = Blk()[fld::CycleStep.off];
    // The A cycle's step table has no row for 24 or 26, so there this text appears with no entry
    // highlighted.
    if (step == 24 || step == 26) CText(110, 45, "Nachschlaifen", SYSTEM, BLACK);
    DispXAZ(3);

    SetKey(0, "GO\x03TO", "WSP"); // spacer glyph 3: a 3-pixel gap
    // The same condition guards the offset wheel below, so the soft key and its wheel disappear
    // together.
    if (!StepHidesOffset()) {
        SetKey(2, "SET", "OFFS");
    }
    KeyIOXZ();
    DispTlacT();

    int sel, mode;
    // Must come before RunList, which formats the field that this call may just have overwritten
    // with the running value.
    RunStep(r.steps, r.nsteps, &sel, &mode);
    RunList(r.list, sel, ListPosOf(r.pos));

    if (WheelActs() && !StepHidesOffset()) OffsetWheel();
    // This rule never shows the other wheel, so the zero place and mode go unused.
    Wheels(WHEEL_Z_ONLY, 0, 0, 0);

    DispZBarGraph(mode);
    Msg(255, 0);
}

} // namespace hmi
