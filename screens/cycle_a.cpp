// The A cycle: its parameter screen ScrB2 and its run screen ScrD2.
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
static const prm PrmTblB2[19] = {
    {0, 1, 0, DBUF + fld::Pd.off},     {1, 13, 3, DBUF + fld::Fv.off},
    {2, 13, 1, DBUF + fld::X0.off},    {3, 13, 1, DBUF + fld::X1.off},
    {4, 13, 1, DBUF + fld::X2.off},    {255, 0, 0, nullptr},
    {5, 2, 1, DBUF + fld::F1Rin.off},  {6, 2, 1, DBUF + fld::F2Min.off},
    {7, 2, 1, DBUF + fld::F3Fin.off},  {8, 2, 1, DBUF + fld::Finc.off},
    {9, 1, 0, DBUF + fld::T1Dw1.off},  {10, 1, 0, DBUF + fld::T2Dw2.off},
    {11, 1, 0, DBUF + fld::T3Dw3.off}, {255, 0, 0, nullptr},
    {12, 1, 0, DBUF + fld::Uvr.off},   {255, 0, 0, nullptr},
    {13, 1, 0, DBUF + fld::Oz1.off},   {14, 1, 0, DBUF + fld::Oz2.off},
    {15, 1, 0, DBUF + fld::Oz3.off},
};
static const prm PrmTblB2m[19] = {
    {0, 1, 0, DBUF + fld::Pd.off},
    {1, 13, 3, DBUF + fld::Fv.off},
    {2, 13, 1, DBUF + fld::X0.off},
    {3, 13, 1, DBUF + fld::X1.off},
    {255, 0, 0, nullptr},
    {255, 0, 0, nullptr},
    {4, 2, 1, DBUF + fld::F1Rin.off},
    {5, 2, 1, DBUF + fld::F2Min.off},
    {6, 2, 1, DBUF + fld::F3Fin.off},
    {7, 2, 1, DBUF + fld::Finc.off},
    {8, 1, 0, DBUF + fld::T1Dw1.off},
    {9, 1, 0, DBUF + fld::T2Dw2.off},
    {10, 1, 0, DBUF + fld::T3Dw3.off},
    {255, 0, 0, nullptr},
    {11, 1, 0, DBUF + fld::Uvr.off},
    {255, 0, 0, nullptr},
    {12, 1, 0, DBUF + fld::Oz1.off},
    {13, 1, 0, DBUF + fld::Oz2.off},
    {14, 1, 0, DBUF + fld::Oz3.off},
};

static const char* const PrmListB2[16] = {"PD=",   "FV=",  "X0=",  "X1=",  "X2=",  "RIN=", "MIN=", "FIN=",
                                          "FINC=", "DW1=", "DW2=", "DW3=", "UVR=", "Oz1=", "Oz2=", "Oz3="};
static const char* const PrmListB2m[15] = {"PD=",  "FV=",  "X0=",  "Xg=",  "RIN=", "MIN=", "FIN=", "FINC=",
                                           "DW1=", "DW2=", "DW3=", "UVR=", "Oz1=", "Oz2=", "Oz3="};

// Soft key 2 per entry: feeds and dwells are reset, the overrides set to
// 100 per cent; FINC and UVR have no such key.
static const char RES[] = "RES";
static const char P100[] = "100%";
static const char* const KeyB2[16] = {nullptr, nullptr, nullptr, nullptr, nullptr, RES,  RES,  RES,
                                      nullptr, RES,     RES,     RES,     nullptr, P100, P100, P100};
static const char* const KeyB2m[15] = {nullptr, nullptr, nullptr, nullptr, RES,  RES,  RES, nullptr,
                                       RES,     RES,     RES,     nullptr, P100, P100, P100};

static const CycleList ListB2{PrmTblB2, 19, PrmListB2, 16, KeyB2};
static const CycleList ListB2m{PrmTblB2m, 19, PrmListB2m, 15, KeyB2m};

// Run screen: the entry each cycle step highlights, the dwell row that shows
// the running value, and the chevrons of step 15.
static const CycleStep StepsD2[] = {
    {3, 5, 0, 2},
    {4, 5, 0, 2},
    {5, 5, 0, 2},
    {7, 5, 0, 2},
    {6, 9, fld::T1Dw1.off, 2},
    {9, 7, 0, 2},
    {10, 7, 0, 2},
    {11, 7, 0, 2},
    {13, 11, fld::T3Dw3.off, 2},
    {15, 255, 0, 0x80},
    {20, 6, 0, 2},
    {21, 6, 0, 2},
    {23, 6, 0, 2},
    {22, 10, fld::T2Dw2.off, 2},
};

static const char IconB2[] = "\x31\x32\x15\x22\x23";
static const char IconD2[] = "\x31\x32\x15\x24\x25";

void ScrB2() {
    CycleTitle('A', IconB2, nullptr);
    DispXAZ(3);
    KeyXZ();

    // Only PD 1 selects the variant list here.
    const bool variant = DBUF[fld::Pd.off] == 1;
    const CycleList& l = variant ? ListB2m : ListB2;
    const int e = SelEntry(l.tbl, l.rows);
    ParamKeys(l, e);
    ParamList(l, e, &B2Pos);

    ParamWheel(PrmTblB2, 19);
    if (DBUF[fld::HandWheels.off] == 2) ZWheel();

    DispZBarGraph(0);

    if (variant)
        Msg(12, SelEntry(PrmTblB2m, 19));
    else
        Msg(1, SelEntry(PrmTblB2, 19));
}

void ScrD2() {
    static const RunScreen run{'A', IconD2, ListB2, StepsD2, sizeof StepsD2 / sizeof StepsD2[0], &D2Pos};
    CycleRun(run);
}

} // namespace hmi
