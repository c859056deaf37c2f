// SPDX-License-Identifier: MIT
// The picture the display showed at a moment of its history.
#pragma once
#include <cstdint>
#include <string>

namespace hmi::sim {

// Runs the screens (on this process's global state, as RunCaptureTo does)
// through the recorded line of `dir` up to UTC millisecond `ms`, so that
// VIDEORAM holds what --snapshot would have written then. The display data
// must be loaded (LoadDisplayData). Not for two threads at once. False with
// err: nothing recorded then, or the line cannot be read.
bool HistoryScreenAt(const std::string& dir, uint64_t ms, std::string& err);

} // namespace hmi::sim
