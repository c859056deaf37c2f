// SPDX-License-Identifier: MIT
// Shared set-up of the fuzz targets: the installed data of the build tree,
// a scratch directory per process, and a small reader over the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "graphics/graphics.h"
#include "texts/lang.h"
#include "widgets/frames.h"

namespace fuzz {

// Texts and logo of the build tree, as grindhmi would load them.
inline void LoadInstalledData() {
    hmi::SetDataDir(GRIND_DATA_BUILD_DIR);
    if (hmi::InitLang() != 0) {
        std::fprintf(stderr, "fuzz: no text database in %s (build the data target)\n", GRIND_DATA_BUILD_DIR);
        std::abort();
    }
    std::string p = std::string(GRIND_DATA_BUILD_DIR) + "/LOGO/LOGO.BIN";
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) std::abort();
    uint8_t logoFile[hmi::LOGO_BYTES] = {};
    hmi::SetLogo(logoFile, std::fread(logoFile, 1, sizeof logoFile, f));
    std::fclose(f);
    hmi::InitGraph(); // no display set: Refresh fills VIDEORAM only
}

// A directory of this process's own under the temporary directory, removed
// when the process exits.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/grindfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    // Registered after dir exists, so it runs before dir is destroyed.
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* p, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(p, 1, n, f) != n) std::abort();
    std::fclose(f);
}

// Takes bytes from the front of the input; reads past the end give 0.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
    // Up to len bytes (fewer at the end).
    size_t take(uint8_t* out, size_t len) {
        size_t k = len < n ? len : n;
        if (k) std::memcpy(out, p, k);
        p += k;
        n -= k;
        return k;
    }
};

} // namespace fuzz
