// SPDX-License-Identifier: MIT
// Camber grinding: the cycle screen ScrKK and the parameter screen ScrKKP,
// which also shows the camber that the set length and diameter give.
#include <cstdint>
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/prm.h"
#include "format/util.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field, soft key 2; the parameter screen resets the diameter.
static constexpr ParamRow RowsKK[6] = {
    {"INC=", F_INC, 1, fld::Inc},
    {"DW=", F_BYTE, 0, fld::T1Dw1},
    {"PRUM=", F_LEN_FLAG, 1, fld::Prum, KEY_RES},
    {"DIAPR=", F_LEN_FLAG, 1, fld::DiaPr},
    {"INCM=", F_BYTE, 0, fld::IncMult},
    {"E=", F_POS, 1, fld::E},
};
static constexpr auto TblKK = MakeParamTable(RowsKK);
static constexpr CycleList ListKKP = TblKK.List();

// A single indicator, whatever the number of hand wheels.
static constexpr WheelRule WheelsKKP{WheelWhen::OnZ, WheelWhen::NotOnZ, true};

// Step 4 times the dwell: "DW=" is highlighted and shows the running value.
static constexpr CycleStep StepsKK[] = {{4, TblKK.Entry("DW="), fld::T1Dw1.off, GAUGE_PLAIN}};

void ScrKK() {
    ScrLabel(0, "K/K", ICON_A_RUN, nullptr);
    DispXAZ(3);
    SetGoToKey();
    ResAtZeroKey();
    SetKey(2, "SET", "INC");
    Bar()[3][0] = "X/Z";

    int sel = 0, mode;
    if (!WheelActs()) RunStep(StepsKK, sizeof StepsKK / sizeof StepsKK[0], &sel, &mode);
    PrmValues values;
    prm2s(ListKKP.tbl, ListKKP.rows, values);
    List(LIST_X, LIST_Y, LIST_W, 6, ListKKP.labels, values.p, nullptr, ListKKP.entries, sel, nullptr,
         WheelActs());

    AxisWheels();
    DispZBarGraph(0);
    Msg(255, 0);
}

// The camber of the set length and diameter: the square of the half length
// in whole millimetres over the diameter, ten times that while the diameter
// has its fourth decimal. Length and camber go into the two small fields.
static void Camber() {
    char text[16];
    int len = ldt(Blk() + fld::RevRight0.off) - ldt(Blk() + fld::RevLeft0.off);
    i2s(text, len, I2S_MM);
    WinS(175, 120, 60, "Length [mm]", text);

    len = (len / 2000) * (len / 2000); // at most 8388 squared
    const int prum = ldt(Blk() + fld::Prum.off);
    if (prum == 0) return;
    const int64_t num = Blk()[fld::CamberTimes10.off] != 0 ? int64_t(len) * 10 : len;
    i2s(text, int(num / prum), 0);
    WinS(175, 150, 60,
         "Camber [\xE6"
         "m]",
         text); // 230: the micro sign of the small font
}

void ScrKKP() {
    ScrLabel(0, "K/K", ICON_A_PARAM, nullptr);
    DispXAZ(3);
    const int n = ParamBody(ListKKP, ListKKP, WheelsKKP);

    Camber();
    DispZBarGraph(0);
    Msg(9, n);
}

} // namespace hmi
