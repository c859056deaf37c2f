// SPDX-License-Identifier: MIT
#include "live/live.h"
#include <cstring>
#include "core/frame.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "screens/scene.h"

namespace hmi {

// The live frame was taken from the link in this pass (FrameDue), and not yet drawn.
static bool g_taken = false;

bool FrameDue() {
    ScreenMemory& m = LiveScreen();
    g_taken = false;
    if (!m.drawnValid || m.drawnAnimates) return true;
    // The block is copied only when a new one came, into the live frame,
    // which DrawFrame then draws without taking it again; one with the bytes
    // of the one drawn is noted as drawn, so that it is not copied again.
    FrameInput& live = LiveFrame();
    TakeLinkState(live);
    live.step = AnimationStep();
    if (!SameInputs(live, m)) return true;
    if (live.gen == m.drawn.gen) return false;
    if (!live.linkUp) return true;
    CopyNewestBlock(live.block); // after the state it goes with, as TakeFrame copies
    g_taken = true;
    if (std::memcmp(live.block, m.drawn.block, DBUF_SIZE) != 0) return true;
    m.drawn.gen = live.gen;
    return false;
}

void DrawFrame() {
    if (!g_taken) TakeFrame(LiveFrame()); // while the link is down the live frame keeps its block
    g_taken = false;
    Screen();
}

} // namespace hmi
