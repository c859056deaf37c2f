// SPDX-License-Identifier: MIT
// The touch sequence cycles (class character "}"): the sequence screens
// ScrB3 and ScrB4 and the run screens ScrD3 and ScrD4, with the P and the A
// pictograms.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/prm.h"
#include "screens/cycle.h"
#include "screens/param_table.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// Parameter 1 is the feed; parameter 0 has no entry.
static constexpr ParamRow RowsB3[2] = {{}, {"FV=", F_POS, 3, fld::Fv}};
static constexpr auto TblB3 = MakeParamTable(RowsB3);

// Soft key 2 by the sequence state RunValue; state 3, the reset of the
// axis, is labelled by each screen, every other state leaves the key empty.
static constexpr int TCH_RESET = 3;
static const char* const TchKey[5][2] = {
    {"Start", "tch"}, {"Wait", "tch"}, {nullptr, nullptr}, {nullptr, nullptr}, {"End", "tch"},
};

static const char IconB3[] = "\x30\x15\x22\x23\x63";

static int State() {
    return Blk()[fld::RunValue.off];
}

// The Z wheel while the single wheel is on Z, whatever the number of wheels.
static constexpr WheelRule WHEEL_ON_Z{WheelWhen::OnZ, WheelWhen::Never, true};

static void FeedList() {
    RunList(TblB3.List(), 255, nullptr);
}

// What the sequence screens share up to their hand wheels.
static void Sequence(const char* icon) {
    CycleTitle('}', icon, nullptr);
    DispXAZ(0);
    Bar()[3][0] = "X/Z";
    const int st = State();
    if (st < 5) {
        SetKey(1, TchKey[st][0], TchKey[st][1]);
    }
    if (st == 0) FeedList();
}

// The reset and the end of the sequence put text 122 in the message line.
static void SequenceEnd() {
    DispZBarGraph(0);
    if (State() == TCH_RESET || State() == 4)
        Msg(254, 122);
    else
        Msg(255, 0);
}

void ScrB3() {
    Sequence(IconB3);
    if (State() == TCH_RESET) ResAxisKey();

    // The X wheel only while the axis is reset.
    Wheels(WHEEL_Z_OR_OTHER, HWPos[HW_X].x, HWPos[HW_X].y, XWheelMode(), State() == TCH_RESET);
    SequenceEnd();
}

void ScrB4() {
    Sequence(ICON_A_PARAM);
    if (State() == TCH_RESET) {
        SetKey(1, "RES", "X");
    }
    Wheels(WHEEL_ON_Z, 0, 0, 0);
    SequenceEnd();
}

// What the run screens share; zBoth: HandWheels 2 also shows the Z wheel.
static void Run(const char* icon, bool zBoth) {
    CycleTitle('}', icon, RunMark());
    DispXAZ(0);
    Bar()[3][0] = "X/Z";
    if ((Blk()[fld::OpFlags.off] & fld::OP_SET_KEY) && Blk()[fld::CycleStep.off] == 0) {
        SetKey(0, "SET", "ADJ");
    } else {
        SetKey(0, "GO\x03TO", "WSP"); // spacer glyph 3: a 3-pixel gap
    }
    DispTlacT();
    FeedList();
    Wheels(zBoth ? WHEEL_Z_ONLY : WHEEL_ON_Z, 0, 0, 0);
    DispZBarGraph(0);
    Msg(255, 0);
}

void ScrD3() {
    Run(ICON_P_RUN, true);
}

void ScrD4() {
    Run(ICON_A_RUN, false);
}

} // namespace hmi
