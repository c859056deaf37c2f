// grindhistory: what the display recorded with --history=DIR, read back: the
// event journal, the exact screen of a moment, the axis trend, and a stretch
// of the line as a capture file for grindsim --replay and grindrender.
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include "graphics/graphics.h"
#include "history/journal.h"
#include "history/reader.h"
#include "history/segment.h"
#include "platform/cmdline.h"
#include "platform/png.h"
#include "platform/safe_file.h"
#include "sim/capture.h"
#include "state/machine_state.h"
#include "tools/render.h"

#ifndef GRIND_DATA_INSTALL_DIR
#define GRIND_DATA_INSTALL_DIR "/usr/local/share/grindhmi"
#endif

namespace {

using namespace hmi;
using namespace hmi::history;

const char USAGE[] = "grindhistory [--dir=DIR] events [--since=TIME] [--until=TIME] [--kind=K,...]\n"
                     "                                [--format=table|csv|json]\n"
                     "grindhistory [--dir=DIR] [--data=DIR] screen --at=TIME OUT.png\n"
                     "grindhistory [--dir=DIR] trend --field=x,z,a,v,override --from=TIME --to=TIME\n"
                     "                               [--format=csv|json]\n"
                     "grindhistory [--dir=DIR] export --from=TIME --to=TIME OUT.cap";

const char INTRO[] = "Reads the history that grindhmi --history=DIR keeps: the event journal, the\n"
                     "picture the display showed at a moment, the axis values over a time, and a\n"
                     "stretch of the controller line as a capture file.\n";

const char EPILOGUE[] = "TIME is ISO 8601, local time or with its zone (2027-01-02T03:12,\n"
                        "2027-01-02 03:12:05.250, 2027-01-02T02:12:05Z, ...+01:00), or relative to now:\n"
                        "-2h, -30m, -90s, -1d, -1h30m; or now. Times are written in UTC with milliseconds.\n"
                        "Kinds: message, link, mode, program, step, language, keys, switch, start, stop.\n"
                        "Exit status: 0 done; 1 a file could not be written; 2 a bad command line, a\n"
                        "bad time, an empty range, nothing recorded then or no history in DIR.";

[[noreturn]] void Fail(const std::string& why, int status = 2) {
    std::fprintf(stderr, "grindhistory: %s\n", why.c_str());
    std::exit(status);
}

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

// Digits at s[i..i+n) as a number, or -1.
long Digits(const std::string& s, size_t i, size_t n) {
    if (i + n > s.size()) return -1;
    long v = 0;
    for (size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

} // namespace

// A moment from the command line, in UTC milliseconds. False for anything
// that is not one of the forms the manual lists.
bool ParseTime(const std::string& s, uint64_t now, uint64_t& ms) {
    if (s == "now") return ms = now, true;
    if (!s.empty() && s[0] == '-') {
        // -1h30m: groups of digits and a unit
        uint64_t back = 0;
        size_t i = 1;
        if (i >= s.size()) return false;
        while (i < s.size()) {
            size_t j = i;
            uint64_t v = 0;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 9) v = v * 10 + uint64_t(s[j++] - '0');
            if (j == i || j >= s.size()) return false;
            const char u = s[j];
            const uint64_t unit = u == 's' ? 1000 : u == 'm' ? 60000 : u == 'h' ? 3600000 : u == 'd' ? 86400000 : 0;
            if (!unit) return false;
            back += v * unit;
            i = j + 1;
        }
        if (back > now) return false;
        ms = now - back;
        return true;
    }
    // YYYY-MM-DD[(T| )HH:MM[:SS[.fff]]][Z|(+|-)HH[:]MM]
    tm t{};
    const long y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || s[4] != '-' || s[7] != '-') return false;
    t.tm_year = int(y - 1900), t.tm_mon = int(mo - 1), t.tm_mday = int(d);
    size_t i = 10;
    long frac = 0;
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
        const long h = Digits(s, i + 1, 2), mi = Digits(s, i + 4, 2);
        if (h < 0 || h > 23 || mi < 0 || mi > 59 || i + 3 >= s.size() || s[i + 3] != ':') return false;
        t.tm_hour = int(h), t.tm_min = int(mi);
        i += 6;
        if (i < s.size() && s[i] == ':') {
            const long sec = Digits(s, i + 1, 2);
            if (sec < 0 || sec > 60) return false;
            t.tm_sec = int(sec);
            i += 3;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                size_t j = i + 1;
                long scale = 100;
                while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                    frac += (s[j] - '0') * scale;
                    scale /= 10;
                    ++j;
                }
                if (j == i + 1) return false;
                i = j;
            }
        }
    }
    // The calendar must hold the day as given (no 31 February).
    const tm asked = t;
    time_t secs;
    if (i == s.size()) {
        t.tm_isdst = -1;
        secs = mktime(&t);
    } else if (s[i] == 'Z' && i + 1 == s.size()) {
        secs = timegm(&t);
    } else if (s[i] == '+' || s[i] == '-') {
        const long zh = Digits(s, i + 1, 2);
        const size_t m = i + 3 < s.size() && s[i + 3] == ':' ? i + 4 : i + 3;
        const long zm = Digits(s, m, 2);
        if (zh < 0 || zh > 14 || zm < 0 || zm > 59 || m + 2 != s.size()) return false;
        secs = timegm(&t) - (s[i] == '+' ? 1 : -1) * (zh * 3600 + zm * 60);
    } else {
        return false;
    }
    if (secs < 0 || t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon) return false;
    ms = uint64_t(secs) * 1000 + uint64_t(frac);
    return true;
}

