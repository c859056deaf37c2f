// The plain P and A cycles, whose title is the class character alone: their
// parameter screens ScrB6 and ScrB7 and their run screens ScrD6 and ScrD7.
#include "core/status_block.h"
#include "format/prm.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screens.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// Rows by the controller's parameter number: list entry, format, hand-wheel
// badge, field. Parameters 0 to 2 have no entry in these cycles.
static const prm PrmTblB6[5] = {
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {0, 2, 1, DBUF + fld::F1Rin.off},
    {1, 1, 0, DBUF + fld::T1Dw1.off},
};
static const prm PrmTblB7[6] = {
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {0, 4, 1, DBUF + fld::IncR.off},
    {1, 4, 1, DBUF + fld::IncL.off},
    {2, 1, 0, DBUF + fld::T1Dw1.off},
};

static const char* const PrmListB6[2] = {"F=", "T="};
static const char* const PrmListB7[3] = {"INCR=", "INCL=", "DW="};

// Soft key 2 resets whichever parameter is selected.
static const char RES[] = "RES";
static const char* const KeyB6[2] = {RES, RES};
static const char* const KeyB7[3] = {RES, RES, RES};

static const CycleList ListB6{PrmTblB6, 5, PrmListB6, 2, KeyB6};
static const CycleList ListB7{PrmTblB7, 6, PrmListB7, 3, KeyB7};

// The one step with a row of its own: the dwell being timed shows the
// running value.
static const CycleStep StepsD6[] = {{4, 1, fld::T1Dw1.off, 2}};
static const CycleStep StepsD7[] = {{4, 2, fld::T1Dw1.off, 2}, {15, 255, 0, 0x80}};

static const char IconB6[] = "\x30\x15\x22\x23";
static const char IconD6[] = "\x30\x15\x24\x25";
static const char IconB7[] = "\x31\x32\x15\x22\x23";
static const char IconD7[] = "\x31\x32\x15\x24\x25";

static int Step() {
    return DBUF[fld::CycleStep.off];
}

// The parameter screens label soft keys 2 and 3 only while no step runs;
// the highlight follows the selection in any step.
static int ParamScreen(const CycleList& l) {
    const int e = SelEntry(l.tbl, l.rows);
    if (Step() == 0) ParamKeys(l, e);
    ParamList(l, e, nullptr);
    ParamWheel(l.tbl, l.rows);
    return e;
}

void ScrB6() {
    ScrLabel(0, "P", IconB6, nullptr);
    DispXAZ(1);
    const int e = ParamScreen(ListB6);
    if (Step() == 0 && e != 255) Btns[3][0] = "X/Z";
    DispZBarGraph(0);
    Msg(3, e);
}

void ScrB7() {
    ScrLabel(0, "A", IconB7, nullptr);
    DispXAZ(1);
    const int e = ParamScreen(ListB7);
    if (DBUF[fld::HandWheels.off] == 2) ZWheel();
    DispZBarGraph(0);
    Msg(4, e);
}

// Soft keys of both run screens while no step runs, and the "I/O" key.
static void RunKeys() {
    if (Step() == 0) {
        Btns[0][0] = "WSP";
        ResAxisKey();
    }
    if (DBUF[fld::DiagAvail.off] != 0) Btns[2][0] = "I/O";
    Btns[3][0] = "X/Z";
}

void ScrD6() {
    ScrLabel(0, "P", IconD6, nullptr);
    DispXAZ(1);
    // "Over" comes first so that "I/O" takes its place.
    if (Step() == 0 && DBUF[fld::OverOff.off] == 0) Btns[2][0] = "Over";
    RunKeys();
    DispTlacT();

    int sel, mode;
    RunStep(StepsD6, sizeof StepsD6 / sizeof StepsD6[0], &sel, &mode);
    prm2s(PrmTblB6, 5);
    List(173, 14, 91, 12, PrmListB6, PrmP, nullptr, 2, sel, nullptr, 1);

    // The X wheel shows only while no step runs.
    if (DBUF[fld::HandWheels.off] == 2) {
        ZWheel();
        if (Step() == 0) XWheel();
    } else if (DBUF[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z) {
        ZWheel();
    } else if (Step() == 0) {
        XWheel();
    }

    DispZBarGraph(mode);
    Msg(255, 0);
}

void ScrD7() {
    ScrLabel(0, "A", IconD7, nullptr);
    DispXAZ(1);
    RunKeys();
    DispTlacT();

    // Outside the dwell step a running step highlights the increment of the
    // side the controller reports.
    int sel, mode;
    RunStep(StepsD7, sizeof StepsD7 / sizeof StepsD7[0], &sel, &mode);
    const int rev = DBUF[fld::RevFlags.off];
    const bool incr = Step() != 0 && (rev & fld::REV_RIGHT_DWELL);
    const bool incl = Step() != 0 && (rev & fld::REV_LEFT_DWELL);
    if (sel == 255 && incr)
        sel = 0;
    else if (sel == 255 && incl)
        sel = 1;
    prm2s(PrmTblB7, 6);
    List(173, 14, 91, 12, PrmListB7, PrmP, nullptr, 3, sel, nullptr, 1);

    // While an increment runs the X wheel moves beside the list.
    const Point& xw = HWPos[incr || incl ? 4 : 0];
    ZWheelAnd(xw.x, xw.y, XWheelMode());

    DispZBarGraph(mode);
    Msg(255, 0);
}

} // namespace hmi
