// SPDX-License-Identifier: MIT
#include "sim/scenario.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include "platform/safe_file.h"
#include "sim/fields.h"

namespace hmi::sim {

namespace {

// Turns a line-based scenario text into a list of steps and plays them as a source of status-block
// frames. ParseScenario splits each line into words, applies keywords to the open step and passes
// assignments to Assign, which writes into one running block. A step gets its copy of that block
// when the next step starts or the text ends, so it inherits what earlier steps set.
// ScenarioSource then moves through the steps in Tick, by elapsed ticks and by the replies that
// Reply has matched, while NextBlock hands out the current step's block.
constexpr size_t MAX_FILE = 4 << 20;
constexpr size_t MAX_STEPS = 100000;
// One day, the upper limit for a single time; Duration holds both its tick and its millisecond
// forms to it.
constexpr int64_t MAX_MS = 24LL * 3600 * 1000;

// Carries only the reason. ParseScenario puts file and line in front of it, and AssignField passes
// it on bare.
struct Error {
    std::string why;
};

// An '=' becomes a word of its own, so A=5 and A = 5 both give three words. An empty result stands
// for a blank or comment line as well as for a failure, so the caller has to look at err first.
std::vector<std::string> Split(const std::string& line, int lineNo, const std::string& file,
                               std::string& err) {
    // Words separated by blanks; a double-quoted text is one word (kept with its quotes).
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        size_t j = i;
        // The text runs to the very next quote, so it can hold blanks and '#' but no quote of its
        // own.
        if (c == '"') {
            j = line.find('"', i + 1);
            if (j == std::string::npos) {
                err = file + ":" + std::to_string(lineNo) + ": a text without its closing quote";
                return {};
            }
            ++j;
        } else {
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
                   line[j] != '#') {
                // An '=' after other characters ends the word and is left for the next round,
                // where it stands first and is taken alone.
                if (line[j] == '=' && j > i) break;
                if (line[j] == '=') {
                    ++j;
                    break;
                }
                ++j;
            }
        }
        w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// A whole number: decimal, 0x hexadecimal, optionally negative.
bool Int(const std::string& s, int64_t& v) {
    if (s.empty()) return false;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    int base = 10;
    // Needs at least one character after the prefix; a bare 0x is read as decimal and refused at
    // its x.
    if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    int64_t r = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        r = r * base + d;
        // Checked after each digit, so r never gets near the int64_t limit: at most 2^40 goes into
        // the next multiplication.
        if (r > (int64_t(1) << 40)) return false;
    }
    v = neg ? -r : r;
    return true;
}

// "12.345mm" in micrometres (at most three decimals).
bool Millimetres(const std::string& s, int64_t& v) {
    if (s.size() < 3 || s.compare(s.size() - 2, 2, "mm") != 0) return false;
    std::string n = s.substr(0, s.size() - 2);
    size_t dot = n.find('.');
    std::string whole = dot == std::string::npos ? n : n.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (frac.size() > 3 || frac.find_first_not_of("0123456789") != std::string::npos) return false;
    // The sign is noted from the text because Int gives plain 0 for -0. Thus -0.5mm has w = 0 and
    // f = 500, and still comes out as -500.
    bool neg = !whole.empty() && whole[0] == '-';
    // Allows the whole part to be left out: .5mm is read as 0.5mm and -.5mm as -0.5mm.
    if (whole == "-" || whole.empty()) whole += "0";
    int64_t w;
    if (!Int(whole, w) || whole.find('x') != std::string::npos) return false;
    while (frac.size() < 3) frac += '0';
    // Filled up to three digits, the fraction counts micrometres: "5" became "500", and "05"
    // became "050".
    int64_t f = std::stoll(frac);
    v = (neg ? -1 : 1) * ((neg ? -w : w) * 1000 + f);
    return true;
}

// "500ms", "2s", "1.5s", "300t" (ticks) in ticks.
bool Duration(const std::string& s, int64_t& ticks) {
    int64_t v;
    if (s.size() > 1 && s.back() == 't' && Int(s.substr(0, s.size() - 1), v) && v >= 0) {
        ticks = v;
        return v <= MsToTicks(MAX_MS);
    }
    int64_t ms;
    // Tested before the plain s, since 500ms ends in s too.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "ms") == 0) {
        if (!Int(s.substr(0, s.size() - 2), ms) || ms < 0) return false;
    } else if (s.size() > 1 && s.back() == 's') {
        std::string n = s.substr(0, s.size() - 1);
        size_t dot = n.find('.');
        std::string frac = dot == std::string::npos ? "" : n.substr(dot + 1);
        if (frac.size() > 3 || frac.find_first_not_of("0123456789") != std::string::npos) return false;
        int64_t w;
        // Unlike in Millimetres, a digit before the dot is required: 0.5s is accepted, .5s is not.
        if (!Int(dot == std::string::npos ? n : n.substr(0, dot), w) || w < 0) return false;
        while (frac.size() < 3) frac += '0';
        ms = w * 1000 + std::stoll(frac);
    } else {
        return false;
    }
    if (ms > MAX_MS) return false;
    ticks = MsToTicks(ms);
    return true;
}

