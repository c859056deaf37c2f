// SPDX-License-Identifier: MIT
// The machine state against the screen: each block of the table is drawn by
// the real dispatcher with the installed text database, and the state's
// values must be what the expected column says and, turned back into the
// display's text, exactly the pixels of the axis fields and the message line.
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <atomic>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "state/machine_state.h"
#include "format/util.h"
#include "state/state_hub.h"
#include "scr_fixture.h"
#include "texts/charset.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"

namespace {

using namespace hmi;
using scr_test::Frame;
using Time = std::chrono::system_clock::time_point;

const Time T0 = Time(std::chrono::milliseconds(1714566896789)); // 2024-05-01T12:34:56.789Z

void Set24(int off, int v) {
    DBUF[off] = uint8_t(v >> 16), DBUF[off + 1] = uint8_t(v >> 8), DBUF[off + 2] = uint8_t(v);
}

// UTF-8 back into the display's character set, "\n" as the line break.
std::string ToDisplay(const std::string& u) {
    std::string out;
    for (size_t i = 0; i < u.size();) {
        const uint8_t c = uint8_t(u[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n; k++) cp = cp << 6 | (uint8_t(u[i + k]) & 0x3F);
        i += size_t(n);
        const int code = ToCode(cp);
        EXPECT_GE(code, 0) << "U+" << std::hex << unsigned(cp) << " has no display code";
        out += char(code);
    }
    return out;
}

// A position as the axis column writes it: three decimals, or in inches four
// and the small 5 (126) or its blank (127) for the last half unit.
std::string PositionText(double v, bool inch) {
    char d[32];
    if (!inch) {
        std::snprintf(d, sizeof d, "%.3f", v);
        return d;
    }
    const long n = std::lround(v * 20000);
    const long m = std::labs(n);
    std::snprintf(d, sizeof d, "%s%ld.%04ld%c", n < 0 ? "-" : "", m / 2 / 10000, m / 2 % 10000,
                  m % 2 ? 126 : 127);
    return d;
}

class StateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetDataDir(GRIND_DATA_BUILD_DIR);
        ASSERT_EQ(InitLang(), 0);
    }
    void SetUp() override {
        FreshLiveDisplay();
        InitScr();
    }
    // One frame of the block that set() makes, and its state.
    MachineState Frame(const std::function<void()>& set) {
        set();
        Screen();
        frame_ = scr_test::Snap();
        return DeriveState(LiveFrame(), LiveScreen().view, T0);
    }
    // The axis field at row y shows value under label.
    ::testing::AssertionResult Field(int y, const char* label, double value, bool inch) {
        const std::string text = PositionText(value, inch);
        return scr_test::Same(frame_, 7, y, 147, y + 23, [&] { WinL(7, y, 140, label, text.c_str()); });
    }
    // The message line shows m in its colours.
    ::testing::AssertionResult Line(const StateMessage& m, int fill, int color) {
        const std::string d = ToDisplay(m.text);
        const size_t nl = d.find('\r');
        return scr_test::Same(frame_, 6, 206, 264, 232, [&] {
            Box(6, 206, 264, 232, nullptr);
            FillWin(8, 208, 263, 231, fill);
            if (nl == std::string::npos) {
                CText(135, 213, d.c_str(), SMALL, color);
            } else {
                CText(135, 208, d.substr(0, nl).c_str(), SMALL, color);
                CText(135, 218, d.substr(nl + 1).c_str(), SMALL, color);
            }
        });
    }
    scr_test::Frame frame_;
};

