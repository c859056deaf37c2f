// SPDX-License-Identifier: MIT
// The program's own display as the link feeds it, one main-loop pass at a
// time: FrameDue, then DrawFrame when it said yes.
#pragma once

namespace hmi {

// Composing only when something changed. A frame is drawn from the frame's
// block (a new block), the soft keys, the blink phase, the link state and the
// debug display switch. Unclocked, the bar graphs advance their animation
// once per frame drawn, so while one is on screen every frame is due;
// clocked, a frame is due when the clock steps while a moving part (the
// turning wheel, the arrows) is on screen. The debug line shows the
// receiver's byte counter: while it is on, every frame is due.
//
// FrameDue takes the link's state into the live frame and, when a new block
// came, the block too (the one copy of a pass); DrawFrame draws that frame
// without taking it again, or takes it first when FrameDue did not.
bool FrameDue();  // the live display: the link's frame now against the frame drawn last
void DrawFrame(); // the live display: the link's frame drawn, then Refresh

} // namespace hmi
