// SPDX-License-Identifier: MIT
// The KOR screen ScrKOR: the KOR value and the Z position, the key to reset
// it and, on the controller's request, the "RESET ALL " count.
#include <cstdint>
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "format/util.h"
#include "graphics/font.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

static const char IconKOR[] = "\x22\x23";

// The KOR value, ten times larger when OptKor is above 1, unless the KOR
// state AlertFlags shows a dash pattern in its place.
static const char* KorText(char* text) {
    switch (Blk()[fld::AlertFlags.off]) {
    case 0:
    case 1:
    case 2: return "----";
    case 4:
    case 6:
    case 7: return "_--_";
    default: break;
    }
    c2s(text, Blk() + fld::Kor.off, 0); // at most 4 characters
    if (Blk()[fld::OptKor.off] > 1) {
        int i = 0;
        while (text[i] != 0) i++;
        text[i] = '0', text[i + 1] = 0;
    }
    return text;
}

void ScrKOR() {
    ScrLabel(0, "D", IconKOR, nullptr);

    char text[16];
    WinL(8, 90, 140, "KOR=", KorText(text));
    t2s(text, Blk() + fld::ZPos.off, I2S_MM);
    WinL(8, 152, 140, "Z=", text);

    const int flags = Blk()[fld::OpFlags.off];
    const bool onZ = flags & fld::OP_WHEEL_ON_Z;
    Bar()[3][0] = "X/Z";
    if (!onZ) {
        SetKey(1, "RES", "KOR");
    }

    // Beside the KOR field the single X wheel never shows a badge.
    const Point& k = HWPos[HW_OFFSET];
    Wheels(WHEEL_Z_OR_OTHER, k.x, k.y, WheelShown(WheelWhen::TwoWheels) ? XWheelMode() : 0);

    if ((flags & fld::OP_RESET_ALL) && !onZ) {
        char all[24] = "RESET ALL ";
        const uint8_t count = Blk()[fld::CountNibble.off] >> 4;
        b2s(all + 10, &count, 0);
        CText(180, 50, all, LARGE, BLACK);
    }

    DispZBarGraph(64);
    Msg(255, 0);
}

} // namespace hmi
