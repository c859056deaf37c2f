// SPDX-License-Identifier: MIT
// The text database builder of mktexts: PO files in, the display's two
// text files out, and the dump that reads them back.
#include "tools/mktexts_db.h"
#include "graphics/font.h"
#include "texts/charset.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>
#include "platform/safe_file.h"

namespace fs = std::filesystem;

namespace mktexts {

namespace {

// Turns a language list and its PO files into the two binary text files, and prints such a pair
// back. Build has ReadList name the languages, ReadPo turn each PO file into display codes keyed
// by text number, then lays out one text block per language with offsets in a separate index. Dump
// follows the same offsets the other way. Input is parsed and the layout finished in memory before
// an output file is created. Faults found on the way leave as a thrown Fail with file and line, so
// the helpers return no error codes.
[[noreturn]] void Error(const std::string& file, int line, const std::string& why) {
    throw Fail{file, line, why};
}

// A file helper's "PATH: reason" as the error of the file it names.
[[noreturn]] void FileError(const std::string& err, std::initializer_list<std::string> paths,
                            const std::string& what = "") {
    // The helper's message is matched against "PATH: " for each candidate, so the path becomes
    // Fail's file and only the reason stays in its text. Words may be added after the message but
    // not before it, or no path matches.
    for (const std::string& p : paths)
        if (err.compare(0, p.size() + 2, p + ": ") == 0) Error(p, 0, what + err.substr(p.size() + 2));
    Error(err, 0, "failed");
}

using hmi::FromCode;
using hmi::ToCode;

std::string Utf8(char32_t cp) {
    char b[4];
    return std::string(b, size_t(hmi::EncodeUtf8(cp, b)));
}

// A control character is given by its number alone, since printing it could upset the terminal;
// U+0041 reads 'A' (U+0041).
std::string Describe(char32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", unsigned(cp));
    if (cp < 0x20 || cp == 0x7F) return hex;
    return "'" + Utf8(cp) + "' (" + hex + ")";
}

// True when the SMALL font has at least one glyph; without any, the glyph
// check is skipped (with a warning) rather than refusing every text.
bool FontPresent() {
    for (int c = 0; c < 256; c++)
        if (hmi::SMALL[c].w != 0) return true;
    return false;
}

// One character of a PO string with the line it came from.
struct Ch {
    // The line is kept per character because a PO string may run over several lines, and a
    // character without a glyph is reported where it stands.
    char32_t cp;
    int line;
};
using UString = std::vector<Ch>;

// Decodes one quoted PO string (the whole rest of the line from the opening
// quote) and appends its characters.
void ParseQuoted(const std::string& file, int line, const std::string& s, size_t pos, UString& out) {
    if (pos >= s.size() || s[pos] != '"') Error(file, line, "expected a quoted string");
    size_t i = pos + 1;
    for (;;) {
        if (i >= s.size()) Error(file, line, "string without its closing quote");
        unsigned char c = s[i];
        if (c == '"') {
            i++;
            break;
        }
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, and reading s[i + 1] as one
            // would take the terminator for an escape letter.
            if (i + 1 >= s.size()) Error(file, line, "string without its closing quote");
            char e = s[i + 1];
            i += 2;
            switch (e) {
            case 'n': out.push_back({U'\n', line}); break;
            case 't': out.push_back({U'\t', line}); break;
            case '"': out.push_back({U'"', line}); break;
            case '\\': out.push_back({U'\\', line}); break;
            default: Error(file, line, std::string("unknown escape \\") + e);
            }
            continue;
        }
        // UTF-8
        char32_t cp;
        // Continuation bytes still to come. The lead byte's mask leaves its payload in cp and each
        // further byte adds six bits: C3 A9 starts with 3 and ends as (3 << 6) | 0x29 = U+00E9.
        int more;
        if (c < 0x80)
            cp = c, more = 0;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, more = 1;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, more = 2;
        else if ((c & 0xF8) == 0xF0)
            cp = c & 0x07, more = 3;
        else
            Error(file, line, "text is not valid UTF-8");
        // Checked before the loop below, which reads s[i + more] without a test of its own.
        if (i + more >= s.size()) Error(file, line, "text is not valid UTF-8");
        for (int k = 1; k <= more; k++) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) Error(file, line, "text is not valid UTF-8");
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each count of continuation bytes. A longer form than
        // necessary is refused: C0 AF decodes to 0x2F, below MIN[1] = 0x80. The same test drops
        // surrogates and values past U+10FFFF.
        static const char32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < MIN[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            Error(file, line, "text is not valid UTF-8");
        if (cp < 0x20 || cp == 0x7F) Error(file, line, "control character " + Describe(cp) + " in a string");
        out.push_back({cp, line});
        i += 1 + more;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    // Trailing blanks are tolerated, but anything else after the quote is an error, so a stray
    // unescaped quote inside a text cannot silently cut it short.
    if (i != s.size()) Error(file, line, "text after the closing quote");
}

struct Text {
    std::string bytes; // display codes
    int line;          // line of the entry's msgctxt
};

// One line of the list: number is 0 to 15 and id 1 to 4 printable ASCII characters, both enforced
// by ReadList, and Build indexes its tables with them unchecked. texts stays empty until ReadPo
// fills it, keyed by text number 0 to 511.
struct Language {
    int number;
    std::string id;
    std::string po;
    int listLine;
    std::map<int, Text> texts;
};

// Carriage returns go at the end only, which lets files with CR LF line ends parse like the
// others.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
    return s.substr(a, b - a);
}

// A language list or a PO file is at most this large: a language's texts take
// at most 64 KiB, so a file far beyond that holds something else.
constexpr uint64_t MAX_SOURCE = uint64_t(4) << 20;

// The lines of a source file; a file that cannot be read, is not a regular
// file or is too large stops with the reason.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<uint8_t> data;
    std::string err;
    if (!hmi::ReadDataFile(path, MAX_SOURCE, data, err)) FileError(err, {path}, "cannot read the file: ");
    std::vector<std::string> lines;
    size_t a = 0;
    // Runs one step past the data so that a last line without a newline is still taken. "a\nb" and
    // "a\nb\n" both give two lines, while empty lines in between are kept, so index + 1 stays the
    // line number.
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] != '\n') continue;
        if (i > a || i < data.size()) lines.emplace_back(data.begin() + long(a), data.begin() + long(i));
        a = i + 1;
    }
    return lines;
}