// Positions: units, the correction switch and factor, inches, the A or V
// field and which fields the screen of the mode shows at all.
TEST_F(StateTest, AxisValuesAreTheScreensInItsUnit) {
    struct Case {
        const char* what;
        int mode;
        int x, z, avMin, avSub; // XPos, ZPos, AVMinuend and ASubtrahend (VSubtrahend with vField)
        bool inch, corr, vField;
        int factor;
        std::optional<double> x_, a_, v_, z_;
        std::optional<int> over;
    };
    const Case cases[] = {
        {"metric, P cycle screen",
         26,
         12345,
         -5000,
         1000,
         1500,
         false,
         false,
         false,
         0,
         12.345,
         -0.5,
         {},
         -5.0,
         100},
        {"inch, odd half unit", 26, 12345, 12344, 0, 0, true, false, false, 0, 0.61725, 0.0, {}, 0.6172, 100},
        {"inch, negative", 26, -12345, -1, 0, 0, true, false, false, 0, -0.61725, 0.0, {}, -0.00005, 100},
        {"correction 5000: X and A scaled, Z not",
         26,
         12345,
         12345,
         4000,
         0,
         false,
         true,
         false,
         5000,
         6.172,
         2.0,
         {},
         12.345,
         100},
        {"correction and inch", 26, 12345, 2, 0, 0, true, true, false, 5000, 0.3086, 0.0, {}, 0.0001, 100},
        {"correction switch off ignores the factor",
         26,
         12345,
         0,
         0,
         0,
         false,
         false,
         false,
         5000,
         12.345,
         0.0,
         {},
         0.0,
         100},
        {"V field instead of A", 26, 1, 2, 3000, 1000, false, false, true, 0, 0.001, {}, 2.0, 0.002, 100},
        {"manual screen: override, no offset",
         0,
         500,
         600,
         0,
         0,
         false,
         false,
         false,
         0,
         0.5,
         0.0,
         {},
         0.6,
         100},
        {"touch sequence: no override", 4, 500, 600, 0, 0, false, false, false, 0, 0.5, 0.0, {}, 0.6, {}},
        {"mode 4 column: no X position", 8, 500, 600, 0, 0, false, false, false, 0, {}, 0.0, {}, 0.6, {}},
        {"start-up screen: no column", 255, 500, 600, 0, 0, false, false, false, 0, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const MachineState s = Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(c.mode);
            Set24(fld::XPos.off, c.x);
            Set24(fld::ZPos.off, c.z);
            Set24(fld::AVMinuend.off, c.avMin);
            Set24(c.vField ? fld::VSubtrahend.off : fld::ASubtrahend.off, c.avSub);
            if (c.vField) DBUF[fld::OpFlags.off] = fld::OP_V_FIELD;
            DBUF[fld::UnitFlag.off] = c.inch;
            DBUF[fld::CorrSwitch.off] = c.corr;
            Set24(fld::CorrFactor.off, c.factor);
            DBUF[fld::FeedOverride.off] = 100;
        });
        EXPECT_EQ(s.x, c.x_);
        EXPECT_EQ(s.a, c.a_);
        EXPECT_EQ(s.v, c.v_);
        EXPECT_EQ(s.z, c.z_);
        EXPECT_EQ(s.override, c.over);
        EXPECT_EQ(s.inch, c.inch);
        // What the screen drew in the same frame.
        if (s.x) {
            EXPECT_TRUE(Field(60, "X>", *s.x, c.inch));
        }
        if (s.a) {
            EXPECT_TRUE(Field(120, "A>", *s.a, c.inch));
        }
        if (s.v) {
            EXPECT_TRUE(Field(120, "V>", *s.v, c.inch));
        }
        if (s.z) {
            EXPECT_TRUE(Field(150, "Z=", *s.z, c.inch));
        }
        const auto j = nlohmann::json::parse(StateJson(s));
        EXPECT_EQ(j.contains("unit"), s.z.has_value());
        if (s.z) {
            EXPECT_EQ(j["unit"], c.inch ? "in" : "mm");
        }
        EXPECT_EQ(j.contains("x"), s.x.has_value());
        EXPECT_EQ(j.contains("override"), s.override.has_value());
    }
}

// With the hold bit the screen keeps showing the X of the last frame without
// it, and so does the state.
TEST_F(StateTest, HeldXIsTheXOnTheScreen) {
    Frame([] {
        DBUF[fld::Mode.off] = 26;
        Set24(fld::XPos.off, 1000);
    });
    const MachineState s = Frame([] {
        DBUF[fld::AxisSel.off] = 1;
        Set24(fld::XPos.off, 2000);
    });
    EXPECT_EQ(s.x, 1.0);
    EXPECT_TRUE(Field(60, "X*", 1.0, false));
}

