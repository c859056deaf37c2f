// The program group screens (editing the ten slots of a group, and the group
// running) and the short prompt screens: "SET" over the axis panel, the
// messages that need the operator, the "SETUP" and "ADJ DIA" counts, the
// logo with "GO", and the start-up picture.
#include <cstdint>
#include "core/status_block.h"
#include "format/prm.h"
#include "format/util.h"
#include "graphics/font.h"
#include "link/link.h"
#include "screens/cycle.h"
#include "screens/panels.h"
#include "screens/screen.h"
#include "screens/screens.h"
#include "texts/lang.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

// The group: slots 0 to 9 show the name of their program code, then "TP=" and
// "SPE1="; parameter numbers 11 to 15 all select "SPE1=".
static const prm PrmTblB10A[16] = {
    {0, 5, 0, DBUF + fld::GroupSlot(0).off}, {1, 5, 0, DBUF + fld::GroupSlot(1).off},
    {2, 5, 0, DBUF + fld::GroupSlot(2).off}, {3, 5, 0, DBUF + fld::GroupSlot(3).off},
    {4, 5, 0, DBUF + fld::GroupSlot(4).off}, {5, 5, 0, DBUF + fld::GroupSlot(5).off},
    {6, 5, 0, DBUF + fld::GroupSlot(6).off}, {7, 5, 0, DBUF + fld::GroupSlot(7).off},
    {8, 5, 0, DBUF + fld::GroupSlot(8).off}, {9, 5, 0, DBUF + fld::GroupSlot(9).off},
    {10, 13, 0, DBUF + fld::Tp.off},         {11, 6, 0, DBUF + fld::Spe1.off},
    {11, 6, 0, DBUF + fld::Spe1.off},        {11, 6, 0, DBUF + fld::Spe1.off},
    {11, 6, 0, DBUF + fld::Spe1.off},        {11, 6, 0, DBUF + fld::Spe1.off}};
static const char* const PrmListB10A[12] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, "TP=",   "SPE1="};
static const int B10A_ROWS = 16, B10A_ITEMS = 12, B10B_ITEMS = 13;
static const int SLOTS = 10;   // list rows 0 to 9 are the slots
static const int ROW_TP = 10;  // list row of "TP="
static const int HELP_GRP = 5; // help group of the group screen
static const int HELP_ADJ = 8; // help group of the "ADJ DIA" count

// Texts of the prompt screens; entry 5 is the question of message 115.
static const int TxtC[6] = {150, 151, 152, 153, 154, 155};
static const int INFO_MAX = 38;

// Yes and no words of the question of message 115, by language number.
struct YesNo {
    const char* yes;
    const char* no;
};
static const YesNo YesNoWords[9] = {{"ANO", "NE"},  {"JA", "NEIN"},  {"YES", "NO"},
                                    {"SI", "NO"},   {"igen", "nem"}, {"JA", "NEJ"},
                                    {"OUI", "NON"}, {"YES", "NO"},   {"uusi", "vanha"}};

static const uint8_t KEY1 = 0x01, KEY2 = 0x02; // soft keys 1 and 2 held, in Buttons

// Appends p to d (a buffer of size bytes) at *len, always terminated.
static void Add(char* d, int size, int* len, const char* p) {
    while (*p && *len < size - 1) d[(*len)++] = *p++;
    d[*len] = 0;
}