// One assignment: TARGET = VALUE, with `raw` allowing values outside the field's range.
void Assign(uint8_t* block, const std::string& target, const std::string& value, bool raw) {
    // Both spellings of a target, @offset and field name, are reduced to these values. After that
    // only text and numbers are told apart.
    int off = -1, width = 1;
    int64_t lo = 0, hi = 255;
    bool text = false;
    std::string what = "'" + target + "'";
    if (target[0] == '@') {
        std::string o = target.substr(1), w;
        // @100 is one byte, @100:2 two bytes, and @100:chars allows text from there up to the end
        // of the block.
        size_t colon = o.find(':');
        if (colon != std::string::npos) {
            w = o.substr(colon + 1);
            o = o.substr(0, colon);
        }
        int64_t v;
        if (!Int(o, v) || v < 0 || v >= BLOCK) throw Error{"offset '" + o + "' is not 0 to 1023"};
        off = int(v);
        if (!w.empty()) {
            if (w == "chars") {
                text = true;
                width = BLOCK - off;
            } else if (!Int(w, v) || v < 1 || v > 3) {
                throw Error{"width '" + w + "' is not 1, 2, 3 or chars"};
            } else {
                width = int(v);
            }
        }
        if (off + width > BLOCK) throw Error{"the field at " + o + " runs past the end of the block"};
        // For one and two bytes the range spans the signed and the unsigned spelling, as -1 or
        // 65535 for two bytes. Three bytes are signed only.
        lo = width == 1 ? -128 : width == 2 ? -32768 : -8388608;
        hi = width == 1 ? 255 : width == 2 ? 65535 : 8388607;
    } else {
        std::string name = target, sub;
        int index = -1;
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            sub = name.substr(dot + 1);
            name = name.substr(0, dot);
        }
        // The index belongs to the name before the dot ("WPos[3].mark").
        size_t br = name.find('[');
        if (br != std::string::npos) {
            // The bracket must close at the very end of the name; a missing one gives npos and
            // fails the same test.
            size_t close = name.find(']', br);
            int64_t k;
            if (close != name.size() - 1 || !Int(name.substr(br + 1, close - br - 1), k))
                throw Error{"bad index in " + what};
            // Done before the narrowing to int, because Int lets values up to 2^40 through. The
            // field's own size is checked further down.
            if (k < 0 || k >= BLOCK)
                throw Error{"index " + std::to_string(k) + " is outside " + name.substr(0, br)};
            index = int(k);
            name = name.substr(0, br);
        }
        const NamedField* f = FindField(name);
        if (!f) throw Error{"no field named '" + name + "'"};
        off = f->off;
        // A value is at most three bytes. Where a field has a flag, that is the byte after them
        // and is reached only through .flag or .mark.
        width = f->width > 3 ? 3 : f->width;
        lo = f->lo;
        hi = f->hi;
        bool array = f->kind == Kind::Bytes || f->kind == Kind::Int24A;
        // A text field takes one character by its index too, as a number.
        if (array != (index >= 0) && f->kind != Kind::Chars)
            throw Error{array ? "'" + name + "' wants an index, as " + name + "[0]"
                              : "'" + name + "' has no index"};
        if (f->kind == Kind::Bytes || (f->kind == Kind::Chars && index >= 0)) {
            if (index >= f->width) throw Error{"index " + std::to_string(index) + " is outside " + name};
            off += index;
            width = 1;
        } else if (f->kind == Kind::Int24A) {
            // The table gives an array's width in bytes, and each entry takes four: three of value
            // and one of flag. Index 3 therefore starts 12 bytes in, with its flag at byte 15.
            if (index >= f->width / 4) throw Error{"index " + std::to_string(index) + " is outside " + name};
            off += 4 * index;
        } else if (f->kind == Kind::Chars) {
            text = true;
            width = f->width;
        }
        // .flag and .mark are two names for the same byte, three after the start of the value. It
        // takes 0 to 255 whatever the range of the field itself.
        if (!sub.empty()) {
            bool flagged = f->kind == Kind::Int24F || f->kind == Kind::Int24A;
            if (!flagged || (sub != "flag" && sub != "mark"))
                throw Error{"'." + sub + "' does not apply to " + name +
                            " (only .flag or .mark of a field with one)"};
            off += 3;
            width = 1;
            lo = 0;
            hi = 255;
        }
    }
    if (text) {
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            throw Error{what + " is text: give it in double quotes"};
        std::string t = value.substr(1, value.size() - 2);
        if (int(t.size()) > width)
            throw Error{"the text is " + std::to_string(t.size()) + " characters; " + what + " holds " +
                        std::to_string(width)};
        for (char c : t)
            if (uint8_t(c) > 127 && !raw) throw Error{"the LCD characters are 7-bit; say raw to send others"};
        // An LCD line is filled up with blanks; text at an offset writes only its characters.
        const int len = width <= 16 ? width : int(t.size());
        // Up to a width of 16 the rest is overwritten with blanks: "AB" in a field of 16 writes
        // two letters and 14 blanks. In a wider one the bytes after the text keep their values.
        for (int i = 0; i < len; ++i) block[off + i] = i < int(t.size()) ? uint8_t(t[i]) : ' ';
        return;
    }
    int64_t v;
    // Millimetres are tried only for three-byte fields and only after a plain number has failed:
    // 12500 and 12.5mm store the same value.
    if (!Int(value, v) && !(width == 3 && Millimetres(value, v)))
        throw Error{"'" + value + "' is not a number" +
                    std::string(width == 3 ? " (or millimetres, as 12.5mm)" : "")};
    // What the bytes can hold at all. This limit applies to raw assignments as well; raw lifts
    // only the field's own range below.
    const int64_t flo = width == 1 ? -128 : width == 2 ? -32768 : -8388608;
    const int64_t fhi = width == 1 ? 255 : width == 2 ? 65535 : 8388607;
    if (v < flo || v > fhi)
        throw Error{std::to_string(v) + " does not fit " + what + " (" + std::to_string(width) + (width == 1 ? " byte)" : " bytes)")};
    // A byte field takes its signed spelling too: -1 is 255 and 255 is -1.
    int64_t chk = v;
    // Only chk is folded into the field's spelling. For a field of 0 to 255, -1 is checked as 255;
    // for one of -128 to 127, 255 is checked as -1.
    if (width == 1 && lo >= 0 && v < 0) chk = v + 256;
    if (width == 1 && lo < 0 && v > 127) chk = v - 256;
    if (!raw && (chk < lo || chk > hi))
        throw Error{std::to_string(v) + " is outside " + what + "'s range " + std::to_string(lo) + " to " +
                    std::to_string(hi) + "; write 'raw' before the name to send it anyway"};
    // The value goes in as given, not as chk; both have the same low eight bits, so the stored
    // byte is the same.
    PutBE(block, off, width, v);
}

} // namespace

