// SPDX-License-Identifier: MIT
// The message line at the bottom of the screens, the one-line help with its
// pictogram, and the full-screen help shown while soft key 4 is held.
#include "screens/message.h"
#include "core/status_block.h"
#include "format/util.h"
#include "graphics/colors.h"
#include "screens/scene.h"
#include "texts/lang.h"
#include "widgets/softkeys.h"
#include "widgets/msgline.h"

namespace hmi {

// Text numbers of the full-screen help; 0: none for that item.
const int FSHelpTbl[16][64] = {
    /*  0 */ {400, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216},
    /*  1 */ {200, 201, 202, 203, 217, 218, 219, 220, 221, 222, 223, 224, 210, 211, 212, 213, 214, 215},
    /*  2 */ {200, 201, 225, 226, 227, 228, 229, 230, 231, 232},
    /*  3 */ {233, 234},
    /*  4 */ {236, 235, 237},
    /*  5 */ {238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249},
    /*  6 */ {260, 250, 251, 252},
    /*  7 */ {253, 254},
    /*  8 */ {255},
    /*  9 */ {256, 237, 258, 259},
    /* 10 */ {0,   0, 0, 0,   404, 0,   0,   0, 0, 0, 410, 0, 0,   0,   415, 416, 0, 0, 0, 421, 421, 422,
              422, 0, 0, 426, 427, 428, 428, 0, 0, 0, 0,   0, 435, 436, 0,   0,   0, 0, 0, 0,   443, 444},
    /* 11 */ {},
    /* 12 */ {},
    /* 13 */ {},
    /* 14 */ {},
    /* 15 */ {},
};

// Full-screen help table entry by help group and item; 0 for anything outside it.
static int Entry(const int (&tbl)[16][64], int mode, int msg) {
    // Callers pass list rows unchecked, and a row of 255 means no selection, so the bounds test
    // must precede the lookup. Group 6 with item 4 gives 268 in HelpTbl but 0 in FSHelpTbl, whose
    // row is shorter and zero-filled.
    if (mode < 0 || mode > 15 || msg < 0 || msg > 63) return 0;
    return tbl[mode][msg];
}

void Msg(int mode, int msg) {
    MessageView& v = Mem().view.msg;
    MessageOf(Blk(), LinkDown(), mode, msg, v);
    switch (v.choice.what) {
    case MSG_BANNER:
        MsgFrame(CYAN);
        MsgLines(v.lines, v.l1, v.l2, BLACK);
        LcdLines(18, Blk() + fld::LcdLine1.off, Blk() + fld::LcdLine2.off);
        break;
    case MSG_LINKDOWN:
        MsgFrame(CYAN);
        MsgLines(v.lines, v.l1, v.l2, BLACK);
        break;
    case MSG_ALERT:
    case MSG_ERROR:
        MsgFrame(RED);
        MsgLines(v.lines, v.l1, v.l2, YELLOW);
        break;
    case MSG_LCD:
        MsgFrame(GREEN);
        LcdLines(89, Blk() + fld::LcdLine1.off, Blk() + fld::LcdLine2.off);
        break;
    case MSG_NOTICE:
    case MSG_EXPLICIT:
        MsgFrame(YELLOW);
        MsgLines(v.lines, v.l1, v.l2, BLACK);
        break;
    case MSG_HELP:
        MsgFrame(NO_FILL);
        PrintHelp(v.text);
        break;
    case MSG_NONE: MsgFrame(NO_FILL); break;
    }
}

void FSHelp(int mode, int msg) {
    const int n = Entry(FSHelpTbl, mode, msg);
    if (n == 0) return;
    if ((HeldKeys() & 8) == 0) {
        Bar()[3][0] = "HELP";
        return;
    }
    ScreenMemory& m = Mem();
    ldtx(m.fshbuf, n, sizeof m.fshbuf - 1);
    FullHelpText(m.fshbuf, static_cast<int>(sizeof m.fshbuf));
    m.fshelp = 1;
}

} // namespace hmi
