// SPDX-License-Identifier: MIT
// The values a frame shows, computed once from the frame (and the display's
// held X): the axis column and the message line. The screens draw them; the
// machine state publishes the same values, so what the network says is what
// the screen shows, without reading back anything drawing left behind.
#pragma once
#include <cstdint>

namespace hmi {

// The axis column as the screens draw it. Computed on every frame, whether
// or not the screen draws the column, so that the network always has it.
struct AxisView {
    int x;          // the X field: the held X while AxisSel bit 0 holds it, else XPos; corrected
    int x4;         // the X field with axis mode bit 2: XField4 (no label), corrected
    int over;       // the override in per cent
    int offset;     // the offset, corrected
    bool v;         // the V field instead of the A field (OpFlags bit 6)
    int av;         // the A or V field, corrected
    int z;          // the Z field, never corrected
    bool inch;      // positions in inches (UnitFlag), else millimetres
    bool held;      // AxisSel bit 0: X stays at the held value
    bool corrected; // the correction factor is switched on (CorrSwitch)
};
// From a block and the X the display holds.
AxisView AxisOf(const uint8_t* block, int heldX);
// The format byte of the column's positions: I2S_MM, or I2S_INCH_HALF in inches.
int AxisPosFormat(bool inch);
// A position or offset value as the column's text shows it, as a number in
// millimetres or inches: the seven digits the field has room for, and in
// inches the half-unit of the halved value (0.61725 for 12345).
double PositionNumber(int v, bool inch);

// Which fields of the axis column a screen draws, by its axis mode
// (DispXAZ): the X position (not with bit 2), the override (bit 0), the
// offset (bit 1), the A or V field and Z (always).
inline constexpr int SHOWS_X = 1, SHOWS_OVERRIDE = 2, SHOWS_OFFSET = 4, SHOWS_AV = 8, SHOWS_Z = 16;
int AxisShown(int axisMode); // 0 for -1, no column

// What the message line puts in its frame, in its order of priority: the
// start-up banner, the link-down text, the alert of bit 0 of AlertFlags, the
// controller's error (1 to 97) or its LCD text (199) or notice (100 to 255),
// the screen's explicit message, the help line, or nothing inside the frame.
enum MsgWhat {
    MSG_NONE,
    MSG_BANNER,
    MSG_LINKDOWN,
    MSG_ALERT,
    MSG_ERROR,
    MSG_LCD,
    MSG_NOTICE,
    MSG_EXPLICIT,
    MSG_HELP
};
struct MsgChoice {
    MsgWhat what;
    int text; // the text number shown (the message number for MSG_ERROR, MSG_LCD, MSG_NOTICE)
};
// Text numbers of the help line, by help group and item; 0: no text assigned.
extern const int HelpTbl[16][64];
// The choice for a screen's message-line arguments (mode, msg) in a frame.
MsgChoice ChooseMsg(const uint8_t* block, bool linkDown, int mode, int msg);

inline constexpr int MSG_LINE_SIZE = 256;
// The one or two lines the message line shows of template msg, its escapes
// filled in from the block's MsgParam: the first into l1, the second (or "")
// into l2, each MSG_LINE_SIZE bytes; returns the number of lines, 1 or 2.
int MsgText(const uint8_t* block, const char* msg, char* l1, char* l2);

// The message line of a frame as the screen draws it.
struct MessageView {
    bool drawn = false; // the screen has a message line
    MsgChoice choice{MSG_NONE, 0};
    char text[MSG_LINE_SIZE] = {}; // the text as loaded: the template, or the help
    int lines = 0;                 // of a template: 1 or 2, filled in below
    char l1[MSG_LINE_SIZE] = {}, l2[MSG_LINE_SIZE] = {};
    bool error() const {
        return choice.what == MSG_LINKDOWN || choice.what == MSG_ALERT || choice.what == MSG_ERROR;
    }
};
// The message line for (mode, msg): the choice, its text in the current
// language (texts/lang.h) and the lines filled in.
void MessageOf(const uint8_t* block, bool linkDown, int mode, int msg, MessageView& out);
// The message line as it would be for choice c: its text and lines filled in.
void MessageFor(const uint8_t* block, MsgChoice c, MessageView& out);
// The text numbers of the link-down text and of the alert (bit 0 of AlertFlags).
inline constexpr int TXT_LINKDOWN = 98, TXT_FLAG334 = 99;

// Everything a frame shows that the network publishes.
struct ShownView {
    AxisView axis{};
    int axisMode = -1; // the axis column's mode as drawn, -1: no column on this frame
    MessageView msg;
    // The mode's name as its screen titles it, and the program byte's name
    // in the program list, in the display's character set; "" where there is none.
    char modeName[24] = {};
    char programName[32] = {};
};

} // namespace hmi