// The message line: kind and colours, escapes, the LCD text, suppression in
// mode 3, the link-down and alert texts, and the language the screen uses.
TEST_F(StateTest, MessageIsTheMessageLine) {
    struct Case {
        const char* what;
        int mode, msgNo, lang;
        bool linkDown, alert;
        std::optional<int> number;
        const char* text;
        bool error;
        int fill, color;
    };
    const Case cases[] = {
        {"error with %b, English", 26, 14, 2, false, false, 14, "X drive fault, code AB", true, 9, 13},
        {"error with %w, German", 26, 76, 1, false, false, 76, "Interner Fehler der Steuerung 12AB", true, 9,
         13},
        {"error in Czech letters", 26, 14, 0, false, false, 14, "Porucha pohonu X, kód AB", true, 9, 13},
        {"notice", 26, 100, 2, false, false, 100, "Press GO to start the cycle", false, 13, 0},
        {"language byte above 16 reads as 0", 26, 100, 200, false, false, 100, "Stiskněte GO pro start cyklu",
         false, 13, 0},
        {"two lines: link down wins", 26, 14, 2, true, false, 98,
         "No connection to the controller\nCheck the cable and the controller", true, 7, 0},
        {"alert bit wins over the message", 26, 100, 2, false, true, 99, nullptr, true, 9, 13},
        {"error suppressed in mode 3", 3, 14, 2, false, false, {}, nullptr, false, 0, 0},
        {"no message", 26, 0, 2, false, false, {}, nullptr, false, 0, 0},
        {"98 from the controller is no message", 26, 98, 2, false, false, {}, nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const MachineState s = Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(c.mode);
            DBUF[fld::MsgNo.off] = uint8_t(c.msgNo);
            DBUF[fld::Language.off] = uint8_t(c.lang);
            DBUF[fld::MsgParam.off] = 0x12;
            DBUF[fld::MsgParam.off + 1] = 0xAB;
            DBUF[fld::Flags334.off] = c.alert;
            LiveFrame().linkUp = !c.linkDown;
        });
        EXPECT_EQ(s.linkUp, !c.linkDown);
        ASSERT_EQ(s.message.has_value(), c.number.has_value());
        if (!s.message) continue;
        EXPECT_EQ(s.message->number, *c.number);
        if (c.text) {
            EXPECT_EQ(s.message->text, c.text);
        }
        EXPECT_EQ(s.message->error, c.error);
        EXPECT_TRUE(Line(*s.message, c.fill, c.color));
    }
}

TEST_F(StateTest, LcdTextAndExplicitMessage) {
    MachineState s = Frame([] {
        DBUF[fld::Mode.off] = 26;
        DBUF[fld::MsgNo.off] = 199;
        std::memcpy(DBUF + fld::LcdLine1.off, "HELLO  \\       ", 16);
        std::memcpy(DBUF + fld::LcdLine2.off,
                    "\x7E"
                    "ABC",
                    4);
        DBUF[fld::LcdLine2.off + 4] = 0xC1; // low seven bits: 'A'
    });
    ASSERT_TRUE(s.message);
    EXPECT_EQ(s.message->number, 199);
    EXPECT_EQ(s.message->text, "HELLO  ¥\n→ABCA");
    EXPECT_FALSE(s.message->error);

    // The touch sequence's reset step shows text 122 of its own.
    SetUp();
    s = Frame([] {
        DBUF[fld::Mode.off] = 4;
        DBUF[fld::TchStav.off] = 4;
        DBUF[fld::Language.off] = 2;
    });
    ASSERT_TRUE(s.message);
    EXPECT_EQ(s.message->number, 122);
    EXPECT_FALSE(s.message->error);
    EXPECT_TRUE(Line(*s.message, 13, 0));
}

