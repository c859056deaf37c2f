/*
 * Turns what the last frame was drawn from into plain values, and those values into JSON.
 * DeriveState gathers the link flag, DBUF, the axis column, the message line and the reply byte
 * into one MachineState; StateJson and MessageJson then work from that struct alone. AxisMode,
 * MsgMode and MsgItem steer which optional fields get filled, so they and DBUF must still belong
 * to the same frame when DeriveState runs.
 */
#include "state/machine_state.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include "core/status_block.h"
#include "format/util.h"
#include "link/link.h"
#include "screens/panels.h"
#include "texts/charset.h"
#include "texts/lang.h"
#include "screens/message.h"

namespace hmi {

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
    char b[4];
    out.append(b, size_t(EncodeUtf8(cp, b)));
}

// A text of the database, in the display's character set, as UTF-8. The
// spacer glyphs below 0x20 are blanks on the screen.
std::string TextUtf8(const char* d) {
    std::string out;
    for (; *d; d++) {
        const uint8_t c = uint8_t(*d);
        // FromCode giving 0 counts as no character: an unmapped 0x05 becomes a space, an unmapped
        // 0x90 the replacement character.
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
    // The top bit goes first, so 0xC1 reads as 0x41, the letter A.
    b &= 0x7F;
    if (b <= 0x20) return U' ';
    if (b == 0x5C) return U'¥';
    if (b == 0x7E) return U'→';
    if (b == 0x7F) return U'←';
    return b;
}

// The two LCD lines, trailing blanks dropped.
std::string LcdText() {
    std::string out;
    for (Field line : {fld::LcdLine1, fld::LcdLine2}) {
        std::string l;
        // One past the last character that is not blank, so blanks inside the line stay and a
        // blank line gives 0.
        int used = 0;
        for (int i = 0; i < line.width; i++)
            if (LcdChar(DBUF[line.off + i]) != U' ') used = i + 1;
        for (int i = 0; i < used; i++) AppendUtf8(l, LcdChar(DBUF[line.off + i]));
        // Added even when a line is blank, so an empty LCD gives "\n" and the second line can be
        // told from the first.
        if (line.off == fld::LcdLine2.off) out += '\n';
        out += l;
    }
    return out;
}

std::optional<StateMessage> MessageShown() {
    if (MsgMode < 0) return std::nullopt; // no message line on this frame
    const MsgChoice c = ChooseMsg(MsgMode, MsgItem);
    bool error = false;
    switch (c.what) {
    case MSG_LINKDOWN:
    case MSG_ALERT:
    case MSG_ERROR: error = true; break;
    case MSG_NOTICE:
    case MSG_EXPLICIT: break;
    case MSG_LCD: return StateMessage{c.text, LcdText(), false};
    default: return std::nullopt; // the banner, help, or nothing
    }
    char tmpl[256], l1[MSG_LINE_SIZE], l2[MSG_LINE_SIZE];
    ldtx(tmpl, c.text, 255);
    // l2 counts only when MsgText returns 2; otherwise the text is l1 alone.
    std::string text = MsgText(tmpl, l1, l2) == 2 ? TextUtf8(l1) + "\n" + TextUtf8(l2) : TextUtf8(l1);
    return StateMessage{c.text, text, error};
}

// Formats the value as the column does and reads the digits back, so rounding and unit match the
// screen instead of being computed a second time.
double Position(int v) {
    char d[16];
    i2s(d, v, AxisPosFormat());
    return PositionValue(d);
}

} // namespace

double PositionValue(const char* drawn) {
    char d[24];
    size_t k = 0;
    // Stops at 22 characters, which leaves room for the terminator in d.
    for (; *drawn && k + 2 < sizeof d; drawn++) {
        const uint8_t c = uint8_t(*drawn);
        d[k++] = c == 126 ? '5' : c == 127 ? '0' : char(c); // the half-unit character
    }
    d[k] = 0;
    return std::strtod(d, nullptr);
}

MachineState DeriveState(std::chrono::system_clock::time_point now) {
    MachineState st;
    st.linkUp = comerr.load() == 0;
    st.mode = DBUF[fld::Mode.off];
    st.program = DBUF[fld::Program.off];
    st.step = DBUF[fld::CycleStep.off];
    const uint8_t lb = DBUF[fld::Language.off];
    // 1 to 15 stand as they are; 16 becomes 0 through the mask, and anything above 16 falls back
    // to 0.
    st.language = lb > 16 ? 0 : lb & 15;
    st.inch = DBUF[fld::UnitFlag.off] != 0;
    if (AxisMode >= 0) {
        // a.v decides whether a.av belongs to the V or the A field, so just one of the two is set.
        // With AxisMode negative all the axis fields stay empty.
        const AxisValues a = AxisPanel(AxisMode);
        if (!(AxisMode & 4)) st.x = Position(a.x); // mode 4 shows another value in the X field
        if (AxisMode & 1) st.override = a.over;
        (a.v ? st.v : st.a) = Position(a.av);
        st.z = Position(a.z);
    }
    st.message = MessageShown();
    // Loaded once, so that switch and keys come from the same byte: 0x25 gives selector 3 and keys
    // 5, F1 and F3.
    const uint8_t reply = Reply.load();
    st.selector = ((reply >> 4) & 7) + 1;
    st.keys = reply & 15;
    st.time = now;
    return st;
}

// A field added to MachineState has to be added here too, or StateHub::Post will not count a
// change in it.
bool SameExceptTime(const MachineState& a, const MachineState& b) {
    return a.linkUp == b.linkUp && a.mode == b.mode && a.program == b.program && a.step == b.step &&
           a.language == b.language && a.inch == b.inch && a.override == b.override && a.x == b.x &&
           a.a == b.a && a.v == b.v && a.z == b.z && a.message == b.message && a.selector == b.selector &&
           a.keys == b.keys;
}

std::string IsoTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    // Rounds down before 1970, as the division alone would round towards zero: -1 ms gives second
    // -1, and the 999 ms printed below complete 23:59:59.999.
    const std::time_t secs = std::time_t(ms / 1000 - (ms % 1000 < 0));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char d[64];
    std::snprintf(d, sizeof d, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int((ms % 1000 + 1000) % 1000));
    return d;
}

namespace {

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
    j["program"] = st.program;
    j["step"] = st.step;
    j["language"] = st.language;
    // The unit describes the positions, so it is left out when none is present.
    if (st.x || st.a || st.v || st.z) j["unit"] = st.inch ? "in" : "mm";
    if (st.override) j["override"] = *st.override;
    // Pointers to the optionals: *val asks whether the field is shown, **val is its number.
    for (auto [name, val] : {std::pair{"x", &st.x}, {"a", &st.a}, {"v", &st.v}, {"z", &st.z}})
        if (*val) j[name] = **val;
    // Without a message the key stays, with null as its value, unlike the positions, whose keys
    // disappear.
    j["message"] = st.message ? MessageObject(*st.message) : nlohmann::ordered_json(nullptr);
    j["switch"] = st.selector;
    j["keys"] = st.keys;
    j["time"] = IsoTime(st.time);
    // With the replace handler, invalid UTF-8 in a text becomes U+FFFD; the default handler would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MessageJson(const StateMessage& m, std::chrono::system_clock::time_point time) {
    nlohmann::ordered_json j = MessageObject(m);
    j["time"] = IsoTime(time);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace hmi
