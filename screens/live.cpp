// SPDX-License-Identifier: MIT
// The program's own display as the link feeds it: its frame taken from the
// link, once a pass, and drawn; and the frame accessors of the screens. The
// one file of the screens that reads the link (cmake/layers.txt).
#include <cstring>
#include "core/frame.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "screens/scene.h"

namespace hmi {

bool LinkDown() {
    return !CurrentScene().frame->linkUp;
}

uint8_t HeldKeys() {
    return CurrentScene().frame->buttons;
}

int BlinkNow() {
    return CurrentScene().frame->blink;
}

int ReceivedBytes() {
    return CurrentScene().frame->received;
}

static uint64_t g_step = 0; // the animation clock's step now (SetAnimationStep)

void SetAnimationStep(uint64_t step) {
    LiveScreen().bars->clocked = true;
    g_step = step;
}

bool FrameMoves() {
    return LiveScreen().drawnMoves;
}

void Screen() {
    FrameInput& live = LiveFrame();
    live.step = g_step;
    DrawScene(live, live.block, LiveCanvas(), LiveScreen());
    Refresh();
}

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
    live.step = g_step;
    if (!SameInputs(live, m)) return true;
    if (live.gen == m.drawn.gen) return false;
    if (!live.linkUp) return true;
    TakeFrame(live);
    g_taken = true;
    if (std::memcmp(live.block, m.drawn.block, DBUF_SIZE) != 0) return true;
    m.drawn.gen = live.gen;
    return false;
}

void DrawFrame() {
    FrameInput& live = LiveFrame();
    if (!g_taken) TakeFrame(live); // while the link is down the live frame keeps its block
    g_taken = false;
    live.step = g_step;
    DrawScene(live, live.block, LiveCanvas(), LiveScreen());
    Refresh();
}

} // namespace hmi
