// SPDX-License-Identifier: MIT
#include "board/board.h"

#include <nlohmann/json.hpp>
#include <cstdio>
#include <ctime>
#include "platform/png.h"

namespace hmi::board {

namespace {

using json = nlohmann::json;

// ISO 8601 UTC as the displays write it, "2024-05-01T12:34:56.789Z"; false for anything else.
bool ParseIso(const std::string& s, SysClock::time_point& out) {
    int y, mo, d, h, mi, sec, ms = 0, n = 0;
    if (s.size() < 20 || s.size() > 24 || s.back() != 'Z') return false;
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
    out = SysClock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
    return true;
}

std::string Iso(SysClock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

bool Int(const json& v, int lo, int hi) {
    return v.is_number_integer() && v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
}

bool Text(const json& v, size_t max) {
    return v.is_string() && v.get_ref<const std::string&>().size() <= max;
}

// A message of the message line or an event, checked field by field; null when unusable.
json CleanMessage(const json& m, bool withTime) {
    if (!m.is_object() || !Int(m.value("number", json()), 0, 255) || !Text(m.value("text", json()), 1024))
        return nullptr;
    const json kind = m.value("kind", json());
    if (kind != "error" && kind != "notice") return nullptr;
    json out = {{"number", m["number"]}, {"text", m["text"]}, {"kind", kind}};
    if (withTime && Text(m.value("time", json()), 30)) out["time"] = m["time"];
    return out;
}

} // namespace

bool UsableName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = name[i];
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
    if (url.size() > 512 || !(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)) return false;
    if (url.size() <= (url[4] == 's' ? 8u : 7u)) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
    return true;
}

struct Board::Machine {
    std::string name;
    int online = -1; // -1: not heard, 0: false, 1: true
    json state;      // the cleaned state, or null
    std::string stateText = "null"; // its JSON, made once per state
    std::deque<json> recent;
    std::shared_ptr<const std::vector<uint8_t>> png;
    uint64_t screen = 0; // screens taken so far
    std::map<std::string, std::string> problems; // topic -> what was wrong with its last payload
    std::optional<SysClock::time_point> last;
    bool stale = false;
    uint64_t seq = 0;
    std::string text; // rendered
};

Board::Board(Config config) : cfg_(std::move(config)), head_(cfg_.prefix + "/") {}
Board::~Board() = default;

Board::Machine* Board::Find(const std::string& name) {
    auto it = machines_.find(name);
    if (it != machines_.end()) return it->second.get();
    if (machines_.size() >= cfg_.limits.machines) return nullptr;
    auto m = std::make_unique<Machine>();
    m->name = name;
    Machine* p = m.get();
    machines_.emplace(name, std::move(m));
    statusSeq_ = seq_ + 1; // the count changed
    return p;
}

void Board::Changed(Machine& m) {
    m.seq = ++seq_;
    Render(m);
    cv_.notify_all();
}

void Board::Render(Machine& m) {
    json o;
    o["name"] = m.name;
    o["online"] = m.online < 0 ? json(nullptr) : json(m.online == 1);
    o["stale"] = m.stale;
    o["last"] = m.last ? json(Iso(*m.last)) : json(nullptr);
    o["messages"] = json::array();
    for (auto it = m.recent.rbegin(); it != m.recent.rend(); ++it) o["messages"].push_back(*it);
    o["screen"] = m.png ? m.screen : 0;
    const auto link = cfg_.links.find(m.name);
    if (link != cfg_.links.end())
        o["url"] = link->second;
    else if (m.state.is_object() && m.state.contains("url"))
        o["url"] = m.state["url"];
    else
        o["url"] = nullptr;
    o["problems"] = json::array();
    for (const auto& [topic, what] : m.problems) o["problems"].push_back(topic + ": " + what);
    // The state goes in as the text made when it came (most changes are of other parts).
    m.text = o.dump(-1, ' ', false, json::error_handler_t::replace);
    m.text.insert(m.text.size() - 1, ",\"state\":" + m.stateText);
}

void Board::Receive(const std::string& topic, const void* payload, size_t size, bool retained) {
    const auto now = SysClock::now();
    std::string name, kind;
    if (topic.rfind(head_, 0) == 0) {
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
    Machine* m = Find(name);
    if (!m) {
        ignored_++;
        return;
    }
    const char* p = static_cast<const char*>(payload);
    const std::string body = kind != "screen" && size <= cfg_.limits.stateBytes ? std::string(p, size) : "";
    auto problem = [&](const std::string& what) {
        if (what.empty())
            m->problems.erase(kind);
        else
            m->problems[kind] = what;
    };
    auto tooLarge = [&](size_t max) {
        problem("too large (" + std::to_string(size) + " bytes, at most " + std::to_string(max) + ")");
    };
    std::optional<SysClock::time_point> stamped; // the time the payload says it was made
    if (kind == "online") {
        if (body == "true" || body == "false") {
            m->online = body == "true" ? 1 : 0;
            problem("");
        } else if (size == 0) {
            m->online = -1; // the retained value was cleared
            problem("");
        } else {
            problem("neither true nor false");
        }
    } else if (kind == "state") {
        if (size > cfg_.limits.stateBytes) {
            tooLarge(cfg_.limits.stateBytes);
        } else if (size == 0) {
            m->state = nullptr;
            problem("");
        } else {
            const json in = json::parse(body, nullptr, false);
            if (!in.is_object()) {
                problem("not a JSON object");
            } else {
                json s = json::object();
                for (const char* f : {"mode", "program", "step"})
                    if (Int(in.value(f, json()), 0, 255)) s[f] = in[f];
                for (const char* f : {"language", "override", "switch", "keys"})
                    if (Int(in.value(f, json()), 0, 1000)) s[f] = in[f];
                for (const char* f : {"x", "a", "v", "z"})
                    if (in.value(f, json()).is_number()) s[f] = in[f];
                for (const char* f : {"mode_name", "program_name"}) // as the display's screens name them
                    if (Text(in.value(f, json()), 96)) s[f] = in[f];
                const json link = in.value("link", json());
                if (link == "up" || link == "down") s["link"] = link;
                const json unit = in.value("unit", json());
                if (unit == "mm" || unit == "in") s["unit"] = unit;
                if (in.contains("message")) s["message"] = CleanMessage(in["message"], false);
                SysClock::time_point t;
                if (Text(in.value("time", json()), 30) && ParseIso(in["time"], t)) {
                    s["time"] = in["time"];
                    stamped = t;
                }
                const json url = in.value("url", json());
                if (url.is_string() && UsableUrl(url)) s["url"] = url;
                const bool complete = s.contains("link") && s.contains("mode") && s.contains("program");
                m->state = std::move(s);
                problem(complete ? "" : "not a machine state (no link, mode or program)");
            }
        }
    } else if (kind == "message") {
        if (size > cfg_.limits.messageBytes) {
            tooLarge(cfg_.limits.messageBytes);
        } else {
            const json in = json::parse(body, nullptr, false);
            json ev = CleanMessage(in, true);
            if (ev.is_null()) {
                problem("not a message event");
            } else if (in.value("event", json()) == "cleared") {
                problem(""); // the tile lists messages as they came; a message's end is in the next state
            } else {
                m->recent.push_back(std::move(ev));
                while (m->recent.size() > cfg_.limits.recent) m->recent.pop_front();
                problem("");
            }
        }
    } else { // screen
        if (size == 0) {
            m->png.reset();
            problem("");
        } else if (size > cfg_.limits.screenBytes) {
            m->png.reset();
            tooLarge(cfg_.limits.screenBytes);
        } else if (!ValidPng(static_cast<const uint8_t*>(payload), size, 640, 480)) {
            m->png.reset();
            problem("not a PNG of at most 640x480");
        } else {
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
    if (kind == "state") m->stateText = m->state.dump(-1, ' ', false, json::error_handler_t::replace);
    if (m->stale && m->last && now - *m->last < cfg_.limits.stale) m->stale = false;
    Changed(*m);
}

void Board::SetBroker(bool connected, const std::string& where) {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = connected;
    broker_ = where;
    statusSeq_ = ++seq_;
    cv_.notify_all();
}

void Board::Sweep() {
    const auto now = SysClock::now();
    std::lock_guard<std::mutex> lock(mu_);
    if (ignored_ != ignoredShown_) { // counted quietly, shown at most once a sweep
        ignoredShown_ = ignored_;
        statusSeq_ = ++seq_;
        cv_.notify_all();
    }
    for (auto& [name, m] : machines_) {
        const bool stale = m->online != 0 && (!m->last || now - *m->last >= cfg_.limits.stale);
        if (stale != m->stale) {
            m->stale = stale;
            Changed(*m);
        }
    }
}

void Board::Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
}

std::string Board::MachinesJson() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out = "[";
    for (const auto& [name, m] : machines_) out += (out.size() > 1 ? "," : "") + m->text;
    return out + "]";
}

std::string Board::StatusJson() {
    std::lock_guard<std::mutex> lock(mu_);
    return StatusLocked();
}

std::string Board::StatusLocked() {
    json o = {{"broker", broker_},
              {"connected", connected_},
              {"machines", machines_.size()},
              {"limit", cfg_.limits.machines},
              {"ignored", ignored_},
              {"stale", cfg_.limits.stale.count()},
              {"now", Iso(SysClock::now())}};
    return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool Board::Changes(uint64_t& cursor, std::string& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, wait, [&] { return stop_ || seq_ > cursor || cursor == 0; });
    if (stop_) return false;
    out.clear();
    const bool all = cursor == 0;
    if (all || statusSeq_ > cursor) out += "event: board\ndata: " + StatusLocked() + "\n\n";
    for (const auto& [name, m] : machines_)
        if (all || m->seq > cursor) out += "event: machine\ndata: " + m->text + "\n\n";
    cursor = std::max<uint64_t>(seq_, 1);
    return true;
}

std::shared_ptr<const std::vector<uint8_t>> Board::Screen(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = machines_.find(name);
    return it == machines_.end() ? nullptr : it->second->png;
}

size_t Board::Machines() {
    std::lock_guard<std::mutex> lock(mu_);
    return machines_.size();
}

uint64_t Board::Ignored() {
    std::lock_guard<std::mutex> lock(mu_);
    return ignored_;
}

} // namespace hmi::board
