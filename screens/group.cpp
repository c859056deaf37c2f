// SPDX-License-Identifier: MIT
// The program group screens: ScrB10, editing the ten slots of a group with
// the program codes beside them, and ScrD10, the group running.
#include "core/status_block.h"
#include "screens/prm.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "screens/scene.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// The group: slots 0 to 9 show the name of their program code, then "TP=" and
// "SPE1="; parameter numbers 11 to 15 all select "SPE1=".
static const prm PrmTblB10A[16] = {
    {0, 5, 0, fld::GroupSlot(0)}, {1, 5, 0, fld::GroupSlot(1)}, {2, 5, 0, fld::GroupSlot(2)},
    {3, 5, 0, fld::GroupSlot(3)}, {4, 5, 0, fld::GroupSlot(4)}, {5, 5, 0, fld::GroupSlot(5)},
    {6, 5, 0, fld::GroupSlot(6)}, {7, 5, 0, fld::GroupSlot(7)}, {8, 5, 0, fld::GroupSlot(8)},
    {9, 5, 0, fld::GroupSlot(9)}, {10, 13, 0, fld::Tp},         {11, 6, 0, fld::Spe1},
    {11, 6, 0, fld::Spe1},        {11, 6, 0, fld::Spe1},        {11, 6, 0, fld::Spe1},
    {11, 6, 0, fld::Spe1}};
static const char* const PrmListB10A[12] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, "TP=",   "SPE1="};
static const int B10A_ROWS = 16, B10A_ITEMS = 12, B10B_ITEMS = 13;
static const int SLOTS = 10;   // list rows 0 to 9 are the slots
static const int ROW_TP = 10;  // list row of "TP="
static const int HELP_GRP = 5; // help group of the group screen

void ScrB10() {
    const int n = SelEntry(PrmTblB10A, B10A_ROWS); // 255 beyond the table
    const bool wheel = (Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE) != 0;

    ScrLabel(0, "GRP", "78\x15\"#", nullptr);

    SetKey(1, "RES", "ALL");
    Bar()[2][0] = "SET";
    if (n < B10A_ITEMS && PrmListB10A[n]) {
        KeyName(2, 1, PrmListB10A[n]);
    } else {
        Bar()[2][1] = "PGM";
    }

    PrmValues values;
    prm2s(PrmTblB10A, B10A_ROWS, values);
    List(24, 60, 124, 10, PrmListB10A, values.p, nullptr, B10A_ITEMS, n, ListPosOf(POS_B10A), wheel);

    const bool slot = wheel && n < SLOTS;
    int e = 255;
    if (slot) {
        const int code = Blk()[fld::GroupSlot(n).off];
        if (code < 15) e = PrmTblB10B[code].n;
    }
    List(183, 60, 81, 10, PrmListB10B, nullptr, nullptr, B10B_ITEMS, e, ListPosOf(POS_B10B), 0);

    if (slot) {
        HandWheel(HWPos[8].x, HWPos[8].y, 0);
    } else {
        const int w = n == ROW_TP && (Blk()[fld::OpFlags.off] & fld::OP_BADGE_X) ? 3 : 0;
        HandWheel(HWPos[7].x, HWPos[7].y, w);
    }

    if (n < B10A_ITEMS)
        Msg(HELP_GRP, n);
    else
        Msg(255, 0); // a row the table does not have: no help
}

void ScrD10() {
    const uint8_t flags = Blk()[fld::OpFlags.off];
    ScrLabel(0, "GRP", "78\x15$%", nullptr);
    DispXAZ(1);
    if (flags & fld::OP_WHEEL_ON_Z) ZWheel();
    if (Blk()[fld::DiagAvail.off] != 0) Bar()[2][0] = "I/O";
    DispZBarGraph(0x40);
    Msg(255, 0);
}

} // namespace hmi
