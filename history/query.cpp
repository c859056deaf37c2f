// SPDX-License-Identifier: MIT
#include "history/query.h"
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <nlohmann/json.hpp>
#include "history/reader.h"
#include "history/segment.h"
#include "sim/capture.h"
#include "state/machine_state.h"

namespace hmi::history {

namespace {

// Digits at s[i..i+n) as a number, or -1.
long Digits(const std::string& s, size_t i, size_t n) {
    // A field that runs past the end gives -1 just as a non-digit does, so ParseTime's range
    // checks refuse text that is too short as well as text that is malformed.
    if (i + n > s.size()) return -1;
    long v = 0;
    for (size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// A field with a comma, a quote or a line break goes in quotes with its own quotes doubled, so a"b
// becomes "a""b"; other text passes unchanged.
std::string Csv(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
    return o + "\"";
}

// A name other than x, z, a or v reads the override, so names need to pass TrendField before they
// get here. The override comes back as a double to share one type with the axes.
std::optional<double> Value(const TrendRow& r, const std::string& f) {
    if (f == "x") return r.x;
    if (f == "z") return r.z;
    if (f == "a") return r.a;
    if (f == "v") return r.v;
    if (r.override_) return double(*r.override_);
    return std::nullopt;
}

// One row per change of the fields asked for.
std::vector<const TrendRow*> Changes(const std::vector<TrendRow>& rows,
                                     const std::vector<std::string>& fields) {
    // The pointers lead into rows, which must outlive the result and not be resized meanwhile.
    std::vector<const TrendRow*> keep;
    for (const TrendRow& r : rows) {
        // The first row is kept whatever it holds, and starting from false then also keeps
        // keep.back() from being evaluated on an empty list. With only x asked for, rows with x =
        // 1, 1, 2 give the first and the third, even if z moved in the second.
        bool same = !keep.empty();
        for (const std::string& f : fields) same = same && Value(*keep.back(), f) == Value(r, f);
        if (!same) keep.push_back(&r);
    }
    return keep;
}

} // namespace

// Takes "now", an offset back from now, or a calendar time, which is local when it names no zone.
// ms is written only on success.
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
            // Nine digits at most keep v times the largest unit well inside 64 bits; a tenth digit
            // is then taken for the unit and refused. For -1h30m the groups add 3600000 and
            // 1800000, so back is 5400000.
            while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 9)
                v = v * 10 + uint64_t(s[j++] - '0');
            if (j == i || j >= s.size()) return false;
            const char u = s[j];
            const uint64_t unit = u == 's'   ? 1000
                                  : u == 'm' ? 60000
                                  : u == 'h' ? 3600000
                                  : u == 'd' ? 86400000
                                             : 0;
            if (!unit) return false;
            back += v * unit;
            i = j + 1;
        }
        // The subtraction is unsigned and would wrap to a far future time.
        if (back > now) return false;
        ms = now - back;
        return true;
    }
    // YYYY-MM-DD[(T| )HH:MM[:SS[.fff]]][Z|(+|-)HH[:]MM]
    tm t{};
    const long y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    // The number checks come first: d is valid only when the text has at least ten characters,
    // which makes reading s[4] and s[7] sound.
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
            // A second of 60 is let in, and the conversion below carries it over: 12:00:60 becomes
            // 12:01:00.
            if (sec < 0 || sec > 60) return false;
            t.tm_sec = int(sec);
            i += 3;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                size_t j = i + 1;
                long scale = 100;
                while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                    // Digits after the third add nothing because scale has reached 0, so the
                    // fraction is cut, not rounded: .25 gives 200 + 50 = 250 and .1239 gives 123.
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
        // -1 leaves it to mktime to find out whether summer time applies on that date.
        t.tm_isdst = -1;
        secs = mktime(&t);
    } else if (s[i] == 'Z' && i + 1 == s.size()) {
        secs = timegm(&t);
    } else if (s[i] == '+' || s[i] == '-') {
        const long zh = Digits(s, i + 1, 2);
        // The colon in the offset is optional, so the minutes start one place later when it is
        // there: +0230 and +02:30 read the same. The minutes must end the text.
        const size_t m = i + 3 < s.size() && s[i + 3] == ':' ? i + 4 : i + 3;
        const long zm = Digits(s, m, 2);
        if (zh < 0 || zh > 14 || zm < 0 || zm > 59 || m + 2 != s.size()) return false;
        // A zone east of UTC is ahead of it, so its offset is taken off: 12:00+02:00 is 10:00 UTC.
        // The offset is applied to secs and not to t, which keeps t's day comparable with the one
        // asked for.
        secs = timegm(&t) - (s[i] == '+' ? 1 : -1) * (zh * 3600 + zm * 60);
    } else {
        return false;
    }
    // The conversion normalises t in place, so 31 February has turned into a day in March and no
    // longer matches asked. A negative secs is a time before 1970 or a failed conversion.
    if (secs < 0 || t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon) return false;
    ms = uint64_t(secs) * 1000 + uint64_t(frac);
    return true;
}

