// SPDX-License-Identifier: MIT
// The manual-mode screen ScrA1: the axis column, the hand wheels and the soft
// keys; no parameter list.
#include "core/status_block.h"
#include "screens/scene.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/keylabels.h"

namespace hmi {

// The title font shows code 1 as the raised hand.
static const char TitleA1[] = "\x01";

void ScrA1() {
    const int flags = Blk()[fld::OpFlags.off];
    const bool both = Blk()[fld::HandWheels.off] == 2;
    const bool onZ = flags & fld::OP_WHEEL_ON_Z;

    ScrLabel(0, TitleA1, "", nullptr);
    DispXAZ(1);

    SetKey(0, "GO\x01TO", "0"); // spacer glyph 1: a 1-pixel gap
    ResAxisKey();
    // With the single wheel on Z, "SET" belongs to the X wheel only when there is one.
    if (!onZ || both) {
        SetKey(2, "SET", (flags & fld::OP_V_FIELD) ? "V" : "A");
    }
    KeyXZ();
    DispTlacT();

    // The X wheel sits beside the third field while it acts on the value shown.
    const bool onValue = flags & fld::OP_WHEEL_ON_VALUE;
    const Point& xw = HWPos[onValue ? HW_A : HW_X];
    const int xmode = onValue ? ((flags & fld::OP_BADGE_X) ? 3 : 0) : XWheelMode();
    ZWheelAnd(xw.x, xw.y, xmode);

    DispZBarGraph(2);
    Msg(255, 0);
}

} // namespace hmi
