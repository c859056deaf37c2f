// SPDX-License-Identifier: MIT
// Reading the history back: where in the segments a moment lies, and the
// recorded line around it as a capture in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "history/segment.h"

namespace hmi::history {

// The ticks a replay runs before the moment it shows, at least: the display
// drawn from them is the one that was shown (the link up or down, the screen
// and the values it holds, the blink phase from the tick count).
inline constexpr uint64_t WARM_TICKS = 69905; // a minute

// A moment of the recorded line: its run (the segments of one start of the
// display), the tick, and the sync point the replay begins at.
struct Moment {
    std::vector<SegmentInfo> run;
    uint64_t originMs = 0;
    uint64_t tick = 0;
    size_t seg = 0;          // in run
    uint64_t offset = 0;     // of the sync point in run[seg]
    uint64_t prevTick = 0;   // the tick the sync point continues from
    bool atStart = false;    // the sync point is the run's first: nothing before it
    SyncPhases phases;       // the bar graphs' animation at the sync point, when it says
};

// The run that was recording at UTC millisecond `ms` and the sync point at
// least `warm` ticks before it (or the run's start). False with err: no
// segments in dir, or ms before the first run.
bool Locate(const std::string& dir, uint64_t ms, uint64_t warm, Moment& m, std::string& err);

// The line from m's sync point to tick `until` (or where the run ends).
bool MomentCapture(const Moment& m, uint64_t until, RunCapture& out, std::string& err);

// The recorded runs: origin, first tick, and the segments of each.
struct Run {
    uint64_t originMs = 0;
    std::vector<SegmentInfo> segs;
};
bool Runs(const std::string& dir, std::vector<Run>& out, std::string& err);

} // namespace hmi::history
