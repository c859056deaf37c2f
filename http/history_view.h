// SPDX-License-Identifier: MIT
// The remote view's /history: the machine's past as the display recorded it
// with --history=DIR, read-only from DIR.
//
//   GET /history                       the page (built in, http/history.html)
//   GET /history/dygraph.js|.css       the charting library, from its installed files
//   GET /history/events.json|csv       ?since=&until=&kind=K,...&q=TEXT
//   GET /history/trend.json            ?fields=x,z,a,v,override&from=&to=
//   GET /history/screen.png            ?at=   the picture the display showed then
//   GET /history/capture               ?from=&to=   the line as a capture file
//
// Times are ISO 8601 or relative to now (-2h), as grindhistory takes them;
// every parameter is checked, ranges and replies are bounded (HistoryLimits).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <httplib.h>
#include "history/journal.h"

namespace hmi::http {

// The picture of UTC millisecond `ms` as PNG bytes, false with err. Called
// by one request at a time.
using ScreenAt = std::function<bool(uint64_t ms, std::vector<uint8_t>& png, std::string& err)>;
// The axis values of every frame from fromMs to toMs, from the recorded
// line, false with err when the line does not hold the range. Called by one
// request at a time, as ScreenAt.
using TrendOf = std::function<bool(uint64_t fromMs, uint64_t toMs, std::vector<history::TrendRow>& rows,
                                   std::string& err)>;

struct HistoryConfig {
    std::string dir;  // the history directory; empty: no /history
    ScreenAt screen;  // empty: /history/screen.png answers 503
    TrendOf trend;    // empty: trend.json is the journal's (a row a second at most) for any range
    std::string scripts = "/usr/share/javascript/dygraphs"; // the charting library's files
};

struct HistoryLimits {
    uint64_t eventsRangeMs = 31ULL * 86400000; // events: at most this range
    size_t events = 5000;                      // rows in a reply; more: the first ones and X-Truncated
    uint64_t trendRangeMs = 25ULL * 3600000;   // trend: at most this range
    uint64_t captureRangeMs = 1800000;         // capture: at most half an hour of the line (about 19 MB)
    size_t queryBytes = 64;                    // a parameter's value
};

// The page served at /history.
extern const char kHistoryPage[];
extern const unsigned kHistoryPageSize;

class HistoryView {
  public:
    // Reads the charting library into memory; false with one line on
    // standard error when it cannot (the page then says so).
    bool Start(const HistoryConfig& config, const HistoryLimits& limits = {});
    bool On() const { return !dir_.empty(); }
    static bool Handles(const std::string& path) { return path == "/history" || path.rfind("/history/", 0) == 0; }
    // A GET or HEAD of a path Handles, signed in.
    void Route(const httplib::Request& req, httplib::Response& res);

  private:
    void Events(const httplib::Request& req, httplib::Response& res, bool csv);
    void Trend(const httplib::Request& req, httplib::Response& res);
    void Screen(const httplib::Request& req, httplib::Response& res);
    void Capture(const httplib::Request& req, httplib::Response& res);

    std::string dir_;
    ScreenAt screen_;
    TrendOf trend_;
    HistoryLimits limits_;
    std::string script_, style_;
    std::mutex screenMu_; // one replay at a time (a screen, a trend): it runs on the process's global state
};

} // namespace hmi::http
