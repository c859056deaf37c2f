// SPDX-License-Identifier: MIT
// The picture the display showed at a moment of its history.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "history/journal.h"

namespace hmi::sim {

// Runs the screens (on this process's global state, as RunCaptureTo does)
// through the recorded line of `dir` up to UTC millisecond `ms`, so that
// VIDEORAM holds what --snapshot would have written then. The display data
// must be loaded (LoadDisplayData). Not for two threads at once. False with
// err: nothing recorded then, or the line cannot be read.
bool HistoryScreenAt(const std::string& dir, uint64_t ms, std::string& err);

// The axis column's values as the display showed them from fromMs to toMs,
// one row per change of any of them (the first the row in force at fromMs,
// with its own time): the recorded line replayed as for HistoryScreenAt,
// every frame drawn looked at. Finer than the journal's trend (a row a
// second at most), and dearer: for short ranges (history::FINE_TREND_MS).
// False with err when the range is not recorded in one run of the display
// from its start to its end; the journal's trend is what there is then.
bool HistoryTrend(const std::string& dir, uint64_t fromMs, uint64_t toMs, std::vector<history::TrendRow>& rows,
                  std::string& err);

} // namespace hmi::sim
