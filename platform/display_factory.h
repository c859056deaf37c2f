// SPDX-License-Identifier: MIT
// Making the display that main hands to SetDisplay, the main loop's wait, and
// the --snapshot and Print Screen pictures.
//
//   auto display = MakeDisplay(headless, fullscreen, stretch);
//   SetDisplay(display.get());
//   ... InitGraph(), then frames and WaitMain(until) ...
//   WriteSnapshot(path);   // on SIGUSR1 (from the main loop) and at exit
#pragma once
#include <memory>
#include <string>
#include "graphics/display.h"
#include "platform/frame_pace.h"

namespace hmi {

// headless: the in-memory display, SDL video untouched. Otherwise the SDL
// window, or the whole screen when fullscreen is true; stretch scales to the
// full height at 4:3 instead of by whole factors.
std::unique_ptr<Display> MakeDisplay(bool headless, bool fullscreen, bool stretch = false);

// The display's part of grindhmi's command line.
struct DisplayConfig {
    bool headless = false;   // --headless
    bool fullscreen = false; // --fullscreen
    bool stretch = false;    // --stretch
};
inline std::unique_ptr<Display> MakeDisplay(const DisplayConfig& c) {
    return MakeDisplay(c.headless, c.fullscreen, c.stretch);
}

// The main loop's sleep: until WakeMain, a window event or `until`, with the
// window's events handled meanwhile (the window made last, while it exists).
void WaitMain(FrameTime until);

// Writes the newest presented 640x480 frame as PNG: the frame of the headless
// display while one made by MakeDisplay exists, else VIDEORAM. False, with one
// line on standard error, when the file cannot be written. The file appears
// whole: written to a new temporary beside it, then renamed.
bool WriteSnapshot(const std::string& path);

// Print Screen: the picture as grindhmi-YYYYMMDD-HHMMSS.png (local time) in
// dir, with -2, -3 ... added when that name is taken. Its path, said on
// standard error; empty after one line there saying why not.
std::string SaveScreenshot(const std::string& dir);

} // namespace hmi
