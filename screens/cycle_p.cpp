// The P cycle: its parameter screen ScrB1 and its run screen ScrD1.
#include "core/status_block.h"
#include "format/prm.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen.h"
#include "screens/screens.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// Rows by the controller's parameter number: list entry, format, hand-wheel
// badge, field. The variant list has no X2 and calls X1 "Xg".
static const prm PrmTblB1[23] = {
    {0, 1, 1, DBUF + fld::Pd.off},
    {1, 13, 3, DBUF + fld::Fv.off},
    {2, 13, 1, DBUF + fld::X0.off},
    {3, 13, 1, DBUF + fld::X1.off},
    {4, 13, 1, DBUF + fld::X2.off},
    {255, 0, 0, nullptr},
    {5, 2, 1, DBUF + fld::F1Rin.off},
    {6, 2, 1, DBUF + fld::F2Min.off},
    {7, 2, 1, DBUF + fld::F3Fin.off},
    {255, 0, 0, nullptr},
    {8, 1, 0, DBUF + fld::T1Dw1.off},
    {9, 1, 0, DBUF + fld::T2Dw2.off},
    {10, 1, 0, DBUF + fld::T3Dw3.off},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {11, 1, 0, DBUF + fld::Oz1.off},
    {12, 1, 0, DBUF + fld::Oz2.off},
    {13, 1, 0, DBUF + fld::Oz3.off},
    {14, 1, 0, DBUF + fld::Oo1.off},
    {15, 1, 0, DBUF + fld::Oo2.off},
    {16, 1, 0, DBUF + fld::Oo3.off},
    {17, 3, 1, DBUF + fld::ZOff.off},
};
static const prm PrmTblB1m[23] = {
    {0, 1, 1, DBUF + fld::Pd.off},
    {1, 13, 3, DBUF + fld::Fv.off},
    {2, 13, 1, DBUF + fld::X0.off},
    {3, 13, 1, DBUF + fld::X1.off},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {4, 2, 1, DBUF + fld::F1Rin.off},
    {5, 2, 1, DBUF + fld::F2Min.off},
    {6, 2, 1, DBUF + fld::F3Fin.off},
    {255, 0, 0, nullptr},
    {7, 1, 0, DBUF + fld::T1Dw1.off},
    {8, 1, 0, DBUF + fld::T2Dw2.off},
    {9, 1, 0, DBUF + fld::T3Dw3.off},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {10, 1, 0, DBUF + fld::Oz1.off},
    {11, 1, 0, DBUF + fld::Oz2.off},
    {12, 1, 0, DBUF + fld::Oz3.off},
    {13, 1, 0, DBUF + fld::Oo1.off},
    {14, 1, 0, DBUF + fld::Oo2.off},
    {15, 1, 0, DBUF + fld::Oo3.off},
    {16, 3, 1, DBUF + fld::ZOff.off},
};

static const char* const PrmListB1[18] = {
    "PD=", "FV=", "X0=",  "X1=",  "X2=",  "F1=",  "F2=",  "F3=",  "T1=",
    "T2=", "T3=", "Oz1=", "Oz2=", "Oz3=", "Oo1=", "Oo2=", "Oo3=", "ZOFF="};
static const char* const PrmListB1m[17] = {
    "PD=", "FV=",  "X0=",  "Xg=",  "F1=",  "F2=",  "F3=",  "T1=",  "T2=",
    "T3=", "Oz1=", "Oz2=", "Oz3=", "Oo1=", "Oo2=", "Oo3=", "ZOFF="};

// Soft key 2 per entry: feeds, times and ZOFF are reset, the overrides set to 100 per cent.
static const char RES[] = "RES";
static const char P100[] = "100%";
static const char* const KeyB1[18] = {nullptr, nullptr, nullptr, nullptr, nullptr, RES,  RES,  RES,  RES,
                                      RES,     RES,     P100,    P100,    P100,    P100, P100, P100, RES};
static const char* const KeyB1m[17] = {nullptr, nullptr, nullptr, nullptr, RES,  RES,  RES,  RES, RES,
                                       RES,     P100,    P100,    P100,    P100, P100, P100, RES};

static const CycleList ListB1{PrmTblB1, 23, PrmListB1, 18, KeyB1};
static const CycleList ListB1m{PrmTblB1m, 23, PrmListB1m, 17, KeyB1m};

// Run screen: the entry each cycle step highlights, the time row that shows
// the running value, and the chevrons of steps 13 and 14.
static const CycleStep StepsD1[] = {
    {2, 5, 0, 2},  {3, 8, fld::T1Dw1.off, 2},  {4, 6, 0, 2},       {6, 9, fld::T2Dw2.off, 2},
    {7, 7, 0, 2},  {8, 10, fld::T3Dw3.off, 2}, {10, 17, 0, 2},     {20, 17, 0, 2},
    {12, 1, 0, 2}, {13, 255, 0, 0x80},         {14, 255, 0, 0x80},
};

static const char IconB1[] = "\x30\x15\x22\x23";
static const char IconD1[] = "\x30\x15\x24\x25";

void ScrB1() {
    CycleTitle('P', IconB1, nullptr);
    DispXAZ(3);
    KeyXZ();

    const bool variant = DBUF[fld::Pd.off] != 0;
    const CycleList& l = variant ? ListB1m : ListB1;
    const int e = SelEntry(l.tbl, l.rows);
    ParamKeys(l, e);
    ParamList(l, e, &B1Pos);

    // Both tables carry the same badge in every row they share.
    ParamWheels(PrmTblB1, 23);

    DispZBarGraph(0);

    // Help follows the variant list only for PD 1.
    if (DBUF[fld::Pd.off] == 1)
        Msg(13, SelEntry(PrmTblB1m, 23));
    else
        Msg(0, SelEntry(PrmTblB1, 23));
}

void ScrD1() {
    static const RunScreen run{'P', IconD1, ListB1, StepsD1, sizeof StepsD1 / sizeof StepsD1[0], &D1Pos};
    CycleRun(run);
}

} // namespace hmi
