// SPDX-License-Identifier: MIT
// The screen dispatcher: keeps the text language in step with the snapshot,
// picks one screen function from the mode byte, draws the soft-key bar and the
// debug display, and presents the frame. Also the two fallback screens.
#include "screens/dispatch.h"
#include <cstdio>
#include <cstring>
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/colors.h"
#include "graphics/graphics.h"
#include "screens/scene.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"

namespace hmi {

// Modes whose screen depends on more than the mode byte are marked with a
// rule; their entry names the screen shown when the rule does not apply.
enum Rule : uint8_t { NONE, F4, BIT, MODE3, MODE13, MODE15, MODE22 };

struct ModeEntry {
    ScrFn scr;
    Rule rule;
};

static constexpr ModeEntry X{ScrX, NONE};

static constexpr ModeEntry MakeEntry(int mode) {
    switch (mode) {
    case 0: return {ScrA1, F4};
    case 1: return {ScrE1, F4};
    case 2: return {ScrD3, NONE};
    case 3: return {ScrC, MODE3};
    case 4: return {ScrB3, NONE};
    case 5: return {ScrJ3, NONE};
    case 6: return {ScrD7, BIT};
    case 7: return {ScrErr, NONE};
    case 8: return {ScrJ1, NONE};
    case 9: return {ScrD4, NONE};
    case 10: return {ScrB4, NONE};
    case 11: return {ScrJ4, NONE};
    case 12: return {ScrJ2, NONE};
    case 13: return {ScrKuzel, MODE13};
    case 14: return {ScrB10, NONE};
    case 15: return {ScrPKuzel, MODE15};
    case 16: return {ScrD10, BIT};
    case 20: return {ScrKOR, NONE};
    case 21: return {ScrD6, BIT};
    case 22: return {ScrJ6, MODE22};
    case 26: return {ScrB1, F4};
    case 27: return {ScrD1, F4};
    case 28: return {ScrB6, NONE};
    case 29: return {ScrJ5, NONE};
    case 30: return {ScrLaser, NONE};
    case 31: return {ScrB7, NONE};
    case 32: return {ScrD2, F4};
    case 33: return {ScrB2, F4};
    case 34: return {ScrD5, F4};
    case 35: return {ScrB5, F4};
    case 38: return {ScrB11, F4};
    case 39: return {ScrRadius, NONE};
    case 40: return {ScrPRadius, NONE};
    case 255: return {ScrJ7, NONE};
    default: return X;
    }
}

struct ModeTable {
    ModeEntry e[256];
    constexpr ModeTable() : e{} {
        for (int m = 0; m < 256; m++) e[m] = MakeEntry(m);
    }
};

// Indexed by the mode byte (offset 256): every mode has an entry.
static constexpr ModeTable ScrTbl{};

ScrFn PickScreen(const uint8_t* block, uint8_t keys) {
    const int msg = block[fld::MsgNo.off];
    if (msg >= 100 && msg <= 103) return ScrJ2;

    const ModeEntry& e = ScrTbl.e[block[fld::Mode.off]];
    const int pgm = block[fld::Program.off];
    const bool diag = block[fld::DiagAvail.off] != 0;
    const bool f4 = (keys & 8) != 0;
    switch (e.rule) {
    case F4: return diag && f4 ? ScrDGN : e.scr;
    case BIT: return diag && (block[fld::OpFlags.off] & 1) ? ScrDGN : e.scr;
    case MODE3: return diag && f4 && (pgm == 21 || pgm == 32) ? ScrDGN : e.scr;
    case MODE13: return pgm == 12 ? ScrKK : e.scr;
    case MODE15: return pgm == 12 ? ScrKKP : e.scr;
    case MODE22: return pgm == 30 ? ScrSee : pgm == 32 ? ScrC : e.scr;
    case NONE: break;
    }
    return e.scr;
}

const char* ModeName(const uint8_t* b) {
    const int mode = b[fld::Mode.off], pgm = b[fld::Program.off];
    const bool typed = b[fld::TypeSel.off] <= 3; // a taper or radius type with a title box
    switch (mode) {
    case 1:
    case 38: return "DIA";
    case 6:
    case 31:
    case 32:
    case 33: return "A";
    case 13:
    case 15: return pgm == 12 ? "K/K" : typed ? "KEG" : nullptr;
    case 14:
    case 16: return "GRP";
    case 20: return "D";
    case 21:
    case 26:
    case 27:
    case 28: return "P";
    case 22: return pgm == 30 ? "Serial EEPROM" : pgm == 32 ? nullptr : "DIAGNOSTIC MODE";
    case 30: return "LAS";
    case 34:
    case 35: return "W";
    case 39:
    case 40: return typed ? "RAD" : nullptr;
    default: return nullptr;
    }
}

const char* ProgramName(const uint8_t* b) {
    const int mode = b[fld::Mode.off], pgm = b[fld::Program.off];
    if (mode == 22 && pgm != 30 && pgm != 32) return nullptr;
    return ProgramListText(pgm);
}

// The names the network publishes with the numbers (ShownView).
static void Names(ShownView& v, const uint8_t* block) {
    const auto put = [](char* d, size_t n, const char* s) {
        std::snprintf(d, n, "%s", s ? s : "");
    };
    put(v.modeName, sizeof v.modeName, ModeName(block));
    put(v.programName, sizeof v.programName, ProgramName(block));
}

void ResetScreen(ScreenMemory& m) {
    m.lcdOn = 0;
    for (int& p : m.pos) p = 0;
    m.lang = 255;
    m.drawnValid = false;
}

void PrimeFrame(FrameInput& f) {
    f.block[fld::Mode.off] = 255;
    f.block[fld::MsgNo.off] = 0;
    f.block[fld::AlertFlags.off] = 0;
}

void FreshLiveDisplay(bool linkUp) {
    LiveFrame() = FrameInput{};
    LiveFrame().linkUp = linkUp;
    FreshLiveScreen();
    LiveKeys() = SoftKeyBar{};
    LiveBars() = BarGraphPhases{};
    LiveCanvas() = Canvas{};
}

void InitScr() {
    ResetScreen(LiveScreen());
    PrimeFrame(LiveFrame());
}

int DebugLine(const uint8_t* b, int received, char* d, int size) {
    static constexpr int at[13] = {256, 257, 260, 235, 259, 261, 367, 113, 123, 325, 336, 258, 603};
    const unsigned ptr = static_cast<unsigned>(received);
    return std::snprintf(d, size, "%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %04X",
                         b[at[0]], b[at[1]], b[at[2]], b[at[3]], b[at[4]], b[at[5]], b[at[6]], b[at[7]],
                         b[at[8]], b[at[9]], b[at[10]], b[at[11]], b[at[12]], ptr);
}

// One frame of f, its block worked on at block, with memory m, in the scene
// bound to them: language, resets, the chosen screen, the soft-key bar and
// the debug display; not presented.
static void Compose(const FrameInput& f, uint8_t* block, ScreenMemory& m) {
    // A language byte above 16 reads as 0 for the rest of the frame; 16
    // selects language 0 through its low four bits but stays 16.
    uint8_t& lb = block[fld::Language.off];
    if (lb > 16) lb = 0;
    const uint8_t lang = lb & 15;
    if (lang != m.lang) {
        m.lang = lang;
        SetLang(lang);
        InitPgmList();
    }

    m.fshelp = 0;
    for (auto& b : m.keys->line) b[0] = b[1] = nullptr;
    m.view.axis = AxisOf(block, m.heldX); // on every frame, drawn or not
    m.view.axisMode = -1;
    m.view.msg.drawn = false;

    Background();
    PickScreen(block, f.buttons)();
    Names(m.view, block);

    if (m.fshelp == 0)
        for (int k = 0; k < 4; k++) BtnLabel(k, m.keys->line);

    if (m.lcdOn != 0) {
        OldLCD(3, 213, block + fld::LcdLine1.off, block + fld::LcdLine2.off);
        char line[64];
        DebugLine(block, f.received, line, sizeof line);
        Text(3, 0, line, SMALL, BLACK);
    }
}

void DrawScene(const FrameInput& f, uint8_t* work, Canvas& c, ScreenMemory& m) {
    if (&m.drawn != &f) m.drawn = f; // the frame as taken, before the screens work on its block
    const unsigned steps = m.bars->steps;
    if (m.bars->clocked) StepBarGraphs(*m.bars, f.step);
    {
        DrawInto canvas(c);
        SceneScope scene({work, &f, &m});
        Compose(f, work, m);
    }
    m.drawnLcd = m.lcdOn;
    m.drawnValid = true;
    m.drawnAnimates = (!m.bars->clocked && m.bars->steps != steps) || m.lcdOn != 0;
    m.drawnMoves = BarGraphsShowMotion(*m.bars);
}

void DrawScreen(const FrameInput& f, Canvas& c, ScreenMemory& m) {
    uint8_t work[DBUF_SIZE];
    std::memcpy(work, f.block, sizeof work);
    DrawScene(f, work, c, m);
}

bool SameInputs(const FrameInput& f, const ScreenMemory& m) {
    const FrameInput& d = m.drawn;
    return f.linkUp == d.linkUp && f.blink == d.blink && f.buttons == d.buttons && m.lcdOn == m.drawnLcd &&
           !(m.drawnMoves && f.step != d.step);
}

bool FrameDue(const FrameInput& f, const ScreenMemory& m) {
    if (!m.drawnValid || m.drawnAnimates || !SameInputs(f, m)) return true;
    if (f.gen == m.drawn.gen) return false;
    // The controller sends its block again and again; a block with the same
    // bytes as the one drawn changes nothing.
    return !f.linkUp || std::memcmp(f.block, m.drawn.block, DBUF_SIZE) != 0;
}

void ScrErr() {
    CText(135, 95, "Error MODE", LARGE, BLACK);
    Msg(255, 0);
}

void ScrX() {
    CText(135, 95, "UNKNOWN MODE", LARGE, BLACK);
    Msg(255, 0);
    if (Mem().lcdOn == 0) OldLCD(3, 213, Blk() + fld::LcdLine1.off, Blk() + fld::LcdLine2.off);
}

} // namespace hmi
