// SPDX-License-Identifier: MIT
// The short prompt screens: "SET" over the axis panel (ScrJ1), the messages
// that need the operator (ScrJ2), the "SETUP" and "ADJ DIA" counts (ScrJ3,
// ScrJ4), the logo with "GO" (ScrJ5), and the start-up picture (ScrJ7).
#include <cstdint>
#include "core/status_block.h"
#include "screens/scene.h"
#include "graphics/colors.h"
#include "format/util.h"
#include "graphics/font.h"
#include "screens/panels.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"

namespace hmi {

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

void ScrJ1() {
    DispXAZ(4);
    Bar()[0][0] = "SET";
    DispZBarGraph(0);
    Msg(255, 0);
}

void ScrJ2() {
    const int g = Blk()[fld::MsgNo.off];
    const uint8_t keys = HeldKeys();
    const bool key2 = (keys & KEY2) != 0;

    if (g == 1 && key2) {
        CText(135, 95, "Release button", LARGE, BLACK);
        CText(135, 120, "and wait 30 sec.", LARGE, BLACK);
    } else {
        LogoWin();
    }

    if (g >= 100 && g <= 103 && !key2) Bar()[1][0] = "GO";

    if (g == 115) {
        char info[64];
        char b[INFO_MAX + 1];
        char num[16];
        int len = 0;
        Add(info, sizeof info, &len, ldtx(b, TxtC[5], INFO_MAX));
        t2s(num, Blk() + fld::Sd.off, I2S_MM);
        Add(info, sizeof info, &len, num);
        Add(info, sizeof info, &len, " mm");
        PgmInfo(24, 178, 240, info);
        if (keys & (KEY1 | KEY2)) {
            Bar()[0][0] = " ";
            Bar()[1][0] = " ";
        } else {
            const int lang = Blk()[fld::Language.off];
            const YesNo& w = lang < 9 ? YesNoWords[lang] : YesNoWords[2];
            Bar()[0][0] = w.yes;
            Bar()[1][0] = w.no;
        }
    }

    if (g == 1 && !key2) Bar()[1][0] = "Skip";

    Msg(g == 0 ? 253 : 255, 0);
}

// The count in the high four bits of CountNibble after a word, centred.
static void CountText(const char* word) {
    char b[24];
    char num[16];
    int len = 0;
    const uint8_t count = Blk()[fld::CountNibble.off] >> 4;
    Add(b, sizeof b, &len, word);
    b2s(num, &count, 0);
    Add(b, sizeof b, &len, num);
    CText(140, 95, b, LARGE, BLACK);
    Bar()[1][0] = "RES";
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
    Bar()[1][0] = "GO";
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
