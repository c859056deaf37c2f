// SPDX-License-Identifier: MIT
// mktexts: builds the language text database TEXTS/INDEX.BIN and
// TEXTS/TEXT.BIN from one gettext PO file per language, and turns a database
// back into readable text.
//
//   mktexts LIST OUTDIR
//   mktexts --dump INDEX.BIN TEXT.BIN
//
// LIST names the languages, one a line ('#' starts a comment line):
//
//   <number 0-15> <identifier, 1 to 4 ASCII characters> <PO file, relative to LIST>
//
// Each PO entry holds one text: msgctxt is its text number (0 to 511), msgid
// the English wording, msgstr the translation. An empty msgstr, or an entry
// marked fuzzy, stands for the msgid. The header entry (empty msgid, no
// msgctxt) is ignored. "\n" in a text becomes the display's line break (byte
// 13); '%' escapes pass through. Texts are UTF-8 and converted to the
// display's character set: ASCII, the Czech and Slovak letters at 0x80 to
// 0xA9, ß, µ and è; every character must have a glyph in the SMALL font.
//
// Identical texts of a language are stored once. A language without text 0
// gets an empty text 0, so that a missing text reads as empty. Numbers 0 to 15
// that LIST does not name read as empty texts.
//
// Bad input stops with "file:line: error: reason" and exit status 1; nothing
// is written then. Inputs must be regular files of at most 4 MiB. The two
// outputs are written to new temporary files and replace the old ones
// together, only when both are complete: both are replaced or neither.
// Exit status 2: wrong command line.
//
// The dump prints, for each language, a line "language N ID" and then one
// line per text: its number, a tab, and the text in UTF-8 with \n for the line
// break, \\ and \t, and \xNN for a byte that is no character.
#include <cstdio>
#include <string>
#include "platform/cmdline.h"
#include "tools/mktexts_db.h"

using mktexts::Fail;

namespace {

const char USAGE[] = "mktexts LIST OUTDIR\n"
                     "mktexts --dump INDEX.BIN TEXT.BIN";

const char INTRO[] = "Builds OUTDIR/TEXTS/INDEX.BIN and OUTDIR/TEXTS/TEXT.BIN, the display's text\n"
                     "database, from the PO files that LIST names, or prints a database's texts.\n"
                     "LIST: lines \"<number 0-15> <identifier> <PO file>\", '#' comments;\n"
                     "PO entries: msgctxt \"<text number 0-511>\", msgid \"<English>\", msgstr \"<text>\".\n";

const char EPILOGUE[] = "Exit status: 0 done; 1 bad input (\"file:line: error: reason\"), nothing written;\n"
                        "2 a bad command line.\n";

} // namespace

int main(int argc, char** argv) {
    bool dump = false;
    const hmi::cli::Program prog{
        "mktexts",
        USAGE,
        INTRO,
        {
            {"dump", nullptr, "print the texts of every language of INDEX.BIN and TEXT.BIN",
             [&](const std::string&) { return dump = true; }},
        },
        EPILOGUE,
        nullptr,
    };
    hmi::cli::Result r = hmi::cli::Parse(prog, argc, argv);
    if (r.exit < 0 && r.words.size() != 2)
        r.Refuse(std::string(dump ? "--dump wants INDEX.BIN and TEXT.BIN" : "LIST and OUTDIR are needed") +
                 (r.words.size() > 2 ? ", no more" : ""));
    if (const int status = hmi::cli::Report(r); status >= 0) return status;
    try {
        if (dump) return mktexts::Dump(r.words[0], r.words[1]);
        return mktexts::Build(r.words[0], r.words[1]);
    } catch (const Fail& f) {
        if (f.line > 0)
            std::fprintf(stderr, "%s:%d: error: %s\n", f.file.c_str(), f.line, f.why.c_str());
        else
            std::fprintf(stderr, "%s: error: %s\n", f.file.c_str(), f.why.c_str());
        return 1;
    }
}
