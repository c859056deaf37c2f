// SPDX-License-Identifier: MIT
// The program's own display drawn (Screen), its animation clock, and the
// frame accessors of the screens. The link's side of it is live/live.h.
#include "core/frame.h"
#include "graphics/graphics.h"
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

static uint64_t g_step = 0; // the animation clock's step now (SetAnimationStep)

void SetAnimationStep(uint64_t step) {
    LiveScreen().bars->clocked = true;
    g_step = step;
}

uint64_t AnimationStep() {
    return g_step;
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

} // namespace hmi
