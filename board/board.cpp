// SPDX-License-Identifier: MIT
#include "board/board.h"

#include <nlohmann/json.hpp>
#include <cstdio>
#include <ctime>
#include "mqtt/mqtt.h"
#include "platform/png.h"

namespace hmi::board {

namespace {

using json = nlohmann::json;

// ISO 8601 UTC as the displays write it, "2024-05-01T12:34:56.789Z"; false for anything else.
bool ParseIso(const std::string& s, SysClock::time_point& out) {
    int y, mo, d, h, mi, sec, ms = 0, n = 0;
    // Without a fraction the text has 20 characters, and ".789" brings it to 24.
    if (s.size() < 20 || s.size() > 24 || s.back() != 'Z') return false;
    // %n stores where the seconds ended and is not counted in the result, hence 6. For
    // "2024-05-01T12:34:56.789Z" n is 19, the place of the dot; with a Z there the milliseconds
    // stay 0.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6) return false;
    if (s[size_t(n)] == '.' && std::sscanf(s.c_str() + n, ".%3d", &ms) != 1) return false;
    // The clock counts nanoseconds in 64 bits: years past 2262 do not fit.
    if (y < 2000 || y > 2199 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // timegm reads the fields as UTC whatever the local time zone is. It also carries a leap
    // second over: 23:59:60 becomes 00:00:00 of the next day.
    out = SysClock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
    return true;
}

std::string Iso(SysClock::time_point t) {
    // Splits one millisecond count in two: 1714566896789 gives 1714566896 seconds and 789, written
    // "2024-05-01T12:34:56.789Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

// The member of an object, or null (no copy, unlike json::value).
const json* Member(const json& o, const char* key) {
    // find gives end() on a value that is not an object, so any JSON value may be passed. The
    // pointer is into o and holds only while o keeps that member.
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// A missing member fails like a wrong one, so callers can pass Member's result unchecked. 5.0 is
// refused because it is not an integer. An unsigned number too large for int64_t turns negative
// and falls below the lower bounds of 0 used here.
bool Int(const json* v, int lo, int hi) {
    return v && v->is_number_integer() && v->get<int64_t>() >= lo && v->get<int64_t>() <= hi;
}

// The limit counts bytes, not characters. get_ref looks at the string without copying it.
bool Text(const json* v, size_t max) {
    return v && v->is_string() && v->get_ref<const std::string&>().size() <= max;
}

bool OneOf(const json* v, std::initializer_list<const char*> words) {
    if (!v || !v->is_string()) return false;
    for (const char* w : words)
        if (v->get_ref<const std::string&>() == w) return true;
    return false;
}

// A message of the message line, an event or an entry of the active list
// (with its source and since), checked field by field; null when unusable.
json CleanMessage(const json& m, bool withTime, bool active = false) {
    const json* kind = Member(m, "kind");
    if (!m.is_object() || !Int(Member(m, "number"), 0, 255) || !Text(Member(m, "text"), 1024) ||
        !OneOf(kind, {"error", "notice"}))
        return nullptr;
    // Built anew from checked fields instead of editing the input, so members not named here never
    // reach the page.
    json out = {{"number", m["number"]}, {"text", m["text"]}, {"kind", *kind}};
    if (withTime && Text(Member(m, "time"), 30)) out["time"] = m["time"];
    if (active) {
        const json* source = Member(m, "source");
        const json* since = Member(m, "since");
        SysClock::time_point t;
        // A wrong source makes the whole entry unusable, whereas a since that does not parse only
        // leaves that field out.
        if (!OneOf(source, {"link", "alert", "controller", "screen"})) return nullptr;
        out["source"] = *source;
        if (Text(since, 30) && ParseIso(since->get_ref<const std::string&>(), t)) out["since"] = *since;
    }
    return out;
}

// The top-level fields a state may carry to the page; the parser drops the
// rest (the axis column, fields of newer displays) as it reads.
bool StateField(const std::string& k) {
    // A field must be listed here and also taken in Receive. With either one missing it does not
    // get into the state.
    static const char* const kFields[] = {"link", "mode",     "program", "step", "language", "override", "switch",
                                          "keys", "x",        "a",       "v",    "z",        "unit",     "message",
                                          "active", "time",   "url",     "mode_name", "program_name"};
    for (const char* f : kFields)
        if (k == f) return true;
    return false;
}

std::string Dump(const json& j) {
    // Compact output keeps the text on one line, which the "data:" lines in Changes depend on;
    // line breaks inside strings come out escaped. Invalid UTF-8 is replaced, where the default
    // handler would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// Accepts 1 to 64 bytes. It walks the name one UTF-8 sequence at a time and refuses control
// characters, since the name comes straight from a topic.
bool UsableName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = name[i];
        // The high bits of the first byte give the length of the sequence, and 0 marks a byte that
        // cannot start one. For C3 A9, C3 >> 5 is 6, so n is 2, and A9 >> 6 is 2, as a
        // continuation byte must be.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > name.size() || c < 0x20 || c == 0x7F) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(name[i + k]) >> 6) != 2) return false;
        if (n == 2 && c < 0xC2) return false; // overlong
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) return false; // C1 controls
        i += n;
    }
    return true;
}

bool UsableUrl(const std::string& url) {
    return ValidViewUrl(url);
}

// What the board holds of one machine, guarded by the board's mutex. The parts are kept as
// finished JSON text, so Render only joins them and a change to one part does not serialize the
// others again.
struct Board::Machine {
    std::string name;
    std::string nameJson; // "name", as JSON text
    int online = -1;      // -1: not heard, 0: false, 1: true
    bool hasState = false;
    std::string stateText = "null"; // the cleaned state's JSON, made once per state
    std::string stateUrl;           // the url it carried, checked
    std::deque<std::string> recent; // message events as JSON, oldest first
    std::string recentText = "[]";  // newest first
    // The bytes are never changed once stored. A new screen replaces the pointer, so a reader who
    // got the old one from Screen keeps a whole picture.
    std::shared_ptr<const std::vector<uint8_t>> png;
    // Goes on counting when the picture is cleared, so the next picture gets a new number.
    uint64_t screen = 0; // screens taken so far
    std::map<std::string, std::string> problems; // topic -> what was wrong with its last payload
    std::string problemsText = "[]";
    // Empty until a live message comes, or a retained state that carries a usable time.
    std::optional<SysClock::time_point> last;
    SysClock::time_point seen; // when the board first had it
    bool stale = false;
    // The board's change number at this machine's last change; Changes compares it with the
    // reader's cursor.
    uint64_t seq = 0;
    std::string text; // rendered

    void Problem(const std::string& topic, const std::string& what) {
        const auto it = problems.find(topic);
        // Returns when there is nothing to clear or the same text is already stored. This also
        // guarantees that the erase below has a valid iterator.
        if (what.empty() ? it == problems.end() : it != problems.end() && it->second == what) return;
        if (what.empty())
            problems.erase(it);
        else
            problems[topic] = what;
        // Each entry reads like "state: not a JSON object", in the map's key order.
        json list = json::array();
        for (const auto& [t, w] : problems) list.push_back(t + ": " + w);
        problemsText = Dump(list);
    }
};

// The slash makes the prefix match a whole topic level: "shop" does not match "shop2/m1/state".
// head_ is made from cfg_, because config has been moved from, so cfg_ must be declared before
// head_.
Board::Board(Config config) : cfg_(std::move(config)), head_(cfg_.prefix + "/") {}
// Defined here because destroying the machines needs the complete Machine type.
Board::~Board() = default;

// Finds the machine or creates it, with the mutex held by the caller. At the limit a new name
// gives null, while machines already known are still found.
Board::Machine* Board::Find(const std::string& name) {
    auto it = machines_.find(name);
    if (it != machines_.end()) return it->second.get();
    if (machines_.size() >= cfg_.limits.machines) return nullptr;
    auto m = std::make_unique<Machine>();
    m->name = name;
    m->nameJson = Dump(json(name));
    m->seen = SysClock::now();
    Machine* p = m.get();
    machines_.emplace(name, std::move(m));
    removed_.erase(name); // back: its machine event says so
    // seq_ itself is not raised here. The Changed call that ends Receive does that, so the status
    // and the new machine share one change number.
    statusSeq_ = seq_ + 1; // the count changed
    return p;
}

// The caller holds the mutex, and its pointers to this machine are dead afterwards. name must not
// refer to the Machine's own string, because it is still used after the erase.
void Board::Remove(const std::string& name) {
    machines_.erase(name);
    removed_[name] = {++seq_, SysClock::now()};
    statusSeq_ = seq_;
    cv_.notify_all();
}

// Call this with the mutex held, after the last edit to the machine: the text readers get is the
// one rendered here.
void Board::Changed(Machine& m) {
    m.seq = ++seq_;
    Render(m);
    cv_.notify_all();
}

// The machine's object from the parts made as they came: most changes are of one part.
void Board::Render(Machine& m) {
    // A link from the configuration wins over the url the machine sent in its state.
    std::string url = "null";
    const auto link = cfg_.links.find(m.name);
    if (link != cfg_.links.end())
        url = Dump(json(link->second));
    else if (!m.stateUrl.empty())
        url = Dump(json(m.stateUrl));
    std::string& t = m.text;
    t.clear();
    t.reserve(128 + m.nameJson.size() + m.stateText.size() + m.recentText.size() + m.problemsText.size() + url.size());
    t += "{\"name\":";
    t += m.nameJson;
    t += ",\"online\":";
    t += m.online < 0 ? "null" : m.online ? "true" : "false";
    t += ",\"stale\":";
    t += m.stale ? "true" : "false";
    t += ",\"last\":";
    t += m.last ? "\"" + Iso(*m.last) + "\"" : std::string("null");
    t += ",\"messages\":";
    t += m.recentText;
    t += ",\"screen\":";
    // 0 tells the page there is no picture, even when earlier ones were counted; the first picture
    // is 1.
    t += std::to_string(m.png ? m.screen : 0);
    t += ",\"url\":";
    t += url;
    t += ",\"problems\":";
    t += m.problemsText;
    t += ",\"state\":";
    t += m.stateText;
    t += "}";
}

// Splits the topic into machine and kind, checks the payload for that kind, updates the matching
// part of the machine and publishes the result through Changed. A bad payload becomes a problem
// shown on the machine and is not counted as ignored.
void Board::Receive(const std::string& topic, const void* payload, size_t size, bool retained) {
    const auto now = SysClock::now();
    std::string name, kind;
    if (topic.rfind(head_, 0) == 0) {
        // With the prefix "shop", "shop/m1/state" gives the name "m1" and the kind "state". In
        // "shop/m1/x/state" the kind is "x/state", which is not known, so the message is ignored.
        const size_t slash = topic.find('/', head_.size());
        if (slash != std::string::npos) {
            name = topic.substr(head_.size(), slash - head_.size());
            kind = topic.substr(slash + 1);
        }
    }
    const bool known = kind == "online" || kind == "state" || kind == "message" || kind == "screen";
    std::lock_guard<std::mutex> lock(mu_);
    if (!known || !UsableName(name)) {
        ignored_++;
        return;
    }
    if (size == 0 && machines_.find(name) == machines_.end()) return; // clears what is not there
    Machine* m = Find(name);
    if (!m) {
        ignored_++;
        return;
    }
    const char* p = static_cast<const char*>(payload);
    // Problems are filed by kind, so a good state clears the state's problem and leaves one about
    // the screen standing.
    auto problem = [&](const std::string& what) { m->Problem(kind, what); };
    auto tooLarge = [&](size_t max) {
        problem("too large (" + std::to_string(size) + " bytes, at most " + std::to_string(max) + ")");
    };
    std::optional<SysClock::time_point> stamped; // the time the payload says it was made
    if (size == 0) {
        // An empty payload is how MQTT clears a retained message: what the topic held goes.
        if (kind == "online") m->online = -1;
        if (kind == "state") m->hasState = false, m->stateText = "null", m->stateUrl.clear();
        if (kind == "screen") m->png.reset();
        if (kind == "message" && !m->recent.empty()) m->recent.clear(), m->recentText = "[]";
        problem("");
        // Remembered messages and problems do not keep a machine. Remove destroys *m, so nothing
        // below may run after it.
        if (m->online < 0 && !m->hasState && !m->png) return Remove(name); // nothing left of it
    } else if (kind == "online") {
        // The payload comes with a size and need not end in a zero byte. The match is exact, so
        // "true" with a line break is a problem, and the earlier online value stays.
        const std::string_view body(p, size);
        if (body == "true" || body == "false") {
            m->online = body == "true" ? 1 : 0;
            problem("");
        } else {
            problem("neither true nor false");
        }
    } else if (kind == "state") {
        // A state that is too large or not an object leaves the last good one in place beside the
        // problem.
        if (size > cfg_.limits.stateBytes) {
            tooLarge(cfg_.limits.stateBytes);
        } else {
            // Only the fields the page shows are kept as the parser reads; the rest is skipped.
            const json::parser_callback_t keep = [](int depth, json::parse_event_t ev, json& parsed) {
                // Depth 1 is the keys of the outermost object. Keys inside message and active lie
                // deeper and pass, to be checked by CleanMessage.
                return !(depth == 1 && ev == json::parse_event_t::key && !StateField(parsed.get_ref<const std::string&>()));
            };
            // The last argument turns exceptions off: broken JSON gives a discarded value, which
            // fails the is_object test.
            json in = json::parse(p, p + size, keep, false);
            if (!in.is_object()) {
                problem("not a JSON object");
            } else {
                json s = json::object();
                // Moves the value out of the input, so a field has to be checked, and read for
                // other uses, before it is taken.
                auto take = [&](const char* f) { s[f] = std::move(in[f]); };
                for (const char* f : {"mode", "program", "step"})
                    if (Int(Member(in, f), 0, 255)) take(f);
                for (const char* f : {"language", "override", "switch", "keys"})
                    if (Int(Member(in, f), 0, 1000)) take(f);
                for (const char* f : {"x", "a", "v", "z"})
                    if (const json* v = Member(in, f); v && v->is_number()) take(f);
                for (const char* f : {"mode_name", "program_name"}) // as the display's screens name them
                    if (Text(Member(in, f), 96)) take(f);
                if (OneOf(Member(in, "link"), {"up", "down"})) take("link");
                if (OneOf(Member(in, "unit"), {"mm", "in"})) take("unit");
                // An unusable message is stored as null, while a state without the member gets
                // none.
                if (const json* msg = Member(in, "message")) s["message"] = CleanMessage(*msg, false);
                if (const json* act = Member(in, "active"); act && act->is_array()) {
                    json list = json::array();
                    for (const json& a : *act) {
                        // Counts the entries kept, so unusable ones do not use up the limit.
                        if (list.size() >= cfg_.limits.active) break;
                        if (json c = CleanMessage(a, false, true); !c.is_null()) list.push_back(std::move(c));
                    }
                    s["active"] = std::move(list);
                }
                SysClock::time_point t;
                if (Text(Member(in, "time"), 30) && ParseIso(in["time"].get_ref<const std::string&>(), t)) {
                    take("time");
                    stamped = t;
                }
                // Cleared first, so a state without a usable url does not keep the one from the
                // state before.
                m->stateUrl.clear();
                if (const json* url = Member(in, "url"); url && url->is_string() && UsableUrl(url->get_ref<const std::string&>())) {
                    // Copied before take, which moves the string away.
                    m->stateUrl = url->get_ref<const std::string&>();
                    take("url");
                }
                // The state is stored and shown even when incomplete. A mode of 300, for example,
                // is out of range and left out above, so the problem is reported while the other
                // fields still appear.
                const bool complete = s.contains("link") && s.contains("mode") && s.contains("program");
                m->hasState = true;
                m->stateText = Dump(s);
                problem(complete ? "" : "not a machine state (no link, mode or program)");
            }
        }
    } else if (kind == "message") {
        if (size > cfg_.limits.messageBytes) {
            tooLarge(cfg_.limits.messageBytes);
        } else {
            const json in = json::parse(p, p + size, nullptr, false);
            json ev = CleanMessage(in, true);
            if (ev.is_null()) {
                problem("not a message event");
            } else if (in.is_object() && in.value("event", json()) == "cleared") {
                problem(""); // the tile lists messages as they came; a message's end is in the next state
            } else {
                // New events go in at the back and old ones leave at the front. The text is built
                // from the back: after A, B and C it is [C,B,A].
                m->recent.push_back(Dump(ev));
                while (m->recent.size() > cfg_.limits.recent) m->recent.pop_front();
                std::string& r = m->recentText;
                r = "[";
                for (auto it = m->recent.rbegin(); it != m->recent.rend(); ++it) r += (r.size() > 1 ? "," : "") + *it;
                r += "]";
                problem("");
            }
        }
    } else { // screen
        // Unlike a bad state, an unusable screen also takes away the picture held before, so the
        // page does not show an old one as current.
        if (size > cfg_.limits.screenBytes) {
            m->png.reset();
            tooLarge(cfg_.limits.screenBytes);
        } else if (!ValidPng(static_cast<const uint8_t*>(payload), size, 640, 480)) {
            m->png.reset();
            problem("not a PNG of at most 640x480");
        } else {
            // A new vector each time, never a write into the old one, which a caller of Screen may
            // still be reading.
            m->png = std::make_shared<const std::vector<uint8_t>>(p, p + size);
            m->screen++;
            problem("");
        }
    }
    // A live message is news now; a retained one only as new as it says it is.
    if (!retained)
        m->last = now;
    else if (stamped)
        m->last = std::min(*stamped, now);
    // Ends staleness at once instead of at the next Sweep. It has to come before Changed, which
    // renders the flag. A retained state with an old time does not end it.
    if (m->stale && m->last && now - *m->last < cfg_.limits.stale) m->stale = false;
    Changed(*m);
}

// Raises only the status number, so readers get a board event and no machine is sent again.
void Board::SetBroker(bool connected, const std::string& where) {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = connected;
    broker_ = where;
    statusSeq_ = ++seq_;
    cv_.notify_all();
}

// Meant to be called again and again: time passing alone triggers nothing here, so machines go
// stale or are forgotten only when this runs.
void Board::Sweep(SysClock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ignored_ != ignoredShown_) { // counted quietly, shown at most once a sweep
        ignoredShown_ = ignored_;
        statusSeq_ = ++seq_;
        cv_.notify_all();
    }
    // Removals are kept for a minute, so that readers with an older cursor can still be told, and
    // then dropped to keep the map from growing.
    for (auto it = removed_.begin(); it != removed_.end();)
        it = now - it->second.second > std::chrono::minutes(1) ? removed_.erase(it) : std::next(it);
    // Names are collected first because Remove erases from the map this loop walks.
    std::vector<std::string> gone;
    for (auto& [name, m] : machines_) {
        // A machine with no dated message is measured from when the board first had it. A forget
        // limit of zero turns removal off.
        const auto quiet = now - (m->last ? *m->last : m->seen);
        // One that says it is online stays however long it stands still: its will would say otherwise.
        if (cfg_.limits.forget.count() > 0 && m->online != 1 && quiet >= cfg_.limits.forget) {
            gone.push_back(name);
            continue;
        }
        // A machine that said it is offline is not also called stale. One without any dated
        // message is stale at the first sweep, unless it is offline.
        const bool stale = m->online != 0 && (!m->last || now - *m->last >= cfg_.limits.stale);
        // Acts only when the flag flips; otherwise each sweep would send all machines to all
        // readers.
        if (stale != m->stale) {
            m->stale = stale;
            Changed(*m);
        }
    }
    for (const std::string& name : gone) Remove(name);
}

// Wakes the readers waiting in Changes, which then return false.
void Board::Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
}

// Joins the texts Render made. The size is added up first, two brackets plus a comma for each
// machine, so the string is allocated once.
std::string Board::MachinesJson() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 2;
    for (const auto& [name, m] : machines_) n += m->text.size() + 1;
    std::string out;
    out.reserve(n);
    out += "[";
    for (const auto& [name, m] : machines_) {
        if (out.size() > 1) out += ",";
        out += m->text;
    }
    return out + "]";
}

