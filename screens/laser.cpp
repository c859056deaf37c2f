// SPDX-License-Identifier: MIT
// The laser screen ScrLaser: the X and Z positions and the running cycle step.
#include "core/status_block.h"
#include "screens/scene.h"
#include "format/util.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"

namespace hmi {

static constexpr int TXT_LASER = 129;
static constexpr int TXT_LASER2 = 130;

void ScrLaser() {
    char text[33];
    // Machine parameter P18 at 2 names the second variant.
    ldtx(text, Blk()[fld::P18.off] == 2 ? TXT_LASER2 : TXT_LASER, 32);
    ScrLabel(0, "LAS", nullptr, text);

    // Millimetres whatever the unit flag.
    t2s(text, Blk() + fld::XPos.off, I2S_MM);
    WinL(8, 62, 140, "X=", text);
    if (Blk()[fld::CycleStep.off] != 0) {
        c2s(text, Blk() + fld::CycleStep.off, 0);
        WinL(78, 107, 60, "S=", text);
    }
    t2s(text, Blk() + fld::ZPos.off, I2S_MM);
    WinL(8, 152, 140, "Z=", text);

    Bar()[0][0] = "WSP";
    Bar()[1][0] = "RES";
    Bar()[2][0] = "SET";
    if (Blk()[fld::HandWheels.off] != 2) Bar()[3][0] = "X/Z";

    DispTlacT();
    DispZBarGraph(64);
    Msg(255, 0);
}

} // namespace hmi
