// The language text store. The index of all languages stays in memory; the
// text block of one language at a time is read from the text file.
#include "texts/lang.h"
#include <cstdio>

namespace hmi {

uint16_t IDX[8192];
uint8_t TXT[65536];
uint16_t PTR[16];
char LangID[16][4];
uint16_t LANG;

static char g_dir[1024] = ".";

void SetDataDir(const char* dir) {
    if (!dir || !dir[0]) dir = ".";
    size_t k = 0;
    while (k + 1 < sizeof g_dir && dir[k]) {
        g_dir[k] = dir[k];
        k++;
    }
    g_dir[k] = 0;
}

const char* GetDataDir() {
    return g_dir;
}

// Opens <datadir>/TEXTS/<name>; null when the path does not fit or the file
// cannot be opened.
static FILE* openText(const char* name) {
    char path[sizeof g_dir + 32];
    int n = std::snprintf(path, sizeof path, "%s/TEXTS/%s", g_dir, name);
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return std::fopen(path, "rb");
}

int InitLang() {
    FILE* f = openText("INDEX.BIN");
    if (!f) return 1;
    static uint8_t buf[16384];
    size_t got = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    for (int i = 0; i < 8192; i++)
        IDX[i] = size_t(2 * i + 1) < got ? uint16_t(buf[2 * i] | (buf[2 * i + 1] << 8)) : 0;

    f = openText("TEXT.BIN");
    if (!f) return 2;
    uint8_t head[128];
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    for (int i = 0; i < 16; i++)
        PTR[i] = size_t(2 * i + 1) < got ? uint16_t(head[2 * i] | (head[2 * i + 1] << 8)) : 0;
    for (int i = 0; i < 64; i++) LangID[i / 4][i % 4] = size_t(64 + i) < got ? char(head[64 + i]) : 0;
    return 0;
}

void SetLang(int lang) {
    int l = lang & 15;
    long off = 4L * PTR[l];
    if (off == 0) off = 128;
    // A text file that cannot be opened again keeps the language in force,
    // with its texts.
    FILE* f = openText("TEXT.BIN");
    if (!f) return;
    LANG = uint16_t(512 * l);
    if (std::fseek(f, off, SEEK_SET) == 0) std::fread(TXT, 1, sizeof TXT, f);
    std::fclose(f);
}

char* ldtx(char* txt, int txtno, int maxlen) {
    if (!txt) return txt;
    txt[0] = 0;
    if (txtno < 0 || txtno > 511 || maxlen <= 0) return txt;
    int base = (LANG / 512 % 16) * 512; // LANG is public: keep it inside IDX
    uint16_t p = IDX[base + txtno];
    if (p == 0xFFFF) p = IDX[base];
    int k = 0;
    while (k < maxlen) {
        uint8_t c = TXT[p];
        if (c == 0) break;
        txt[k++] = char(c);
        p = uint16_t(p + 1);
    }
    txt[k] = 0;
    return txt;
}

} // namespace hmi
