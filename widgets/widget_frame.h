// What the widgets keep for the display being drawn besides their arguments:
// the soft-key bar being filled and the bar graphs' animation phases. A
// display binds its own for the time it draws (WidgetsFrom); while none is
// bound the widgets use the program's own display's (Btns, the live phases).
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
