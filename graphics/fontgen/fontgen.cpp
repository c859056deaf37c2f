// SPDX-License-Identifier: MIT
// fontgen: turns the readable glyph sources into the built-in font tables.
//
//   fontgen OUT.cpp NAME=FILE...
//
// Each FILE holds the glyphs of one font:
//
//   # a comment (only between glyphs; inside a glyph every line is a row;
//   #  a comment line made of '#' and '.' alone counts as a stray row)
//   glyph 0x41 7x12   text after the size is a comment
//   ..###..
//   ...                exactly 12 rows of exactly 7 characters, '#' set, '.' clear
//
// Codes not listed stay empty (width 0, height 0). Any malformed input stops
// the build with a message naming the file, the line and the reason, and no
// output is written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int MAX_W = 16;
constexpr int MAX_H = 24;

struct GlyphData {
    bool listed = false;
    int w = 0, h = 0;
    unsigned rows[MAX_H] = {};
};

struct FontData {
    std::string name;
    std::string file;
    GlyphData glyphs[256];
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& why) {
    if (line > 0)
        std::fprintf(stderr, "%s:%d: error: %s\n", file.c_str(), line, why.c_str());
    else
        std::fprintf(stderr, "%s: error: %s\n", file.c_str(), why.c_str());
    std::exit(1);
}

std::string StripRight(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Parses a number that must consume the whole token; false on anything else.
bool ParseInt(const std::string& tok, int base, int& out) {
    if (tok.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(tok.c_str(), &end, base);
    if (*end != '\0' || v < 0 || v > 100000) return false;
    out = static_cast<int>(v);
    return true;
}

void ParseHeader(const FontData& font, int lineno, const std::string& line, int& code, int& w, int& h) {
    std::istringstream in(line);
    std::string kw, codetok, sizetok;
    in >> kw >> codetok >> sizetok;
    if (kw != "glyph")
        Fail(font.file, lineno, "expected 'glyph 0xNN WxH' or a comment, found '" + line + "'");
    if (codetok.size() < 3 || codetok[0] != '0' || (codetok[1] != 'x' && codetok[1] != 'X') ||
        !ParseInt(codetok.substr(2), 16, code) || code > 0xFF)
        Fail(font.file, lineno, "bad glyph code '" + codetok + "' (want 0x00 to 0xFF)");
    size_t x = sizetok.find('x');
    if (x == std::string::npos || !ParseInt(sizetok.substr(0, x), 10, w) ||
        !ParseInt(sizetok.substr(x + 1), 10, h))
        Fail(font.file, lineno, "bad glyph size '" + sizetok + "' (want WxH)");
    if (w > MAX_W) Fail(font.file, lineno, "width " + std::to_string(w) + " is more than 16");
    if (h > MAX_H) Fail(font.file, lineno, "height " + std::to_string(h) + " is more than 24");
}

void ReadFont(FontData& font) {
    std::ifstream in(font.file);
    if (!in) Fail(font.file, 0, "cannot open");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(StripRight(l));

    size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        int lineno = static_cast<int>(i) + 1;
        i++;
        bool rowlike = line.find_first_not_of("#.") == std::string::npos;
        if (!line.empty() && (line[0] == '.' || (rowlike && line.find('.') != std::string::npos)))
            Fail(font.file, lineno, "row outside a glyph (more rows than the glyph's height?)");
        if (line.empty() || line[0] == '#') continue;
        int code = 0, w = 0, h = 0;
        ParseHeader(font, lineno, line, code, w, h);
        GlyphData& g = font.glyphs[code];
        if (g.listed) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "glyph 0x%02X is listed twice", code);
            Fail(font.file, lineno, buf);
        }
        g.listed = true;
        g.w = w;
        g.h = h;
        for (int r = 0; r < h; r++) {
            int rowno = static_cast<int>(i) + 1;
            if (i >= lines.size())
                Fail(font.file, rowno,
                     "file ends after " + std::to_string(r) + " of " + std::to_string(h) + " rows");
            const std::string& row = lines[i];
            i++;
            for (size_t j = 0; j < row.size(); j++) {
                if (row[j] != '#' && row[j] != '.')
                    Fail(font.file, rowno,
                         std::string("bad character '") + row[j] + "' in a row (only '#' and '.')");
            }
            if (static_cast<int>(row.size()) != w)
                Fail(font.file, rowno,
                     "row has " + std::to_string(row.size()) + " characters, the glyph is " +
                         std::to_string(w) + " wide");
            unsigned bits = 0;
            for (int j = 0; j < w; j++)
                if (row[static_cast<size_t>(j)] == '#') bits |= 0x8000u >> j;
            g.rows[r] = bits;
        }
    }
}

void WriteFonts(const std::string& out, const std::vector<FontData>& fonts) {
    std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) Fail(tmp, 0, "cannot create");
    std::fprintf(f, "// Generated by fontgen from graphics/fonts/*.glyphs. Do not edit.\n");
    std::fprintf(f, "#include \"graphics/font.h\"\n\nnamespace hmi {\n");
    for (const FontData& font : fonts) {
        std::fprintf(f, "\nconst Glyph %s[256] = {\n", font.name.c_str());
        for (int c = 0; c < 256; c++) {
            const GlyphData& g = font.glyphs[c];
            std::fprintf(f, "    {%d, %d, {0, 0, 0, 0, 0, 0}, {", g.w, g.h);
            for (int r = 0; r < MAX_H; r++)
                std::fprintf(f, "%s0x%04X", r ? ", " : "", r < g.h ? g.rows[r] : 0u);
            std::fprintf(f, "}}, // 0x%02X\n", c);
        }
        std::fprintf(f, "};\n");
    }
    std::fprintf(f, "\n} // namespace hmi\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) Fail(out, 0, "cannot write");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fontgen OUT.cpp NAME=FILE...\n");
        return 2;
    }
    std::vector<FontData> fonts(static_cast<size_t>(argc - 2));
    for (int a = 2; a < argc; a++) {
        std::string arg = argv[a];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "fontgen: bad argument '%s' (want NAME=FILE)\n", arg.c_str());
            return 2;
        }
        FontData& font = fonts[static_cast<size_t>(a - 2)];
        font.name = arg.substr(0, eq);
        font.file = arg.substr(eq + 1);
        ReadFont(font);
    }
    WriteFonts(argv[1], fonts);
    return 0;
}
