// SPDX-License-Identifier: MIT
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
#include "graphics/graphics.h"
#include "history/journal.h"
#include "history/query.h"
#include "history/reader.h"
#include "history/segment.h"
#include "platform/cmdline.h"
#include "platform/png.h"
#include "platform/safe_file.h"
#include "sim/capture.h"
#include "state/machine_state.h"
#include "tools/history_screen.h"
#include "tools/render.h"

#ifndef GRIND_DATA_INSTALL_DIR
// Stands in when the build defines no directory of its own; Screen and Trend hand it to
// ToolDataDir together with --data.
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

// The kinds are typed out here and again in the error text of Events, while the check itself goes
// by EventKinds(), so a new kind means changing both texts too.
const char EPILOGUE[] = "TIME is ISO 8601, local time or with its zone (2027-01-02T03:12,\n"
                        "2027-01-02 03:12:05.250, 2027-01-02T02:12:05Z, ...+01:00), or relative to now:\n"
                        "-2h, -30m, -90s, -1d, -1h30m; or now. Times are written in UTC with milliseconds.\n"
                        "Kinds: message, link, mode, program, step, language, keys, switch, start, stop.\n"
                        "Exit status: 0 done; 1 a file could not be written; 2 a bad command line, a\n"
                        "bad time, an empty range, nothing recorded then or no history in DIR.";

// Ends the program through std::exit, so destructors of the callers' locals, an open Journal among
// them, do not run. Because it never returns, callers can use a value right after a failed check
// without another branch.
[[noreturn]] void Fail(const std::string& why, int status = 2) {
    std::fprintf(stderr, "grindhistory: %s\n", why.c_str());
    std::exit(status);
}

// Wall-clock time in milliseconds since 1970, the unit of all times here. The nanoseconds are cut,
// not rounded: 5 s and 250999999 ns give 5250.
uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

} // namespace

