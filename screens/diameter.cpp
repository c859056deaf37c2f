// The diameter function: its operating screen ScrE1 and its parameter screen
// ScrB11. DBUF[110] chooses between its two variants.
#include "core/status_block.h"
#include "format/prm.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screens.h"
#include "texts/lang.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// Parameter screen: rows by the controller's parameter number.
static const prm PrmTblB11[5] = {
    {0, 1, 0, DBUF + fld::DiaType.off}, {1, 4, 0, DBUF + fld::Abi.off},    {2, 4, 0, DBUF + fld::Kaud.off},
    {3, 1, 0, DBUF + fld::Nxd.off},     {4, 13, 1, DBUF + fld::XBack.off},
};
static const char* const PrmListB11[5] = {"TYPO=", "ABI=", "KAUD=", "NXD=", "XBACK="};
static const CycleList ListB11{PrmTblB11, 5, PrmListB11, 5, nullptr};

// Operating screen: the same values but the variant, and the two values of
// the second variant.
static const prm PrmTblDIAA[4] = {
    {0, 4, 0, DBUF + fld::Abi.off},
    {1, 4, 0, DBUF + fld::Kaud.off},
    {2, 1, 0, DBUF + fld::Nxd.off},
    {3, 13, 1, DBUF + fld::XBack.off},
};
static const char* const PrmListDIAA[4] = {"ABI=", "KAUD=", "NXD=", "XBACK="};
static const prm PrmTblDIA[2] = {
    {0, 12, 1, DBUF + fld::DiaPr.off},
    {1, 13, 1, DBUF + fld::Dec.off},
};
static const char* const PrmListDIA[2] = {"DIAPR=", "DEC="};

static const char IconB11[] = "\x36\x15\x22\x23";
static const char IconE1[] = "\x36";

static constexpr int TXT_DIA = 127;  // title of the first variant
static constexpr int TXT_DIA2 = 128; // title of the second variant

static bool SecondVariant() {
    return DBUF[fld::DiaType.off] != 0;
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

    const int n = SelEntry(PrmTblB11, 5);
    ParamKeys(ListB11, n);
    if (DBUF[fld::DiagAvail.off] != 0) Btns[3][1] = "I/O";

    prm2s(PrmTblB11, 5);
    List(173, 40, 91, 12, PrmListB11, PrmP, nullptr, 5, n, nullptr, WheelActs());
    HandWheel(HWPos[4].x, 35, 0);

    DispZBarGraph(1);
    Msg(6, n);
}

void ScrE1() {
    DiaTitle(IconE1);
    if (RunMark()) CText(240, 18, "*", LARGE, 0);
    DispXAZ(0);

    Btns[0][0] = "GO\x03TO"; // spacer glyph 3: a 3-pixel gap
    Btns[0][1] = "DIA";
    if (DBUF[fld::OpFlags.off] & fld::OP_WHEEL_ON_Z) {
        Btns[1][0] = "RES";
        Btns[1][1] = " Z";
    } else if (!SecondVariant() || WheelActs()) {
        Btns[1][0] = "RES";
        Btns[1][1] = "DIA";
    }
    if (SecondVariant()) Btns[2][0] = "RES";
    KeyXZ();

    if (DBUF[fld::DiaList.off] != 0) {
        prm2s(PrmTblDIAA, 4);
        List(173, 40, 91, 12, PrmListDIAA, PrmP, nullptr, 4, 255, nullptr, WheelActs());
    }
    // The second variant's list lies over the lower rows of the first; the
    // bracket joins the reset keys 2 and 3.
    if (SecondVariant()) {
        prm2s(PrmTblDIA, 2);
        List(173, 60, 91, 11, PrmListDIA, PrmP, nullptr, 2, 255, nullptr, WheelActs());
        HLine(261, 270, 99, 0);
        VLine(261, 99, 140, 0);
        HLine(261, 270, 140, 0);
    }

    AxisWheels();
    DispZBarGraph(1);
    Msg(255, 0);
}

} // namespace hmi
