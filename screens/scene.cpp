// SPDX-License-Identifier: MIT
#include "screens/scene.h"
#include <new>
#include "screens/dispatch.h"
#include "screens/message.h"
#include "screens/panels.h"

namespace hmi {

// Keeps the live screen's memory and tells callers which scene is current. A SceneScope sets the
// scene for its own thread; outside a scope, CurrentScene falls back to the live one.
ScreenMemory::ScreenMemory() : keys(&ownKeys_), bars(&ownBars_), texts(&ownTexts_) {}
ScreenMemory::ScreenMemory(LiveTag) : keys(&LiveKeys()), bars(&LiveBars()), texts(&LiveTexts()) {}

static ScreenMemory g_live{ScreenMemory::LiveTag{}};
ScreenMemory& LiveScreen() {
    return g_live;
}
void FreshLiveScreen() {
    g_live.~ScreenMemory();
    // Rebuilding in place keeps the address that CurrentScene's static scene holds.
    new (&g_live) ScreenMemory(ScreenMemory::LiveTag{});
}

static thread_local const Scene* t_scene = nullptr;

const Scene& CurrentScene() {
    if (t_scene) return *t_scene;
    static const Scene live{DBUF, &LiveFrame(), &g_live};
    return live;
}

bool InFrame() {
    return t_scene != nullptr;
}

SceneScope::SceneScope(const Scene& s)
    : prev_(t_scene), own_(s), texts_(*s.mem->texts), widgets_({s.mem->keys, s.mem->bars}) {
    t_scene = &own_;
}
SceneScope::~SceneScope() {
    // Putting back the previous scene lets scopes nest, if they end in reverse order.
    t_scene = prev_;
}

} // namespace hmi