// Reads one PO file into lang.texts.
void ReadPo(Language& lang, bool checkFont) {
    const std::string& file = lang.po;
    const std::vector<std::string> lines = ReadLines(file);

    // The keyword read last. It decides where a continuation string goes and whether the next
    // keyword belongs to the open entry or begins a new one.
    enum Part { NONE, CTXT, ID, STR };
    struct Entry {
        bool has = false, fuzzy = false, hasCtxt = false, hasStr = false;
        int line = 0, ctxtLine = 0, idLine = 0;
        UString ctxt, id, str;
    } e;
    Part part = NONE;
    // A fuzzy flag stands above its entry, before e is open, so it waits here until start() hands
    // it over.
    bool pendingFuzzy = false;

    // Closes the open entry: checks it, converts its text to display codes, stores it and resets
    // e. Without an open entry it does nothing, so it can be called again at the end of the file.
    auto finish = [&]() {
        if (!e.has) return;
        if (!e.hasStr) Error(file, e.line, "entry without msgstr");
        if (!e.hasCtxt) {
            // Only an entry with neither msgctxt nor msgid text is dropped as the header; its
            // msgstr is never converted, so it may hold characters the display lacks.
            if (e.id.empty()) { // the header entry
                e = Entry();
                return;
            }
            Error(file, e.idLine, "entry without a text number (msgctxt)");
        }
        std::string num;
        for (const Ch& c : e.ctxt) num += Utf8(c.cp);
        // The length limit comes before atoi, so the value always fits an int; the range itself is
        // checked after it.
        bool digits = !num.empty() && num.size() <= 6;
        for (char c : num) digits = digits && c >= '0' && c <= '9';
        if (!digits) Error(file, e.ctxtLine, "text number \"" + num + "\" is not a number");
        int n = std::atoi(num.c_str());
        if (n > 511) Error(file, e.ctxtLine, "text number " + num + " outside 0 to 511");
        auto it = lang.texts.find(n);
        if (it != lang.texts.end())
            Error(file, e.ctxtLine,
                  "text number " + std::to_string(n) + " already defined at line " +
                      std::to_string(it->second.line));
        // An untranslated or fuzzy entry falls back to its msgid, so the display shows the source
        // text rather than nothing or a doubtful translation.
        const UString& src = (!e.str.empty() && !e.fuzzy) ? e.str : e.id;
        Text t;
        t.line = e.ctxtLine;
        for (const Ch& c : src) {
            int code = ToCode(c.cp);
            // Code 13, the line break, needs no glyph. The test for a negative code must stay
            // first, as code then indexes SMALL.
            bool shown = code >= 0 && (code == 13 || !checkFont || hmi::SMALL[code].w != 0);
            if (!shown)
                Error(file, c.line,
                      "character " + Describe(c.cp) + " cannot be shown in the display's fonts");
            t.bytes += char(code);
        }
        lang.texts.emplace(n, t);
        e = Entry();
    };

    for (size_t li = 0; li < lines.size(); li++) {
        int line = int(li) + 1;
        std::string s = Trim(lines[li]);
        // A byte order mark would otherwise become part of the first keyword or hide a leading #.
        if (li == 0 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s = s.substr(3);
        if (s.empty()) continue;
        if (s[0] == '#') {
            if (s.compare(0, 2, "#~") == 0) continue; // obsolete entry
            if (s.compare(0, 2, "#,") == 0 && s.find("fuzzy") != std::string::npos) {
                // After a msgstr the flag belongs to the next entry, so the finished one is stored
                // first. Once an entry has begun without reaching its msgstr, the flag applies to
                // that entry.
                if (part == STR) finish(), part = NONE;
                if (e.has)
                    e.fuzzy = true;
                else
                    pendingFuzzy = true;
            }
            continue;
        }
        if (s[0] == '"') {
            // A line that starts with a quote continues the last keyword's string; ParseQuoted
            // appends, so the pieces join without a break.
            UString* dst = part == CTXT ? &e.ctxt : part == ID ? &e.id : part == STR ? &e.str : nullptr;
            if (!dst) Error(file, line, "string outside an entry");
            ParseQuoted(file, line, s, 0, *dst);
            continue;
        }
        size_t sp = s.find_first_of(" \t");
        std::string key = s.substr(0, sp);
        size_t q = sp == std::string::npos ? s.size() : s.find_first_not_of(" \t", sp);
        // A keyword with nothing after it puts q at the end of the line, which ParseQuoted reports
        // as a missing string.
        if (q == std::string::npos) q = s.size();
        // Called by msgctxt and msgid, either of which may open an entry. After msgstr the old
        // entry is finished first; after msgctxt the open one goes on, so a msgid joins the number
        // just read.
        auto start = [&]() {
            if (part == ID) Error(file, e.line, "entry without msgstr");
            if (part == STR) finish();
            if (!e.has) {
                e.has = true;
                e.line = line;
                e.fuzzy = pendingFuzzy;
                pendingFuzzy = false;
            }
        };
        if (key == "msgctxt") {
            start();
            if (e.hasCtxt) Error(file, line, "msgctxt twice in one entry");
            e.hasCtxt = true;
            e.ctxtLine = line;
            part = CTXT;
            ParseQuoted(file, line, s, q, e.ctxt);
        } else if (key == "msgid") {
            start();
            e.idLine = line;
            part = ID;
            ParseQuoted(file, line, s, q, e.id);
        } else if (key == "msgstr") {
            if (part != ID) Error(file, line, "msgstr without a msgid before it");
            e.hasStr = true;
            part = STR;
            ParseQuoted(file, line, s, q, e.str);
        } else if (key == "msgid_plural" || key.compare(0, 7, "msgstr[") == 0) {
            Error(file, line, "plural forms are not used in display texts");
        } else {
            Error(file, line, "unknown keyword \"" + key + "\"");
        }
    }
    // The file may end only between entries or after a msgstr. The last entry has no keyword
    // behind it to close it, hence the finish() below.
    if (part != NONE && part != STR) Error(file, e.line, "entry without msgstr");
    finish();
}

// Splits each line into number, identifier and the rest as path, so a path may contain blanks. For
// "2 DE de.po" a = 1, b = 2 and c = 4, giving "2", "DE" and "de.po". A missing field leaves npos
// to run through the later searches and ends as an empty string.
std::vector<Language> ReadList(const std::string& list) {
    const std::vector<std::string> lines = ReadLines(list);
    fs::path base = fs::path(list).parent_path();
    std::vector<Language> langs;
    for (size_t li = 0; li < lines.size(); li++) {
        int line = int(li) + 1;
        std::string s = Trim(lines[li]);
        if (s.empty() || s[0] == '#') continue;
        size_t a = s.find_first_of(" \t");
        std::string num = s.substr(0, a);
        size_t b = a == std::string::npos ? a : s.find_first_not_of(" \t", a);
        size_t c = b == std::string::npos ? b : s.find_first_of(" \t", b);
        std::string id = b == std::string::npos ? "" : s.substr(b, c == std::string::npos ? c : c - b);
        std::string po = c == std::string::npos ? "" : Trim(s.substr(c));
        if (id.empty() || po.empty()) Error(list, line, "expected: number identifier PO-file");
        bool digits = !num.empty() && num.size() <= 3;
        for (char ch : num) digits = digits && ch >= '0' && ch <= '9';
        if (!digits || std::atoi(num.c_str()) > 15)
            Error(list, line, "language number \"" + num + "\" outside 0 to 15");
        int n = std::atoi(num.c_str());
        if (id.size() > 4) Error(list, line, "identifier \"" + id + "\" longer than 4 characters");
        for (unsigned char ch : id)
            if (ch < 0x21 || ch > 0x7E) Error(list, line, "identifier \"" + id + "\" is not plain ASCII");
        // Tested before the search for duplicates, so a seventeenth line gets this message
        // whatever its number.
        if (langs.size() == 16) Error(list, line, "more than 16 languages");
        for (const Language& l : langs)
            if (l.number == n)
                Error(list, line,
                      "language " + num + " already listed at line " + std::to_string(l.listLine));
        // A relative PO path counts from the list's own directory, not from where the program was
        // started.
        fs::path p = fs::path(po).is_absolute() ? fs::path(po) : base / po;
        langs.push_back({n, id, p.string(), line, {}});
    }
    if (langs.empty()) Error(list, 0, "no languages listed");
    return langs;
}

// Low byte first; the caller makes sure that off + 1 lies inside v.
void Put16(std::vector<uint8_t>& v, size_t off, unsigned x) {
    v[off] = uint8_t(x);
    v[off + 1] = uint8_t(x >> 8);
}

} // namespace

