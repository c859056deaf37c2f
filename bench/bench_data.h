// The benchmarks' start: the built text database and logo, loaded once, as
// the display loads them at start. A benchmark without them ends at once.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include "texts/lang.h"
#include "widgets/frames.h"

namespace hmi::bench {

inline void LoadBuiltData(const char* who) {
    static bool ready = false;
    if (ready) return;
    SetDataDir(GRIND_DATA_BUILD_DIR);
    if (InitLang() != 0) {
        std::fprintf(stderr, "%s: no text database in %s\n", who, GRIND_DATA_BUILD_DIR);
        std::exit(1);
    }
    const std::string p = std::string(GRIND_DATA_BUILD_DIR) + "/LOGO/LOGO.BIN";
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        size_t got = std::fread(logo, 1, sizeof logo, f);
        (void)got;
        std::fclose(f);
    }
    ready = true;
}

} // namespace hmi::bench