TEST_F(StateTest, PlainFieldsAndJson) {
    const MachineState s = Frame([] {
        DBUF[fld::Mode.off] = 27;
        DBUF[fld::Program.off] = 5;
        DBUF[fld::CycleStep.off] = 3;
        DBUF[fld::Language.off] = 16; // language 0, the byte stays 16
        LiveFrame().reply = 0x55;            // F1 and F3 held, switch position 5 (key 6)
    });
    EXPECT_EQ(s.mode, 27);
    EXPECT_EQ(s.program, 5);
    EXPECT_EQ(s.step, 3);
    EXPECT_EQ(s.language, 0);
    EXPECT_EQ(s.selector, 6);
    EXPECT_EQ(s.keys, 5);
    const auto j = nlohmann::json::parse(StateJson(s));
    EXPECT_EQ(j["link"], "up");
    EXPECT_EQ(j["switch"], 6);
    EXPECT_EQ(j["keys"], 5);
    EXPECT_EQ(j["time"], "2024-05-01T12:34:56.789Z");
    EXPECT_TRUE(j["message"].is_null());
    EXPECT_EQ(j["x"], 0.0);
}

// Mode and program by name where the screens name them: the mode's name is
// exactly what its screen draws as its title (the title box, or the heading
// of a screen without one), the program's is its row in the program list, in
// the language shown; where the screen shows no name there is none.
TEST_F(StateTest, ModeAndProgramNames) {
    // Region of the frame drawn last that `draw` changes on a fresh background,
    // and two pixels around it, holds exactly what draw puts there.
    const auto drawn = [&](const std::function<void()>& draw) {
        Background();
        const scr_test::Frame blank = scr_test::Snap();
        draw();
        const scr_test::Frame want = scr_test::Snap();
        std::memcpy(LiveCanvas().px, frame_.data(), frame_.size());
        int l = SCR_W, t = SCR_H, r = -1, b = -1;
        for (int y = 0; y < SCR_H; y++)
            for (int x = 0; x < SCR_W; x++)
                if (want[y * SCR_W + x] != blank[y * SCR_W + x])
                    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        if (r < 0) return ::testing::AssertionFailure() << "nothing drawn";
        return scr_test::Same(frame_, std::max(0, l - 2), std::max(0, t - 2), std::min(SCR_W - 1, r + 2),
                              std::min(SCR_H - 1, b + 2), draw);
    };
    enum Shows { BOX, BOX_AND_NUMBER, HEADING, NONE };
    const struct {
        int mode, program, type;
        const char* name; // nullptr: none
        Shows shows;
    } cases[] = {
        {1, 3, 0, "DIA", BOX},          {38, 3, 0, "DIA", BOX},        {6, 3, 0, "A", BOX},
        {31, 3, 0, "A", BOX},           {32, 3, 0, "A", BOX_AND_NUMBER}, {33, 3, 0, "A", BOX_AND_NUMBER},
        {21, 3, 0, "P", BOX},           {28, 3, 0, "P", BOX},          {26, 3, 0, "P", BOX_AND_NUMBER},
        {27, 3, 0, "P", BOX_AND_NUMBER}, {34, 3, 0, "W", BOX_AND_NUMBER}, {35, 3, 0, "W", BOX_AND_NUMBER},
        {14, 3, 0, "GRP", BOX},         {16, 3, 0, "GRP", BOX},        {20, 3, 0, "D", BOX},
        {30, 3, 0, "LAS", BOX},         {13, 3, 2, "KEG", BOX},        {15, 3, 3, "KEG", BOX},
        {13, 3, 4, nullptr, NONE},      {13, 12, 4, "K/K", BOX},       {15, 12, 0, "K/K", BOX},
        {39, 3, 1, "RAD", BOX},         {40, 3, 3, "RAD", BOX},        {40, 3, 4, nullptr, NONE},
        {22, 5, 0, "DIAGNOSTIC MODE", HEADING}, {22, 30, 0, "Serial EEPROM", HEADING},
        {22, 32, 0, nullptr, NONE},     {0, 3, 0, nullptr, NONE},      {2, 3, 0, nullptr, NONE},
        {3, 3, 0, nullptr, NONE},       {5, 3, 0, nullptr, NONE},      {7, 3, 0, nullptr, NONE},
        {12, 3, 0, nullptr, NONE},      {29, 3, 0, nullptr, NONE},     {17, 3, 0, nullptr, NONE},
        {255, 3, 0, nullptr, NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " program " + std::to_string(c.program) + " type " +
                     std::to_string(c.type));
        const MachineState s = Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(c.mode);
            DBUF[fld::Program.off] = uint8_t(c.program);
            DBUF[fld::TypeSel.off] = uint8_t(c.type);
        });
        EXPECT_EQ(s.modeName, c.name ? c.name : "");
        const auto j = nlohmann::json::parse(StateJson(s));
        EXPECT_EQ(j.contains("mode_name"), c.name != nullptr);
        if (c.shows == BOX) {
            EXPECT_TRUE(drawn([&] { ScrLabel(0, c.name, nullptr, nullptr); }));
        }
        if (c.shows == BOX_AND_NUMBER) {
            const std::string title = c.name + std::to_string(c.program);
            EXPECT_TRUE(drawn([&] { ScrLabel(0, title.c_str(), nullptr, nullptr); }));
        }
        if (c.shows == HEADING) {
            EXPECT_TRUE(drawn([&] { CText(135, 5, c.name, LARGE, 0); }));
        }
    }

    // Program names: the program list's rows, in the language shown.
    const auto text = [](int n) {
        char b[32];
        return std::string(ldtx(b, n, 31));
    };
    const struct {
        int mode, program, diaType;
        std::string name; // in the display's character set; "": none
    } programs[] = {
        {3, 0, 0, "Pgm 0"},  {27, 7, 0, "Pgm 7"}, {3, 10, 0, "A"},       {3, 11, 0, "P"},
        {3, 12, 0, "K/K"},   {3, 13, 0, text(170)}, {3, 16, 0, text(127)}, {3, 16, 1, text(128)},
        {3, 21, 0, text(174)}, {3, 31, 0, "Set Up"}, {3, 32, 0, text(178)}, {22, 30, 0, text(177)},
        {22, 32, 0, text(178)}, {22, 5, 0, ""},  {3, 17, 0, ""},          {3, 200, 0, ""},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE("mode " + std::to_string(p.mode) + " program " + std::to_string(p.program));
        const MachineState s = Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(p.mode);
            DBUF[fld::Program.off] = uint8_t(p.program);
            DBUF[fld::DiaType.off] = uint8_t(p.diaType);
        });
        EXPECT_FALSE(p.name.empty() && !s.programName.empty()) << s.programName;
        if (!p.name.empty()) {
            EXPECT_EQ(ToDisplay(s.programName), p.name);
        }
        const auto j = nlohmann::json::parse(StateJson(s));
        EXPECT_EQ(j.contains("program_name"), !p.name.empty());
        EXPECT_EQ(j["program"], p.program);
    }
    // In another language the same row reads in that language.
    const std::string first = text(170);
    const MachineState other = Frame([] {
        DBUF[fld::Mode.off] = 3;
        DBUF[fld::Program.off] = 13;
        DBUF[fld::Language.off] = 1;
    });
    EXPECT_EQ(ToDisplay(other.programName), text(170));
    EXPECT_NE(text(170), first) << "the test's two languages name row 13 alike";
}

