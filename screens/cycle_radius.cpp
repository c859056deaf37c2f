// SPDX-License-Identifier: MIT
// The radius cycle: its run screen ScrRadius and its parameter screen ScrPRadius.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/prm.h"
#include "format/util.h"
#include "screens/param_table.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "view/shown.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field. Types 0 and 1 have no DWSP.
static constexpr ParamRow RowsRa2[4] = {
    {"TYPE=", F_BYTE, 0, fld::TypeSel},
    {"RAD=", F_POS, 1, fld::Rad},
    {"F=", F_FEED, 1, fld::RadFeed},
    {"DWSP", F_POS, 3, fld::Dwsp},
};
static constexpr auto TblRa2 = MakeParamTable(RowsRa2);
static constexpr auto TblRa = MakeParamTable(RowsRa2, ParamVariant{"DWSP"});

static constexpr CycleList ListRa = TblRa.List();
static constexpr CycleList ListRa2 = TblRa2.List();

// Title pictograms by the radius type.
static const char* const IconRun[4] = {"\x28\x29\x15\x24\x25", "\x26\x27\x15\x24\x25", "\x2A\x2B\x15\x24\x25",
                                       "\x2C\x2D\x15\x24\x25"};
static const char* const IconParam[4] = {"\x28\x29\x15\x22\x23", "\x26\x27\x15\x22\x23",
                                         "\x2A\x2B\x15\x22\x23", "\x2C\x2D\x15\x22\x23"};

// The entry the run screen highlights in each cycle step (F or RAD). The rows' gauge mode is
// not used: both screens draw the gauge in mode 2.
static constexpr int RA_F = TblRa2.Entry("F="), RA_RAD = TblRa2.Entry("RAD=");
static constexpr CycleStep StepsRad[] = {
    {2, RA_F, 0, GAUGE_RUN},    {21, RA_F, 0, GAUGE_RUN},   {29, RA_F, 0, GAUGE_RUN},
    {3, RA_RAD, 0, GAUGE_RUN},  {4, RA_RAD, 0, GAUGE_RUN},  {19, RA_RAD, 0, GAUGE_RUN},
    {20, RA_RAD, 0, GAUGE_RUN}, {27, RA_RAD, 0, GAUGE_RUN}, {28, RA_RAD, 0, GAUGE_RUN},
};

// The list of the type, null for a type outside 0 to 3.
static const CycleList* TypeList() {
    const int type = Blk()[fld::TypeSel.off];
    if (type > 3) return nullptr;
    return type < 2 ? &ListRa : &ListRa2;
}

static void TitleRa(const char* const icons[4]) {
    const int type = Blk()[fld::TypeSel.off];
    if (type <= 3) ScrLabel(0, "RAD", icons[type], nullptr);
}

static void ListRaDraw(const CycleList& l, int sel) {
    PrmValues values;
    prm2s(l.tbl, l.rows, values);
    List(LIST_X, LIST_Y, LIST_W, 5, l.labels, values.p, nullptr, l.entries, sel, nullptr,
         Blk()[fld::OpFlags.off] & 1);
}

// A 24-bit position of the run screen in millimetres or inches.
static void PosField(int y, const char* label, Field f) {
    char text[16];
    t2s(text, Blk() + f.off, AxisPosFormat(Blk()[fld::UnitFlag.off] != 0));
    WinL(172, y, 100, label, text);
}

void ScrRadius() {
    TitleRa(IconRun);
    DispXAZ(1);

    const int step = Blk()[fld::CycleStep.off];
    SetGoToKey();
    if (step == 0) {
        SetKey(1, "RES", "X");
    }
    if (Blk()[fld::HandWheels.off] == 1) Bar()[3][0] = "X/Z";
    if (Blk()[fld::DiagAvail.off] != 0) Bar()[3][1] = "I/O";
    DispTlacT();

    if (WheelShown(WheelWhen::TwoWheels) && step != 0) {
        // Beside the X= and Z= fields below.
        HandWheel(HWPos[10].x, HWPos[10].y, ZWheelMode());
        HandWheel(HWPos[9].x, HWPos[9].y, XWheelMode());
    } else {
        Wheels(WHEEL_Z_OR_OTHER, HWPos[HW_X].x, HWPos[HW_X].y, XWheelMode());
    }

    PosField(90, "X=", fld::RadX);
    PosField(130, "Z=", fld::RadZ);

    int sel, mode;
    RunStep(StepsRad, sizeof StepsRad / sizeof StepsRad[0], &sel, &mode);
    if (const CycleList* l = TypeList()) ListRaDraw(*l, sel);

    DispZBarGraph(2);
    Msg(255, 0);
}

void ScrPRadius() {
    TitleRa(IconParam);
    DispXAZ(1);

    // The name always comes from the four-row table, whatever the type.
    const int n = SelEntry(ListRa2);
    ParamKeys(ListRa2, n);
    if (Blk()[fld::HandWheels.off] != 2) Bar()[3][0] = "X/Z";
    DispTlacT();

    if (const CycleList* l = TypeList()) ListRaDraw(*l, SelEntry(l->tbl, l->rows));

    ParamWheels(ListRa2.tbl, ListRa2.rows);

    DispZBarGraph(2);
    Msg(11, n);
}

} // namespace hmi
