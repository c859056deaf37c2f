// SPDX-License-Identifier: MIT
// The program screen of the controller's program mode: the list of work
// programs and set-up functions with the current entry highlighted and
// described in the information box, and the machine parameter list P1 to P59
// that entry 32 opens.
#include <cstdint>
#include "core/status_block.h"
#include "screens/prm.h"
#include "format/util.h"
#include "screens/cycle.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "texts/lang.h"
#include "screens/scene.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/list.h"
#include "widgets/gauges.h"
#include "widgets/softkeys.h"
#include "widgets/keylabels.h"

namespace hmi {

// The list template: rows without a text take language texts in InitPgmList.
static const char* const PgmListC_[23] = {
    "Pgm 0", "Pgm 1", "Pgm 2", "Pgm 3", "Pgm 4", "Pgm 5", "Pgm 6", "Pgm 7", "Pgm 8", "Pgm 9",  "A",    "P",
    "K/K",   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Set Up", nullptr};

// The list as shown (rows 0 to 22), its language texts and its dim flags
// are the display's (ScreenMemory::pgmList, pgmListTxt, pgmListDim).
static const int PGM_ROWS = 23;
static const int FIRST_LIST_TEXT = 170;                // text of the first template row without a text
static const int TXT_DRESS = 127, TXT_DRESS_DIA = 128; // row 16 by DiaType
static const int BUF_DRESS = 16, BUF_DRESS_DIA = 17;
static const int ROW_DRESS = 16;

// Texts of the information box.
static const int TxtC[9] = {150, 151, 152, 153, 154, 155, 156, 157, 158};
static const int INFO_MAX = 38; // characters taken from an information text

// Labels of the machine parameter list.
static const char* const PrmListP[59] = {
    "P1=",  "P2=",  "P3=",  "P4=",  "P5=",  "P6=",  "P7=",  "P8=",  "P9=",  "P10=", "P11=", "P12=",
    "P13=", "P14=", "P15=", "P16=", "P17=", "P18=", "P19=", "P20=", "P21=", "P22=", "P23=", "P24=",
    "P25=", "P26=", "P27=", "P28=", "P29=", "P30=", "P31=", "P32=", "P33=", "P34=", "P35=", "P36=",
    "P37=", "P38=", "P39=", "P40=", "P41=", "P42=", "P43=", "P44=", "P45=", "P46=", "P47=", "P48=",
    "P49=", "P50=", "P51=", "P52=", "P53=", "P54=", "P55=", "P56=", "P57=", "P58=", "P59="};

// The machine parameters: row r is parameter P<r>, SelParam selects it;
// MP(k, format) shows the field fld::P<k> in list row k - 1; NP(k) has no field.
#define MP(k, format)                                                                                        \
    { k - 1, format, 0, fld::P##k }
#define NP(k)                                                                                                \
    {                                                                                                        \
        k - 1, 0, 0, {}                                                                                      \
    }
// clang-format off
static const prm PrmTblP[60] = {
    {255, 0, 0, {}}, MP(1, 1), MP(2, 1), MP(3, 1), MP(4, 1), MP(5, 1),
    MP(6, 1), MP(7, 1), MP(8, 1), MP(9, 1), MP(10, 1), MP(11, 1),
    MP(12, 1), MP(13, 1), MP(14, 1), MP(15, 11), MP(16, 1), MP(17, 8),
    MP(18, 1), MP(19, 9), MP(20, 3), MP(21, 3), MP(22, 1), MP(23, 1),
    MP(24, 3), MP(25, 7), MP(26, 1), MP(27, 1), MP(28, 1), MP(29, 1),
    MP(30, 1), MP(31, 1), MP(32, 7), MP(33, 7), MP(34, 1), MP(35, 1),
    MP(36, 1), MP(37, 7), NP(38), MP(39, 0), NP(40), MP(41, 1),
    NP(42), MP(43, 1), MP(44, 1), NP(45), NP(46), NP(47),
    MP(48, 10), MP(49, 10), MP(50, 10), MP(51, 10), MP(52, 10), MP(53, 10),
    MP(54, 10), MP(55, 10), MP(56, 10), MP(57, 10), NP(58), NP(59),
};
// clang-format on
#undef MP
#undef NP
static const int PRM_ROWS = 60;
static const int PRM_LABELS = 59;
static const int HELP_PRM = 10; // help group of the parameter list

// Flags of the working value mode.
static const int M_INFO = 0x10;  // show the information box
static const int M_WHEEL = 0x20; // the hand wheel acts on the shown value

// Program-list rows and the option byte whose 0 dims them.
struct DimRule {
    int row;
    int off;
};
static const DimRule Dims[6] = {{12, fld::OptKK.off},     {14, fld::TypeSel.off}, {15, fld::OptKor.off},
                                {17, fld::OptAdjust.off}, {18, fld::OptDiag.off}, {20, fld::CorrSwitch.off}};

// Entry codes from 16 on and the list rows they highlight.
static const int ROW_ADJ = 17, ROW_DIAG = 18, ROW_B = 19, ROW_COS = 20, ROW_SETUP = 21, ROW_PRM = 22;

void InitPgmList() {
    ScreenMemory& m = Mem();
    const char** PgmListC = m.pgmList;
    auto& PgmListTxt = m.pgmListTxt;
    int j = 0;
    for (int r = 0; r < PGM_ROWS; r++) {
        if (PgmListC_[r]) {
            PgmListC[r] = PgmListC_[r];
        } else {
            PgmListC[r] = ldtx(PgmListTxt[j], FIRST_LIST_TEXT + j, 31);
            j++;
        }
    }
    ldtx(PgmListTxt[BUF_DRESS], TXT_DRESS, 31);
    ldtx(PgmListTxt[BUF_DRESS_DIA], TXT_DRESS_DIA, 31);
}

// The information text of a frame, built by the appenders below; ScrC owns it.
namespace {
struct Info {
    char text[64] = {};
    int len = 0;
};
} // namespace

static void InfoAdd(Info& in, const char* p) {
    while (*p && in.len < static_cast<int>(sizeof in.text) - 1) in.text[in.len++] = *p++;
    in.text[in.len] = 0;
}

static void InfoText(Info& in, int txtno) {
    char b[INFO_MAX + 1];
    InfoAdd(in, ldtx(b, txtno, INFO_MAX));
}

// A number as i2s writes it (at most 11 characters).
static void InfoNum(Info& in, int v, int mode) {
    char b[16];
    i2s(b, v, mode);
    InfoAdd(in, b);
}

static bool Inch() {
    return Blk()[fld::UnitFlag.off] != 0;
}

// The class character of the current program's cycle type, or 0.
static char ClassChar(uint8_t type) {
    switch (type) {
    case 4:
    case 36: return 'P';
    case 9: return 'A';
    case 18:
    case 19:
    case 50: return '}';
    case 65: return 'W';
    default: return 0;
    }
}

static void Title(const char* title) {
    ScrLabel(1, title, " !", nullptr);
}

// The machine parameter list: SelParam names the row being edited.
static void PrmList() {
    ScrLabel(0, "PRM", nullptr, nullptr);
    Bar()[1][0] = "RES";
    Bar()[2][0] = "SET";
    PrmValues values;
    prm2s(PrmTblP, PRM_ROWS, values);
    const int sel = SelEntry(PrmTblP, PRM_ROWS); // 255 beyond the table
    const int hlt = Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE;
    List(25, 63, 120, 9, PrmListP, values.p, nullptr, PRM_LABELS, sel, ListPosOf(POS_P), hlt);
    HandWheel(HWPos[5].x, HWPos[5].y, 0);
    if (sel < PRM_LABELS) {
        Msg(HELP_PRM, sel);
        FSHelp(HELP_PRM, sel);
    } else {
        Msg(255, 0); // a row the table does not have: no help
    }
}

// The information line of the entry codes from 10 on, and what else only
// code can say; each returns the working value mode, given the table's.
static int InfoA(Info& in, int mode, bool inch, bool) {
    char num[16];
    InfoText(in, TxtC[1]);
    InfoAdd(in, " INCL = ");
    c2s(num, Blk() + fld::IncL.off, inch ? I2S_INCH : 0);
    InfoAdd(in, num);
    InfoAdd(in, " INCP = ");
    c2s(num, Blk() + fld::IncR.off, inch ? I2S_INCH : 0);
    InfoAdd(in, num);
    return mode;
}

static int InfoP(Info& in, int mode, bool inch, bool) {
    char num[16];
    InfoText(in, TxtC[0]);
    InfoAdd(in, "  SPEED = ");
    d2s(num, Blk() + fld::F1Rin.off, inch ? I2S_INCH : 0);
    InfoAdd(in, num);
    return mode;
}

static int InfoKK(Info& in, int mode, bool, bool) {
    InfoText(in, TxtC[4]);
    return mode;
}

// The wheel sets the dressing diameter SD while the low four bits of the
// selected parameter are not 0, else the speed SP.
static int InfoAdj(Info& in, int mode, bool, bool) {
    char num[16];
    if (Blk()[fld::SelParam.off] & 0x0F) {
        Bar()[2][1] = "SD";
        InfoText(in, TxtC[5]);
        t2s(num, Blk() + fld::Sd.off, I2S_MM);
        InfoAdd(in, num);
        InfoAdd(in, " mm");
    } else {
        Bar()[2][1] = "SP";
        InfoText(in, TxtC[6]);
        b2s(num, Blk() + fld::Sp.off, 0);
        InfoAdd(in, num);
        InfoAdd(in, " m/s");
        mode &= ~0x0F; // the speed's wheel has no badge
    }
    return mode;
}

static int InfoB(Info& in, int mode, bool inch, bool) {
    char num[16];
    InfoAdd(in, "B = ");
    t2s(num, Blk() + fld::BValue.off, inch ? I2S_INCH : I2S_MM);
    InfoAdd(in, num);
    InfoAdd(in, inch ? " inch" : " mm");
    return mode;
}

static int InfoCos(Info& in, int mode, bool, bool) {
    char num[16];
    InfoAdd(in, "cos = ");
    t2s(num, Blk() + fld::CorrFactor.off, I2S_DEC4);
    InfoAdd(in, num);
    InfoAdd(in, "  ");
    return mode;
}

// Without the wheel on the value the parameters show no information but the
// LCD text in the message line.
static int InfoPrm(Info& in, int mode, bool, bool wheel) {
    if (!wheel) {
        Msg(253, 199);
        return 0;
    }
    char num[16];
    InfoText(in, TxtC[2]);
    t2s(num, Blk() + fld::ParamInfoValue.off, 0);
    InfoAdd(in, num);
    return mode;
}

// The entry codes from 10 on: the list row highlighted, the working value
// mode (the information box, the wheel on the value and its badge), the
// title, the two lines of soft keys 2 and 3, "I/O" under an empty soft key 4
// while diagnostics are available, and the information line.
namespace {
struct PgmEntry {
    int code, row, mode;
    const char* title;
    const char* key2[2];
    const char* key3[2];
    bool io;
    int (*info)(Info& in, int mode, bool inch, bool wheel);
};
} // namespace
static constexpr int M_VALUE = M_INFO | M_WHEEL | 3; // the wheel sets the value shown, badge 3
static const PgmEntry PgmEntries[] = {
    {10, 10, M_INFO, "A", {}, {}, false, InfoA},
    {11, 11, M_INFO, "P", {}, {}, false, InfoP},
    {12, 12, M_INFO, "K/K", {}, {}, false, InfoKK},
    {13, 13, 0, "GRP", {}, {}, false, nullptr},
    {14, 14, 0, "KEG", {}, {}, false, nullptr},
    {15, 15, 0, "D", {}, {}, false, nullptr},
    {16, 16, 0, "DIA", {"ADJ", "DIA"}, {}, false, nullptr},
    {21, ROW_ADJ, M_VALUE, nullptr, {}, {"SET", nullptr}, true, InfoAdj},
    {22, ROW_DIAG, 0, nullptr, {}, {}, false, nullptr},
    {23, ROW_B, M_VALUE, nullptr, {"RES", nullptr}, {"SET", nullptr}, false, InfoB},
    {30, ROW_COS, M_VALUE, nullptr, {"SET", "1.0"}, {"SET", nullptr}, false, InfoCos},
    {31, ROW_SETUP, 0, nullptr, {"SET", "UP"}, {}, false, nullptr},
    {32, ROW_PRM, M_INFO | M_WHEEL, nullptr, {}, {"SET", nullptr}, true, InfoPrm},
};

// A work program 0 to 9: its class character and number as the title, the
// information text by the cycle type, and the feed.
static void ProgramInfo(Info& in, int code, bool inch) {
    char title[3] = {0, 0, 0};
    const uint8_t type = Blk()[fld::PgmCycle.off];
    const char cls = ClassChar(type);
    int k = 0;
    if (cls) title[k++] = cls;
    title[k] = static_cast<char>('0' + code);
    Title(title);
    if (type & 0x01)
        InfoText(in, TxtC[1]);
    else if ((Blk()[fld::AlertFlags.off] & 0x02) && (type & 0x20))
        InfoText(in, TxtC[3]);
    else
        InfoText(in, TxtC[0]);
    if (Blk()[fld::MsgNo.off] != 109) {
        int fv = ldt(Blk() + fld::Fv.off);
        if (Blk()[fld::CorrSwitch.off] != 0) fv = lmul(fv, ldt(Blk() + fld::CorrFactor.off));
        InfoAdd(in, "  FV = ");
        InfoNum(in, fv, inch ? 132 : 3);
    }
}

// Row 16 of the list: dressing, or dressing to a diameter (DiaType).
static const char* DressText() {
    return Mem().pgmListTxt[Blk()[fld::DiaType.off] ? BUF_DRESS_DIA : BUF_DRESS];
}

const char* ProgramListText(int code) {
    if (code >= 0 && code <= 9) return Mem().pgmList[code];
    for (const PgmEntry& e : PgmEntries)
        if (e.code == code) return e.row == ROW_DRESS ? DressText() : Mem().pgmList[e.row];
    return nullptr;
}

void ScrC() {
    const int code = Blk()[fld::Program.off];
    const bool inch = Inch();
    const bool wheel = (Blk()[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE) != 0;
    const bool diag = Blk()[fld::DiagAvail.off] != 0;

    ScreenMemory& m = Mem();
    int* PgmListCF = m.pgmListDim;
    for (int i = 0; i < PGM_LIST_ROWS; i++) PgmListCF[i] = 0;
    for (const DimRule& d : Dims) PgmListCF[d.row] = Blk()[d.off] == 0;

    if (code == 32 && Blk()[fld::SelParam.off] != 0) {
        PrmList();
        return;
    }

    int sel = 255;
    int mode = 0;
    Info in;

    if (code <= 9) {
        sel = code;
        mode = M_INFO;
        ProgramInfo(in, code, inch);
    } else {
        for (const PgmEntry& e : PgmEntries) {
            if (e.code != code) continue;
            sel = e.row;
            mode = e.mode;
            if (e.key2[0]) SetKey(1, e.key2[0], e.key2[1]);
            if (e.key3[0]) SetKey(2, e.key3[0], e.key3[1]);
            if (e.title) Title(e.title);
            if (e.info) mode = e.info(in, mode, inch, wheel);
            if (e.io && diag) {
                SetKey(3, "", "I/O");
            }
            break;
        }
    }

    m.pgmList[ROW_DRESS] = DressText();
    List(24, 60, 240, 8, m.pgmList, nullptr, PgmListCF, PGM_ROWS, sel, ListPosOf(POS_PGMLIST), 0);
    if (mode & M_INFO) PgmInfo(24, 178, 240, in.text);
    if ((mode & M_WHEEL) && wheel) {
        HandWheel(HWPos[6].x, HWPos[6].y, mode & 0x0F);
    } else {
        HandWheel(HWPos[5].x, HWPos[5].y, 0);
    }
    Msg(255, 0);
}

} // namespace hmi
