// STAND-IN until the text-store change lands: opens the two files only.
#include "texts/lang.h"
#include <cstdio>
#include <string>

namespace hmi {

uint16_t IDX[8192];
uint8_t TXT[65536];
uint16_t PTR[16];
char LangID[16][4];
uint16_t LANG;
static std::string g_dir = ".";
void SetDataDir(const char* dir) { g_dir = dir; }
const char* GetDataDir() { return g_dir.c_str(); }

int InitLang() {
    FILE* f = std::fopen((g_dir + "/TEXTS/INDEX.BIN").c_str(), "rb");
    if (!f) return 1;
    std::fclose(f);
    f = std::fopen((g_dir + "/TEXTS/TEXT.BIN").c_str(), "rb");
    if (!f) return 2;
    std::fclose(f);
    return 0;
}
void SetLang(int) {}
char* ldtx(char* txt, int, int) {
    txt[0] = 0;
    return txt;
}

} // namespace hmi
