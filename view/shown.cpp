// SPDX-License-Identifier: MIT
#include "view/shown.h"
#include "core/status_block.h"
#include "format/util.h"
#include "texts/lang.h"

namespace hmi {

namespace {

// Works out from a status block what the screen shows, as values and text rather than pixels.
// AxisOf gathers the axis numbers, with PositionNumber and AxisPosFormat for their form and
// AxisShown for which of them a mode shows. For the message line, MessageOf lets ChooseMsg pick
// one source by priority and MessageFor then loads and splits its text. Nothing is kept between
// calls, so a held X has to be passed in by the caller.
int Get24(const uint8_t* b, Field f) {
    return ldt(b + f.off);
}

} // namespace

AxisView AxisOf(const uint8_t* b, int heldX) {
    AxisView a;
    a.inch = b[fld::UnitFlag.off] != 0;
    a.held = (b[fld::AxisSel.off] & 1) != 0;
    a.corrected = b[fld::CorrSwitch.off] != 0;
    const int factor = Get24(b, fld::CorrFactor);
    // The controller's correction factor applied when its switch is on.
    const auto scaled = [&](int v) { return a.corrected ? lmul(v, factor) : v; };
    // heldX goes through the correction like a live position, so the caller must pass it unscaled.
    a.x = scaled(a.held ? heldX : Get24(b, fld::XPos));
    a.x4 = scaled(Get24(b, fld::XField4));
    a.over = b[fld::FeedOverride.off];
    a.offset = scaled(Get24(b, fld::Offset));
    a.v = b[fld::OpFlags.off] & fld::OP_V_FIELD;
    // The difference is taken first and corrected once. The V flag only selects which value is
    // subtracted.
    a.av = scaled(Get24(b, fld::AVMinuend) - Get24(b, a.v ? fld::VSubtrahend : fld::ASubtrahend));
    a.z = Get24(b, fld::ZPos);
    return a;
}

// Millimetres with three decimals, or inches: halved, four decimals and the
// half-unit character.
int AxisPosFormat(bool inch) {
    return inch ? I2S_INCH_HALF : I2S_MM;
}

double PositionNumber(int v, bool inch) {
    // As i2s writes it: the magnitude (unsigned, so that the most negative
    // int has one), halved in inches with the dropped bit as the half unit,
    // and seven digits of it.
    uint32_t u = uint32_t(v);
    if (v < 0) u = 0u - u;
    const double sign = v < 0 ? -1.0 : 1.0;
    if (!inch) return sign * double(u % 10000000u) / 1000.0;
    const uint32_t half = u & 1u;
    // In inches 25401 gives u >> 1 = 12700 and half = 1, so 25401 / 20000 = 1.27005. The remainder
    // is taken before the half unit is added back, as the seven digits do not include it.
    return sign * double(2u * ((u >> 1) % 10000000u) + half) / 20000.0;
}

// Mode bits 0 and 1 add the override and the offset, and bit 2 hides X: mode 5 shows AV, Z and the
// override. A negative mode shows nothing.
int AxisShown(int mode) {
    if (mode < 0) return 0;
    int s = SHOWS_AV | SHOWS_Z;
    if (!(mode & 4)) s |= SHOWS_X;
    if (mode & 1) s |= SHOWS_OVERRIDE;
    if (mode & 2) s |= SHOWS_OFFSET;
    return s;
}

// Text numbers of the help line, by help group and item; 0: no text assigned.
const int HelpTbl[16][64] = {
    /*  0 */ {264, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216},
    /*  1 */ {264, 200, 201, 202, 203, 217, 218, 219, 220, 221, 222, 223, 224, 210, 211, 212, 213, 214, 215},
    /*  2 */ {200, 201, 225, 226, 227, 228, 229, 230, 231, 232},
    /*  3 */ {233, 234},
    /*  4 */ {236, 235, 237},
    /*  5 */ {238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249},
    /*  6 */ {260, 250, 251, 252, 268},
    /*  7 */ {253, 254},
    /*  8 */ {255},
    /*  9 */ {256, 237, 258, 259, 270},
    /* 10 */ {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314,
              315, 316, 317, 318, 319, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329,
              330, 331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344,
              345, 346, 347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359},
    /* 11 */ {261, 262, 233, 263},
    /* 12 */ {264, 200, 201, 265, 217, 218, 219, 220, 221, 222, 223, 224, 210, 211, 212, 213, 214, 215},
    /* 13 */ {264, 200, 201, 265, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216},
    /* 14 */ {266, 235, 236, 237, 269},
    /* 15 */ {},
};

static constexpr char Banner[] = "                        Displej: D7.56";

// Numbers outside the table give 0, the same as an unassigned item, so callers need no range
// check.
static int HelpEntry(int mode, int msg) {
    if (mode < 0 || mode > 15 || msg < 0 || msg > 63) return 0;
    return HelpTbl[mode][msg];
}

// The first match wins, so the order is the priority. A lost link comes before all that is read
// from the block, which may be out of date by then.
MsgChoice ChooseMsg(const uint8_t* b, bool linkDown, int mode, int msg) {
    if (mode == 253) return {MSG_BANNER, 0};
    if (linkDown) return {MSG_LINKDOWN, TXT_LINKDOWN};
    if (b[fld::AlertFlags.off] & 1) return {MSG_ALERT, TXT_FLAG334};
    const int m = b[fld::MsgNo.off];
    // Errors are passed over in block mode 3 or with program 32. They then fall through to the
    // choice by mode, as do numbers 98 and 99.
    if (m >= 1 && m <= 97 && b[fld::Mode.off] != 3 && b[fld::Program.off] != 32) return {MSG_ERROR, m};
    // Must stand before the test for 100 and up, which would take 199 as a notice.
    if (m == 199) return {MSG_LCD, m};
    if (m >= 100) return {MSG_NOTICE, m};
    if (mode == 254) return {MSG_EXPLICIT, msg};
    // Negative modes come here too and get text 0 from HelpEntry; 16 to 252 and 255 end as
    // MSG_NONE.
    if (mode <= 15) return {MSG_HELP, HelpEntry(mode, msg)};
    return {MSG_NONE, 0};
}

// Formats msg into one or two lines and returns how many. l1 and l2 must each hold MSG_LINE_SIZE
// characters. ftxt's result is the place in msg where the second line starts, with 0 for no second
// line.
int MsgText(const uint8_t* b, const char* msg, char* l1, char* l2) {
    const uint8_t* val = b + fld::MsgParam.off;
    const int next = ftxt(l1, MSG_LINE_SIZE, msg, val);
    if (next == 0) {
        l2[0] = 0;
        return 1;
    }
    ftxt(l2, MSG_LINE_SIZE, msg + next, val);
    return 2;
}

void MessageOf(const uint8_t* b, bool linkDown, int mode, int msg, MessageView& out) {
    MessageFor(b, ChooseMsg(b, linkDown, mode, msg), out);
}

void MessageFor(const uint8_t* b, MsgChoice c, MessageView& out) {
    out.drawn = true;
    out.choice = c;
    // Cleared first, because the LCD and empty choices fill in nothing and out may hold an earlier
    // message.
    out.text[0] = 0;
    out.lines = 0;
    out.l1[0] = out.l2[0] = 0;
    switch (out.choice.what) {
    case MSG_BANNER: out.lines = MsgText(b, Banner, out.l1, out.l2); break;
    case MSG_LINKDOWN:
    case MSG_ALERT:
    case MSG_ERROR:
    case MSG_NOTICE:
    case MSG_EXPLICIT:
        ldtx(out.text, out.choice.text, sizeof out.text - 1);
        out.lines = MsgText(b, out.text, out.l1, out.l2);
        break;
    // Help gets only its raw text; lines stays 0 and l1 and l2 stay empty, so a caller has to look
    // at the choice and not just at the line count.
    case MSG_HELP: ldtx(out.text, out.choice.text, sizeof out.text - 1); break;
    case MSG_LCD:
    case MSG_NONE: break;
    }
}

} // namespace hmi