namespace {

// Option values as typed. The parser callbacks in main refuse an empty value, so an empty string
// here means the option was not given, and the commands test for that. Only dir starts with a
// default.
struct Args {
    std::string dir = "/var/lib/grindhmi/history", data;
    std::string since, until, at, from, to, kinds, fields, format;
};

// Returns only a time that was parsed: ms has no value until ParseTime sets it, and the failure
// branch does not come back. The name comes without its dashes, which the message adds.
uint64_t TimeArg(const std::string& name, const std::string& v, uint64_t now) {
    uint64_t ms;
    if (!ParseTime(v, now, ms))
        Fail("--" + name + "=" + v +
             " is not a time: give ISO 8601 (2027-01-02T03:12:05, with Z or +01:00 for a zone) "
             "or a time before now such as -2h");
    return ms;
}

// A control character would let a recorded text move the terminal's cursor.
std::string Printable(const std::string& s) {
    std::string o;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, fall
    // below 0x20 and turn into question marks, spoiling UTF-8 text. A text of A, newline, B,
    // escape comes out as "A / B?".
    for (unsigned char c : s)
        o += c == '\n'               ? std::string(" / ")
             : c < 0x20 || c == 0x7F ? std::string("?")
                                     : std::string(1, char(c));
    return o;
}

// On return the journal is open; a failure has already ended the program with status 2, so callers
// check nothing. The caller owns j and must keep it for as long as it queries.
void OpenJournal(const Args& a, Journal& j) {
    std::string err;
    if (!j.Open(a.dir, false, err)) Fail("no history journal: " + err);
}

// Checks every argument before opening the journal, so a mistyped kind or format is reported as
// such and not as an empty result. Without --since the range starts at 0, the beginning of 1970;
// without --until it ends at now, so a --since in the future is refused.
int Events(const Args& a, uint64_t now) {
    const uint64_t from = a.since.empty() ? 0 : TimeArg("since", a.since, now);
    const uint64_t to = a.until.empty() ? now : TimeArg("until", a.until, now);
    // Equal ends pass, unlike in Export.
    if (from > to) Fail("an empty range: --since is after --until");
    std::vector<std::string> kinds = SplitList(a.kinds);
    for (const std::string& k : kinds) {
        bool known = false;
        for (const std::string& e : EventKinds()) known |= e == k;
        if (!known)
            Fail("--kind=" + k +
                 " is no kind of event: message, link, mode, program, step, language, keys, switch, start or "
                 "stop");
    }
    const std::string fmt = a.format.empty() ? "table" : a.format;
    if (fmt != "table" && fmt != "csv" && fmt != "json") Fail("--format=" + fmt + ": table, csv or json");
    Journal j;
    OpenJournal(a, j);
    std::vector<Event> ev;
    std::string err;
    if (!j.Events(from, to, kinds, ev, err)) Fail("cannot read the journal: " + err);
    // The comma drops the result of fputs and returns 0. CSV and JSON leave here without going
    // through Printable, which serves the table alone.
    if (fmt == "json") return std::fputs(EventsJson(ev).c_str(), stdout), 0;
    if (fmt == "csv") return std::fputs(EventsCsv(ev).c_str(), stdout), 0;
    // The widths must match those of the row format below. 24 holds a time such as
    // 2027-01-02T03:12:05.250Z, and the text comes last so that its length shifts no other column.
    std::printf("%-24s  %-8s %6s  %-7s  %-24s  %s\n", "TIME (UTC)", "KIND", "NUMBER", "DETAIL", "CLEARED",
                "TEXT");
    for (const Event& e : ev) {
        // A missing number prints as a blank, which keeps it apart from a recorded 0; a missing
        // end time is treated the same way.
        const std::string num = e.number ? std::to_string(*e.number) : "";
        const std::string end = e.endMs ? Iso(*e.endMs) : "";
        std::printf("%-24s  %-8s %6s  %-7s  %-24s  %s\n", Iso(e.timeMs).c_str(), e.kind.c_str(), num.c_str(),
                    e.detail.c_str(), end.c_str(), Printable(e.text).c_str());
    }
    return 0;
}
// The display data has to be loaded before the moment is rebuilt, and the picture is then taken
// from VIDEORAM, the frame memory shared by the whole program.
int Screen(const Args& a, const std::vector<std::string>& words, uint64_t now) {
    if (a.at.empty()) Fail("screen wants --at=TIME");
    if (words.size() != 1) Fail(words.empty() ? "screen wants OUT.png" : "screen takes one OUT.png");
    const uint64_t at = TimeArg("at", a.at, now);
    std::string err, note;
    if (!sim::LoadDisplayData(sim::ToolDataDir(a.data, GRIND_DATA_INSTALL_DIR), err, note)) Fail(err, 1);
    if (!sim::HistoryScreenAt(a.dir, at, err)) Fail(err);
    if (!WriteFramePng(words[0], VIDEORAM)) return 1; // the reason is said
    return 0;
}

// Tries the recorded line first for a short range and falls back to the journal. The order check
// on from and to must stay ahead of the subtraction below, which is unsigned and would wrap to a
// huge span.
int Trend(const Args& a, uint64_t now) {
    if (a.from.empty() || a.to.empty()) Fail("trend wants --from=TIME and --to=TIME");
    const uint64_t from = TimeArg("from", a.from, now), to = TimeArg("to", a.to, now);
    if (from > to) Fail("an empty range: --from is after --to");
    std::vector<std::string> fields = SplitList(a.fields.empty() ? "x,z,a,override" : a.fields);
    for (const std::string& f : fields)
        if (!TrendField(f)) Fail("--field=" + f + " is none of x, z, a, v and override");
    const std::string fmt = a.format.empty() ? "csv" : a.format;
    if (fmt != "csv" && fmt != "json") Fail("--format=" + fmt + ": csv or json");
    std::vector<TrendRow> rows;
    std::string err, note;
    // A short range: every frame's values, from the line; else (or when the
    // line does not hold the range) the journal's, a row a second at most.
    const bool fine = to - from <= FINE_TREND_MS &&
                      sim::LoadDisplayData(sim::ToolDataDir(a.data, GRIND_DATA_INSTALL_DIR), err, note) &&
                      sim::HistoryTrend(a.dir, from, to, rows, err);
    // A reason left in err by the first attempt is not shown, since falling back is a normal
    // outcome; only a failure of the journal ends the command.
    if (!fine) {
        Journal j;
        OpenJournal(a, j);
        if (!j.Trend(from, to, rows, err)) Fail("cannot read the journal: " + err);
    }
    // Applies to both sources, so a range without values gives status 2 and no output at all.
    if (rows.empty())
        Fail("an empty range: no axis values were recorded from " + Iso(from) + " to " + Iso(to));
    // The temporary string lives until the end of the whole statement, so its c_str() stays valid
    // during fputs.
    std::fputs((fmt == "json" ? TrendJson(rows, fields, from) : TrendCsv(rows, fields, from)).c_str(),
               stdout);
    return 0;
}

// Builds the whole capture in memory and writes it in one atomic step, so a failure while
// gathering leaves OUT.cap untouched. Gathering fails with status 2, writing with status 1.
int Export(const Args& a, const std::vector<std::string>& words, uint64_t now) {
    if (a.from.empty() || a.to.empty()) Fail("export wants --from=TIME and --to=TIME");
    if (words.size() != 1) Fail(words.empty() ? "export wants OUT.cap" : "export takes one OUT.cap");
    const uint64_t from = TimeArg("from", a.from, now), to = TimeArg("to", a.to, now);
    // Equal ends are refused too, as a capture needs a stretch of some length.
    if (from >= to) Fail("an empty range: --from is not before --to");
    std::vector<uint8_t> cap;
    std::string what, err;
    if (!ExportCapture(a.dir, from, to, cap, what, err)) Fail(err);
    if (!WriteFileAtomically(words[0], cap.data(), cap.size(), err)) Fail(err, 1);
    std::fprintf(stderr, "grindhistory: %s: %s\n", words[0].c_str(), what.c_str());
    return 0;
}

} // namespace

