// What the widgets draw from besides their arguments, for the display being
// drawn: the block (the controller's LCD lines, the axis selection of the
// bar graph), the blink phase, the soft-key bar being filled and the bar
// graphs' animation phases. A display binds its own for the time it draws
// (WidgetsFrom); while none is bound the widgets use the program's own
// display: DBUF, the link's blink phase, Btns and the live phases.
#pragma once
#include <cstdint>
#include "widgets/softkeys.h"

namespace hmi {

// The animation of the two bar graphs: one phase byte each (bits 0 to 2 the
// travelling arrows, bits 4 to 7 the wheel's rotation frame), and the steps
// taken, so that a display knows an animation is on screen.
struct BarGraphPhases {
    uint8_t upper = 0, lower = 0;
    unsigned steps = 0;
};

struct WidgetFrame {
    const uint8_t* block; // 1024 bytes
    int blink;            // 0 or 1; -1: the link's phase now (the live display)
    SoftKeyBar* keys;
    BarGraphPhases* bars;
};

// The program's own display's bar (Btns is its lines) and phases.
SoftKeyBar& LiveKeys();
BarGraphPhases& LiveBars();

// The widget frame of the calling thread: the bound one, else the live one.
const WidgetFrame& BoundWidgets();
int BlinkPhase(); // the bound frame's blink phase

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
