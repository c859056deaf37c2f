// SPDX-License-Identifier: MIT
// The W cycle: its position list screen ScrB5 and its run screen ScrD5.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/prm.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/list.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

static constexpr int ROWS = 53;    // rows of PrmTblB5, by the controller's parameter number
static constexpr int ENTRIES = 52; // "FV=", fifty positions, " END "

// Row 0 selects nothing, row 1 is FV, rows 2 to 51 the positions X0 to X49
// (three bytes of each four-byte entry), row 52 the end entry without a value.
struct TblB5 {
    prm r[ROWS];
};
static constexpr TblB5 MakeTblB5() {
    TblB5 tbl{};
    tbl.r[0] = {255, 0, 0, {}};
    tbl.r[1] = {0, 13, 3, fld::Fv};
    for (int k = 0; k < fld::WPosCount; k++) tbl.r[2 + k] = {k + 1, 13, 3, fld::WPos(k)};
    tbl.r[ROWS - 1] = {ENTRIES - 1, 0, 0, {}};
    return tbl;
}
static constexpr TblB5 TblB5Rows = MakeTblB5();
static constexpr const prm* PrmTblB5 = TblB5Rows.r;

static const char* const PrmListB5[ENTRIES] = {
    "FV=",  "X0=",  "X1=",  "X2=",  "X3=",  "X4=",  "X5=",  "X6=",  "X7=",  "X8=",  "X9=",  "X10=", "X11=",
    "X12=", "X13=", "X14=", "X15=", "X16=", "X17=", "X18=", "X19=", "X20=", "X21=", "X22=", "X23=", "X24=",
    "X25=", "X26=", "X27=", "X28=", "X29=", "X30=", "X31=", "X32=", "X33=", "X34=", "X35=", "X36=", "X37=",
    "X38=", "X39=", "X40=", "X41=", "X42=", "X43=", "X44=", "X45=", "X46=", "X47=", "X48=", "X49=", " END "};

// 1 + the lowest position whose marker byte holds the end mark; 0 when none does.
static int EndPosition() {
    int konec = 0;
    for (int k = fld::WPosCount - 1; k >= 0; k--)
        if (Blk()[fld::WPos(k).off + 3] == fld::WEndMark) konec = k + 1;
    return konec;
}

// The entry the list highlights: FV or X0 by the parameter number itself,
// beyond them the position the controller reports in RunValue (50 is the
// end entry); 255 for a parameter number or a position outside the table.
static int SelectedEntryB5() {
    const int param = Blk()[fld::SelParam.off];
    if (param < 3) return PrmTblB5[param].n;
    if (param >= ROWS) return 255;
    const int pos = Blk()[fld::RunValue.off];
    return pos <= fld::WPosCount ? PrmTblB5[pos + 2].n : 255;
}

void ScrB5() {
    const int konec = EndPosition();
    CycleTitle('W', ICON_A_PARAM, nullptr);
    DispXAZ(1);

    const int e = SelectedEntryB5();
    const int n = SelEntry(PrmTblB5, ROWS); // the entry of the parameter number itself
    if (Blk()[fld::CycleStep.off] == 0 && n != 255) {
        const int param = Blk()[fld::SelParam.off];
        const int pos = Blk()[fld::RunValue.off];
        const bool position = pos < fld::WPosCount; // X0 to X49, not the end entry
        if (param >= 3 && position) Bar()[1][0] = pos + 1 == konec ? "RESET" : "SET";
        if (position) {
            Bar()[1][1] = "END";
            Bar()[2][0] = "SET";
        }
        KeyXZ();
        if (position && e < ENTRIES) KeyName(2, 1, PrmListB5[e]);
    }

    PrmValues values;
    prm2s(PrmTblB5, ROWS, values);
    List(LIST_X, LIST_Y, LIST_W, LIST_ROWS, PrmListB5, values.p, nullptr, ENTRIES, e, ListPosOf(POS_B5),
         Blk()[fld::OpFlags.off] & 1);
    ParamWheel(PrmTblB5, ROWS);
    DispZBarGraph(0);
    Msg(2, n);
}

// The entry a cycle step highlights; steps 4 and 5 take it from the
// controller, a quarter of WHighlight.
static int RunEntryD5() {
    switch (Blk()[fld::CycleStep.off]) {
    case 3: return 1;
    case 4:
    case 5: return Blk()[fld::WHighlight.off] >> 2;
    case 16: return 0;
    default: return 255;
    }
}

void ScrD5() {
    CycleTitle('W', ICON_A_RUN, nullptr);
    DispXAZ(1);
    SetKey(0, "GO\x03TO", "WSP"); // spacer glyph 3: a 3-pixel gap
    KeyIOXZ();

    PrmValues values;
    prm2s(PrmTblB5, ROWS, values);
    // D2Pos is shared with the A cycle's shorter list; List brings it into range.
    List(LIST_X, LIST_Y, LIST_W, LIST_ROWS, PrmListB5, values.p, nullptr, ENTRIES, RunEntryD5(),
         ListPosOf(POS_D2), 1);
    Wheels(WHEEL_Z_ONLY, 0, 0, 0);
    DispZBarGraph(0);
    Msg(255, 0);
}

} // namespace hmi