// A position's number is the number its text on the screen says (i2s with
// the column's format, the half-unit character read as a 5 or a 0), with
// no text in between: the seven digits of the field, the halved inch value
// and its half unit, the sign of a value that shows as zero.
// The axis column's values are in the state on every frame, also on screens
// that do not draw the column; "shown" in the JSON names exactly the
// top-level fields the screen draws (and so publishes).
TEST_F(StateTest, AxisColumnOnEveryFrame) {
    struct Case {
        int mode;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {26, {"x", "override", "offset", "a", "z"}}, // P cycle parameters
        {0, {"x", "override", "a", "z"}},            // manual
        {4, {"x", "a", "z"}},                        // touch sequence
        {8, {"a", "z"}},                             // mode 4 column: XField4 in the X field
        {3, {}},                                     // program selection: no column
        {255, {}},                                   // start-up picture
        {7, {}},                                     // "Error MODE"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        const MachineState s = Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(c.mode);
            Set24(fld::XPos.off, 12345);
            Set24(fld::ZPos.off, -5000);
            Set24(fld::AVMinuend.off, 1000);
            Set24(fld::ASubtrahend.off, 1500);
            Set24(fld::Offset.off, 25);
            DBUF[fld::FeedOverride.off] = 90;
        });
        EXPECT_EQ(s.axis.x, 12.345);
        EXPECT_EQ(s.axis.z, -5.0);
        EXPECT_FALSE(s.axis.v);
        EXPECT_EQ(s.axis.av, -0.5);
        EXPECT_EQ(s.axis.offset, 0.025);
        EXPECT_EQ(s.axis.override, 90);
        const auto j = nlohmann::json::parse(StateJson(s));
        const auto& a = j["axis"];
        EXPECT_EQ(a["unit"], "mm");
        EXPECT_EQ(a["x"], 12.345);
        EXPECT_EQ(a["a"], -0.5);
        EXPECT_FALSE(a.contains("v"));
        EXPECT_EQ(a["z"], -5.0);
        EXPECT_EQ(a["override"], 90);
        EXPECT_EQ(a["held"], false);
        EXPECT_EQ(a["corrected"], false);
        EXPECT_EQ(a["shown"].get<std::vector<std::string>>(), c.shown);
        // The top-level fields are those the screen shows, with the same values.
        for (const char* f : {"x", "override", "a", "z"}) {
            const bool listed = std::find(c.shown.begin(), c.shown.end(), f) != c.shown.end();
            EXPECT_EQ(j.contains(f), listed) << f;
            if (listed) {
                EXPECT_EQ(j[f], a[f]) << f;
            }
        }
    }
}

