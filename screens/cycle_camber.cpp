// Camber grinding: the cycle screen ScrKK and the parameter screen ScrKKP,
// which also shows the camber that the set length and diameter give.
#include <cstdint>
#include "core/status_block.h"
#include "format/prm.h"
#include "format/util.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screens.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// Rows by the controller's parameter number; the m column is also the
// parameter wheel's badge.
static const prm PrmTblKK[6] = {
    {0, 18, 1, DBUF + fld::Inc.off},   {1, 1, 0, DBUF + fld::T1Dw1.off},   {2, 12, 1, DBUF + fld::Prum.off},
    {3, 12, 1, DBUF + fld::DiaPr.off}, {4, 1, 0, DBUF + fld::IncMult.off}, {5, 13, 1, DBUF + fld::E.off},
};
static const char* const PrmListKK[6] = {"INC=", "DW=", "PRUM=", "DIAPR=", "INCM=", "E="};

// Soft key 2 of the parameter screen: the diameter can be reset.
static const char* const KeyKKP[6] = {nullptr, nullptr, "RES", nullptr, nullptr, nullptr};
static const CycleList ListKKP{PrmTblKK, 6, PrmListKK, 6, KeyKKP};

// Step 4 times the dwell: "DW=" is highlighted and shows the running value.
static const CycleStep StepsKK[] = {{4, 1, fld::T1Dw1.off, 0}};

static const char IconKK[] = "\x31\x32\x15\x24\x25";
static const char IconKKP[] = "\x31\x32\x15\x22\x23";

void ScrKK() {
    ScrLabel(0, "K/K", IconKK, nullptr);
    DispXAZ(3);
    SetGoToKey();
    ResAtZeroKey();
    Btns[2][0] = "SET";
    Btns[2][1] = "INC";
    Btns[3][0] = "X/Z";

    int sel = 0, mode;
    if (!WheelActs()) RunStep(StepsKK, sizeof StepsKK / sizeof StepsKK[0], &sel, &mode);
    prm2s(PrmTblKK, 6);
    List(173, 14, 91, 6, PrmListKK, PrmP, nullptr, 6, sel, nullptr, WheelActs());

    AxisWheels();
    DispZBarGraph(0);
    Msg(255, 0);
}

// The camber of the set length and diameter: the square of the half length
// in whole millimetres over the diameter, ten times that while the diameter
// has its fourth decimal. Length and camber go into the two small fields.
static void Camber() {
    char text[16];
    int len = ldt(DBUF + fld::RevRight0.off) - ldt(DBUF + fld::RevLeft0.off);
    i2s(text, len, 3);
    WinS(175, 120, 60, "Length [mm]", text);

    len = (len / 2000) * (len / 2000); // at most 8388 squared
    const int prum = ldt(DBUF + fld::Prum.off);
    if (prum == 0) return;
    const int64_t num = DBUF[fld::CamberTimes10.off] != 0 ? int64_t(len) * 10 : len;
    i2s(text, int(num / prum), 0);
    WinS(175, 150, 60,
         "Camber [\xE6"
         "m]",
         text); // 230: the micro sign of the small font
}

void ScrKKP() {
    ScrLabel(0, "K/K", IconKKP, nullptr);
    DispXAZ(3);
    const int n = SelEntry(PrmTblKK, 6);
    ParamKeys(ListKKP, n);
    Btns[3][0] = "X/Z";

    prm2s(PrmTblKK, 6);
    List(173, 14, 91, 12, PrmListKK, PrmP, nullptr, 6, n, nullptr, WheelActs());

    // A single indicator, whatever the number of hand wheels.
    if (DBUF[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z)
        ZWheel();
    else
        ParamWheel(PrmTblKK, 6);

    Camber();
    DispZBarGraph(0);
    Msg(9, n);
}

} // namespace hmi
