// Making the display that main hands to SetDisplay, and the --snapshot file.
//
//   auto display = MakeDisplay(headless, fullscreen);
//   SetDisplay(display.get());
//   ... InitGraph(), frames, CloseGraph() ...
//   WriteSnapshot(path);   // on SIGUSR1 (from the main loop) and at exit
#pragma once
#include <memory>
#include <string>
#include "graphics/display.h"

namespace hmi {

// headless: the in-memory display, SDL video untouched; it sleeps to about 60
// frames a second unless paced is false. Otherwise the SDL window, or the whole
// screen when fullscreen is true.
std::unique_ptr<Display> MakeDisplay(bool headless, bool fullscreen, bool paced = true);

// Writes the newest presented 640x480 frame as PNG: the frame of the headless
// display while one made by MakeDisplay exists, else VIDEORAM. False, with one
// line on standard error, when the file cannot be written.
bool WriteSnapshot(const std::string& path);

} // namespace hmi
