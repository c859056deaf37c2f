// SPDX-License-Identifier: MIT
// The remote view's /history queries: the input's first byte picks the
// endpoint (screen.png, events.json, events.csv, trend.json, capture or the
// page), the rest is the query string as a client sends it, parsed as the
// server parses it and answered by the real HistoryView over a small history
// of its own (a journal of the last two hours, a minute of recorded line half
// an hour ago). Whatever the query, the answer is 200, 400, 404 or 503; a
// refusal is one line; events and trend are well-formed JSON (or CSV with its
// header); a capture is one the replay tools accept. The picture of a moment
// is not drawn here (the replay's own inputs are fuzz_capture's): the view's
// callback stands in for it.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <httplib.h>
#include "fuzz_common.h"
#include "history/journal.h"
#include "history/segment.h"
#include "http/history_view.h"
#include "sim/capture.h"

using namespace hmi;

namespace {

uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// A journal with a row of every kind and a trend row every 10 s over the
// last two hours; a segment holding 66 s of reply bytes, a sync point in it.
std::string MakeHistory() {
    const std::string dir = fuzz::ScratchDir() + "/h";
    std::filesystem::create_directories(dir);
    const uint64_t now = NowMs();
    std::string err;
    {
        history::Journal j;
        if (!j.Open(dir, true, err) || !j.Begin()) std::abort();
        int i = 0;
        for (uint64_t t = now - 7200000; t < now; t += 10000, ++i) {
            history::Event e;
            e.timeMs = t;
            e.kind = history::EventKinds()[size_t(i) % history::EventKinds().size()];
            e.number = i % 200;
            e.text = i % 3 ? "Spark-out \"running\", step 2" : "Vřeteno\nstojí";
            e.detail = i % 2 ? "error" : "notice";
            if (i % 4 == 0) e.endMs = t + 2500;
            if (!j.Add(e)) std::abort();
            history::TrendRow r;
            r.timeMs = t;
            r.x = double(i % 500) / 7;
            if (i % 5) r.z = -double(i) / 3;
            r.a = 12.5;
            r.override_ = i % 120;
            if (!j.AddTrend(r)) std::abort();
        }
        if (!j.Commit()) std::abort();
    }
    history::SegmentWriter w;
    if (!w.Open(dir, {now - 1800000, 0}, 0, err) || !w.Sync(0)) std::abort();
    uint64_t tick = 0;
    for (int i = 0; i < 1200; ++i, tick += 64) {
        if (tick == 69888 && !w.Sync(tick)) std::abort();
        const uint8_t rec[] = {sim::CAP_ADVANCE, 64, sim::CAP_TX, uint8_t(0x60 | (i & 15))};
        if (!w.Add(rec, sizeof rec)) std::abort();
    }
    if (!w.Close()) std::abort();
    return dir;
}

http::HistoryView* View() {
    static http::HistoryView* view = [] {
        auto* v = new http::HistoryView;
        http::HistoryConfig c;
        c.dir = MakeHistory();
        // Stands in for the replay: the moment alone decides the answer.
        c.screen = [](uint64_t ms, std::vector<uint8_t>& png, std::string& err) {
            if (ms % 2) return err = "nothing was recorded then", false;
            png = {0x89, 'P', 'N', 'G'};
            return true;
        };
        v->Start(c); // without the charting library the page still comes, the plot says it is missing
        return v;
    }();
    return view;
}

const char* const kPaths[] = {"/history/screen.png", "/history/events.json", "/history/events.csv",
                              "/history/trend.json", "/history/capture",     "/history"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return -1;
    http::HistoryView* view = View();
    const std::string path = kPaths[data[0] % std::size(kPaths)];
    httplib::Request req;
    req.method = "GET";
    req.path = path;
    httplib::detail::parse_query_text(std::string(reinterpret_cast<const char*>(data + 1), size - 1), req.params);
    httplib::Response res;
    view->Route(req, res);
    if (res.status == -1) res.status = 200; // as the server answers a handler that set none

    if (res.status != 200 && res.status != 400 && res.status != 404 && res.status != 503) std::abort();
    if (res.status != 200) {
        // One line of plain text, never an echo of more than a short piece of the query.
        if (res.body.empty() || res.body.back() != '\n' || res.body.find('\n') != res.body.size() - 1) {
            std::fprintf(stderr, "%d: %s\n", res.status, res.body.c_str());
            std::abort();
        }
        if (res.body.size() > 256) std::abort();
        return 0;
    }
    if (path == "/history/events.json" || path == "/history/trend.json") {
        if (!nlohmann::json::accept(res.body)) std::abort();
    } else if (path == "/history/events.csv") {
        if (res.body.rfind("time,", 0) != 0) std::abort();
    } else if (path == "/history/capture") {
        // Served from memory in pieces: all of it, then read as the tools read it.
        std::string cap;
        httplib::DataSink sink;
        sink.write = [&](const char* d, size_t n) {
            cap.append(d, n);
            return true;
        };
        if (!res.content_provider_ || !res.content_provider_(0, res.content_length_, sink)) std::abort();
        if (cap.size() != res.content_length_) std::abort();
        sim::CaptureReader r;
        sim::CaptureInfo info;
        std::string err;
        if (!r.OpenMemory(reinterpret_cast<const uint8_t*>(cap.data()), cap.size(), "capture", err) ||
            !sim::CheckCapture(r, info, err)) {
            std::fprintf(stderr, "capture refused: %s\n", err.c_str());
            std::abort();
        }
    }
    return 0;
}
