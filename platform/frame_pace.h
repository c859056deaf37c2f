// Frame pacing of the displays that do not wait for the screen themselves.
#pragma once
#include <chrono>

namespace hmi {

// Waits until one frame (1/60 s) after *next and moves *next there: absolute
// deadlines one frame apart; after a long stall it starts afresh from now
// rather than rushing to catch up.
void PaceFrame(std::chrono::steady_clock::time_point* next);

} // namespace hmi