int Build(const std::string& list, const std::string& outdir) {
    std::vector<Language> langs = ReadList(list);
    bool checkFont = FontPresent();
    if (!checkFont)
        std::fprintf(stderr, "mktexts: warning: the SMALL font has no glyphs; characters are not checked\n");
    for (Language& l : langs) ReadPo(l, checkFont);

    // 16 languages of 512 entries each; 0xFFFF marks a number without a text, which Dump skips.
    std::vector<uint16_t> idx(8192, 0xFFFF);
    // The header: 16 two-byte block starts from byte 0 and 16 four-byte identifiers from byte 64.
    // The blocks follow from byte 128.
    std::vector<uint8_t> text(128, 0);
    bool present[16] = {};
    for (const Language& l : langs) {
        present[l.number] = true;
        while (text.size() % 4) text.push_back(0);
        size_t start = text.size();
        if (start / 4 > 0xFFFF)
            Error(list, l.listLine,
                  "the text file reaches past 256 KiB: language " + std::to_string(l.number) +
                      " cannot start at offset " + std::to_string(start));
        // Starts are stored in units of four bytes, which is why blocks are padded to a multiple
        // of four: the first one, at byte 128, is written as 32. Two bytes thus reach offset
        // 262140.
        Put16(text, 2 * l.number, unsigned(start / 4));
        // A shorter identifier keeps the header's zeros behind it; one of four characters has no
        // terminator.
        std::memcpy(&text[64 + 4 * l.number], l.id.data(), l.id.size());
        std::map<std::string, size_t> stored;
        std::map<int, Text> texts = l.texts;
        // Text 0 exists in every language, empty when the PO file has none. As the map is sorted
        // it also comes first, at offset 0 of the block.
        if (!texts.count(0)) texts[0] = Text{"", 0};
        for (const auto& [n, t] : texts) {
            // Equal texts of one language are stored once and share their offset. The map is new
            // for each language because offsets count from that language's block.
            auto it = stored.find(t.bytes);
            size_t pos;
            if (it != stored.end()) {
                pos = it->second;
            } else {
                pos = text.size() - start;
                // The text and its terminator must end inside the 64 KiB block, and offset 0xFFFF
                // stays free because it means no text.
                if (pos + t.bytes.size() + 1 > 65536 || pos >= 0xFFFF)
                    Error(l.po, t.line, "language block over 64 KiB at text " + std::to_string(n));
                text.insert(text.end(), t.bytes.begin(), t.bytes.end());
                text.push_back(0);
                stored.emplace(t.bytes, pos);
            }
            // Language 2, text 5 is entry 512 * 2 + 5 = 1029, at byte 2058 of the index file.
            idx[512 * l.number + n] = uint16_t(pos);
        }
    }
    // Numbers without a language share one empty block: every text reads empty.
    bool anyAbsent = false;
    for (bool p : present) anyAbsent = anyAbsent || !p;
    if (anyAbsent) {
        while (text.size() % 4) text.push_back(0);
        size_t start = text.size();
        if (start / 4 > 0xFFFF) Error(list, 0, "the text file reaches past 256 KiB");
        text.insert(text.end(), 4, 0);
        for (int l = 0; l < 16; l++) {
            if (present[l]) continue;
            Put16(text, 2 * l, unsigned(start / 4));
            // Only text 0 gets an offset, that of the block's first zero; the other 511 entries
            // keep 0xFFFF.
            idx[512 * l] = 0;
        }
    }

    std::vector<uint8_t> raw(16384);
    for (int i = 0; i < 8192; i++) Put16(raw, 2 * i, idx[i]);
    fs::path dir = fs::path(outdir) / "TEXTS";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) Error(dir.string(), 0, "cannot create the directory: " + ec.message());
    // Both files complete before either replaces the old one, and both or
    // neither replaced: a new TEXT.BIN never stands beside an old INDEX.BIN.
    const std::string indexPath = (dir / "INDEX.BIN").string(), textPath = (dir / "TEXT.BIN").string();
    hmi::AtomicFile index, texts;
    std::string err;
    if (!index.Create(indexPath, err) || !texts.Create(textPath, err)) FileError(err, {indexPath, textPath});
    index.Write(raw.data(), raw.size());
    texts.Write(text.data(), text.size());
    hmi::AtomicFile* const both[2] = {&index, &texts};
    // The remark is added behind the helper's message, so FileError still finds the path at its
    // front.
    if (!hmi::AtomicFile::CommitAll(both, 2, err))
        FileError(err + "; neither file was replaced", {indexPath, textPath});
    return 0;
}

