// SPDX-License-Identifier: MIT
#include "widgets/widget_frame.h"

namespace hmi {

// Keeps one frame pointer per thread, which WidgetsFrom objects swap and restore; null selects the
// live frame.
static SoftKeyBar g_liveKeys;
const char* const (&Btns)[4][2] = g_liveKeys.line;
static BarGraphPhases g_liveBars;
static constexpr WidgetFrame g_live{&g_liveKeys, &g_liveBars};

SoftKeyBar& LiveKeys() {
    return g_liveKeys;
}
BarGraphPhases& LiveBars() {
    return g_liveBars;
}

static thread_local const WidgetFrame* t_bound = nullptr;

const WidgetFrame& BoundWidgets() {
    return t_bound ? *t_bound : g_live;
}

WidgetsFrom::WidgetsFrom(const WidgetFrame& w) : prev_(t_bound), own_(w) {
    // Points at the member copy, so w may be a temporary.
    t_bound = &own_;
}
// Nested bindings must end innermost first, on the thread that made them.
WidgetsFrom::~WidgetsFrom() {
    t_bound = prev_;
}

} // namespace hmi
