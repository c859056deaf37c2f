// SPDX-License-Identifier: MIT
// The language text store. The index of all languages stays in memory; the
// text block of one language at a time is read from the text file.
#include "texts/lang.h"
#include <cstdio>
#include "platform/safe_file.h"

namespace hmi {

namespace {
LangTables g_tables;
auto& IDX = g_tables.IDX;
auto& PTR = g_tables.PTR;
auto& LangID = g_tables.LangID;
} // namespace

const LangTables& Tables() {
    return g_tables;
}

void SetTables(const LangTables& t) {
    g_tables = t;
}

static TextStore g_live;
TextStore& LiveTexts() {
    return g_live;
}

static thread_local TextStore* t_texts = nullptr; // null: the live store
static TextStore& Store() {
    return t_texts ? *t_texts : g_live;
}
TextsFrom::TextsFrom(TextStore& t) : prev_(t_texts) {
    t_texts = &t;
}
TextsFrom::~TextsFrom() {
    t_texts = prev_;
}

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

static char g_why[sizeof g_dir + 96];     // why InitLang failed, beyond "not found"
static char g_report[sizeof g_dir + 256]; // what CheckLang found
static uint64_t g_indexSize, g_textSize;

// Opens <datadir>/TEXTS/<name> for reading; -1 when the path does not fit or
// the file cannot be opened (g_why then says why, unless it is missing).
static int openText(const char* name, uint64_t* size) {
    char path[sizeof g_dir + 32];
    int n = std::snprintf(path, sizeof path, "%s/TEXTS/%s", g_dir, name);
    if (n < 0 || size_t(n) >= sizeof path) return -1;
    const char* why = "";
    int fd = OpenDataFile(path, size, &why);
    if (fd < 0 && !MissingFile(why)) std::snprintf(g_why, sizeof g_why, "%s: %s", path, why);
    return fd;
}

int InitLang() {
    g_why[0] = 0;
    int fd = openText("INDEX.BIN", &g_indexSize);
    if (fd < 0) return 1;
    static uint8_t buf[16384];
    long r = ReadDataAt(fd, buf, sizeof buf, 0);
    CloseDataFile(fd);
    size_t got = r > 0 ? size_t(r) : 0;
    for (int i = 0; i < 8192; i++)
        IDX[i] = size_t(2 * i + 1) < got ? uint16_t(buf[2 * i] | (buf[2 * i + 1] << 8)) : 0;

    fd = openText("TEXT.BIN", &g_textSize);
    if (fd < 0) return 2;
    uint8_t head[128];
    r = ReadDataAt(fd, head, sizeof head, 0);
    CloseDataFile(fd);
    got = r > 0 ? size_t(r) : 0;
    for (int i = 0; i < 16; i++)
        PTR[i] = size_t(2 * i + 1) < got ? uint16_t(head[2 * i] | (head[2 * i + 1] << 8)) : 0;
    for (int i = 0; i < 64; i++) LangID[i / 4][i % 4] = size_t(64 + i) < got ? char(head[64 + i]) : 0;
    return 0;
}

const char* LangError() {
    return g_why;
}

// Appends a part to what CheckLang found, "; " between the parts.
static void Found(char* found, size_t size, const char* fmt, long a, long b) {
    size_t n = 0;
    while (found[n]) n++;
    if (n) n += size_t(std::snprintf(found + n, size - n, "; "));
    if (n < size) std::snprintf(found + n, size - n, fmt, a, b);
}

const char* CheckLang() {
    char found[256] = "";
    if (g_indexSize < sizeof IDX)
        Found(found, sizeof found, "INDEX.BIN has %ld bytes of %ld, the entries past them read as 0",
              long(g_indexSize), long(sizeof IDX));
    if (g_textSize < 128)
        Found(found, sizeof found, "TEXT.BIN has %ld bytes, less than its %ld-byte header", long(g_textSize),
              128);
    long outside = 0, langs = 0;
    for (int l = 0; l < 16; l++) {
        uint64_t start = 4 * uint64_t(PTR[l]);
        if (start == 0) start = 128;
        long here = 0;
        for (int t = 0; t < 512; t++) {
            uint16_t p = IDX[512 * l + t];
            if (p != 0xFFFF && start + p >= g_textSize) here++;
        }
        outside += here;
        langs += here > 0;
    }
    if (outside)
        Found(found, sizeof found,
              "%ld texts of %ld languages point past the end of TEXT.BIN and cannot be shown", outside,
              langs);
    g_report[0] = 0;
    if (found[0]) std::snprintf(g_report, sizeof g_report, "%s/TEXTS: %s", g_dir, found);
    return g_report;
}

void SetLang(int lang) {
    int l = lang & 15;
    long off = 4L * PTR[l];
    if (off == 0) off = 128;
    // A text file that cannot be opened again keeps the language in force,
    // with its texts.
    uint64_t size;
    int fd = openText("TEXT.BIN", &size);
    if (fd < 0) return;
    TextStore& st = Store();
    st.lang = uint16_t(512 * l);
    ReadDataAt(fd, st.txt, sizeof st.txt, uint64_t(off));
    CloseDataFile(fd);
}

char* ldtx(char* txt, int txtno, int maxlen) {
    if (!txt) return txt;
    txt[0] = 0;
    if (txtno < 0 || txtno > 511 || maxlen <= 0) return txt;
    const TextStore& st = Store();
    int base = (st.lang / 512 % 16) * 512; // the language is public: keep it inside IDX
    uint16_t p = IDX[base + txtno];
    if (p == 0xFFFF) p = IDX[base];
    int k = 0;
    while (k < maxlen) {
        uint8_t c = st.txt[p];
        if (c == 0) break;
        txt[k++] = char(c);
        p = uint16_t(p + 1);
    }
    txt[k] = 0;
    return txt;
}

} // namespace hmi