namespace {

std::vector<uint8_t> Slurp(const std::string& path) {
    std::vector<uint8_t> data;
    std::string err;
    if (!hmi::ReadDataFile(path, MAX_SOURCE, data, err)) FileError(err, {path}, "cannot read the file: ");
    return data;
}

// Makes a text printable on one line. A backslash is doubled so that it cannot be mistaken for the
// start of an escape, and a code without a character is shown in hex.
std::string Readable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 13)
            out += "\\n";
        else if (c == 9)
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (char32_t cp = FromCode(c))
            out += Utf8(cp);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

// Prints every language the way the display reads it: a short file reads as
// zeros, a block is the 65536 bytes from its start or up to the end.
int Dump(const std::string& indexPath, const std::string& textPath) {
    std::vector<uint8_t> ix = Slurp(indexPath), tx = Slurp(textPath);
    auto byteAt = [](const std::vector<uint8_t>& v, size_t i) -> unsigned { return i < v.size() ? v[i] : 0; };
    for (int l = 0; l < 16; l++) {
        // Undoes the division by four done in Build. A start of 0 would point into the header, so
        // the first place behind it is taken.
        size_t start = 4 * (byteAt(tx, 2 * l) | (byteAt(tx, 2 * l + 1) << 8));
        if (start == 0) start = 128;
        std::string id;
        for (int k = 0; k < 4 && byteAt(tx, 64 + 4 * l + k); k++) id += char(byteAt(tx, 64 + 4 * l + k));
        std::vector<std::pair<int, std::string>> texts;
        bool anyText = false;
        for (int n = 0; n < 512; n++) {
            size_t i = 2 * (512 * l + n);
            unsigned p = byteAt(ix, i) | (byteAt(ix, i + 1) << 8);
            if (p == 0xFFFF) continue;
            std::string s;
            for (size_t k = 0; k < 65536; k++) {
                // The offset wraps inside the 64 KiB block, so a text without a terminator goes on
                // at the block's beginning; the loop ends after one full turn at the latest.
                size_t at = (p + k) % 65536;
                unsigned c = start + at < tx.size() ? tx[start + at] : 0;
                if (!c) break;
                s += char(c);
            }
            anyText = anyText || !s.empty();
            texts.emplace_back(n, s);
        }
        // Numbers that Build gave the shared empty block have neither an identifier nor a text
        // with characters, and are left out of the listing.
        if (id.empty() && !anyText) continue;
        std::printf("language %d %s\n", l, Readable(id).c_str());
        for (const auto& [n, s] : texts) std::printf("%d\t%s\n", n, Readable(s).c_str());
    }
    return 0;
}

} // namespace mktexts
