// SPDX-License-Identifier: MIT
// The plain P and A cycles, whose title is the class character alone: their
// parameter screens ScrB6 and ScrB7 and their run screens ScrD6 and ScrD7.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/prm.h"
#include "screens/param_table.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field, soft key 2. Parameters 0 to 2 have no entry in
// these cycles; soft key 2 resets whichever parameter is selected.
static constexpr ParamRow RowsB6[5] = {
    {}, {}, {}, {"F=", F_FEED, 1, fld::F1Rin, KEY_RES}, {"T=", F_BYTE, 0, fld::T1Dw1, KEY_RES},
};
static constexpr ParamRow RowsB7[6] = {
    {},
    {},
    {},
    {"INCR=", F_SINC, 1, fld::IncR, KEY_RES},
    {"INCL=", F_SINC, 1, fld::IncL, KEY_RES},
    {"DW=", F_BYTE, 0, fld::T1Dw1, KEY_RES},
};
static constexpr auto TblB6 = MakeParamTable(RowsB6);
static constexpr auto TblB7 = MakeParamTable(RowsB7);
static constexpr CycleList ListB6 = TblB6.List();
static constexpr CycleList ListB7 = TblB7.List();

// The one step with a row of its own: the dwell being timed shows the
// running value.
static constexpr CycleStep StepsD6[] = {{4, TblB6.Entry("T="), fld::T1Dw1.off, GAUGE_RUN}};
static constexpr CycleStep StepsD7[] = {{4, TblB7.Entry("DW="), fld::T1Dw1.off, GAUGE_RUN},
                                        {15, 255, 0, GAUGE_CHEVRONS}};

static int Step() {
    return Blk()[fld::CycleStep.off];
}

// The parameter screens label soft keys 2 and 3 only while no step runs;
// the highlight follows the selection in any step.
static int PlainParamScreen(const CycleList& l, const WheelRule& wheels) {
    const int e = SelEntry(l);
    if (Step() == 0) ParamKeys(l, e);
    ParamList(l, e, nullptr);
    ListWheels(wheels, l);
    return e;
}

void ScrB6() {
    ScrLabel(0, "P", ICON_P_PARAM, nullptr);
    DispXAZ(1);
    const int e = PlainParamScreen(ListB6, WHEEL_OTHER_ONLY);
    if (Step() == 0 && e != 255) Bar()[3][0] = "X/Z";
    DispZBarGraph(0);
    Msg(3, e);
}

void ScrB7() {
    ScrLabel(0, "A", ICON_A_PARAM, nullptr);
    DispXAZ(1);
    const int e = PlainParamScreen(ListB7, WHEEL_OTHER_AND_Z);
    DispZBarGraph(0);
    Msg(4, e);
}

// Soft keys of both run screens while no step runs, and the "I/O" key.
static void RunKeys() {
    if (Step() == 0) {
        Bar()[0][0] = "WSP";
        ResAxisKey();
    }
    if (Blk()[fld::DiagAvail.off] != 0) Bar()[2][0] = "I/O";
    Bar()[3][0] = "X/Z";
}

void ScrD6() {
    ScrLabel(0, "P", ICON_P_RUN, nullptr);
    DispXAZ(1);
    // "Over" comes first so that "I/O" takes its place.
    if (Step() == 0 && Blk()[fld::OverOff.off] == 0) Bar()[2][0] = "Over";
    RunKeys();
    DispTlacT();

    int sel, mode;
    RunStep(StepsD6, sizeof StepsD6 / sizeof StepsD6[0], &sel, &mode);
    RunList(ListB6, sel, nullptr);

    // The X wheel shows only while no step runs.
    Wheels(WHEEL_Z_OR_OTHER, HWPos[HW_X].x, HWPos[HW_X].y, XWheelMode(), Step() == 0);

    DispZBarGraph(mode);
    Msg(255, 0);
}

void ScrD7() {
    ScrLabel(0, "A", ICON_A_RUN, nullptr);
    DispXAZ(1);
    RunKeys();
    DispTlacT();

    // Outside the dwell step a running step highlights the increment of the
    // side the controller reports.
    int sel, mode;
    RunStep(StepsD7, sizeof StepsD7 / sizeof StepsD7[0], &sel, &mode);
    const int rev = Blk()[fld::RevFlags.off];
    const bool incr = Step() != 0 && (rev & fld::REV_RIGHT_DWELL);
    const bool incl = Step() != 0 && (rev & fld::REV_LEFT_DWELL);
    if (sel == 255 && incr)
        sel = 0;
    else if (sel == 255 && incl)
        sel = 1;
    RunList(ListB7, sel, nullptr);

    // While an increment runs the X wheel moves beside the list.
    const Point& xw = HWPos[incr || incl ? HW_LIST : HW_X];
    ZWheelAnd(xw.x, xw.y, XWheelMode());

    DispZBarGraph(mode);
    Msg(255, 0);
}

} // namespace hmi
