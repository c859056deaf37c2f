// SPDX-License-Identifier: MIT
// The A cycle: its parameter screen ScrB2 and its run screen ScrD2.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field, soft key 2. Feeds and dwells are reset, the
// overrides set to 100 per cent; FINC and UVR have no such key.
static constexpr ParamRow RowsB2[19] = {
    {"PD=", F_BYTE, 0, fld::Pd},
    {"FV=", F_POS, 3, fld::Fv},
    {"X0=", F_POS, 1, fld::X0},
    {"X1=", F_POS, 1, fld::X1},
    {"X2=", F_POS, 1, fld::X2},
    {},
    {"RIN=", F_FEED, 1, fld::F1Rin, KEY_RES},
    {"MIN=", F_FEED, 1, fld::F2Min, KEY_RES},
    {"FIN=", F_FEED, 1, fld::F3Fin, KEY_RES},
    {"FINC=", F_FEED, 1, fld::Finc},
    {"DW1=", F_BYTE, 0, fld::T1Dw1, KEY_RES},
    {"DW2=", F_BYTE, 0, fld::T2Dw2, KEY_RES},
    {"DW3=", F_BYTE, 0, fld::T3Dw3, KEY_RES},
    {},
    {"UVR=", F_BYTE, 0, fld::Uvr},
    {},
    {"Oz1=", F_BYTE, 0, fld::Oz1, KEY_100},
    {"Oz2=", F_BYTE, 0, fld::Oz2, KEY_100},
    {"Oz3=", F_BYTE, 0, fld::Oz3, KEY_100},
};

// The variant list has no X2 and calls X1 "Xg".
static constexpr ParamVariant VariantB2{"X2=", "X1=", "Xg="};

static constexpr auto TblB2 = MakeParamTable(RowsB2);
static constexpr auto TblB2m = MakeParamTable(RowsB2, VariantB2);

// Run screen: the entry each cycle step highlights, the dwell row that shows
// the running value, and the chevrons of step 15.
static constexpr CycleStep StepsD2[] = {
    {3, TblB2.Entry("RIN="), 0, GAUGE_RUN},
    {4, TblB2.Entry("RIN="), 0, GAUGE_RUN},
    {5, TblB2.Entry("RIN="), 0, GAUGE_RUN},
    {7, TblB2.Entry("RIN="), 0, GAUGE_RUN},
    {6, TblB2.Entry("DW1="), fld::T1Dw1.off, GAUGE_RUN},
    {9, TblB2.Entry("FIN="), 0, GAUGE_RUN},
    {10, TblB2.Entry("FIN="), 0, GAUGE_RUN},
    {11, TblB2.Entry("FIN="), 0, GAUGE_RUN},
    {13, TblB2.Entry("DW3="), fld::T3Dw3.off, GAUGE_RUN},
    {15, 255, 0, GAUGE_CHEVRONS},
    {20, TblB2.Entry("MIN="), 0, GAUGE_RUN},
    {21, TblB2.Entry("MIN="), 0, GAUGE_RUN},
    {23, TblB2.Entry("MIN="), 0, GAUGE_RUN},
    {22, TblB2.Entry("DW2="), fld::T2Dw2.off, GAUGE_RUN},
};

// Only PD 1 selects the variant list here.
void ScrB2() {
    static const ParamScreen screen{.cls = 'A',
                                    .icon = ICON_A_PARAM,
                                    .main = TblB2.List(),
                                    .variant = TblB2m.List(),
                                    .variantOnlyAtOne = true,
                                    .help = 1,
                                    .helpVariant = 12,
                                    .pos = POS_B2,
                                    .wheels = WHEEL_OTHER_AND_Z};
    CycleParams(screen);
}

void ScrD2() {
    static const RunScreen run{.cls = 'A',
                               .icon = ICON_A_RUN,
                               .list = TblB2.List(),
                               .steps = StepsD2,
                               .nsteps = sizeof StepsD2 / sizeof StepsD2[0],
                               .pos = POS_D2};
    CycleRun(run);
}

} // namespace hmi