// The held X: on a screen without the column the state shows the X the
// column would show (the held one while AxisSel bit 0 holds it, else XPos),
// and the hold the column keeps is still the one of the last frame that drew
// it, as the screens have always kept it.
TEST_F(StateTest, HeldXAcrossScreensWithoutTheColumn) {
    const auto frame = [&](int mode, int x, int sel) {
        return Frame([&] {
            DBUF[fld::Mode.off] = uint8_t(mode);
            DBUF[fld::AxisSel.off] = uint8_t(sel);
            Set24(fld::XPos.off, x);
        });
    };
    EXPECT_EQ(frame(26, 1000, 0).axis.x, 1.0);
    MachineState s = frame(3, 2000, 1); // no column, X held
    EXPECT_EQ(s.axis.x, 1.0);
    EXPECT_TRUE(s.axis.held);
    EXPECT_FALSE(s.x);
    EXPECT_EQ(frame(3, 3000, 0).axis.x, 3.0); // no column, X follows
    s = frame(26, 4000, 1);                   // the column holds the X it drew last
    EXPECT_EQ(s.axis.x, 1.0);
    EXPECT_EQ(s.x, 1.0);
    EXPECT_TRUE(Field(60, "X*", 1.0, false));
}

TEST(StateValues, PositionNumberIsTheTextShownAndTime) {
    const auto shown = [](int v, bool inch) {
        char d[16];
        i2s(d, v, AxisPosFormat(inch));
        for (char& c : d) c = c == 126 ? '5' : c == 127 ? '0' : c;
        return std::strtod(d, nullptr);
    };
    for (int v : {0, 1, -1, 12345, -12345, 999999, 8388607, -8388608, 12345678, -98765432, 2147483647, INT_MIN})
        for (bool inch : {false, true}) {
            const double want = shown(v, inch);
            EXPECT_EQ(PositionNumber(v, inch), want) << v << (inch ? " in" : " mm");
            EXPECT_EQ(std::signbit(PositionNumber(v, inch)), std::signbit(want)) << v;
        }
    EXPECT_EQ(PositionNumber(12345, true), 0.61725);
    EXPECT_EQ(PositionNumber(12344, true), 0.6172);
    EXPECT_EQ(PositionNumber(-1, true), -0.00005);
    EXPECT_EQ(PositionNumber(12345678, false), 2345.678); // the field has seven digits
    EXPECT_EQ(IsoTime(Time(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(nlohmann::json::parse(MessageJson({7, "a\nb", false}, T0)).dump(),
              R"({"kind":"notice","number":7,"text":"a\nb","time":"2024-05-01T12:34:56.789Z"})");
}

// The hub: a change of the time alone is no change; each new message is an
// event even when it is gone by the next read; a reader that falls behind
// the ring learns how many it lost.
TEST(StateHubTest, VersionsAndEvents) {
    StateHub hub;
    MachineState a;
    a.time = T0;
    MachineState out;
    uint64_t ver = 0, cursor = 0, lost = 0;
    EXPECT_FALSE(hub.Latest(out, ver));
    hub.Post(a);
    EXPECT_EQ(hub.Version(), 1u);
    a.time = T0 + std::chrono::seconds(1);
    hub.Post(a);
    EXPECT_EQ(hub.Version(), 1u);
    ASSERT_TRUE(hub.Latest(out, ver));
    EXPECT_EQ(out.time, a.time); // the newest time still goes out
    a.mode = 3;
    hub.Post(a);
    EXPECT_EQ(hub.Version(), 2u);

    const ActiveMessage e14{MessageSource::Controller, {14, "E", true}, {}};
    a.active = {e14};
    hub.Post(a);
    a.active[0].message.text = "E2"; // the same message with another parameter: no event
    hub.Post(a);
    a.active.clear();
    a.time = T0 + std::chrono::milliseconds(1500);
    hub.Post(a);
    a.active = {e14}; // back again: a new event
    hub.Post(a);
    auto ev = hub.EventsAfter(cursor, lost);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].seq, 1u);
    EXPECT_FALSE(ev[0].cleared);
    EXPECT_TRUE(ev[1].cleared);
    EXPECT_EQ(ev[1].message.text, "E2"); // as it was last shown
    EXPECT_EQ(ev[1].time - ev[1].since, std::chrono::milliseconds(500));
    EXPECT_EQ(ev[2].seq, 3u);
    EXPECT_FALSE(ev[2].cleared);
    EXPECT_EQ(lost, 0u);
    EXPECT_TRUE(hub.EventsAfter(cursor, lost).empty());
    // The state carries the time each active message appeared.
    ASSERT_TRUE(hub.Latest(out, ver));
    ASSERT_EQ(out.active.size(), 1u);
    EXPECT_EQ(out.active[0].since, a.time);
    const auto cleared = nlohmann::json::parse(MessageEventJson(ev[1]));
    EXPECT_EQ(cleared["event"], "cleared");
    EXPECT_EQ(cleared["source"], "controller");
    EXPECT_EQ(cleared["duration_ms"], 500);
    EXPECT_EQ(nlohmann::json::parse(MessageEventJson(ev[2]))["event"], "appeared");

    // Each post below clears one message and brings another: two events each.
    for (int i = 0; i < int(StateHub::RING) + 10; i++) {
        a.active = {ActiveMessage{MessageSource::Controller, {100 + i % 2, "N", false}, {}}};
        hub.Post(a);
    }
    ev = hub.EventsAfter(cursor, lost);
    EXPECT_EQ(ev.size(), StateHub::RING);
    EXPECT_EQ(lost, 2 * (StateHub::RING + 10) - StateHub::RING);
    EXPECT_EQ(ev.back().seq, 3u + 2 * (StateHub::RING + 10));
}

// Posts while a reader keeps taking the lock: whatever the interleaving, the
// newest state and its version are what the reader finds at the end.
TEST(StateHubTest, PostNeverWaitsForAReader) {
    StateHub hub;
    MachineState a;
    hub.Post(a);
    std::atomic<bool> holding{false}, release{false};
    std::thread reader([&] {
        while (!release.load()) {
            MachineState o;
            uint64_t v;
            hub.Latest(o, v);
            holding.store(true);
        }
    });
    while (!holding.load()) std::this_thread::yield();
    for (int i = 1; i <= 100000; i++) {
        a.step = i % 250;
        hub.Post(a);
    }
    release.store(true);
    reader.join();
    a.step = 251;
    hub.Post(a);
    MachineState o;
    uint64_t v;
    ASSERT_TRUE(hub.Latest(o, v));
    EXPECT_EQ(o.step, 251);
    EXPECT_EQ(v, hub.Version());
}

} // namespace