std::string Iso(uint64_t ms) {
    return IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

namespace {
// A JSON array written one object at a time, the text nlohmann's dump(1) of
// the whole array makes, without the whole document in memory: a day of
// rows as one document takes some ten times its text, more than the network
// side may use.
class JsonRows {
  public:
    void Add(const nlohmann::json& o, nlohmann::json::error_handler_t h = nlohmann::json::error_handler_t::strict) {
        // out_ starts as the single "[", so a size above 1 means an object is already there and
        // needs a comma after it.
        out_ += out_.size() > 1 ? ",\n " : "\n ";
        // One level deeper than the object's own dump(1): a space after each line break.
        for (const char c : o.dump(1, ' ', false, h)) {
            out_ += c;
            if (c == '\n') out_ += ' ';
        }
    }
    // With no rows this gives "[]". The text is moved out, so this is the last call on the object.
    std::string Take() {
        out_ += out_.size() > 1 ? "\n]\n" : "]\n";
        return std::move(out_);
    }

  private:
    std::string out_ = "[";
};
} // namespace

std::string EventsJson(const std::vector<Event>& ev) {
    JsonRows arr;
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
        // Bytes that are not valid UTF-8 are replaced here; the strict default would throw and
        // lose the whole answer over one bad text.
        arr.Add(o, nlohmann::json::error_handler_t::replace);
    }
    return arr.Take();
}

std::string EventsCsv(const std::vector<Event>& ev) {
    std::string out = "time,kind,number,detail,text,cleared,duration_ms\n";
    for (const Event& e : ev) {
        // Only the text is quoted; kind and detail go out as they are and so must stay free of
        // commas, quotes and line breaks.
        out += Iso(e.timeMs) + "," + e.kind + "," + (e.number ? std::to_string(*e.number) : "") + "," +
               e.detail + "," + Csv(e.text) + "," + (e.endMs ? Iso(*e.endMs) : "") + "," +
               (e.endMs ? std::to_string(*e.endMs - e.timeMs) : "") + "\n";
    }
    return out;
}

bool TrendField(const std::string& f) {
    return f == "x" || f == "z" || f == "a" || f == "v" || f == "override";
}

std::string TrendJson(const std::vector<TrendRow>& rows, const std::vector<std::string>& fields,
                      uint64_t fromMs) {
    JsonRows arr;
    for (const TrendRow* r : Changes(rows, fields)) {
        nlohmann::json o;
        // Journal::Trend puts the row in force at fromMs first, and that row may be older than the
        // range. It is shown at the range's start: a row from 900 with fromMs 1000 gets the time
        // 1000.
        o["time"] = Iso(r->timeMs < fromMs ? fromMs : r->timeMs);
        for (const std::string& f : fields) {
            const auto v = Value(*r, f);
            // A missing value stays in the object as null, so each row has the same keys. The
            // override is turned back into an integer to print as 100 and not 100.0.
            o[f] = !v                ? nlohmann::json(nullptr)
                   : f == "override" ? nlohmann::json(int64_t(*v))
                                     : nlohmann::json(*v);
        }
        arr.Add(o);
    }
    return arr.Take();
}

