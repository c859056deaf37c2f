// The message line at the bottom of the screens, the one-line help with its
// pictogram, and the full-screen help shown while soft key 4 is held.
#include "texts/msg.h"
#include "core/status_block.h"
#include "format/util.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "texts/lang.h"
#include "widgets/grutil.h"

namespace hmi {

// Msg loads the raw text into t, and PrintMsg and PrintHelp build the first line from it in s. The
// source is still being read while s is written, so the two buffers cannot be merged.
char s[256];
char t[256];
char fshbuf[2048];
// FSHelp only sets this to 1, on the path that draws the page; resetting it for the next frame is
// left to the caller.
int fshelp;
// Msg stores its arguments here before choosing, so these hold what was asked for, not what a
// higher-ranking message put on the screen.
int MsgMode = -1;
int MsgItem;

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

// The leading blanks count when the line is centred, which pushes the words to the right and
// leaves the left side to the LCD lines drawn from x 18.
static constexpr char Banner[] = "                        Displej: D7.56";
static constexpr int TXT_LINKDOWN = 98; // the link is down
static constexpr int TXT_FLAG334 = 99;  // bit 0 of offset 334

// Table entry by help group and item; 0 for anything outside the tables.
static int Entry(const int (&tbl)[16][64], int mode, int msg) {
    // Also turns the special modes 253 and 254 into 0, so FSHelp does nothing for them.
    if (mode < 0 || mode > 15 || msg < 0 || msg > 63) return 0;
    return tbl[mode][msg];
}

// The controller's two LCD lines, 16 characters each on a 6-pixel pitch.
static void LcdLines(int x0) {
    for (int i = 0; i < 16; i++) {
        // The mask keeps the code within 0 to 127 and the offset picks the upper half of SYMBOL:
        // byte 0x41 draws glyph 0xC1.
        Char(x0 + 6 * i, 212, DBUF[fld::LcdLine1.off + i] & 0x7F, SYMBOL + 128, 0);
        Char(x0 + 6 * i, 221, DBUF[fld::LcdLine2.off + i] & 0x7F, SYMBOL + 128, 0);
    }
}

// Returns the number of lines. ftxt gives 0 when the template ends with the first line, else the
// offset where the second begins. Both calls start from the same parameter bytes. Both buffers
// need MSG_LINE_SIZE bytes, and l2 is an empty string for a single line.
int MsgText(const char* msg, char* l1, char* l2) {
    const uint8_t* val = &DBUF[fld::MsgParam.off];
    const int next = ftxt(l1, MSG_LINE_SIZE, msg, val);
    if (next == 0) {
        l2[0] = 0;
        return 1;
    }
    ftxt(l2, MSG_LINE_SIZE, msg + next, val);
    return 2;
}

void PrintMsg(const char* msg, int color) {
    static char second[MSG_LINE_SIZE];
    static_assert(sizeof s == MSG_LINE_SIZE);
    if (MsgText(msg, s, second) == 2) {
        CText(135, 208, s, SMALL, color);
        CText(135, 218, second, SMALL, color);
    } else {
        // A single line sits midway between the rows 208 and 218 of a pair.
        CText(135, 213, s, SMALL, color);
    }
}

void PrintHelp(const char* help) {
    int p = 0; // the first line, cut to fit s
    // A first line longer than 255 characters is cut, but p then runs on to the line break, so the
    // second line is still found.
    while (help[p] != 0 && help[p] != '\r' && p < static_cast<int>(sizeof s) - 1) {
        s[p] = help[p];
        p++;
    }
    s[p] = 0;
    while (help[p] != 0 && help[p] != '\r') p++;

    // The pictogram is built from layers at the same place, one colour each; later layers cover
    // earlier ones where they overlap, so the order matters.
    Text(10, 210, "\x16\x17", SYMBOL, 10);
    Text(10, 210, "\x18\x19", SYMBOL, 11);
    Char(10, 210, 0x1A, SYMBOL, 15);
    Char(24, 210, 0x1B, SYMBOL, 15);
    Text(10, 210, "\x1C\x1D", SYMBOL, 13);

    Text(41, 208, s, SMALL, 0);
    if (help[p] == '\r') Text(41, 218, help + p + 1, SMALL, 0);
}

// The order of the tests is the priority. With comerr set, nothing in DBUF is consulted. Numbers
// 98 and 99, and 1 to 97 while Mode is 3 or Program is 32, fall through to the caller's own
// request. 199 must be tested before the general range from 100. Modes 16 to 252 yield MSG_NONE
// when nothing ranks higher.
MsgChoice ChooseMsg(int mode, int msg) {
    if (mode == 253) return {MSG_BANNER, 0};
    if (comerr.load() != 0) return {MSG_LINKDOWN, TXT_LINKDOWN};
    if (DBUF[fld::AlertFlags.off] & 1) return {MSG_ALERT, TXT_FLAG334};
    const int m = DBUF[fld::MsgNo.off];
    if (m >= 1 && m <= 97 && DBUF[fld::Mode.off] != 3 && DBUF[fld::Program.off] != 32) return {MSG_ERROR, m};
    if (m == 199) return {MSG_LCD, m};
    if (m >= 100) return {MSG_NOTICE, m};
    if (mode == 254) return {MSG_EXPLICIT, msg};
    if (mode <= 15) return {MSG_HELP, Entry(HelpTbl, mode, msg)};
    return {MSG_NONE, 0};
}

void Msg(int mode, int msg) {
    MsgMode = mode;
    MsgItem = msg;
    Box(6, 206, 264, 232, nullptr);

    const MsgChoice c = ChooseMsg(mode, msg);
    switch (c.what) {
    case MSG_BANNER:
        FillWin(8, 208, 263, 231, 7);
        static_assert(sizeof Banner <= sizeof t);
        // sizeof counts the terminating NUL, so the copy in t is a complete string.
        for (unsigned i = 0; i < sizeof Banner; i++) t[i] = Banner[i];
        PrintMsg(t, 0);
        LcdLines(18);
        break;
    case MSG_LINKDOWN:
        FillWin(8, 208, 263, 231, 7);
        PrintMsg(ldtx(t, c.text, 255), 0);
        break;
    case MSG_ALERT:
    case MSG_ERROR:
        FillWin(8, 208, 263, 231, 9);
        PrintMsg(ldtx(t, c.text, 255), 13);
        break;
    case MSG_LCD:
        FillWin(8, 208, 263, 231, 5);
        // 16 characters of 6 pixels span 96, so starting at 89 puts them roughly in the middle of
        // the window.
        LcdLines(89);
        break;
    case MSG_NOTICE:
    case MSG_EXPLICIT:
        FillWin(8, 208, 263, 231, 13);
        PrintMsg(ldtx(t, c.text, 255), 0);
        break;
    // An item without an assigned text arrives as 0 and shows text 0 beside the pictogram, whereas
    // FSHelp returns on 0.
    case MSG_HELP: PrintHelp(ldtx(t, c.text, 255)); break;
    case MSG_NONE: break;
    }
}

// Lines starting below this row would cross the bottom of the help frame.
static constexpr int FSH_LAST_Y = 218;

void FSHelp(int mode, int msg) {
    const int n = Entry(FSHelpTbl, mode, msg);
    if (n == 0) return;
    // Bit 3 is soft key 4, the same key as Btns[3]. While it is up only the label is set and the
    // screen stays as it is.
    if ((Buttons.load() & 8) == 0) {
        Btns[3][0] = "HELP";
        return;
    }
    // 2047 characters plus the NUL fill fshbuf exactly.
    ldtx(fshbuf, n, 2047);
    Background();
    Box(6, 6, 312, 232, nullptr);

    int x = 12, y = 9;
    bool bold = false;
    for (int i = 0; i < static_cast<int>(sizeof fshbuf) && fshbuf[i] != 0; i++) {
        // Unsigned, so that letters from 0x80 up stay codes 128 to 255 rather than turning
        // negative.
        const uint8_t c = static_cast<uint8_t>(fshbuf[i]);
        if (c == '\r') {
            x = 12;
            y += 11;
            // Rows run 9, 20, 31 and so on to 218, which makes 20 lines; the next would start at
            // 229, so the rest of the text is dropped. Lines break only at a carriage return, and
            // bold carries over to the next one.
            if (y > FSH_LAST_Y) break;
            continue;
        }
        if (c == '%') {
            // "%b" toggles bold, "%%" draws one percent sign, any other
            // pair is skipped; a percent sign at the end ends the text.
            if (i + 1 >= static_cast<int>(sizeof fshbuf) || fshbuf[i + 1] == 0) break;
            // Steps onto the second character of the pair, and the loop then moves past it. For
            // "%%" c is still the percent sign, so it falls through to be drawn.
            const char e = fshbuf[++i];
            if (e == 'b') bold = !bold;
            if (e != '%') continue;
        }
        x = Char(x, y, c, bold ? SYSTEM : SMALL, 0);
    }
    fshelp = 1;
}

} // namespace hmi
