// The screen dispatcher: keeps the text language in step with the snapshot,
// picks one screen function from the mode byte, draws the soft-key bar and the
// debug display, and presents the frame. Also the two fallback screens.
#include "screens/dispatch.h"
#include <cstdio>
#include <cstring>
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/panels.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"

namespace hmi {

int LCDOn;
int PgmListCPos, PPos, B10APos, B10BPos, B1Pos, B2Pos, B5Pos, D1Pos, D2Pos, J6CPos;

static uint8_t Lang = 255; // language loaded into the text store; 255: none yet

// What the frame drawn last was drawn from, besides the block's bytes.
struct FrameInputs {
    uint32_t block; // dbgen: good blocks taken
    int linkDown;   // comerr
    int blink;      // bflag
    uint8_t buttons;
    int lcd;
    bool operator==(const FrameInputs&) const = default;
};
static FrameInputs drawnFrom;
static bool drawnValid = false; // false: nothing drawn yet, or forgotten
static bool drawnAnimates = false;
static uint8_t drawnBlock[DBUF_SIZE]; // DBUF as the frame drawn last began, before the screen wrote into it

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

ScrFn PickScreen() {
    const int msg = DBUF[fld::MsgNo.off];
    if (msg >= 100 && msg <= 103) return ScrJ2;

    const ModeEntry& e = ScrTbl.e[DBUF[fld::Mode.off]];
    const int pgm = DBUF[fld::Program.off];
    const bool diag = DBUF[fld::DiagAvail.off] != 0;
    const bool f4 = (Buttons.load() & 8) != 0;
    switch (e.rule) {
    case F4: return diag && f4 ? ScrDGN : e.scr;
    case BIT: return diag && (DBUF[fld::OpFlags.off] & 1) ? ScrDGN : e.scr;
    case MODE3: return diag && f4 && (pgm == 21 || pgm == 32) ? ScrDGN : e.scr;
    case MODE13: return pgm == 12 ? ScrKK : e.scr;
    case MODE15: return pgm == 12 ? ScrKKP : e.scr;
    case MODE22: return pgm == 30 ? ScrSee : pgm == 32 ? ScrC : e.scr;
    case NONE: break;
    }
    return e.scr;
}

void InitScr() {
    LCDOn = 0;
    PgmListCPos = B10APos = B10BPos = PPos = B1Pos = B2Pos = B5Pos = D1Pos = D2Pos = J6CPos = 0;
    DBUF[fld::Mode.off] = 255;
    DBUF[fld::MsgNo.off] = 0;
    DBUF[fld::AlertFlags.off] = 0;
    Lang = 255;
    drawnValid = false;
}

static FrameInputs InputsNow() {
    return {dbgen.load(), comerr.load(), bflag.load(), Buttons.load(), LCDOn};
}

bool FrameDue() {
    if (!drawnValid || drawnAnimates) return true;
    const FrameInputs now = InputsNow();
    // The controller sends its block again and again; a block with the same
    // bytes as the one drawn changes nothing.
    if (now.block != drawnFrom.block && now.linkDown == 0) {
        static uint8_t newest[DBUF_SIZE];
        CopyNewestBlock(newest);
        if (std::memcmp(newest, drawnBlock, DBUF_SIZE) == 0) drawnFrom.block = now.block;
    }
    return !(now == drawnFrom);
}

void DrawFrame() {
    // Taken before the copy: a block that arrives during it makes the next frame due.
    const FrameInputs in = InputsNow();
    const unsigned steps = BarGraphSteps();
    RecvSts();
    std::memcpy(drawnBlock, DBUF, DBUF_SIZE);
    Screen();
    drawnFrom = in;
    drawnValid = true;
    drawnAnimates = BarGraphSteps() != steps || LCDOn != 0;
}

void ForgetFrame() {
    drawnValid = false;
}

int DebugLine(char* d, int size) {
    static constexpr int at[13] = {256, 257, 260, 235, 259, 261, 367, 113, 123, 325, 336, 258, 603};
    const unsigned ptr = static_cast<unsigned>(comptr.load());
    return std::snprintf(d, size, "%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %04X",
                         DBUF[at[0]], DBUF[at[1]], DBUF[at[2]], DBUF[at[3]], DBUF[at[4]], DBUF[at[5]],
                         DBUF[at[6]], DBUF[at[7]], DBUF[at[8]], DBUF[at[9]], DBUF[at[10]], DBUF[at[11]],
                         DBUF[at[12]], ptr);
}

void Screen() {
    // A language byte above 16 reads as 0 for the rest of the frame; 16
    // selects language 0 through its low four bits but stays 16.
    uint8_t& lb = DBUF[fld::Language.off];
    if (lb > 16) lb = 0;
    const uint8_t lang = lb & 15;
    if (lang != Lang) {
        Lang = lang;
        SetLang(lang);
        InitPgmList();
    }

    fshelp = 0;
    for (auto& b : Btns) b[0] = b[1] = nullptr;
    AxisMode = -1;
    MsgMode = -1;

    Background();
    PickScreen()();

    if (fshelp == 0)
        for (int k = 0; k < 4; k++) BtnLabel(k, Btns);

    if (LCDOn != 0) {
        OldLCD(3, 213);
        char line[64];
        DebugLine(line, sizeof line);
        Text(3, 0, line, SMALL, 0);
    }
    Refresh();
}

void ScrErr() {
    CText(135, 95, "Error MODE", LARGE, 0);
    Msg(255, 0);
}

void ScrX() {
    CText(135, 95, "UNKNOWN MODE", LARGE, 0);
    Msg(255, 0);
    if (LCDOn == 0) OldLCD(3, 213);
}

} // namespace hmi
