// SPDX-License-Identifier: MIT
// The program's own display as the link feeds it: its frame's link state
// taken from the link, and the frame accessors' answers outside a frame (a
// screen function called by itself reads the link as it is now). The one
// file of the screens that reads the link (cmake/layers.txt).
#include <cstring>
#include "core/frame.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "screens/scene.h"

namespace hmi {

bool LinkDown() {
    const FrameInput* f = CurrentScene().frame;
    return f ? !f->linkUp : comerr.load() != 0;
}

uint8_t HeldKeys() {
    const FrameInput* f = CurrentScene().frame;
    return f ? f->buttons : Buttons.load();
}

int BlinkNow() {
    const FrameInput* f = CurrentScene().frame;
    return f ? f->blink : bflag.load();
}

int ReceivedBytes() {
    const FrameInput* f = CurrentScene().frame;
    return f ? f->received : comptr.load();
}

static uint64_t g_step = 0; // the animation clock's step now (SetAnimationStep)

void SetAnimationStep(uint64_t step) {
    LiveScreen().bars->clocked = true;
    g_step = step;
}

bool FrameMoves() {
    return LiveScreen().drawnMoves;
}

// The live frame's link state as the link has it now (its block is DBUF).
static void LinkStateNow(FrameInput& f) {
    f.step = g_step;
    f.gen = dbgen.load();
    f.linkUp = comerr.load() == 0;
    f.blink = bflag.load();
    f.buttons = Buttons.load();
    f.reply = Reply.load();
    f.received = comptr.load();
}

void Screen() {
    FrameInput& live = LiveFrame();
    LinkStateNow(live);
    DrawScene(live, live.block, LiveCanvas(), LiveScreen());
    Refresh();
}

bool FrameDue() {
    ScreenMemory& m = LiveScreen();
    if (!m.drawnValid || m.drawnAnimates) return true;
    // The block is copied only when a new one came; one with the bytes of the
    // one drawn is noted as drawn, so that it is not copied again.
    static FrameInput next;
    LinkStateNow(next);
    if (!SameInputs(next, m)) return true;
    if (next.gen == m.drawn.gen) return false;
    if (!next.linkUp) return true;
    CopyNewestBlock(next.block);
    if (std::memcmp(next.block, m.drawn.block, DBUF_SIZE) != 0) return true;
    m.drawn.gen = next.gen;
    return false;
}

void DrawFrame() {
    FrameInput& live = LiveFrame();
    TakeFrame(live); // while the link is down the live frame keeps its block
    live.step = g_step;
    DrawScene(live, live.block, LiveCanvas(), LiveScreen());
    Refresh();
}

} // namespace hmi