namespace {

struct Args {
    std::string dir = "/var/lib/grindhmi/history", data;
    std::string since, until, at, from, to, kinds, fields, format;
};

uint64_t TimeArg(const std::string& name, const std::string& v, uint64_t now) {
    uint64_t ms;
    if (!ParseTime(v, now, ms))
        Fail("--" + name + "=" + v + " is not a time: give ISO 8601 (2027-01-02T03:12:05, with Z or +01:00 for a zone) "
             "or a time before now such as -2h");
    return ms;
}

std::string Iso(uint64_t ms) {
    return IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a <= s.size()) {
        size_t b = s.find(',', a);
        if (b == std::string::npos) b = s.size();
        if (b > a) out.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    return out;
}

std::string Csv(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
    return o + "\"";
}

// A control character would let a recorded text move the terminal's cursor.
std::string Printable(const std::string& s) {
    std::string o;
    for (unsigned char c : s) o += c == '\n' ? std::string(" / ") : c < 0x20 || c == 0x7F ? std::string("?") : std::string(1, char(c));
    return o;
}

void OpenJournal(const Args& a, Journal& j) {
    std::string err;
    if (!j.Open(a.dir, false, err)) Fail("no history journal: " + err);
}

int Events(const Args& a, uint64_t now) {
    const uint64_t from = a.since.empty() ? 0 : TimeArg("since", a.since, now);
    const uint64_t to = a.until.empty() ? now : TimeArg("until", a.until, now);
    if (from > to) Fail("an empty range: --since is after --until");
    std::vector<std::string> kinds = Split(a.kinds);
    for (const std::string& k : kinds) {
        bool known = false;
        for (const std::string& e : EventKinds()) known |= e == k;
        if (!known) Fail("--kind=" + k + " is no kind of event: message, link, mode, program, step, language, keys, switch, start or stop");
    }
    const std::string fmt = a.format.empty() ? "table" : a.format;
    if (fmt != "table" && fmt != "csv" && fmt != "json") Fail("--format=" + fmt + ": table, csv or json");
    Journal j;
    OpenJournal(a, j);
    std::vector<Event> ev;
    std::string err;
    if (!j.Events(from, to, kinds, ev, err)) Fail("cannot read the journal: " + err);
    if (fmt == "json") {
        nlohmann::json arr = nlohmann::json::array();
        for (const Event& e : ev) {
            nlohmann::json o;
            o["time"] = Iso(e.timeMs);
            o["kind"] = e.kind;
            if (e.number) o["number"] = *e.number;
            if (!e.text.empty()) o["text"] = e.text;
            if (!e.detail.empty()) o["detail"] = e.detail;
            if (e.endMs) {
                o["cleared"] = Iso(*e.endMs);
                o["duration_ms"] = *e.endMs - e.timeMs;
            }
            arr.push_back(o);
        }
        std::puts(arr.dump(1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    if (fmt == "csv") std::puts("time,kind,number,detail,text,cleared,duration_ms");
    else std::printf("%-24s  %-8s %6s  %-7s  %-24s  %s\n", "TIME (UTC)", "KIND", "NUMBER", "DETAIL", "CLEARED", "TEXT");
    for (const Event& e : ev) {
        const std::string num = e.number ? std::to_string(*e.number) : "";
        const std::string end = e.endMs ? Iso(*e.endMs) : "";
        if (fmt == "csv")
            std::printf("%s,%s,%s,%s,%s,%s,%s\n", Iso(e.timeMs).c_str(), e.kind.c_str(), num.c_str(), e.detail.c_str(),
                        Csv(e.text).c_str(), end.c_str(), e.endMs ? std::to_string(*e.endMs - e.timeMs).c_str() : "");
        else
            std::printf("%-24s  %-8s %6s  %-7s  %-24s  %s\n", Iso(e.timeMs).c_str(), e.kind.c_str(), num.c_str(),
                        e.detail.c_str(), end.c_str(), Printable(e.text).c_str());
    }
    return 0;
}

int Screen(const Args& a, const std::vector<std::string>& words, uint64_t now) {
    if (a.at.empty()) Fail("screen wants --at=TIME");
    if (words.size() != 1) Fail(words.empty() ? "screen wants OUT.png" : "screen takes one OUT.png");
    const uint64_t at = TimeArg("at", a.at, now);
    std::string err, note;
    if (!sim::LoadDisplayData(sim::ToolDataDir(a.data, GRIND_DATA_INSTALL_DIR), err, note)) Fail(err, 1);
    // From a minute or more before the moment; when X was held already as
    // the replay began, from further back, until the hold began within it
    // or the run's start is reached.
    for (uint64_t warm = WARM_TICKS;; warm *= 4) {
        Moment m;
        if (!Locate(a.dir, at, warm, m, err)) Fail(err);
        RunCapture cap;
        if (!MomentCapture(m, m.tick, cap, err)) Fail(err);
        sim::CaptureReader r;
        if (!r.OpenMemory(cap.bytes.data(), cap.bytes.size(), m.run[m.seg].path, err)) Fail(err);
        bool held = false;
        if (!sim::ReplayCaptureTo(r, m.tick, err, &held)) {
            if (err.find("ends before") != std::string::npos)
                Fail("nothing was recorded at " + Iso(at) + ": the display was not running or not recording then");
            Fail(err);
        }
        if (!held || m.atStart || warm > 64 * WARM_TICKS) break;
    }
    if (!WriteFramePng(words[0], VIDEORAM)) return 1; // the reason is said
    return 0;
}

int Trend(const Args& a, uint64_t now) {
    if (a.from.empty() || a.to.empty()) Fail("trend wants --from=TIME and --to=TIME");
    const uint64_t from = TimeArg("from", a.from, now), to = TimeArg("to", a.to, now);
    if (from > to) Fail("an empty range: --from is after --to");
    std::vector<std::string> fields = Split(a.fields.empty() ? "x,z,a,override" : a.fields);
    for (const std::string& f : fields)
        if (f != "x" && f != "z" && f != "a" && f != "v" && f != "override")
            Fail("--field=" + f + " is none of x, z, a, v and override");
    const std::string fmt = a.format.empty() ? "csv" : a.format;
    if (fmt != "csv" && fmt != "json") Fail("--format=" + fmt + ": csv or json");
    Journal j;
    OpenJournal(a, j);
    std::vector<TrendRow> rows;
    std::string err;
    if (!j.Trend(from, to, rows, err)) Fail("cannot read the journal: " + err);
    if (rows.empty()) Fail("an empty range: no axis values were recorded from " + Iso(from) + " to " + Iso(to));
    auto value = [](const TrendRow& r, const std::string& f) -> std::optional<double> {
        if (f == "x") return r.x;
        if (f == "z") return r.z;
        if (f == "a") return r.a;
        if (f == "v") return r.v;
        if (r.override_) return double(*r.override_);
        return std::nullopt;
    };
    // One row per change of the fields asked for; the first row is the one
    // in force at --from.
    std::vector<const TrendRow*> keep;
    for (const TrendRow& r : rows) {
        bool same = !keep.empty();
        for (const std::string& f : fields) same = same && value(*keep.back(), f) == value(r, f);
        if (!same) keep.push_back(&r);
    }
    if (fmt == "json") {
        nlohmann::json arr = nlohmann::json::array();
        for (const TrendRow* r : keep) {
            nlohmann::json o;
            o["time"] = Iso(r->timeMs < from ? from : r->timeMs);
            for (const std::string& f : fields) {
                const auto v = value(*r, f);
                o[f] = !v ? nlohmann::json(nullptr) : f == "override" ? nlohmann::json(int64_t(*v)) : nlohmann::json(*v);
            }
            arr.push_back(o);
        }
        std::puts(arr.dump(1).c_str());
        return 0;
    }
    std::string head = "time";
    for (const std::string& f : fields) head += "," + f;
    std::puts(head.c_str());
    for (const TrendRow* r : keep) {
        std::string line = Iso(r->timeMs < from ? from : r->timeMs);
        for (const std::string& f : fields) {
            const auto v = value(*r, f);
            char b[32] = "";
            // The shortest text that reads back as the value: the digits the screen showed.
            if (v) *std::to_chars(b, b + sizeof b - 1, *v).ptr = 0;
            line += std::string(",") + b;
        }
        std::puts(line.c_str());
    }
    return 0;
}

int Export(const Args& a, const std::vector<std::string>& words, uint64_t now) {
    if (a.from.empty() || a.to.empty()) Fail("export wants --from=TIME and --to=TIME");
    if (words.size() != 1) Fail(words.empty() ? "export wants OUT.cap" : "export takes one OUT.cap");
    const uint64_t from = TimeArg("from", a.from, now), to = TimeArg("to", a.to, now);
    if (from >= to) Fail("an empty range: --from is not before --to");
    Moment m;
    std::string err;
    if (!Locate(a.dir, from, 0, m, err)) {
        // A range that begins before the history does: from the first run that starts in it.
        std::vector<Run> runs;
        std::string e2;
        if (!Runs(a.dir, runs, e2)) Fail(e2);
        const Run* first = nullptr;
        for (const Run& r : runs)
            if (!first && TickToMs(r.originMs, r.segs.front().name.startTick) >= from &&
                TickToMs(r.originMs, r.segs.front().name.startTick) <= to)
                first = &r;
        if (!first) Fail(err);
        if (!Locate(a.dir, TickToMs(first->originMs, first->segs.front().name.startTick), 0, m, err)) Fail(err);
    }
    const uint64_t last = MsToTick(m.originMs, to);
    RunCapture cap;
    if (!MomentCapture(m, last, cap, err)) Fail(err);
    // Up to the last tick of the range; the sync point before --from starts it.
    const size_t head = sim::CAP_HEADER;
    size_t body = cap.bytes.size() - head;
    body = RecordsTo(cap.bytes.data() + head, body, 0, last);
    cap.bytes.resize(head + body);
    sim::CaptureReader r;
    sim::CaptureInfo info;
    if (!r.OpenMemory(cap.bytes.data(), cap.bytes.size(), words[0], err) || !sim::CheckCapture(r, info, err))
        Fail("the recorded line cannot be read: " + err);
    if (info.received + info.replies == 0)
        Fail("an empty range: nothing was recorded from " + Iso(from) + " to " + Iso(to));
    if (!WriteFileAtomically(words[0], cap.bytes.data(), cap.bytes.size(), err)) Fail(err, 1);
    const uint64_t endMs = TickToMs(m.originMs, info.lastTick);
    std::fprintf(stderr, "grindhistory: %s: the line from %s (tick %llu) to %s (tick %llu)%s\n", words[0].c_str(),
                 Iso(TickToMs(m.originMs, cap.fromTick)).c_str(), static_cast<unsigned long long>(cap.fromTick),
                 Iso(endMs).c_str(), static_cast<unsigned long long>(info.lastTick),
                 endMs + 1000 < to ? "; the display's run ended there" : "");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Args a;
    using S = const std::string&;
    auto str = [](std::string& dst) { return [&dst](S v) { dst = v; return !v.empty(); }; };
    cli::Program p{
        "grindhistory",
        USAGE,
        INTRO,
        {
            {"dir", "DIR", "the history directory, default /var/lib/grindhmi/history (the service's)", str(a.dir), "a directory"},
            {"data", "DIR", "screen: where TEXTS/ and LOGO/ are, as for grindhmi", str(a.data), "a directory"},
            {"since", "TIME", "events: from TIME (default: the beginning)", str(a.since), "a time"},
            {"until", "TIME", "events: up to TIME (default: now)", str(a.until), "a time"},
            {"kind", "K,...", "events: only these kinds", str(a.kinds), "kinds separated by commas"},
            {"format", "FMT", "events: table (default), csv or json; trend: csv (default) or json", str(a.format), "table, csv or json"},
            {"at", "TIME", "screen: the moment", str(a.at), "a time"},
            {"field", "F,...", "trend: x, z, a, v, override (default x,z,a,override)", str(a.fields), "fields separated by commas"},
            {"from", "TIME", "trend, export: the start", str(a.from), "a time"},
            {"to", "TIME", "trend, export: the end", str(a.to), "a time"},
        },
        EPILOGUE,
        nullptr,
    };
    cli::Result r = cli::Parse(p, argc, argv);
    if (const int st = cli::Report(r); st >= 0) return st;
    if (r.words.empty()) Fail("a command is needed: events, screen, trend or export");
    const std::string cmd = r.words[0];
    const std::vector<std::string> rest(r.words.begin() + 1, r.words.end());
    const uint64_t now = NowMs();
    {
        std::vector<SegmentInfo> segs;
        std::string err;
        if (!ListSegments(a.dir, segs, err)) Fail("no history: " + err);
    }
    if (cmd == "events") {
        if (!rest.empty()) Fail("events takes no file");
        return Events(a, now);
    }
    if (cmd == "screen") return Screen(a, rest, now);
    if (cmd == "trend") {
        if (!rest.empty()) Fail("trend takes no file");
        return Trend(a, now);
    }
    if (cmd == "export") return Export(a, rest, now);
    Fail("unknown command " + cmd + ": events, screen, trend or export");
}
