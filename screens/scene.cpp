#include "screens/scene.h"
#include "screens/dispatch.h"
#include "screens/message.h"
#include "screens/panels.h"

namespace hmi {

ScreenMemory::ScreenMemory() : keys(&ownKeys_), bars(&ownBars_), texts(&ownTexts_) {}
ScreenMemory::ScreenMemory(LiveTag) : keys(&LiveKeys()), bars(&LiveBars()), texts(&LiveTexts()) {}

static ScreenMemory g_live{ScreenMemory::LiveTag{}};
ScreenMemory& LiveScreen() {
    return g_live;
}

// The live display's memory under the names the program has always used.
int& LCDOn = g_live.lcdOn;
int& PgmListCPos = g_live.pos[POS_PGMLIST];
int& PPos = g_live.pos[POS_P];
int& B10APos = g_live.pos[POS_B10A];
int& B10BPos = g_live.pos[POS_B10B];
int& B1Pos = g_live.pos[POS_B1];
int& B2Pos = g_live.pos[POS_B2];
int& B5Pos = g_live.pos[POS_B5];
int& D1Pos = g_live.pos[POS_D1];
int& D2Pos = g_live.pos[POS_D2];
int& J6CPos = g_live.pos[POS_J6C];
int& fshelp = g_live.fshelp;

static thread_local const Scene* t_scene = nullptr;

const Scene& CurrentScene() {
    if (t_scene) return *t_scene;
    static const Scene live{DBUF, nullptr, &g_live};
    return live;
}

SceneScope::SceneScope(const Scene& s)
    : prev_(t_scene), own_(s), texts_(*s.mem->texts), widgets_({s.mem->keys, s.mem->bars}) {
    t_scene = &own_;
}
SceneScope::~SceneScope() {
    t_scene = prev_;
}

} // namespace hmi
