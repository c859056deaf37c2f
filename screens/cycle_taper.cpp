// Taper grinding: the cycle screen ScrKuzel and the parameter screen
// ScrPKuzel. The taper type DBUF[250] picks the title's pictograms.
#include <cstdio>
#include "core/status_block.h"
#include "format/prm.h"
#include "graphics/font.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screens.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// Rows by the controller's parameter number; the m column is also the
// parameter wheel's badge. The cycle screen lists the first five only.
static const prm PrmTblKuz[6] = {
    {0, 12, 1, DBUF + fld::Stg.off},  {1, 4, 1, DBUF + fld::IncR.off},    {2, 4, 1, DBUF + fld::IncL.off},
    {3, 1, 0, DBUF + fld::T1Dw1.off}, {4, 1, 0, DBUF + fld::TypeSel.off}, {5, 13, 1, DBUF + fld::E.off},
};
static const char* const PrmListKuz[6] = {"STG=", "INCL=", "INCR=", "DW=", "TYPE=", "E="};

// Soft key 2 of the parameter screen: the dwell can be reset while no step runs.
static const char* const KeyPKuz[6] = {nullptr, nullptr, nullptr, "RES", nullptr, nullptr};
static const CycleList ListPKuz{PrmTblKuz, 6, PrmListKuz, 6, KeyPKuz};
static const CycleList ListPKuzRun{PrmTblKuz, 6, PrmListKuz, 6, nullptr};

// Step 4 times the dwell: "DW=" is highlighted and shows the running value.
static const CycleStep StepsKuz[] = {{4, 3, fld::T1Dw1.off, 0}};

// Title pictograms by taper type 0 to 3.
static const char* const IconKuz[4] = {"\x3B\x3C\x15\x24\x25", "\x3B\x3C\x15\x24\x25", "\x39\x3A\x15\x24\x25",
                                       "\x3B\x3A\x15\x24\x25"};
static const char* const IconPKuz[4] = {"\x3B\x3C\x15\x22\x23", "\x3B\x3C\x15\x22\x23",
                                        "\x39\x3A\x15\x22\x23", "\x3B\x3A\x15\x22\x23"};

// A taper type without pictograms has no title box at all.
static void TitleKuz(const char* const (&icons)[4]) {
    const int type = DBUF[fld::TypeSel.off];
    if (type < 4) ScrLabel(0, "KEG", icons[type], nullptr);
}

// The controller's three state bytes, while diagnostics are available.
static void StateLines() {
    if (DBUF[fld::DiagAvail.off] == 0) return;
    char line[16];
    std::snprintf(line, sizeof line, "AUT_STAV=%02X", DBUF[fld::CycleStep.off]);
    Text(190, 85, line, SMALL, 0);
    std::snprintf(line, sizeof line, "TCH_STAV=%02X", DBUF[fld::RunValue.off]);
    Text(190, 95, line, SMALL, 0);
    std::snprintf(line, sizeof line, " ZSTAV  =%02X", DBUF[fld::ZState.off]);
    Text(190, 105, line, SMALL, 0);
}

// The row the cycle highlights: "TYPE=" while the hand wheel acts, else by
// the cycle step; step 3 by the side whose increment runs (right wins).
static int RunRow() {
    if (WheelActs()) return 4;
    if (DBUF[fld::CycleStep.off] == 3) {
        const int side = DBUF[fld::TaperHigh.off];
        if (side & 0x10) return 2;
        if (side & 0x08) return 1;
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
    Btns[3][0] = "X/Z";

    const int sel = RunRow();
    prm2s(PrmTblKuz, 6);
    List(173, 14, 91, 5, PrmListKuz, PrmP, nullptr, 5, sel, nullptr, WheelActs());

    AxisWheels();
    StateLines();
    DispZBarGraph(0);
    Msg(255, 0);
}

void ScrPKuzel() {
    TitleKuz(IconPKuz);
    DispXAZ(3);

    const int n = SelEntry(PrmTblKuz, 6);
    ParamKeys(DBUF[fld::CycleStep.off] == 0 ? ListPKuz : ListPKuzRun, n);
    Btns[3][0] = "X/Z";

    prm2s(PrmTblKuz, 6);
    List(173, 14, 91, 12, PrmListKuz, PrmP, nullptr, 6, n, nullptr, WheelActs());

    // One hand wheel is on Z or on the parameter; any other count shows both.
    const bool onZ = DBUF[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z;
    const bool one = DBUF[fld::HandWheels.off] == 1;
    if (!one || onZ) ZWheel();
    if (!one || !onZ) ParamWheel(PrmTblKuz, 6);

    StateLines();
    DispZBarGraph(0);
    Msg(14, n);
}

} // namespace hmi
