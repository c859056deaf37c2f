// SPDX-License-Identifier: MIT
// What the widgets keep for the display being drawn besides their arguments:
// the soft-key bar being filled and the bar graphs' animation phases. A
// display binds its own for the time it draws (WidgetsFrom); while none is
// bound the widgets use the program's own display's (Btns, the live phases).
#pragma once
#include <cstdint>
#include "widgets/softkeys.h"

namespace hmi {

// The animation of the two bar graphs: one phase byte each (bits 0 to 2 the
// travelling arrows, bits 4 to 7 the wheel's rotation frame), and the bar
// graphs drawn, so that a display knows an animation is on screen.
//
// Unclocked (as a display starts), every bar graph drawn steps its phase
// once after drawing it: the arrows always, the wheel while it turns.
// Clocked, the phases follow an animation clock instead (60 steps a second,
// the same speed as one step per frame at 60 frames a second): the display
// moves them to the clock's step before it composes (StepBarGraphs), each
// graph by as many steps as the clock took since, the way it moved when it
// was drawn last (not at all while it was not drawn), and a frame need only
// be composed when the clock steps while a moving part is on screen.
struct BarGraphPhases {
    uint8_t upper = 0, lower = 0;
    unsigned steps = 0;
    bool clocked = false;
    uint64_t at = 0; // clocked: the clock's step the phases stand at
    // Per graph (upper, lower), as the frame composed last drew it: how it
    // moves with the clock (0 not drawn, 1 the arrows, 2 the arrows and the
    // wheel) and whether a moving part is on screen (the turning wheel, the arrows).
    uint8_t moves[2] = {}, shows[2] = {};
};

// Clocked: the phases moved to the clock's step `step` (from the way the
// graphs moved when drawn last), and the graphs' marks cleared for the
// frame about to be composed.
void StepBarGraphs(BarGraphPhases& b, uint64_t step);
// Clocked: a moving part is on screen, so the next step of the clock changes the picture.
inline bool BarGraphsShowMotion(const BarGraphPhases& b) {
    return b.clocked && (b.shows[0] || b.shows[1]);
}

struct WidgetFrame {
    SoftKeyBar* keys;
    BarGraphPhases* bars;
};

// The program's own display's bar (Btns is its lines) and phases.
SoftKeyBar& LiveKeys();
BarGraphPhases& LiveBars();

// The widget frame of the calling thread: the bound one, else the live one.
const WidgetFrame& BoundWidgets();

class WidgetsFrom {
  public:
    explicit WidgetsFrom(const WidgetFrame& w);
    ~WidgetsFrom();
    WidgetsFrom(const WidgetsFrom&) = delete;
    WidgetsFrom& operator=(const WidgetsFrom&) = delete;

  private:
    const WidgetFrame* prev_;
    WidgetFrame own_;
};

} // namespace hmi
