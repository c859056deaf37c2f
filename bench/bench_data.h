// SPDX-License-Identifier: MIT
// The benchmarks' start: the built text database and logo, loaded once, as
// the display loads them at start. A benchmark without them ends at once.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include "core/status_block.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "sim/model.h"
#include "texts/lang.h"
#include "widgets/frames.h"

namespace hmi::bench {

inline void LoadBuiltData(const char* who) {
    static bool ready = false;
    if (ready) return;
    SetDataDir(GRIND_DATA_BUILD_DIR);
    if (InitLang() != 0) {
        std::fprintf(stderr, "%s: no text database in %s\n", who, GRIND_DATA_BUILD_DIR);
        std::exit(1);
    }
    const std::string p = std::string(GRIND_DATA_BUILD_DIR) + "/LOGO/LOGO.BIN";
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        uint8_t logoFile[LOGO_BYTES] = {};
        SetLogo(logoFile, std::fread(logoFile, 1, sizeof logoFile, f));
        std::fclose(f);
    }
    ready = true;
}

// The demo controller's block with this mode (program and message number
// where not negative) in DBUF, taken the way the main loop takes it, and one
// whole frame through Screen with these soft keys held, so that the language
// is loaded and the screen's state is that of a running display.
inline void DrawDemoBlock(int mode, int program, int msg, int buttons) {
    uint8_t block[DBUF_SIZE];
    sim::ControllerModel().Fill(block);
    block[fld::Mode.off] = uint8_t(mode);
    if (program >= 0) block[fld::Program.off] = uint8_t(program);
    if (msg >= 0) block[fld::MsgNo.off] = uint8_t(msg);
    block[fld::DiagAvail.off] = 1;
    InitInt();
    InitScr();
    PutBlock(block);
    RecvSts();
    LiveFrame().buttons = uint8_t(buttons);
    SetDisplay(nullptr);
    Screen();
}

} // namespace hmi::bench
