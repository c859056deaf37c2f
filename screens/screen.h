// The screen dispatcher: one whole frame per call from the snapshot DBUF.
#pragma once

namespace hmi {

extern int LCDOn; // debug display on (F6)

// Remembered list positions of the screens; InitScr sets them to 0.
extern int PgmListCPos, PPos, B10APos, B10BPos, B1Pos, B2Pos, B5Pos, D1Pos, D2Pos, J6CPos;

using ScrFn = void (*)();

void InitScr();                   // reset the screen state and prime DBUF for the start-up screen
void Screen();                    // language, resets, the chosen screen, soft-key bar, debug display, Refresh
ScrFn PickScreen();               // the screen the mode table chooses for DBUF and Buttons now
int DebugLine(char* d, int size); // the debug display's line of status bytes and comptr
void ScrErr();                    // mode 7: "Error MODE"
void ScrX();                      // every mode without a screen: "UNKNOWN MODE" and the LCD box

} // namespace hmi