// The caller must hold the mutex. It is not recursive, so locking it here again would deadlock.
std::string Board::StatusLocked() {
    json o = {{"broker", broker_},
              {"connected", connected_},
              {"machines", machines_.size()},
              {"limit", cfg_.limits.machines},
              {"ignored", ignored_},
              {"stale", cfg_.limits.stale.count()},
              {"forget", cfg_.limits.forget.count()},
              {"now", Iso(SysClock::now())}};
    return Dump(o);
}

// Fills out with server-sent events newer than the cursor; a cursor of 0 asks for the full list
// without waiting. Several changes to one machine between two calls arrive as one event with its
// latest text. When the wait runs out, the result is true with nothing in out.
bool Board::Changes(uint64_t& cursor, std::string& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested under the lock, so a change made just before the wait is not missed.
    cv_.wait_for(lock, wait, [&] { return stop_ || seq_ > cursor || cursor == 0; });
    if (stop_) return false;
    out.clear();
    const bool all = cursor == 0;
    if (all || statusSeq_ > cursor) out += "event: board\ndata: " + StatusLocked() + "\n\n";
    for (const auto& [name, m] : machines_)
        if (all || m->seq > cursor) {
            out += "event: machine\ndata: ";
            out += m->text;
            out += "\n\n";
        }
    if (all) {
        out += "event: synced\ndata: {}\n\n"; // the page drops the tiles it had that are not in this list
    } else {
        // A name that came back was taken out of removed_ by Find, so a reader does not get its
        // machine event followed by a removal.
        for (const auto& [name, at] : removed_)
            if (at.first > cursor) out += "event: removed\ndata: {\"name\":" + Dump(json(name)) + "}\n\n";
    }
    cursor = std::max<uint64_t>(seq_, 1);
    return true;
}

// Null for an unknown machine as well as for one without a picture. The caller shares ownership
// and can go on reading after the lock is released.
std::shared_ptr<const std::vector<uint8_t>> Board::Screen(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = machines_.find(name);
    return it == machines_.end() ? nullptr : it->second->png;
}

size_t Board::Machines() {
    std::lock_guard<std::mutex> lock(mu_);
    return machines_.size();
}

// Counts unknown topics, unusable names and new machines beyond the limit.
uint64_t Board::Ignored() {
    std::lock_guard<std::mutex> lock(mu_);
    return ignored_;
}

} // namespace hmi::board
