// SPDX-License-Identifier: MIT
#include "state/machine_state.h"
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include "core/status_block.h"
#include "format/util.h"
#include "texts/charset.h"
#include "texts/lang.h"

namespace hmi {

namespace {

// Turns the frame just drawn into a MachineState and writes states and messages as JSON.
// DeriveState takes raw numbers from the block and the texts and axis values from the ShownView.
// The message line's message and the list of active ones both pass through MessageShown, so they
// agree in wording. The list leaves each `since` empty, and StateHub::Post fills it in before the
// state is published.
void AppendUtf8(std::string& out, char32_t cp) {
    char b[4];
    // The buffer has no terminating zero; the length returned by EncodeUtf8 bounds the append.
    out.append(b, size_t(EncodeUtf8(cp, b)));
}

// A text of the database, in the display's character set, as UTF-8. The
// spacer glyphs below 0x20 are blanks on the screen.
std::string TextUtf8(const char* d) {
    std::string out;
    for (; *d; d++) {
        const uint8_t c = uint8_t(*d);
        // A zero from FromCode means no character for this code: below 0x20 it becomes a blank,
        // from 0x20 up the replacement character.
        if (char32_t cp = FromCode(c))
            AppendUtf8(out, cp);
        else
            AppendUtf8(out, c < 0x20 ? U' ' : U'\uFFFD');
    }
    return out;
}

// A character of the controller's LCD: 7 bits, 0x21 to 0x7F as on a
// character LCD (0x5C the yen sign, 0x7E and 0x7F arrows), the rest blank.
char32_t LcdChar(uint8_t b) {
    // The top bit goes first, so 0xC1 reads as 0x41, "A", and 0xA0 as a blank.
    b &= 0x7F;
    if (b <= 0x20) return U' ';
    if (b == 0x5C) return U'¥';
    if (b == 0x7E) return U'→';
    if (b == 0x7F) return U'←';
    return b;
}

// The two LCD lines of a block, trailing blanks dropped.
std::string LcdText(const uint8_t* b) {
    std::string out;
    for (Field line : {fld::LcdLine1, fld::LcdLine2}) {
        std::string l;
        int used = 0;
        // Ends one past the last character that is not blank, so blanks inside the line stay: "AB
        // C" followed by three blanks gives 5.
        for (int i = 0; i < line.width; i++)
            if (LcdChar(b[line.off + i]) != U' ') used = i + 1;
        for (int i = 0; i < used; i++) AppendUtf8(l, LcdChar(b[line.off + i]));
        // Added even when a line is blank, so the text has two parts in every case and two blank
        // lines give just "\n".
        if (line.off == fld::LcdLine2.off) out += '\n';
        out += l;
    }
    return out;
}

// The message line's message as drawn; none for the banner, the help or an empty line.
std::optional<StateMessage> MessageShown(const uint8_t* b, const MessageView& m) {
    if (!m.drawn) return std::nullopt; // no message line on this frame
    switch (m.choice.what) {
    case MSG_LINKDOWN:
    case MSG_ALERT:
    case MSG_ERROR:
    case MSG_NOTICE:
    case MSG_EXPLICIT: break;
    // The text comes from the block's LCD fields, not from the view's lines, and it counts as a
    // notice.
    case MSG_LCD: return StateMessage{m.choice.text, LcdText(b), false};
    default: return std::nullopt;
    }
    std::string text = m.lines == 2 ? TextUtf8(m.l1) + "\n" + TextUtf8(m.l2) : TextUtf8(m.l1);
    return StateMessage{m.choice.text, text, m.error()};
}

// The message of choice c as the message line would show it.
std::optional<StateMessage> MessageAs(const uint8_t* b, MsgChoice c) {
    MessageView v;
    MessageFor(b, c, v);
    return MessageShown(b, v);
}

// Every message active on this frame, in the order of MessageSource. While
// the link is down the block is an old one: only the link's own.
std::vector<ActiveMessage> ActiveOf(const FrameInput& f, const MessageView& shown) {
    std::vector<ActiveMessage> out;
    const uint8_t* b = f.block;
    auto add = [&](MessageSource src, MsgChoice c) {
        // A choice for which MessageShown gives nothing is left out of the list.
        if (auto m = MessageAs(b, c)) out.push_back(ActiveMessage{src, std::move(*m), {}});
    };
    if (!f.linkUp) {
        add(MessageSource::Link, {MSG_LINKDOWN, TXT_LINKDOWN});
        return out;
    }
    if (b[fld::AlertFlags.off] & 1) add(MessageSource::Alert, {MSG_ALERT, TXT_FLAG334});
    const int m = b[fld::MsgNo.off];
    // 0, 98 and 99 match no branch and add nothing. 199 has to be tested before the range from 100
    // up, which would otherwise take it as a notice.
    if (m >= 1 && m <= 97)
        add(MessageSource::Controller, {MSG_ERROR, m});
    else if (m == 199)
        add(MessageSource::Controller, {MSG_LCD, m});
    else if (m >= 100)
        add(MessageSource::Controller, {MSG_NOTICE, m});
    // Only an explicit message is taken from the view; the other kinds were already read from the
    // block above and would appear twice.
    if (shown.drawn && shown.choice.what == MSG_EXPLICIT)
        if (auto sm = MessageShown(b, shown)) out.push_back(ActiveMessage{MessageSource::Screen, *sm, {}});
    return out;
}

} // namespace

const char* SourceName(MessageSource s) {
    switch (s) {
    case MessageSource::Link: return "link";
    case MessageSource::Alert: return "alert";
    case MessageSource::Controller: return "controller";
    case MessageSource::Screen: return "screen";
    }
    // Reached only by a value outside the enumeration.
    return "controller";
}

int LanguageOf(const uint8_t* block) {
    const uint8_t lb = block[fld::Language.off];
    // 15 stays 15, 16 is masked to 0, and 17 and above give 0.
    return lb > 16 ? 0 : lb & 15;
}

MachineState DeriveState(const FrameInput& f, const ShownView& v, std::chrono::system_clock::time_point now) {
    MachineState st;
    const uint8_t* b = f.block;
    st.linkUp = f.linkUp;
    st.mode = b[fld::Mode.off];
    st.program = b[fld::Program.off];
    st.modeName = TextUtf8(v.modeName);
    st.programName = TextUtf8(v.programName);
    st.step = b[fld::CycleStep.off];
    st.language = LanguageOf(b);
    st.inch = b[fld::UnitFlag.off] != 0;

    const AxisView& a = v.axis;
    AxisState& ax = st.axis;
    ax.inch = a.inch;
    ax.x = PositionNumber(a.x, a.inch);
    ax.z = PositionNumber(a.z, a.inch);
    ax.v = a.v;
    ax.av = PositionNumber(a.av, a.inch);
    ax.offset = PositionNumber(a.offset, a.inch);
    ax.override = a.over;
    ax.held = a.held;
    ax.corrected = a.corrected;
    ax.shown = AxisShown(v.axisMode);
    // Fields left unset here are missing from the top level of the JSON, while `axis` carries its
    // values regardless.
    if (ax.shown & SHOWS_X) st.x = ax.x;
    if (ax.shown & SHOWS_OVERRIDE) st.override = ax.override;
    // One field serves both values, so at most one of v and a is ever set.
    if (ax.shown & SHOWS_AV) (a.v ? st.v : st.a) = ax.av;
    if (ax.shown & SHOWS_Z) st.z = ax.z;

    st.message = MessageShown(b, v.msg);
    st.active = ActiveOf(f, v.msg);
    // Bits 4 to 6 hold the switch position less one and bits 0 to 3 the keys: 0x35 gives selector
    // 4 and keys 5, which is F1 and F3.
    st.selector = ((f.reply >> 4) & 7) + 1;
    st.keys = f.reply & 15;
    st.time = now;
    return st;
}

bool SameExceptTime(const MachineState& a, const MachineState& b) {
    // A field added to MachineState must be added here too, or a change in it alone goes
    // unnoticed. Comparing `active` includes each message's `since`, so that has to be settled
    // before the call.
    return a.linkUp == b.linkUp && a.mode == b.mode && a.program == b.program && a.modeName == b.modeName &&
           a.programName == b.programName && a.step == b.step &&
           a.language == b.language && a.inch == b.inch && a.override == b.override && a.x == b.x &&
           a.a == b.a && a.v == b.v && a.z == b.z && a.message == b.message && a.selector == b.selector &&
           a.keys == b.keys && a.axis == b.axis && a.active == b.active;
}

std::string IsoTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    // Division rounds towards zero, so a time before 1970 needs one second less: -1 ms gives
    // second -1 and, below, 999 ms.
    const std::time_t secs = std::time_t(ms / 1000 - (ms % 1000 < 0));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char d[64];
    std::snprintf(d, sizeof d, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int((ms % 1000 + 1000) % 1000));
    return d;
}

