// SPDX-License-Identifier: MIT
// The language text store: up to 16 languages of 512 numbered texts, one
// language held in memory at a time.
#pragma once
#include <cstdint>

namespace hmi {

// The text files' tables: written only by this module (InitLang, or SetTables
// for the tests' own texts), before anything draws,
// and read-only after it.
struct LangTables {
    uint16_t IDX[8192]; // 512 * language + text number -> position in the block
    uint16_t PTR[16];   // block starts in the text file, in units of 4 bytes
    char LangID[16][4]; // language identifiers
};
const LangTables& Tables();
// Tables made by hand in place of InitLang's (for the tests' own texts).
void SetTables(const LangTables& t);

// One display's texts: the language chosen and its block. Each display has
// its own, so that two of them may show two languages at once.
struct TextStore {
    uint16_t lang = 0;       // 512 * current language
    uint8_t txt[65536] = {}; // the current language's block
};
// The store of the program's own display.
TextStore& LiveTexts();

// SetLang and ldtx use the store bound to the calling thread, the live one
// while none is bound; TextsFrom binds one for its lifetime.
class TextsFrom {
  public:
    explicit TextsFrom(TextStore& t);
    ~TextsFrom();
    TextsFrom(const TextsFrom&) = delete;
    TextsFrom& operator=(const TextsFrom&) = delete;

  private:
    TextStore* prev_;
};

// Where TEXTS/INDEX.BIN and TEXTS/TEXT.BIN are; "." unless set.
void SetDataDir(const char* dir);

int InitLang();          // 0, or 1 (index file) or 2 (text file) cannot be opened
const char* LangError(); // after InitLang failed: "FILE: reason" beyond a missing file, else ""
// After InitLang: one line on what in the two files does not fit together
// (a short index, texts that point past the end of the text file), or "".
const char* CheckLang();
void SetLang(int lang); // low 4 bits used; keeps the current texts if the file cannot be opened
// Text txtno (0 to 511) of the current language into txt, at most maxlen
// bytes and a NUL (txt holds maxlen + 1); a missing text gives text 0, a
// number outside 0 to 511 or a maxlen below 1 an empty text.
char* ldtx(char* txt, int txtno, int maxlen);

} // namespace hmi
