// SPDX-License-Identifier: MIT
// fontsheet: renders the glyphs of a built-in font to a PNG for review.
//
//   fontsheet FONT OUT.png [--scale=N] [--rows=A-B] [--text=STRING]...
//
// FONT is system, small, large or symbol. The sheet shows the glyphs of
// codes 0x00 to 0xFF (or only the grid rows A to B, in hex, e.g. 8-F) in a
// 16 by 16 grid, magnified N times (default 3): each glyph's cell is shaded
// so its width and height can be checked, its set pixels are black, and its
// code is written above it. Each --text adds a line of that text set glyph
// against glyph, as the display draws it (\xNN writes a byte).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "graphics/font.h"
#include "platform/cmdline.h"
#include "platform/png.h"

using hmi::Glyph;

namespace {

enum Colour : uint8_t { PAPER, INK, CELL, GRID, LABEL, EMPTY };

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, PAPER) {}
    void Fill(int x, int y, int fw, int fh, uint8_t c) {
        for (int j = y; j < y + fh; j++)
            for (int i = x; i < x + fw; i++)
                if (i >= 0 && i < w && j >= 0 && j < h) px[static_cast<size_t>(j) * w + i] = c;
    }
};

// Draws glyph g magnified s times with its top-left at (x, y); with a cell
// colour the whole w x h cell is shaded first. Returns the advance.
int DrawGlyph(Canvas& cv, int x, int y, const Glyph& g, int s, int cell) {
    if (cell >= 0) cv.Fill(x, y, g.w * s, g.h * s, static_cast<uint8_t>(cell));
    for (int r = 0; r < g.h && r < 24; r++)
        for (int j = 0; j < g.w && j < 16; j++)
            if (g.row[r] & (0x8000u >> j)) cv.Fill(x + j * s, y + r * s, s, s, INK);
    return g.w * s;
}

void DrawLabel(Canvas& cv, int x, int y, const char* text, int s) {
    for (const char* p = text; *p; p++) {
        const Glyph& g = hmi::SMALL[static_cast<unsigned char>(*p)];
        for (int r = 0; r < g.h; r++)
            for (int j = 0; j < g.w; j++)
                if (g.row[r] & (0x8000u >> j)) cv.Fill(x + j * s, y + r * s, s, s, LABEL);
        x += g.w * s;
    }
}

std::string Unescape(const char* s) {
    std::string out;
    for (; *s; s++) {
        if (s[0] == '\\' && s[1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[2])) &&
            std::isxdigit(static_cast<unsigned char>(s[3]))) {
            out += static_cast<char>(std::strtol(std::string(s + 2, 2).c_str(), nullptr, 16));
            s += 3;
        } else {
            out += *s;
        }
    }
    return out;
}

// A-B: grid rows in hexadecimal, 0 to F, A not after B.
bool ParseRows(const std::string& v, int* a, int* b) {
    const size_t dash = v.find('-');
    if (dash == std::string::npos) return false;
    const std::string lo = v.substr(0, dash), hi = v.substr(dash + 1);
    for (const std::string& h : {lo, hi})
        if (h.empty() || h.size() > 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
    *a = int(std::strtol(lo.c_str(), nullptr, 16));
    *b = int(std::strtol(hi.c_str(), nullptr, 16));
    return *a <= *b && *b <= 15;
}

const char INTRO[] = "Draws every glyph of a built-in font (system, small, large or symbol) in a\n"
                     "16 by 16 grid, each cell shaded so that its width and height show and its code\n"
                     "written above it, for review.\n";

const char EPILOGUE[] =
    "Exit status: 0 the sheet is written; 1 it cannot be written; 2 a bad command line.\n";

const struct {
    const char* name;
    const Glyph* font;
} FONTS[] = {{"system", hmi::SYSTEM}, {"small", hmi::SMALL}, {"large", hmi::LARGE}, {"symbol", hmi::SYMBOL}};

} // namespace

