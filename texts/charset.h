// SPDX-License-Identifier: MIT
// The display's 8-bit character set: ASCII, the Czech and Slovak letters in
// the Kamenický arrangement at 0x80 to 0xA9 and a few more; carriage return
// is the line break. The text database is built from UTF-8 through ToCode,
// and the machine state turns the texts back into UTF-8 through FromCode.
#pragma once
#include <cstdint>

namespace hmi {

inline constexpr char32_t KAMENICKY[42] = {
    U'Č', U'ü', U'é', U'ď', U'ä', U'Ď', U'Ť', U'č', U'ě', U'Ě', U'Ĺ', U'Í', U'ľ', U'ĺ',
    U'Ä', U'Á', U'É', U'ž', U'Ž', U'ô', U'ö', U'Ó', U'ů', U'Ú', U'ý', U'Ö', U'Ü', U'Š',
    U'Ľ', U'Ý', U'Ř', U'ť', U'á', U'í', U'ó', U'ú', U'ň', U'Ň', U'Ů', U'Ô', U'š', U'ř',
};

struct CharsetExtra {
    char32_t cp;
    uint8_t code;
};
inline constexpr CharsetExtra CHARSET_EXTRA[] = {{U'ß', 0xE1}, {U'µ', 0xE6}, {U'μ', 0xE6}, {U'è', 0xE9}};

// Display code of a character (line feed becomes the carriage return), or -1.
constexpr int ToCode(char32_t cp) {
    if (cp == U'\n') return 13;
    if (cp == U'\t') return 9;
    if (cp >= 0x20 && cp <= 0x7E) return int(cp);
    for (int i = 0; i < 42; i++)
        if (KAMENICKY[i] == cp) return 0x80 + i;
    for (const auto& e : CHARSET_EXTRA)
        if (e.cp == cp) return e.code;
    return -1;
}

// Character of a printable display code, or 0.
constexpr char32_t FromCode(uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) return c;
    if (c >= 0x80 && c < 0x80 + 42) return KAMENICKY[c - 0x80];
    for (const auto& e : CHARSET_EXTRA)
        if (e.code == c) return e.cp;
    return 0;
}

// The UTF-8 bytes of cp into out; returns their count, 1 to 4.
constexpr int EncodeUtf8(char32_t cp, char (&out)[4]) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace hmi
