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

int Usage() {
    std::fprintf(stderr, "usage: fontsheet system|small|large|symbol OUT.png [--scale=N] [--rows=A-B] "
                         "[--text=STRING]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const Glyph* font = nullptr;
    std::string name = argv[1];
    if (name == "system")
        font = hmi::SYSTEM;
    else if (name == "small")
        font = hmi::SMALL;
    else if (name == "large")
        font = hmi::LARGE;
    else if (name == "symbol")
        font = hmi::SYMBOL;
    else
        return Usage();
    int scale = 3, row0 = 0, row1 = 15;
    std::vector<std::string> texts;
    for (int a = 3; a < argc; a++) {
        if (std::strncmp(argv[a], "--scale=", 8) == 0)
            scale = std::atoi(argv[a] + 8);
        else if (std::strncmp(argv[a], "--rows=", 7) == 0 &&
                 std::sscanf(argv[a] + 7, "%x-%x", &row0, &row1) == 2)
            ;
        else if (std::strncmp(argv[a], "--text=", 7) == 0)
            texts.push_back(Unescape(argv[a] + 7));
        else
            return Usage();
    }
    if (scale < 1 || scale > 16 || row0 < 0 || row1 > 15 || row0 > row1) return Usage();

    // Grid rows with no glyph at all are left out of the sheet.
    std::vector<int> rows;
    for (int r = row0; r <= row1; r++)
        for (int c = 0; c < 16; c++)
            if (font[r * 16 + c].w && font[r * 16 + c].h) {
                rows.push_back(r);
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
    for (int r : rows) {
        for (int c = 0; c < 16; c++) {
            int code = r * 16 + c, x = 10 + c * slot_w;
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
    return hmi::WritePng(argv[2], cv.px.data(), cv.w, cv.h, pal) ? 0 : 1;
}
