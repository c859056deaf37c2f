// SPDX-License-Identifier: MIT
// Taper grinding: the cycle screen ScrKuzel and the parameter screen
// ScrPKuzel. The taper type TypeSel picks the title's pictograms.
#include <cstdio>
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "screens/prm.h"
#include "graphics/font.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/softkeys.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field, soft key 2. The cycle screen lists the first five
// only; the parameter screen resets the dwell while no step runs.
static constexpr ParamRow RowsKuz[6] = {
    {"STG=", F_LEN_FLAG, 1, fld::Stg},  {"INCL=", F_SINC, 1, fld::IncR},
    {"INCR=", F_SINC, 1, fld::IncL},    {"DW=", F_BYTE, 0, fld::T1Dw1, KEY_RES},
    {"TYPE=", F_BYTE, 0, fld::TypeSel}, {"E=", F_POS, 1, fld::E},
};
static constexpr auto TblKuz = MakeParamTable(RowsKuz);
static constexpr CycleList ListPKuz = TblKuz.List();
static constexpr CycleList ListPKuzRun = TblKuz.List().WithoutKey2();
static constexpr int KUZ_RUN_ENTRIES = 5;

// One hand wheel is on Z or on the parameter; any other count shows both.
static constexpr WheelRule WheelsPKuz{WheelWhen::NotOneOrOnZ, WheelWhen::NotOneOrNotOnZ, true};

// Step 4 times the dwell: "DW=" is highlighted and shows the running value.
static constexpr CycleStep StepsKuz[] = {{4, TblKuz.Entry("DW="), fld::T1Dw1.off, GAUGE_PLAIN}};

// Title pictograms by taper type 0 to 3.
static const char* const IconKuz[4] = {"\x3B\x3C\x15\x24\x25", "\x3B\x3C\x15\x24\x25", "\x39\x3A\x15\x24\x25",
                                       "\x3B\x3A\x15\x24\x25"};
static const char* const IconPKuz[4] = {"\x3B\x3C\x15\x22\x23", "\x3B\x3C\x15\x22\x23",
                                        "\x39\x3A\x15\x22\x23", "\x3B\x3A\x15\x22\x23"};

// A taper type without pictograms has no title box at all.
static void TitleKuz(const char* const (&icons)[4]) {
    const int type = Blk()[fld::TypeSel.off];
    if (type < 4) ScrLabel(0, "KEG", icons[type], nullptr);
}

// The controller's three state bytes, while diagnostics are available.
static void StateLines() {
    if (Blk()[fld::DiagAvail.off] == 0) return;
    char line[16];
    std::snprintf(line, sizeof line, "AUT_STAV=%02X", Blk()[fld::CycleStep.off]);
    Text(190, 85, line, SMALL, BLACK);
    std::snprintf(line, sizeof line, "TCH_STAV=%02X", Blk()[fld::RunValue.off]);
    Text(190, 95, line, SMALL, BLACK);
    std::snprintf(line, sizeof line, " ZSTAV  =%02X", Blk()[fld::ZState.off]);
    Text(190, 105, line, SMALL, BLACK);
}

// The row the cycle highlights: "TYPE=" while the hand wheel acts, else by
// the cycle step; step 3 by the side whose increment runs (right wins).
static int RunRow() {
    if (WheelActs()) return TblKuz.Entry("TYPE=");
    if (Blk()[fld::CycleStep.off] == 3) {
        const int side = Blk()[fld::TaperHigh.off];
        if (side & 0x10) return TblKuz.Entry("INCR=");
        if (side & 0x08) return TblKuz.Entry("INCL=");
        return 255;
    }
    int sel, mode;
    RunStep(StepsKuz, sizeof StepsKuz / sizeof StepsKuz[0], &sel, &mode);
    return sel;
}

void ScrKuzel() {
    TitleKuz(IconKuz);
    DispXAZ(3);
    SetGoToKey();
    ResAtZeroKey();
    Bar()[3][0] = "X/Z";

    const int sel = RunRow();
    PrmValues values;
    prm2s(ListPKuz.tbl, ListPKuz.rows, values);
    List(LIST_X, LIST_Y, LIST_W, 5, ListPKuz.labels, values.p, nullptr, KUZ_RUN_ENTRIES, sel, nullptr,
         WheelActs());

    AxisWheels();
    StateLines();
    DispZBarGraph(0);
    Msg(255, 0);
}

void ScrPKuzel() {
    TitleKuz(IconPKuz);
    DispXAZ(3);

    // The dwell's reset key only while no step runs.
    const int n = ParamBody(ListPKuz, Blk()[fld::CycleStep.off] == 0 ? ListPKuz : ListPKuzRun, WheelsPKuz);

    StateLines();
    DispZBarGraph(0);
    Msg(14, n);
}

} // namespace hmi
