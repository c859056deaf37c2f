// STAND-IN until the dispatcher change lands: presents an empty frame.
#include "screens/screen.h"
#include "core/status_block.h"
#include "graphics/graphics.h"

namespace hmi {

int LCDOn;
int PgmListCPos, PPos, B10APos, B10BPos, B1Pos, B2Pos, B5Pos, D1Pos, D2Pos, J6CPos;

void InitScr() {
    LCDOn = 0;
    DBUF[256] = 255;
    DBUF[235] = 0;
    DBUF[334] = 0;
}
void Screen() { Refresh(); }
void ScrErr() {}
void ScrX() {}

} // namespace hmi