// Makes a single assignment outside a scenario. Assign writes only after its checks have passed,
// so a refused assignment leaves the block as it was.
bool AssignField(uint8_t* block, const std::string& target, const std::string& value, bool raw,
                 std::string& err) {
    if (target.empty()) {
        err = "no field named ''";
        return false;
    }
    try {
        Assign(block, target, value, raw);
    } catch (const Error& e) {
        err = e.why;
        return false;
    }
    return true;
}

// Everything is built in a local Scenario and moved to out at the very end, so out is unchanged on
// failure. Assignments before the first step go into the running block and so reach that step.
bool ParseScenario(const std::string& text, const std::string& file, Scenario& out, std::string& err) {
    Scenario sc;
    sc.file = file;
    std::array<uint8_t, BLOCK> cur{};
    // Points into sc.steps, which may move when it grows. The open step is therefore finished
    // before emplace_back, and the pointer is taken anew after it.
    Step* step = nullptr;
    bool holdGiven = false;
    // Closes the open step, if there is one. With neither hold nor wait it lasts one second; a
    // wait step gets no such minimum.
    auto finish = [&]() {
        if (step) {
            if (!holdGiven && !step->wait) step->holdTicks = MsToTicks(1000);
            step->block = cur;
        }
    };
    std::istringstream in(text);
    std::string line;
    int n = 0;
    try {
        while (std::getline(in, line)) {
            ++n;
            if (line.size() > 4096) throw Error{"line longer than 4096 characters"};
            std::string e;
            std::vector<std::string> w = Split(line, n, file, e);
            // Split has already put file and line into its message; throwing it would add them a
            // second time.
            if (!e.empty()) {
                err = e;
                return false;
            }
            if (w.empty()) continue;
            const std::string& k = w[0];
            if (k == "step") {
                finish();
                if (sc.steps.size() >= MAX_STEPS) throw Error{"more than 100000 steps"};
                sc.steps.emplace_back();
                step = &sc.steps.back();
                step->line = n;
                // The name is joined again from the words with single blanks, so "step a=b" is
                // named "a = b".
                for (size_t i = 1; i < w.size(); ++i) step->name += (i > 1 ? " " : "") + w[i];
                holdGiven = false;
            } else if (k == "period" || k == "loop" || k == "base") {
                if (step) throw Error{"'" + k + "' belongs before the first step"};
                if (k == "loop") {
                    if (w.size() != 1) throw Error{"'loop' takes nothing after it"};
                    sc.loop = true;
                } else if (k == "period") {
                    int64_t t;
                    if (w.size() != 2 || !Duration(w[1], t)) throw Error{"'period' wants a time, as 150ms"};
                    if (t < MIN_PERIOD_TICKS || t > MsToTicks(6000))
                        throw Error{"the frame period must be 102ms to 6s (a frame takes 98 ms, the link "
                                    "watchdog runs out after 6.87 s)"};
                    sc.periodTicks = int(t);
                } else {
                    // Either choice replaces the whole running block, so assignments written above
                    // the base line are lost.
                    if (w.size() != 2 || (w[1] != "zero" && w[1] != "demo"))
                        throw Error{"'base' wants zero or demo"};
                    if (w[1] == "zero")
                        cur.fill(0);
                    else
                        ControllerModel().Fill(cur.data());
                }
            } else if (k == "hold" || k == "wait" || k == "link" || k == "check" || k == "keys") {
                // Until the first step line there is no step to write to. These settings hold for
                // their own step only: the next one starts from Step's defaults, unlike the
                // block's bytes, which carry over.
                if (!step) throw Error{"'" + k + "' belongs inside a step"};
                if (k == "hold") {
                    if (w.size() != 2 || !Duration(w[1], step->holdTicks))
                        throw Error{"'hold' wants a time, as 2s, 500ms or 100t (ticks)"};
                    holdGiven = true;
                } else if (k == "wait") {
                    // Without a mask the whole reply byte has to match.
                    int64_t v, m = 0xFF;
                    if (w.size() < 3 || w[1] != "reply" || !Int(w[2], v) || v < 0 || v > 255)
                        throw Error{"'wait' wants: wait reply VALUE [mask MASK] [timeout TIME]"};
                    // Walks over the optional parts in fixed order, mask before timeout. Whatever
                    // is left over is reported as unexpected.
                    size_t i = 3;
                    if (i < w.size() && w[i] == "mask") {
                        if (i + 1 >= w.size() || !Int(w[i + 1], m) || m < 0 || m > 255)
                            throw Error{"'mask' wants a byte, 0 to 255"};
                        i += 2;
                    }
                    if (i < w.size() && w[i] == "timeout") {
                        if (i + 1 >= w.size() || !Duration(w[i + 1], step->timeoutTicks))
                            throw Error{"'timeout' wants a time, as 10s"};
                        i += 2;
                    }
                    if (i != w.size()) throw Error{"unexpected '" + w[i] + "' after wait"};
                    // Reply compares the masked byte with the value, so value 0x11 with mask 0x0F
                    // could never match and the step would wait in vain.
                    if ((v & ~m) != 0) throw Error{"the reply value has bits outside its mask"};
                    step->wait = true;
                    step->value = uint8_t(v);
                    step->mask = uint8_t(m);
                } else if (k == "link") {
                    if (w.size() != 2 || (w[1] != "on" && w[1] != "off"))
                        throw Error{"'link' wants on or off"};
                    step->link = w[1] == "on";
                } else if (k == "check") {
                    if (w.size() != 2 || (w[1] != "bad" && w[1] != "good"))
                        throw Error{"'check' wants bad or good"};
                    step->checkAdjust = w[1] == "bad" ? 1 : 0;
                } else {
                    int64_t v;
                    if (w.size() != 2 || !Int(w[1], v) || v < 0 || v > 15)
                        throw Error{"'keys' wants the soft keys held, 0 to 15"};
                    step->keys = int(v);
                }
            } else {
                bool raw = k == "raw";
                size_t i = raw ? 1 : 0;
                // Three words, or four with raw in front. The message depends on whether '='
                // stands in its place: if so, the value is missing or has something after it; if
                // not, the first word is unknown.
                if (w.size() != i + 3 || w[i + 1] != "=")
                    throw Error{w.size() > i + 1 && w[i + 1] == "="
                                    ? "an assignment wants one value after '='"
                                    : "'" + k + "' is neither a keyword nor an assignment NAME = VALUE"};
                // Goes into the running block, not the step. Within a step it makes no difference
                // whether an assignment comes before or after hold or wait.
                Assign(cur.data(), w[i], w[i + 2], raw);
            }
        }
    } catch (const Error& e) {
        err = file + ":" + std::to_string(n) + ": " + e.why;
        return false;
    }
    // The last step has no step line after it to close it, so it gets its block here.
    finish();
    // ScenarioSource relies on this: it uses step 0 without asking whether there is one.
    if (sc.steps.empty()) {
        err = file + ":" + std::to_string(n) + ": no steps";
        return false;
    }
    out = std::move(sc);
    return true;
}

