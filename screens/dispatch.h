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
// The program's own display made afresh, as a test or a fuzz target starts
// one: a new frame (a zero block, the link up or down as asked, no keys,
// blink phase 0), a new memory, key bar, bar-graph phases and canvas. The
// texts loaded stay, and nothing is primed (InitScr does that).
void FreshLiveDisplay(bool linkUp = true);
void Screen(); // the live display: its frame (DBUF the block) as it stands, drawn, Refresh
// The screen the mode table chooses for a block and the soft keys held.
ScrFn PickScreen(const uint8_t* block, uint8_t keys);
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
// The debug display's line: status bytes of the block and the receiver's count.
int DebugLine(const uint8_t* block, int received, char* d, int size);
// Composing only when something changed (the live display's: live/live.h).
bool FrameDue(const FrameInput& f, const ScreenMemory& m); // f would draw other than the frame m drew last
// The live display's animation clock: from the first call on its bar graphs
// follow the clock, and its frames are drawn at step `step` (60 a second)
// until the next call. ResetBarGraphPhases makes them unclocked again.
void SetAnimationStep(uint64_t step);
uint64_t AnimationStep(); // the step set last
bool FrameMoves(); // the live frame drawn last shows a moving part: the clock's next step is due

} // namespace hmi