std::string TrendCsv(const std::vector<TrendRow>& rows, const std::vector<std::string>& fields,
                     uint64_t fromMs) {
    std::string out = "time";
    for (const std::string& f : fields) out += "," + f;
    out += "\n";
    for (const TrendRow* r : Changes(rows, fields)) {
        out += Iso(r->timeMs < fromMs ? fromMs : r->timeMs);
        for (const std::string& f : fields) {
            const auto v = Value(*r, f);
            // The buffer starts empty, so a missing value leaves an empty cell. to_chars writes no
            // terminator, hence the byte held back for it.
            char b[32] = "";
            // The shortest text that reads back as the value: the digits the screen showed.
            if (v) *std::to_chars(b, b + sizeof b - 1, *v).ptr = 0;
            out += std::string(",") + b;
        }
        out += "\n";
    }
    return out;
}

// Exports from one run only, the one that holds the start of the range or else the first listed
// that starts within it; what tells the user which stretch came out.
bool ExportCapture(const std::string& dir, uint64_t from, uint64_t to, std::vector<uint8_t>& out,
                   std::string& what, std::string& err) {
    if (from >= to) return err = "an empty range: the start is not before the end", false;
    Moment m;
    if (!Locate(dir, from, 0, m, err)) {
        // A range that begins before the history does: from the first run that starts in it.
        std::vector<Run> runs;
        if (!Runs(dir, runs, err)) return false;
        const Run* first = nullptr;
        for (const Run& r : runs) {
            const uint64_t start = TickToMs(r.originMs, r.segs.front().name.startTick);
            if (!first && start >= from && start <= to) first = &r;
        }
        if (!first) return false; // err says why Locate failed
        if (!Locate(dir, TickToMs(first->originMs, first->segs.front().name.startTick), 0, m, err))
            return false;
    }
    const uint64_t last = MsToTick(m.originMs, to);
    RunCapture cap;
    if (!MomentCapture(m, last, cap, err)) return false;
    // Up to the last tick of the range; the sync point before the start begins it.
    const size_t head = sim::CAP_HEADER;
    // RecordsTo is given the records without the capture header, so the header's size is added
    // back to its result.
    cap.bytes.resize(head + RecordsTo(cap.bytes.data() + head, cap.bytes.size() - head, 0, last));
    sim::CaptureReader r;
    sim::CaptureInfo info;
    // The cut capture is read through once before it is handed out, which also yields the counts
    // and the last tick used below.
    if (!r.OpenMemory(cap.bytes.data(), cap.bytes.size(), "history", err) || !sim::CheckCapture(r, info, err))
        return err = "the recorded line cannot be read: " + err, false;
    if (info.received + info.replies == 0)
        return err = "an empty range: nothing was recorded from " + Iso(from) + " to " + Iso(to), false;
    const uint64_t endMs = TickToMs(m.originMs, info.lastTick);
    // The note about the run's end appears only when the line stops more than a second short: with
    // to at 10000, an end at 8500 gets it and one at 9200 does not.
    what = "the line from " + Iso(TickToMs(m.originMs, cap.fromTick)) + " (tick " +
           std::to_string(cap.fromTick) + ") to " + Iso(endMs) + " (tick " + std::to_string(info.lastTick) +
           ")" + (endMs + 1000 < to ? "; the display's run ended there" : "");
    out = std::move(cap.bytes);
    return true;
}

// Empty pieces are dropped, so "x,,z," gives x and z, and an empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& s) {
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

} // namespace hmi::history
