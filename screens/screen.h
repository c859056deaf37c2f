// The screen dispatcher: one whole frame per call from the snapshot DBUF.
#pragma once

namespace hmi {

extern int LCDOn; // debug display on (F6)

// Remembered list positions of the screens; InitScr sets them to 0.
extern int PgmListCPos, PPos, B10APos, B10BPos, B1Pos, B2Pos, B5Pos, D1Pos, D2Pos, J6CPos;

void InitScr();
void Screen();
void ScrErr();
void ScrX();

} // namespace hmi
