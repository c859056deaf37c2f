// SPDX-License-Identifier: MIT
// Each request opens the journal read-only for itself, so requests never
// share a database handle; the screen replays go one at a time.
#include "http/history_view.h"

#include <time.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include "history/journal.h"
#include "history/query.h"
#include "platform/safe_file.h"

namespace hmi::http {

namespace {

// Start stores the configuration and loads the charting files, then Route picks a handler by path.
// A data handler checks its parameters through a Query, which remembers the first complaint, so
// the checks can run in a row and be answered with one 400 before the journal or a replay is
// touched. Failures after that become a 503 or a 404. Start writes the members without a lock, so
// it has to finish before requests are routed.
constexpr uint64_t kScriptBytes = 4 << 20;

// Whatever has no directive of its own falls back to 'none'. Inline scripts and styles are
// allowed; a file from another origin is not, so the charting library has to be served from here.
const char kCsp[] =
    "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

void Plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The wall clock, not a monotonic one: the result is compared with UTC times that the client
// names.
uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

// A piece of what the client sent, as a refusal quotes it: at most n bytes,
// each one that is not printable ASCII (a line break, a NUL, a byte of
// UTF-8 that the cut could split) shown as '?', so that the answer stays one line.
std::string Quoted(const std::string& s, size_t n) {
    std::string out = s.substr(0, n);
    // Where char is signed, a byte from 0x80 up is negative and caught by the first comparison;
    // where it is unsigned, the second one catches it.
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return out;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7f.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The query of one request, checked: only the names given, each at most
// once, no value longer than the limit. Fails with a 400 and its reason.
class Query {
  public:
    // Keeps a pointer to the request, not a copy, so a Query must not outlive the request it was
    // made from.
    Query(const httplib::Request& req, std::initializer_list<const char*> names, size_t maxBytes) {
        req_ = &req;
        Check(names, maxBytes);
    }
    void Check(std::initializer_list<const char*> names, size_t maxBytes) {
        const httplib::Request& req = *req_;
        for (const auto& kv : req.params) {
            const std::string &k = kv.first, &v = kv.second;
            if (std::find_if(names.begin(), names.end(), [&](const char* n) { return k == n; }) ==
                names.end())
                return Bad("unknown parameter " + Quoted(k, 32));
            // The parameters are a multimap and a lookup by name returns one value, so a repeated
            // name is refused rather than one of its values silently ignored.
            if (req.params.count(k) > 1) return Bad("parameter " + Quoted(k, 32) + " given twice");
            if (v.size() > maxBytes) return Bad("parameter " + Quoted(k, 32) + " too long");
        }
    }
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    std::string Get(const char* name) const {
        return req_ && req_->has_param(name) ? req_->get_param_value(name) : "";
    }
    bool Has(const char* name) const { return req_ && req_->has_param(name); }
    // A time parameter: `fallback` when absent, else ISO 8601 or relative.
    bool Time(const char* name, uint64_t now, uint64_t fallback, uint64_t& ms) {
        // After an earlier error ms is left as it was, which is why the handlers start their times
        // at 0.
        if (!Ok()) return false;
        // The fallback is taken as it is, without parsing.
        if (!Has(name)) return ms = fallback, true;
        if (history::ParseTime(Get(name), now, ms)) return true;
        Bad(std::string(name) + "= is not a time: ISO 8601 (2027-01-02T03:12:05Z) or relative (-2h)");
        return false;
    }
    void Bad(const std::string& why) {
        // Only the first reason is kept, so later checks may call this freely without hiding what
        // went wrong first.
        if (error_.empty()) error_ = why;
    }

  private:
    const httplib::Request* req_ = nullptr;
    std::string error_;
};

// A range [from, to] from two time parameters: ordered and at most `most` long.
bool Range(Query& q, const char* fromName, const char* toName, uint64_t defaultSpan, uint64_t most,
           uint64_t& from, uint64_t& to) {
    const uint64_t now = NowMs();
    // The end is settled first because the default start is counted back from it: with until=
    // alone, events begin 86400000 ms before that time, not before now. A relative start that is
    // given still counts from now.
    if (!q.Time(toName, now, now, to)) return false;
    if (!q.Time(fromName, now, to > defaultSpan ? to - defaultSpan : 0, from)) return false;
    // This has to come before the length check: the times are unsigned, and to - from would wrap
    // to a huge number if from were the later one.
    if (from > to) return q.Bad(std::string("an empty range: ") + fromName + " is after " + toName), false;
    if (to - from > most)
        return q.Bad("the range is longer than " + std::to_string(most / 60000) + " minutes: ask for less"),
               false;
    return true;
}

bool OpenJournal(const std::string& dir, history::Journal& j, httplib::Response& res) {
    std::string err;
    // The reason in err is dropped; the client gets only the general sentence.
    if (j.Open(dir, false, err)) return true;
    Plain(res, 503, "The history journal cannot be read now."); // no log line: a peer could fill the log
    return false;
}

} // namespace

bool HistoryView::Start(const HistoryConfig& config, const HistoryLimits& limits) {
    dir_ = config.dir;
    screen_ = config.screen;
    trend_ = config.trend;
    limits_ = limits;
    // Without a directory there is nothing to serve, so this counts as success and the library
    // files are not read.
    if (dir_.empty()) return true;
    std::vector<uint8_t> js, css;
    std::string err;
    if (!ReadDataFile(config.scripts + "/dygraph.min.js", kScriptBytes, js, err) ||
        !ReadDataFile(config.scripts + "/dygraph.min.css", kScriptBytes, css, err)) {
        std::fprintf(stderr, "grindhmi: /history: the charting library: %s; the page shows no plot\n",
                     err.c_str());
        // The directory is already set, so /history still works after this failure; only the two
        // library paths answer 503, because script_ and style_ stay empty.
        return false;
    }
    script_.assign(js.begin(), js.end());
    style_.assign(css.begin(), css.end());
    return true;
}

void HistoryView::Route(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (dir_.empty()) return Plain(res, 404, "No history: the display runs without --history.");
    if (path == "/history") {
        if (!req.params.empty()) return Plain(res, 400, "/history takes no parameters.");
        res.set_header("Content-Security-Policy", kCsp);
        res.set_header("X-Frame-Options", "DENY");
        return res.set_content(kHistoryPage, kHistoryPageSize, "text/html; charset=utf-8");
    }
    if (path == "/history/dygraph.js" || path == "/history/dygraph.css") {
        const bool js = path == "/history/dygraph.js";
        const std::string& body = js ? script_ : style_;
        if (body.empty()) return Plain(res, 503, "The charting library is not installed.");
        return res.set_content(body, js ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
    }
    if (path == "/history/events.json") return Events(req, res, false);
    if (path == "/history/events.csv") return Events(req, res, true);
    if (path == "/history/trend.json") return Trend(req, res);
    if (path == "/history/screen.png") return Screen(req, res);
    if (path == "/history/capture") return Capture(req, res);
    Plain(res, 404, "Not found.");
}

void HistoryView::Events(const httplib::Request& req, httplib::Response& res, bool csv) {
    Query q(req, {"since", "until", "kind", "q"}, limits_.queryBytes);
    uint64_t from = 0, to = 0;
    // The result may be ignored: a failure is held in q and answered below, after the kinds have
    // been checked too.
    Range(q, "since", "until", 86400000, limits_.eventsRangeMs, from, to);
    const std::vector<std::string> kinds = history::SplitList(q.Get("kind"));
    for (const std::string& k : kinds)
        if (std::find(history::EventKinds().begin(), history::EventKinds().end(), k) ==
            history::EventKinds().end())
            q.Bad("kind=" + Quoted(k, 16) + " is no kind of event");
    if (!q.Ok()) return Plain(res, 400, q.Error());
    history::Journal j;
    if (!OpenJournal(dir_, j, res)) return;
    std::vector<history::Event> ev;
    std::string err;
    // One row more than a reply holds, to know it is cut: a month of a busy
    // journal read whole would not fit in the network side's memory.
    const std::string text = Lower(q.Get("q"));
    std::function<bool(const history::Event&)> holds;
    // The lambda refers to text, which lives until the handler returns, beyond the journal call
    // that uses it. Without q= the function stays empty. Filtering after the read instead would
    // search only the rows that fitted the limit.
    if (!text.empty()) holds = [&](const history::Event& e) { return Lower(e.text).find(text) != std::string::npos; };
    if (!j.Events(from, to, kinds, ev, err, limits_.events + 1, holds))
        return Plain(res, 503, "The history journal cannot be read now.");
    // With the limit at 5000 up to 5001 rows are asked for; the extra one is dropped here and only
    // proves that more exist. Exactly 5000 rows are a complete reply and get no header.
    if (ev.size() > limits_.events) {
        ev.resize(limits_.events);
        res.set_header("X-Truncated", std::to_string(limits_.events));
    }
    if (csv) {
        res.set_header("Content-Disposition", "attachment; filename=\"events.csv\"");
        res.set_content(history::EventsCsv(ev), "text/csv; charset=utf-8");
    } else {
        res.set_content(history::EventsJson(ev), "application/json");
    }
}

void HistoryView::Trend(const httplib::Request& req, httplib::Response& res) {
    Query q(req, {"fields", "from", "to"}, limits_.queryBytes);
    uint64_t from = 0, to = 0;
    Range(q, "from", "to", 3600000, limits_.trendRangeMs, from, to);
    std::vector<std::string> fields =
        history::SplitList(q.Has("fields") ? q.Get("fields") : "x,z,a,v,override");
    if (fields.empty()) q.Bad("fields= names none");
    for (const std::string& f : fields)
        if (!history::TrendField(f))
            q.Bad("fields=" + Quoted(f, 16) + " is none of x, z, a, v and override");
    for (size_t i = 0; i < fields.size(); ++i)
        if (std::find(fields.begin(), fields.begin() + long(i), fields[i]) != fields.begin() + long(i))
            q.Bad("fields= names " + fields[i] + " twice");
    if (!q.Ok()) return Plain(res, 400, q.Error());
    // A short range: every frame's values, from the line, as grindhistory trend gives them.
    std::vector<history::TrendRow> rows;
    std::string err;
    bool fine = false;
    if (trend_ && to - from <= history::FINE_TREND_MS) {
        std::lock_guard<std::mutex> lock(screenMu_);
        fine = trend_(from, to, rows, err);
    }
    // Reached with fine still false when there is no trend_, when the range is too long for it, or
    // when it could not supply the range. The journal then answers, and the reason in err is not
    // shown to the client.
    if (!fine) {
        history::Journal j;
        if (!OpenJournal(dir_, j, res)) return;
        if (!j.Trend(from, to, rows, err)) return Plain(res, 503, "The history journal cannot be read now.");
    }
    res.set_content(history::TrendJson(rows, fields, from), "application/json");
}

void HistoryView::Screen(const httplib::Request& req, httplib::Response& res) {
    Query q(req, {"at"}, limits_.queryBytes);
    uint64_t at = 0;
    if (q.Ok() && !q.Has("at")) q.Bad("screen.png wants at=TIME");
    // The fallback 0 is never used: a missing at= has already set an error, and Time then returns
    // at once.
    q.Time("at", NowMs(), 0, at);
    if (!q.Ok()) return Plain(res, 400, q.Error());
    if (!screen_) return Plain(res, 503, "No pictures of the past here.");
    std::vector<uint8_t> png;
    std::string err;
    bool ok;
    {
        // The lock covers the replay alone, so the next one can start while this picture is being
        // put into its reply.
        std::lock_guard<std::mutex> lock(screenMu_);
        ok = screen_(at, png, err);
    }
    if (!ok) return Plain(res, 404, err);
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
}

void HistoryView::Capture(const httplib::Request& req, httplib::Response& res) {
    Query q(req, {"from", "to"}, limits_.queryBytes);
    // Both ends are required, so the default span of 0 passed to Range below never comes into
    // play.
    if (q.Ok() && (!q.Has("from") || !q.Has("to"))) q.Bad("capture wants from=TIME and to=TIME");
    uint64_t from = 0, to = 0;
    Range(q, "from", "to", 0, limits_.captureRangeMs, from, to);
    // Range lets equal ends through, which is fine for events and trends, but a capture needs some
    // length.
    if (q.Ok() && from == to) q.Bad("an empty range: from is to");
    if (!q.Ok()) return Plain(res, 400, q.Error());
    // Shared because the content provider runs after this handler has returned: the copy of the
    // pointer in the lambda keeps the bytes alive until the reply is done.
    auto cap = std::make_shared<std::vector<uint8_t>>();
    std::string what, err;
    if (!history::ExportCapture(dir_, from, to, *cap, what, err)) return Plain(res, 404, err);
    res.set_header("Content-Disposition", "attachment; filename=\"history.cap\"");
    // Served from the one copy: the network process's memory is bounded.
    res.set_content_provider(cap->size(), "application/octet-stream",
                             [cap](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The server asks for the body piece by piece; offset counts from
                                 // the start of the capture.
                                 return sink.write(reinterpret_cast<const char*>(cap->data()) + offset,
                                                   length);
                             });
}

} // namespace hmi::http