int main(int argc, char** argv) {
    long magnify = 3;
    int row0 = 0, row1 = 15;
    std::vector<std::string> texts;
    using S = const std::string&;
    const hmi::cli::Program prog{
        "fontsheet",
        "fontsheet FONT OUT.png [--scale=N] [--rows=A-B] [--text=STRING]...",
        INTRO,
        {
            {"scale", "N", "magnification, 1 to 16 (default 3)",
             [&](S v) { return hmi::cli::ParseLong(v, 1, 16, &magnify); }, "1 to 16"},
            {"rows", "A-B", "only the grid rows A to B, in hexadecimal (e.g. 8-F)",
             [&](S v) { return ParseRows(v, &row0, &row1); }, "two grid rows 0 to F in hexadecimal, as 8-F"},
            {"text", "STRING",
             "add a line of this text, glyph against glyph as the display sets it (\\xNN a byte); repeats",
             [&](S v) {
                 texts.push_back(Unescape(v.c_str()));
                 return true;
             }},
        },
        EPILOGUE,
        nullptr,
    };
    hmi::cli::Result r = hmi::cli::Parse(prog, argc, argv);
    const Glyph* font = nullptr;
    if (r.exit < 0 && r.words.size() != 2) r.Refuse("FONT and OUT.png are needed, no more");
    if (r.exit < 0) {
        for (const auto& f : FONTS)
            if (r.words[0] == f.name) font = f.font;
        if (!font) r.Refuse("no font '" + r.words[0] + "': system, small, large or symbol");
    }
    if (const int status = hmi::cli::Report(r); status >= 0) return status;
    const std::string out = r.words[1];
    const int scale = int(magnify);

    // Grid rows with no glyph at all are left out of the sheet.
    std::vector<int> rows;
    for (int row = row0; row <= row1; row++)
        for (int c = 0; c < 16; c++)
            if (font[row * 16 + c].w && font[row * 16 + c].h) {
                rows.push_back(row);
                break;
            }

    const int label = 2; // the codes are written in SMALL, doubled
    const int slot_w = 16 * scale + 10, slot_h = 24 * scale + 12 * label + 8;
    int text_h = 0, text_w = 0;
    for (const std::string& t : texts) {
        int w = 0, h = 0;
        for (unsigned char c : t) {
            w += font[c].w * scale;
            h = std::max(h, static_cast<int>(font[c].h) * scale);
        }
        text_w = std::max(text_w, w + 20);
        text_h += h + 10;
    }
    Canvas cv(std::max(16 * slot_w + 10, text_w), static_cast<int>(rows.size()) * slot_h + 10 + text_h);
    int y = 10;
    for (int row : rows) {
        for (int c = 0; c < 16; c++) {
            int code = row * 16 + c, x = 10 + c * slot_w;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02X", code);
            DrawLabel(cv, x, y, buf, label);
            const Glyph& g = font[code];
            int gy = y + 12 * label + 2;
            cv.Fill(x - 1, gy - 1, 16 * scale + 2, 24 * scale + 2, GRID);
            cv.Fill(x, gy, 16 * scale, 24 * scale, EMPTY);
            DrawGlyph(cv, x, gy, g, scale, CELL);
        }
        y += slot_h;
    }
    for (const std::string& t : texts) {
        int x = 10, h = 0;
        for (unsigned char c : t) {
            x += DrawGlyph(cv, x, y, font[c], scale, -1);
            h = std::max(h, static_cast<int>(font[c].h) * scale);
        }
        y += h + 10;
    }

    hmi::RGB pal[256] = {};
    pal[PAPER] = {63, 63, 63};
    pal[INK] = {0, 0, 0};
    pal[CELL] = {52, 58, 63};
    pal[GRID] = {40, 40, 40};
    pal[LABEL] = {10, 10, 40};
    pal[EMPTY] = {58, 58, 58};
    return hmi::WritePng(out, cv.px.data(), cv.w, cv.h, pal) ? 0 : 1;
}
