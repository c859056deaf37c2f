// SPDX-License-Identifier: MIT
// The inputs of mktexts: a language list and up to three PO files, built
// into a text database; a database that builds is dumped and loaded by the
// display (InitLang, SetLang, ldtx) for every language.
//
// Input: the list, then the files a.po, b.po and c.po, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "fuzz/fuzz_common.h"
#include "texts/lang.h"
#include "tools/mktexts_db.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dump prints every text: keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    const std::string& d = fuzz::ScratchDir();
    static const char* const names[4] = {"/list.txt", "/a.po", "/b.po", "/c.po"};
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        size_t end = at;
        while (end < size && (k == 3 || data[end] != 0)) ++end;
        fuzz::WriteFile(d + names[k], data + at, end - at);
        at = end < size ? end + 1 : size;
    }
    const std::string out = d + "/out";
    bool built = false;
    try {
        built = mktexts::Build(d + "/list.txt", out) == 0;
    } catch (const mktexts::Fail& f) {
        // Refused: every refusal names its file.
        if (f.file.empty() || f.why.empty()) std::abort();
    }
    if (!built) return 0;
    try {
        mktexts::Dump(out + "/TEXTS/INDEX.BIN", out + "/TEXTS/TEXT.BIN");
    } catch (const mktexts::Fail&) {
        std::abort(); // what Build wrote must read back
    }
    hmi::SetDataDir(out.c_str());
    if (hmi::InitLang() != 0) std::abort();
    char txt[256];
    for (int lang = 0; lang < 16; ++lang) {
        hmi::SetLang(lang);
        for (int n = 0; n < 512; ++n) hmi::ldtx(txt, n, 255);
    }
    return 0;
}