bool LoadScenario(const std::string& path, Scenario& out, std::string& err) {
    // A regular file only (a directory or a FIFO says so), bounded before it is read.
    std::vector<uint8_t> data;
    if (!ReadDataFile(path, MAX_FILE, data, err)) return false;
    const std::string text(data.begin(), data.end());
    if (text.find('\0') != std::string::npos) {
        err = path + ":" +
              std::to_string(1 + std::count(text.begin(), text.begin() + long(text.find('\0')), '\n')) +
              ": a NUL byte; not a text file";
        return false;
    }
    return ParseScenario(text, path, out, err);
}

ScenarioSource::ScenarioSource(Scenario sc, bool paced) : FrameSource(paced), sc_(std::move(sc)) {
    // Reads the member, since the parameter has been moved from by now.
    SetPeriod(sc_.periodTicks);
}

// timedOut tells how the step before this one ended. The state is set before onStep is called, and
// clearing matched_ keeps an earlier reply from satisfying the new step's wait.
void ScenarioSource::Begin(int index, bool timedOut) {
    cur_ = index;
    // Tick computes age with the same + 1, so a step has age 0 in the call that begins it.
    start_ = Ticks() + 1;
    matched_ = false;
    if (onStep) onStep(index, sc_.steps[size_t(index)], timedOut);
}

