// SPDX-License-Identifier: MIT
// The screen dispatcher: one whole frame per call, from a frame into a canvas.
#pragma once
#include "core/frame.h"
#include "graphics/graphics.h"
#include "screens/scene.h"

namespace hmi {

using ScrFn = void (*)();

// One whole frame of frame f, drawn into canvas c with the display's memory
// m (which it updates: held X, list positions, bar-graph phases, the
// language loaded); not presented. Draws the same picture whatever else
// draws meanwhile on another thread with other objects.
void DrawScreen(const FrameInput& f, Canvas& c, ScreenMemory& m);
// Memory m as a display starts: positions 0, no language loaded, debug display off.
void ResetScreen(ScreenMemory& m);
// A frame primed for the start-up screen (mode 255, no message, no alert).
void PrimeFrame(FrameInput& f);

void InitScr();                   // reset the live memory and prime DBUF for the start-up screen
void Screen();                    // the live display: DBUF with the link's state now, drawn, Refresh
ScrFn PickScreen();               // the screen the mode table chooses for the frame's block and keys
// The name of the block's mode as the screen of that mode titles it (its
// title box, or the heading of a screen without one), or nullptr where that
// screen shows no name: manual mode's title is a pictogram, the touch
// sequences' a glyph, program selection's the selected program's, the
// prompts and counts have none.
const char* ModeName(const uint8_t* block);
// The program byte's name in the program list (ProgramListText), or nullptr
// where the list has none or the byte is no program: in the diagnostic mode
// (22) it selects an output, except for 30 and 32, the list's axis and
// machine parameters.
const char* ProgramName(const uint8_t* block);
int DebugLine(char* d, int size); // the debug display's line of status bytes and the receiver's count
// Composing only when something changed. A frame is drawn from the frame's block (a new
// block), Buttons, the blink phase, the link state and the debug display
// switch. Unclocked, the bar graphs advance their animation once per frame
// drawn, so while one is on screen every frame is due; clocked, a frame is
// due when the clock steps while a moving part (the turning wheel, the
// arrows) is on screen. The debug line shows the receiver's byte counter:
// while it is on, every frame is due.
bool FrameDue(const FrameInput& f, const ScreenMemory& m); // f would draw other than the frame m drew last
bool FrameDue();    // the live display: the link's frame now against the frame drawn last
void DrawFrame();   // the live display: the link's frame (TakeFrame) drawn, then Refresh
void ForgetFrame(); // the next frame is due whatever changed (InitScr does it too)
// The live display's animation clock: from the first call on its bar graphs
// follow the clock, and its frames are drawn at step `step` (60 a second)
// until the next call. ResetBarGraphPhases makes them unclocked again.
void SetAnimationStep(uint64_t step);
bool FrameMoves(); // the live frame drawn last shows a moving part: the clock's next step is due

} // namespace hmi
