// SPDX-License-Identifier: MIT
// A status block with the soft-key state, the blink phase and the debug
// display, drawn through the real per-frame path (PutBlock, RecvSts, Screen)
// three frames in a row, as the screens keep list positions and animation
// phases between frames.
//
// Input: one control byte, the 1024-byte block (a short input leaves the rest
// 0), then patches of three bytes (offset high, offset low, value) for the
// second and third frames; a record 0xFF 0xFF x starts the next frame. An
// offset 1024 sets the control byte. Control bits: 0-3 Buttons, 4 bflag,
// 5 debug display, 6 link down.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "core/frame.h"
#include "core/status_block.h"
#include "fuzz/fuzz_common.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "screens/message.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"

using namespace hmi;

namespace {

// Whether p lies on this thread's stack near here: within the 8 MiB below
// (the frames of the calls made from here) or a little above.
bool OnStack(const char* p, const char* here) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), h = reinterpret_cast<uintptr_t>(here);
    return a < h + 65536 && a + (uintptr_t(8) << 20) > h;
}

void Frame(const uint8_t* block, uint8_t ctl) {
    PutBlock(block);
    FrameInput& f = LiveFrame();
    if (ctl & 0x40)
        f.linkUp = false; // the link went down: the frame keeps the old block
    else
        RecvSts();
    f.buttons = uint8_t(ctl & 0x0F);
    f.blink = (ctl >> 4) & 1;
    LiveScreen().lcdOn = (ctl >> 5) & 1;
    const char here = 0;
    Screen();
    // A soft-key label lives beyond the screen function that set it: never in
    // a buffer of that function's own, gone when the bar is drawn.
    for (auto& k : Btns)
        for (const char* l : k)
            if (l && OnStack(l, &here)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LoadInstalledData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in{data, size};
    static uint8_t block[DBUF_SIZE];
    std::memset(block, 0, sizeof block);
    InitInt();
    InitScr();
    ResetBarGraphPhases();
    uint8_t ctl = in.u8();
    in.take(block, sizeof block);
    for (int frame = 0; frame < 3; ++frame) {
        Frame(block, ctl);
        while (!in.empty()) {
            const uint16_t off = in.u16();
            const uint8_t v = in.u8();
            if (off == 0xFFFF) break;
            if (off % (DBUF_SIZE + 1) == DBUF_SIZE)
                ctl = v;
            else
                block[off % (DBUF_SIZE + 1)] = v;
        }
    }
    return 0;
}
