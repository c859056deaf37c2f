// SPDX-License-Identifier: MIT
// The P cycle: its parameter screen ScrB1 and its run screen ScrD1.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"

namespace hmi {

// The parameters by the controller's parameter number: label, format,
// hand-wheel badge, field, soft key 2. Feeds, times and ZOFF are reset, the
// overrides set to 100 per cent.
static constexpr ParamRow RowsB1[23] = {
    {"PD=", F_BYTE, 1, fld::Pd},
    {"FV=", F_POS, 3, fld::Fv},
    {"X0=", F_POS, 1, fld::X0},
    {"X1=", F_POS, 1, fld::X1},
    {"X2=", F_POS, 1, fld::X2},
    {},
    {"F1=", F_FEED, 1, fld::F1Rin, KEY_RES},
    {"F2=", F_FEED, 1, fld::F2Min, KEY_RES},
    {"F3=", F_FEED, 1, fld::F3Fin, KEY_RES},
    {},
    {"T1=", F_BYTE, 0, fld::T1Dw1, KEY_RES},
    {"T2=", F_BYTE, 0, fld::T2Dw2, KEY_RES},
    {"T3=", F_BYTE, 0, fld::T3Dw3, KEY_RES},
    {},
    {},
    {},
    {"Oz1=", F_BYTE, 0, fld::Oz1, KEY_100},
    {"Oz2=", F_BYTE, 0, fld::Oz2, KEY_100},
    {"Oz3=", F_BYTE, 0, fld::Oz3, KEY_100},
    {"Oo1=", F_BYTE, 0, fld::Oo1, KEY_100},
    {"Oo2=", F_BYTE, 0, fld::Oo2, KEY_100},
    {"Oo3=", F_BYTE, 0, fld::Oo3, KEY_100},
    {"ZOFF=", F_LEN, 1, fld::ZOff, KEY_RES},
};

// The variant list has no X2 and calls X1 "Xg".
static constexpr ParamVariant VariantB1{"X2=", "X1=", "Xg="};

static constexpr auto TblB1 = MakeParamTable(RowsB1);
static constexpr auto TblB1m = MakeParamTable(RowsB1, VariantB1);

// Run screen: the entry each cycle step highlights, the time row that shows
// the running value, and the chevrons of steps 13 and 14.
static constexpr CycleStep StepsD1[] = {
    {2, TblB1.Entry("F1="), 0, GAUGE_RUN},
    {3, TblB1.Entry("T1="), fld::T1Dw1.off, GAUGE_RUN},
    {4, TblB1.Entry("F2="), 0, GAUGE_RUN},
    {6, TblB1.Entry("T2="), fld::T2Dw2.off, GAUGE_RUN},
    {7, TblB1.Entry("F3="), 0, GAUGE_RUN},
    {8, TblB1.Entry("T3="), fld::T3Dw3.off, GAUGE_RUN},
    {10, TblB1.Entry("ZOFF="), 0, GAUGE_RUN},
    {20, TblB1.Entry("ZOFF="), 0, GAUGE_RUN},
    {12, TblB1.Entry("FV="), 0, GAUGE_RUN},
    {13, 255, 0, GAUGE_CHEVRONS},
    {14, 255, 0, GAUGE_CHEVRONS},
};

void ScrB1() {
    static const ParamScreen screen{.cls = 'P',
                                    .icon = ICON_P_PARAM,
                                    .main = TblB1.List(),
                                    .variant = TblB1m.List(),
                                    .variantOnlyAtOne = false,
                                    .help = 0,
                                    .helpVariant = 13,
                                    .pos = POS_B1,
                                    .wheels = WHEEL_Z_OR_OTHER};
    CycleParams(screen);
}

void ScrD1() {
    static const RunScreen run{.cls = 'P',
                               .icon = ICON_P_RUN,
                               .list = TblB1.List(),
                               .steps = StepsD1,
                               .nsteps = sizeof StepsD1 / sizeof StepsD1[0],
                               .pos = POS_D1};
    CycleRun(run);
}

} // namespace hmi
