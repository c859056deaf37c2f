// The language text store: up to 16 languages of 512 numbered texts, one
// language held in memory at a time.
#pragma once
#include <cstdint>

namespace hmi {

extern uint16_t IDX[8192]; // 512 * language + text number -> position in the block
extern uint8_t TXT[65536]; // the current language's block
extern uint16_t PTR[16];   // block starts in the text file, in units of 4 bytes
extern char LangID[16][4]; // language identifiers
extern uint16_t LANG;      // 512 * current language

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
