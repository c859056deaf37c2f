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
// Composing only when something changed. A frame is drawn from DBUF (a new
// block), Buttons, the blink phase, the link state and the debug display
// switch; the bar graphs advance their animation once per frame drawn, and
// the debug line shows the receiver's byte counter, so while either is on
// screen every frame is due.
bool FrameDue();    // true when DrawFrame would draw something other than the frame drawn last
void DrawFrame();   // RecvSts, then Screen; remembers what the frame was drawn from
void ForgetFrame(); // the next frame is due whatever changed (InitScr does it too)

} // namespace hmi
