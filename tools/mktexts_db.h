// SPDX-License-Identifier: MIT
// The text database builder behind mktexts (the formats are described at
// the top of tools/mktexts.cpp): Build reads a language list and its PO files
// and writes TEXTS/INDEX.BIN and TEXTS/TEXT.BIN; Dump prints a database.
#pragma once
#include <string>

namespace mktexts {

// Bad input: the file, its line (0: the file as a whole) and the reason.
struct Fail {
    std::string file;
    int line;
    std::string why;
};

int Build(const std::string& list, const std::string& outdir);       // 0; throws Fail, writes nothing then
int Dump(const std::string& indexPath, const std::string& textPath); // 0; throws Fail

} // namespace mktexts