void ScrB10() {
    const int n = SelEntry(PrmTblB10A, B10A_ROWS); // 255 beyond the table
    const bool wheel = (DBUF[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE) != 0;

    ScrLabel(0, "GRP", "78\x15\"#", nullptr);

    Btns[1][0] = "RES";
    Btns[1][1] = "ALL";
    Btns[2][0] = "SET";
    if (n < B10A_ITEMS && PrmListB10A[n]) {
        Btns[2][1] = KeyName(PrmListB10A[n]);
    } else {
        Btns[2][1] = "PGM";
    }

    prm2s(PrmTblB10A, B10A_ROWS);
    List(24, 60, 124, 10, PrmListB10A, PrmP, nullptr, B10A_ITEMS, n, &B10APos, wheel);

    const bool slot = wheel && n < SLOTS;
    int e = 255;
    if (slot) {
        const int code = DBUF[fld::GroupSlot(n).off];
        if (code < 15) e = PrmTblB10B[code].n;
    }
    List(183, 60, 81, 10, PrmListB10B, nullptr, nullptr, B10B_ITEMS, e, &B10BPos, 0);

    if (slot) {
        HandWheel(HWPos[8].x, HWPos[8].y, 0);
    } else {
        const int w = n == ROW_TP && (DBUF[fld::OpFlags.off] & fld::OP_BADGE_X) ? 3 : 0;
        HandWheel(HWPos[7].x, HWPos[7].y, w);
    }

    if (n < B10A_ITEMS)
        Msg(HELP_GRP, n);
    else
        Msg(255, 0); // a row the table does not have: no help
}

void ScrD10() {
    const uint8_t flags = DBUF[fld::OpFlags.off];
    ScrLabel(0, "GRP", "78\x15$%", nullptr);
    DispXAZ(1);
    if (flags & fld::OP_WHEEL_ON_Z) ZWheel();
    if (DBUF[fld::DiagAvail.off] != 0) Btns[2][0] = "I/O";
    DispZBarGraph(0x40);
    Msg(255, 0);
}

void ScrJ1() {
    DispXAZ(4);
    Btns[0][0] = "SET";
    DispZBarGraph(0);
    Msg(255, 0);
}

void ScrJ2() {
    const int g = DBUF[fld::MsgNo.off];
    const uint8_t keys = Buttons.load();
    const bool key2 = (keys & KEY2) != 0;

    if (g == 1 && key2) {
        CText(135, 95, "Release button", LARGE, 0);
        CText(135, 120, "and wait 30 sec.", LARGE, 0);
    } else {
        LogoWin();
    }

    if (g >= 100 && g <= 103 && !key2) Btns[1][0] = "GO";

    if (g == 115) {
        static char info[64];
        char b[INFO_MAX + 1];
        char num[16];
        int len = 0;
        Add(info, sizeof info, &len, ldtx(b, TxtC[5], INFO_MAX));
        t2s(num, DBUF + fld::Sd.off, 3);
        Add(info, sizeof info, &len, num);
        Add(info, sizeof info, &len, " mm");
        PgmInfo(24, 178, 240, info);
        if (keys & (KEY1 | KEY2)) {
            Btns[0][0] = " ";
            Btns[1][0] = " ";
        } else {
            const int lang = DBUF[fld::Language.off];
            const YesNo& w = lang < 9 ? YesNoWords[lang] : YesNoWords[2];
            Btns[0][0] = w.yes;
            Btns[1][0] = w.no;
        }
    }

    if (g == 1 && !key2) Btns[1][0] = "Skip";

    Msg(g == 0 ? 253 : 255, 0);
}

// The count in the high four bits of DBUF[141] after a word, centred.
static void CountText(const char* word) {
    char b[24];
    char num[16];
    int len = 0;
    const uint8_t count = DBUF[fld::CountNibble.off] >> 4;
    Add(b, sizeof b, &len, word);
    b2s(num, &count, 0);
    Add(b, sizeof b, &len, num);
    CText(140, 95, b, LARGE, 0);
    Btns[1][0] = "RES";
}

void ScrJ3() {
    CountText("SETUP ");
    Msg(255, 0);
}

void ScrJ4() {
    CountText("ADJ DIA ");
    Msg(HELP_ADJ, 0);
}

void ScrJ5() {
    LogoWin();
    Btns[1][0] = "GO";
    Msg(255, 0);
}

// The start-up picture, shown until the first status block arrives: the logo,
// the banner in the message line and the full-screen help of group 0, item 0.
void ScrJ7() {
    LogoWin();
    Msg(253, 0);
    FSHelp(0, 0);
}

} // namespace hmi