// Parsing only stores strings in Args; the chosen command turns them into times and lists and
// checks them. Options that a command does not read are passed over.
int main(int argc, char** argv) {
    Args a;
    using S = const std::string&;
    // The inner lambda refers to the Args member itself, not to the parameter of str, so it stays
    // valid after str returns; a must outlive p and the parsing.
    auto str = [](std::string& dst) {
        return [&dst](S v) {
            dst = v;
            return !v.empty();
        };
    };
    cli::Program p{
        "grindhistory",
        USAGE,
        INTRO,
        {
            {"dir", "DIR", "the history directory, default /var/lib/grindhmi/history (the service's)",
             str(a.dir), "a directory"},
            {"data", "DIR", "screen: where TEXTS/ and LOGO/ are, as for grindhmi", str(a.data),
             "a directory"},
            {"since", "TIME", "events: from TIME (default: the beginning)", str(a.since), "a time"},
            {"until", "TIME", "events: up to TIME (default: now)", str(a.until), "a time"},
            {"kind", "K,...", "events: only these kinds", str(a.kinds), "kinds separated by commas"},
            {"format", "FMT", "events: table (default), csv or json; trend: csv (default) or json",
             str(a.format), "table, csv or json"},
            {"at", "TIME", "screen: the moment", str(a.at), "a time"},
            {"field", "F,...", "trend: x, z, a, v, override (default x,z,a,override)", str(a.fields),
             "fields separated by commas"},
            {"from", "TIME", "trend, export: the start", str(a.from), "a time"},
            {"to", "TIME", "trend, export: the end", str(a.to), "a time"},
        },
        EPILOGUE,
        nullptr,
    };
    cli::Result r = cli::Parse(p, argc, argv);
    // A status of 0 or more ends the program here; a negative one means the command line was
    // accepted.
    if (const int st = cli::Report(r); st >= 0) return st;
    if (r.words.empty()) Fail("a command is needed: events, screen, trend or export");
    const std::string cmd = r.words[0];
    const std::vector<std::string> rest(r.words.begin() + 1, r.words.end());
    // Read once, so that both ends of a range such as -2h to -1h count from the same moment.
    const uint64_t now = NowMs();
    {
        // The list is thrown away; the call only proves that the directory can be read as a
        // history. It runs before the command name is looked at, so a wrong directory is reported
        // first.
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
    // Fail does not return, so no status is needed after it.
    Fail("unknown command " + cmd + ": events, screen, trend or export");
}