namespace {

nlohmann::ordered_json AxisObject(const AxisState& a) {
    nlohmann::ordered_json j;
    j["unit"] = a.inch ? "in" : "mm";
    j["x"] = a.x;
    j[a.v ? "v" : "a"] = a.av;
    j["z"] = a.z;
    j["offset"] = a.offset;
    j["override"] = a.override;
    j["held"] = a.held;
    j["corrected"] = a.corrected;
    nlohmann::ordered_json shown = nlohmann::ordered_json::array();
    // The name for the A/V bit follows the same flag as the key above, so each name listed in
    // "shown" is also a key of this object.
    for (auto [bit, name] : {std::pair{SHOWS_X, "x"},
                             {SHOWS_OVERRIDE, "override"},
                             {SHOWS_OFFSET, "offset"},
                             {SHOWS_AV, a.v ? "v" : "a"},
                             {SHOWS_Z, "z"}})
        if (a.shown & bit) shown.push_back(name);
    j["shown"] = shown;
    return j;
}

nlohmann::ordered_json MessageObject(const StateMessage& m) {
    nlohmann::ordered_json j;
    j["number"] = m.number;
    j["text"] = m.text;
    j["kind"] = m.error ? "error" : "notice";
    return j;
}

} // namespace

std::string StateJson(const MachineState& st) {
    nlohmann::ordered_json j;
    j["link"] = st.linkUp ? "up" : "down";
    j["mode"] = st.mode;
    if (!st.modeName.empty()) j["mode_name"] = st.modeName;
    j["program"] = st.program;
    if (!st.programName.empty()) j["program_name"] = st.programName;
    j["step"] = st.step;
    j["language"] = st.language;
    // This unit goes with the top-level positions and is left out when there are none; the axis
    // object has its own.
    if (st.x || st.a || st.v || st.z) j["unit"] = st.inch ? "in" : "mm";
    if (st.override) j["override"] = *st.override;
    // The pairs hold pointers to the optionals: *val asks whether there is a value, **val reads
    // it.
    for (auto [name, val] : {std::pair{"x", &st.x}, {"a", &st.a}, {"v", &st.v}, {"z", &st.z}})
        if (*val) j[name] = **val;
    j["axis"] = AxisObject(st.axis);
    // Null when there is no message, so the key is present in every state, unlike the names above.
    j["message"] = st.message ? MessageObject(*st.message) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json active = nlohmann::ordered_json::array();
    for (const ActiveMessage& a : st.active) {
        nlohmann::ordered_json m = MessageObject(a.message);
        m["source"] = SourceName(a.source);
        m["since"] = IsoTime(a.since);
        active.push_back(m);
    }
    j["active"] = active;
    j["switch"] = st.selector;
    j["keys"] = st.keys;
    j["time"] = IsoTime(st.time);
    // No indentation, UTF-8 left unescaped, and invalid bytes replaced; the library's default
    // handler would throw on them.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MessageEventText(const StateMessage& m, std::chrono::system_clock::time_point time, bool cleared,
                             const char* source, std::chrono::system_clock::time_point since) {
    nlohmann::ordered_json j;
    j["event"] = cleared ? "cleared" : "appeared";
    j["source"] = source;
    // Kept in a named object because items() only refers to it; a temporary would be gone before
    // the loop ran.
    const nlohmann::ordered_json message = MessageObject(m);
    for (auto& [k, v] : message.items()) j[k] = v;
    j["time"] = IsoTime(time);
    // For an appeared message `since` is not read. One cleared 2.5 s after it appeared gets a
    // duration_ms of 2500.
    if (cleared) {
        j["since"] = IsoTime(since);
        j["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(time - since).count();
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MessageJson(const StateMessage& m, std::chrono::system_clock::time_point time) {
    nlohmann::ordered_json j = MessageObject(m);
    j["time"] = IsoTime(time);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace hmi
