// SPDX-License-Identifier: MIT
// What the readers of the history share (grindhistory and the remote view's
// /history): times as they are written and given, the events and the trend
// as CSV or JSON, and a stretch of the line as a capture file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "history/journal.h"

namespace hmi::history {

// A moment as given on a command line or in a query, in UTC milliseconds:
// ISO 8601, local or with its zone (2027-01-02T03:12, 2027-01-02 03:12:05.250,
// ...Z, ...+01:00), relative to `now` (-2h, -1h30m, -90s, -1d) or "now".
// False for anything else.
bool ParseTime(const std::string& s, uint64_t now, uint64_t& ms);

// UTC with milliseconds: 2027-01-02T03:12:05.250Z.
std::string Iso(uint64_t ms);

// The events as a JSON array or as CSV with its header line.
std::string EventsJson(const std::vector<Event>& ev);
std::string EventsCsv(const std::vector<Event>& ev);

// Ranges up to this long get the trend of every frame (the line replayed,
// tools/history_screen.h HistoryTrend) rather than the journal's, which
// keeps a row a second at most.
inline constexpr uint64_t FINE_TREND_MS = 5 * 60000;

// The trend fields that exist: x, z, a, v, override.
bool TrendField(const std::string& f);

// A comma-separated list ("x,z,a"), empty items left out.
std::vector<std::string> SplitList(const std::string& s);
// One row per change of `fields` (the first the one in force at fromMs, its
// time fromMs), as CSV with a header line or as a JSON array.
std::string TrendCsv(const std::vector<TrendRow>& rows, const std::vector<std::string>& fields,
                     uint64_t fromMs);
std::string TrendJson(const std::vector<TrendRow>& rows, const std::vector<std::string>& fields,
                      uint64_t fromMs);

// The recorded line from fromMs to toMs as a complete capture file (what
// grindsim --replay and grindrender --capture read): from the sync point
// before fromMs (or the first run that begins in the range) to the last tick
// of the range. `what` says the stretch it holds, in words. False with err:
// nothing recorded then, an empty range, a line that cannot be read.
bool ExportCapture(const std::string& dir, uint64_t fromMs, uint64_t toMs, std::vector<uint8_t>& out,
                   std::string& what, std::string& err);

} // namespace hmi::history
