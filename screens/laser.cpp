// The laser screen ScrLaser: the X and Z positions and the running cycle step.
#include "core/status_block.h"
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
    ldtx(text, DBUF[fld::P18.off] == 2 ? TXT_LASER2 : TXT_LASER, 32);
    ScrLabel(0, "LAS", nullptr, text);

    // Millimetres whatever the unit flag.
    t2s(text, DBUF + fld::XPos.off, 3);
    WinL(8, 62, 140, "X=", text);
    if (DBUF[fld::CycleStep.off] != 0) {
        c2s(text, DBUF + fld::CycleStep.off, 0);
        WinL(78, 107, 60, "S=", text);
    }
    t2s(text, DBUF + fld::ZPos.off, 3);
    WinL(8, 152, 140, "Z=", text);

    Btns[0][0] = "WSP";
    Btns[1][0] = "RES";
    Btns[2][0] = "SET";
    if (DBUF[fld::HandWheels.off] != 2) Btns[3][0] = "X/Z";

    DispTlacT();
    DispZBarGraph(64);
    Msg(255, 0);
}

} // namespace hmi
