#include "widgets/widget_frame.h"
#include "core/status_block.h"
#include "link/link.h"

namespace hmi {

static SoftKeyBar g_liveKeys;
const char* (&Btns)[4][2] = g_liveKeys.line;
static BarGraphPhases g_liveBars;
SoftKeyBar& LiveKeys() {
    return g_liveKeys;
}
BarGraphPhases& LiveBars() {
    return g_liveBars;
}

static thread_local const WidgetFrame* t_bound = nullptr;

const WidgetFrame& BoundWidgets() {
    if (t_bound) return *t_bound;
    static const WidgetFrame live{DBUF, -1, &g_liveKeys, &g_liveBars};
    return live;
}

int BlinkPhase() {
    const int b = BoundWidgets().blink;
    return b >= 0 ? b : bflag.load(std::memory_order_relaxed);
}

WidgetsFrom::WidgetsFrom(const WidgetFrame& w) : prev_(t_bound), own_(w) {
    t_bound = &own_;
}
WidgetsFrom::~WidgetsFrom() {
    t_bound = prev_;
}

} // namespace hmi
