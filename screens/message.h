// The message line, the help line and the full-screen help.
#pragma once

namespace hmi {

// The live display's memory (scene.h) under its old names.
extern char (&fshbuf)[2048]; // the full-screen help text
extern int& fshelp;          // 1 when full-screen help covered this frame
extern const int HelpTbl[16][64];
extern const int FSHelpTbl[16][64];

// What Msg puts in the line, in its order of priority: the start-up banner,
// the link-down text, the alert of bit 0 of block byte 334, the controller's error
// (1 to 97) or its LCD text (199) or notice (100 to 255), the screen's explicit
// message, the help line, or nothing inside the frame.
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
// The choice of Msg(mode, msg) for the frame's block and the link now; draws nothing.
MsgChoice ChooseMsg(int mode, int msg);

// The arguments of the last Msg call; Screen sets MsgMode to -1 before each screen.
extern int &MsgMode, &MsgItem;

inline constexpr int MSG_LINE_SIZE = 256;
// The one or two lines the message line shows of template msg, its escapes
// filled in from block byte 363: the first into l1, the second (or "") into l2,
// each MSG_LINE_SIZE bytes; returns the number of lines, 1 or 2.
int MsgText(const char* msg, char* l1, char* l2);

// The message line in the frame (6, 206)-(265, 233): the banner (mode 253),
// the link-down text, the flag text, the controller's message, the explicit
// message (mode 254, text msg) or the help of group mode, item msg.
void Msg(int mode, int msg);
// "HELP" on soft key 4, or the full-screen help while that key is held.
void FSHelp(int mode, int msg);
// One or two lines of a message template centred on x 135, in color.
void PrintMsg(const char* msg, int color);

} // namespace hmi