void ScenarioSource::Tick(std::vector<LineByte>& out) {
    // The first step begins with the first tick rather than in the constructor, so an onStep set
    // in between still hears of it.
    if (cur_ < 0) Begin(0, false);
    if (!done_) {
        const Step& s = sc_.steps[size_t(cur_)];
        const int64_t age = Ticks() + 1 - start_;
        // A negative timeoutTicks means waiting without limit.
        const bool timeout = s.wait && s.timeoutTicks >= 0 && age >= s.timeoutTicks;
        // The hold is a minimum for waiting steps too: with hold 2s and timeout 1s, an unanswered
        // step is left after 2 s. At most one step is left per tick, even if the next has no hold.
        if (age >= s.holdTicks && (!s.wait || matched_ || timeout)) {
            // Worked out before Begin, which clears matched_.
            const bool gaveUp = s.wait && !matched_;
            if (size_t(cur_) + 1 < sc_.steps.size())
                Begin(cur_ + 1, gaveUp);
            else if (sc_.loop)
                Begin(0, gaveUp);
            else
                done_ = true;
        }
    }
    FrameSource::Tick(out);
}

// One matching reply is enough and is remembered, even if it comes during the hold and others
// follow. With value 0x10 and mask 0x70, a reply of 0x13 matches.
void ScenarioSource::Reply(uint8_t r) {
    if (cur_ < 0 || done_) return;
    const Step& s = sc_.steps[size_t(cur_)];
    if (s.wait && (r & s.mask) == s.value) matched_ = true;
}

// Before the first tick this gives step 0. After the last step of a scenario without loop, cur_
// stays where it is, so that step's block goes on being handed out.
FramePlan ScenarioSource::NextBlock(int64_t, uint8_t* block) {
    const Step& s = sc_.steps[size_t(cur_ < 0 ? 0 : cur_)];
    std::memcpy(block, s.block.data(), BLOCK);
    FramePlan p;
    p.send = s.link;
    p.checkAdjust = s.checkAdjust;
    return p;
}

} // namespace hmi::sim
