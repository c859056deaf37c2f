// SPDX-License-Identifier: MIT
// The diameter function: its operating screen ScrE1 and its parameter screen
// ScrB11. DiaType chooses between its two variants.
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "screens/prm.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// Parameter screen: label, format, hand-wheel badge and field by the
// controller's parameter number.
static constexpr ParamRow RowsB11[5] = {
    {"TYPO=", F_BYTE, 0, fld::DiaType}, {"ABI=", F_SINC, 0, fld::Abi},    {"KAUD=", F_SINC, 0, fld::Kaud},
    {"NXD=", F_BYTE, 0, fld::Nxd},      {"XBACK=", F_POS, 1, fld::XBack},
};
static constexpr auto TblB11 = MakeParamTable(RowsB11);
static constexpr CycleList ListB11 = TblB11.List();

// Operating screen: the same values but the variant, and the two values of
// the second variant.
static constexpr auto TblDIAA = MakeParamTable(RowsB11, ParamVariant{"TYPO="});
static constexpr ParamRow RowsDIA[2] = {
    {"DIAPR=", F_LEN_FLAG, 1, fld::DiaPr},
    {"DEC=", F_POS, 1, fld::Dec},
};
static constexpr auto TblDIA = MakeParamTable(RowsDIA);

static const char IconB11[] = "\x36\x15\x22\x23";
static const char IconE1[] = "\x36";

static constexpr int TXT_DIA = 127;  // title of the first variant
static constexpr int TXT_DIA2 = 128; // title of the second variant

static bool SecondVariant() {
    return Blk()[fld::DiaType.off] != 0;
}

// The title box with the variant's name beside the icons.
static void DiaTitle(const char* icon) {
    char name[33];
    ldtx(name, SecondVariant() ? TXT_DIA2 : TXT_DIA, 32);
    ScrLabel(0, "DIA", icon, name);
}

void ScrB11() {
    DiaTitle(IconB11);
    DispXAZ(0);

    const int n = SelEntry(ListB11);
    ParamKeys(ListB11, n);
    if (Blk()[fld::DiagAvail.off] != 0) Bar()[3][1] = "I/O";

    PrmValues values;
    prm2s(ListB11.tbl, ListB11.rows, values);
    List(LIST_X, 40, LIST_W, 12, ListB11.labels, values.p, nullptr, ListB11.entries, n, nullptr, WheelActs());
    HandWheel(HWPos[HW_LIST].x, 35, 0);

    DispZBarGraph(1);
    Msg(6, n);
}

void ScrE1() {
    DiaTitle(IconE1);
    if (RunMark()) CText(240, 18, "*", LARGE, BLACK);
    DispXAZ(0);

    SetKey(0, "GO\x03TO", "DIA"); // spacer glyph 3: a 3-pixel gap
    if (Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z) {
        SetKey(1, "RES", " Z");
    } else if (!SecondVariant() || WheelActs()) {
        SetKey(1, "RES", "DIA");
    }
    if (SecondVariant()) Bar()[2][0] = "RES";
    KeyXZ();

    if (Blk()[fld::DiaList.off] != 0) {
        PrmValues values;
        prm2s(TblDIAA.tbl, 5, values);
        List(LIST_X, 40, LIST_W, 12, TblDIAA.labels, values.p, nullptr, TblDIAA.entries, 255, nullptr,
             WheelActs());
    }
    // The second variant's list lies over the lower rows of the first; the
    // bracket joins the reset keys 2 and 3.
    if (SecondVariant()) {
        PrmValues values;
        prm2s(TblDIA.tbl, 2, values);
        List(LIST_X, 60, LIST_W, 11, TblDIA.labels, values.p, nullptr, TblDIA.entries, 255, nullptr,
             WheelActs());
        HLine(261, 270, 99, BLACK);
        VLine(261, 99, 140, BLACK);
        HLine(261, 270, 140, BLACK);
    }

    AxisWheels();
    DispZBarGraph(1);
    Msg(255, 0);
}

} // namespace hmi
