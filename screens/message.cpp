// The message line at the bottom of the screens, the one-line help with its
// pictogram, and the full-screen help shown while soft key 4 is held.
#include "screens/message.h"
#include "core/status_block.h"
#include "format/util.h"
#include "screens/scene.h"
#include "texts/lang.h"
#include "widgets/softkeys.h"
#include "widgets/msgline.h"

namespace hmi {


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

static constexpr char Banner[] = "                        Displej: D7.56";
static constexpr int TXT_LINKDOWN = 98; // the link is down
static constexpr int TXT_FLAG334 = 99;  // bit 0 of offset 334

// Table entry by help group and item; 0 for anything outside the tables.
static int Entry(const int (&tbl)[16][64], int mode, int msg) {
    if (mode < 0 || mode > 15 || msg < 0 || msg > 63) return 0;
    return tbl[mode][msg];
}

int MsgText(const char* msg, char* l1, char* l2) {
    const uint8_t* val = &Blk()[fld::MsgParam.off];
    const int next = ftxt(l1, MSG_LINE_SIZE, msg, val);
    if (next == 0) {
        l2[0] = 0;
        return 1;
    }
    ftxt(l2, MSG_LINE_SIZE, msg + next, val);
    return 2;
}

void PrintMsg(const char* msg, int color) {
    char first[MSG_LINE_SIZE], second[MSG_LINE_SIZE];
    const int n = MsgText(msg, first, second);
    MsgLines(n, first, second, color);
}

MsgChoice ChooseMsg(int mode, int msg) {
    if (mode == 253) return {MSG_BANNER, 0};
    if (LinkDown()) return {MSG_LINKDOWN, TXT_LINKDOWN};
    if (Blk()[fld::AlertFlags.off] & 1) return {MSG_ALERT, TXT_FLAG334};
    const int m = Blk()[fld::MsgNo.off];
    if (m >= 1 && m <= 97 && Blk()[fld::Mode.off] != 3 && Blk()[fld::Program.off] != 32) return {MSG_ERROR, m};
    if (m == 199) return {MSG_LCD, m};
    if (m >= 100) return {MSG_NOTICE, m};
    if (mode == 254) return {MSG_EXPLICIT, msg};
    if (mode <= 15) return {MSG_HELP, Entry(HelpTbl, mode, msg)};
    return {MSG_NONE, 0};
}

void Msg(int mode, int msg) {
    Mem().msgMode = mode;
    Mem().msgItem = msg;
    char text[MSG_LINE_SIZE];

    const MsgChoice c = ChooseMsg(mode, msg);
    switch (c.what) {
    case MSG_BANNER:
        MsgFrame(7);
        PrintMsg(Banner, 0);
        LcdLines(18);
        break;
    case MSG_LINKDOWN:
        MsgFrame(7);
        PrintMsg(ldtx(text, c.text, sizeof text - 1), 0);
        break;
    case MSG_ALERT:
    case MSG_ERROR:
        MsgFrame(9);
        PrintMsg(ldtx(text, c.text, sizeof text - 1), 13);
        break;
    case MSG_LCD:
        MsgFrame(5);
        LcdLines(89);
        break;
    case MSG_NOTICE:
    case MSG_EXPLICIT:
        MsgFrame(13);
        PrintMsg(ldtx(text, c.text, sizeof text - 1), 0);
        break;
    case MSG_HELP:
        MsgFrame(-1);
        PrintHelp(ldtx(text, c.text, sizeof text - 1));
        break;
    case MSG_NONE: MsgFrame(-1); break;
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
