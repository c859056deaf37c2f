// SPDX-License-Identifier: MIT
// The text fonts SYSTEM, SMALL and LARGE as data: every glyph's width and
// height against the metric tables, nothing set outside a cell, the glyphs
// that must be blank or inked, even placement of digits and capitals; and
// fontgen, which builds the tables from the glyph sources and must refuse
// malformed ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/font.h"

using namespace hmi;

namespace {

// The metric tables: the widths of 16 codes a line from code `base`, '-'
// for no glyph, and the height of the glyphs of that line (exceptions
// follow in Heights).
struct MetricLine {
    int base;
    int height;
    const char* widths;
};

const MetricLine SYSTEM_METRICS[] = {
    {0x00, 12, "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}, {0x20, 12, "7 5 6 6 6 7 7 5 6 6 8 6 5 6 5 7"},
    {0x30, 12, "7 7 7 7 7 7 7 7 7 7 5 5 6 6 6 7"},       {0x40, 12, "8 7 7 7 7 7 7 7 7 7 7 7 7 8 7 7"},
    {0x50, 12, "7 7 7 7 7 7 7 8 7 7 7 6 7 6 6 7"},       {0x60, 12, "5 7 7 7 7 7 6 7 7 7 6 7 7 8 7 7"},
    {0x70, 12, "7 7 6 7 6 7 7 8 7 7 7 6 5 6 7 8"},       {0x80, 12, "7 - 7 9 - 7 7 7 7 7 - 7 - - - 7"},
    {0x90, 12, "7 7 7 - - 7 7 7 7 - - 7 - 7 7 8"},       {0xA0, 12, "7 7 7 7 7 7 7 - 7 6 - - 8 7 5 7"},
    {0xB0, 7, "7 7 7 7 7 7 7 7 7 7 - - - - - -"},        {0xE0, 12, "- - - - - - - - - 7 - - - - - -"},
};
const MetricLine SMALL_METRICS[] = {
    {0x00, 12, "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}, {0x20, 12, "6 4 6 6 6 6 6 4 6 6 6 6 4 6 4 6"},
    {0x30, 12, "6 6 6 6 6 6 6 6 6 6 4 4 5 6 5 6"},       {0x40, 12, "6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6"},
    {0x50, 12, "6 6 6 6 6 6 6 6 6 6 6 5 6 5 5 6"},       {0x60, 12, "4 6 6 6 6 6 5 6 6 6 5 5 6 6 6 6"},
    {0x70, 12, "6 6 6 6 6 6 6 6 6 6 6 5 4 5 5 8"},       {0x80, 12, "6 6 6 8 6 6 6 6 6 6 - 6 - - 6 6"},
    {0x90, 12, "6 6 6 - 6 6 6 6 6 - 6 6 - 6 6 7"},       {0xA0, 12, "6 6 6 6 6 6 6 - 6 6 - - 6 6 5 -"},
    {0xB0, 7, "6 6 6 6 6 6 6 6 6 6 - - - 8 - -"},        {0xC0, 7, "- 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6"},
    {0xD0, 7, "6 6 6 6 6 6 6 6 6 6 6 - - - 5 6"},        {0xE0, 12, "- 6 - - - - 6 - - 6 - - - - - -"},
    {0xF0, 12, "12 12 - 6 - - - - - - - - - - 4 6"},
};
const MetricLine LARGE_METRICS[] = {
    {0x00, 24, "- 2 4 6 8 10 12 14 16 16 16 16 16 16 16 16"},
    {0x20, 24, "14 10 12 12 16 16 16 10 12 12 12 12 10 12 10 14"},
    {0x30, 24, "13 13 13 13 13 13 13 13 13 13 10 10 12 12 12 14"},
    {0x40, 24, "- 13 13 13 13 13 13 13 13 13 13 13 13 13 13 13"},
    {0x50, 24, "13 13 13 13 13 13 13 13 13 13 13 12 14 12 12 14"},
    {0x60, 24, "10 14 14 14 14 14 12 14 14 14 12 14 14 16 14 14"},
    {0x70, 24, "14 14 12 14 12 14 14 16 14 14 14 12 10 12 14 -"},
    {0x80, 24, "14 15 14 16 - 14 14 14 14 14 - 14 - - - 14"},
    {0x90, 24, "14 14 14 - - 14 14 14 14 - - 14 - 14 14 16"},
    {0xA0, 24, "14 14 14 14 14 14 14 - 14 12 12 - - 10 7 -"},
    {0xB0, 14, "12 12 12 12 12 12 12 12 12 12 - - 12 12 12 -"},
    {0xC0, 14, "- 12 12 12 12 12 12 12 12 10 12 12 12 12 12 12"},
    {0xD0, 14, "12 12 12 12 12 12 12 12 12 12 12 - - - - 13"},
    {0xF0, 14, "- - - - - - - - - - - - - 12 8 8"},
};

// Heights that differ from their line's.
struct Height {
    int code;
    int height;
};
const Height SYSTEM_HEIGHTS[] = {{0xAC, 9}, {0xAD, 7}, {0xAE, 7}, {0xAF, 7}};
const Height SMALL_HEIGHTS[] = {{0xAD, 7}, {0xAE, 7}, {0xF3, 7}, {0xFE, 7}, {0xFF, 7}};
const Height LARGE_HEIGHTS[] = {{0x81, 22}, {0xAA, 14}, {0xAD, 14}, {0xAE, 14}};

struct Metrics {
    int w[256] = {};
    int h[256] = {};
};

template <size_t N, size_t M> Metrics Expand(const MetricLine (&lines)[N], const Height (&heights)[M]) {
    Metrics m;
    for (const MetricLine& line : lines) {
        std::istringstream in(line.widths);
        std::string tok;
        for (int i = 0; in >> tok; i++) {
            int c = line.base + i;
            m.w[c] = tok == "-" ? 0 : std::stoi(tok);
            m.h[c] = m.w[c] ? line.height : 0;
        }
    }
    for (const Height& e : heights) m.h[e.code] = e.height;
    return m;
}

struct NamedFont {
    const char* name;
    const Glyph* font;
};
const NamedFont TEXT_FONTS[] = {{"SYSTEM", SYSTEM}, {"SMALL", SMALL}, {"LARGE", LARGE}};

bool Ink(const Glyph& g, int x, int y) {
    return (g.row[y] >> (15 - x)) & 1;
}

bool AnyInk(const Glyph& g) {
    for (int r = 0; r < 24; r++)
        if (g.row[r]) return true;
    return false;
}

// First and last row with ink; -1, -1 for none.
std::pair<int, int> InkRows(const Glyph& g) {
    int top = -1, bottom = -1;
    for (int r = 0; r < 24; r++)
        if (g.row[r]) {
            if (top < 0) top = r;
            bottom = r;
        }
    return {top, bottom};
}

} // namespace

TEST(TextFonts, EveryGlyphHasTheWidthAndHeightOfTheMetricTables) {
    const struct {
        const char* name;
        const Glyph* font;
        Metrics want;
    } fonts[] = {
        {"SYSTEM", SYSTEM, Expand(SYSTEM_METRICS, SYSTEM_HEIGHTS)},
        {"SMALL", SMALL, Expand(SMALL_METRICS, SMALL_HEIGHTS)},
        {"LARGE", LARGE, Expand(LARGE_METRICS, LARGE_HEIGHTS)},
    };
    for (const auto& f : fonts)
        for (int c = 0; c < 256; c++) {
            EXPECT_EQ(f.font[c].w, f.want.w[c]) << f.name << " code 0x" << std::hex << c;
            EXPECT_EQ(f.font[c].h, f.want.h[c]) << f.name << " code 0x" << std::hex << c;
        }
}

TEST(TextFonts, NothingIsSetOutsideACellAndTheReservedWordsAreZero) {
    for (const NamedFont& f : TEXT_FONTS)
        for (int c = 0; c < 256; c++) {
            const Glyph& g = f.font[c];
            SCOPED_TRACE(std::string(f.name) + " code " + std::to_string(c));
            for (uint16_t r : g.reserved) EXPECT_EQ(r, 0);
            const uint16_t inside = g.w >= 16 ? 0xFFFF : static_cast<uint16_t>(~(0xFFFFu >> g.w));
            for (int r = 0; r < 24; r++) EXPECT_EQ(g.row[r] & ~(r < g.h ? inside : 0), 0) << "row " << r;
        }
}

TEST(TextFonts, BlanksAreEmptyAndEveryOtherGlyphHasInk) {
    // The spacers, the space and the blanks of the upper-half views.
    const struct {
        const char* name;
        const Glyph* font;
        std::vector<int> blanks;
    } fonts[] = {
        {"SYSTEM", SYSTEM, {0x20}},
        {"SMALL", SMALL, {0x20, 0xDE, 0xDF, 0xFE, 0xFF}},
        {"LARGE", LARGE, {0x20, 0xDF, 0xFF}},
    };
    for (const auto& f : fonts)
        for (int c = 0; c < 256; c++) {
            if (!f.font[c].w) continue;
            bool blank = (c >= 0x01 && c <= 0x0F);
            for (int b : f.blanks) blank = blank || b == c;
            EXPECT_EQ(AnyInk(f.font[c]), !blank) << f.name << " code 0x" << std::hex << c;
        }
}

TEST(TextFonts, GlyphsKeepTheirRightColumnBlankSoTextIsSpaced) {
    for (const NamedFont& f : TEXT_FONTS)
        for (int c = 0; c < 256; c++) {
            const Glyph& g = f.font[c];
            if (!g.w) continue;
            bool set = false;
            for (int r = 0; r < g.h; r++) set = set || Ink(g, g.w - 1, r);
            EXPECT_FALSE(set) << f.name << " code 0x" << std::hex << c;
        }
}

// Digits share their top and bottom rows, and capitals their baseline, in
// every text font and upper-half view, so that numbers and words are even.
TEST(TextFonts, DigitsAndCapitalsSitOnOneBaseline) {
    const struct {
        const char* name;
        const Glyph* font;
        const char* capitals; // nullptr: the view has no letters
    } views[] = {
        {"SYSTEM", SYSTEM, "ABCDEFGHIKLMNOPRSTUVWXYZ"},
        {"SMALL", SMALL, "ABCDEFGHIKLMNOPRSTUVWXYZ"},
        {"LARGE", LARGE, "ABCDEFGHIKLMNOPRSTUVWXYZ"},
        {"LARGE+128", LARGE + 128, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"SMALL+128", SMALL + 128, "ABCDEFGHIJKLMNOPRSTUVWXYZ"},
        {"SYSTEM+128", SYSTEM + 128, nullptr},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        auto zero = InkRows(v.font[0x30]);
        for (int d = '1'; d <= '9'; d++)
            EXPECT_EQ(InkRows(v.font[d]), zero) << "digit " << static_cast<char>(d);
        for (const char* p = v.capitals; p && *p; p++)
            EXPECT_EQ(InkRows(v.font[static_cast<unsigned char>(*p)]).second, zero.second) << *p;
    }
    // The small views write ',' for a µ that stands among their figures: its
    // tail goes one row below their baseline.
    for (const Glyph* view : {SYSTEM + 128, SMALL + 128})
        EXPECT_EQ(InkRows(view[0x2C]).second, InkRows(view[0x30]).second + 1);
    // A title in LARGE+128 mixes the medium capitals with the 24-row accented
    // capitals of LARGE: they share the baseline too.
    for (int c : {0x80, 0x85, 0x86, 0x89, 0x8B, 0x8F, 0x90, 0x92, 0x95, 0x97, 0x9B, 0x9D, 0x9E, 0xA5, 0xA6})
        EXPECT_EQ(InkRows(LARGE[c]).second, InkRows(LARGE[0xC5]).second) << "LARGE code 0x" << std::hex << c;
    // The small 5 of the medium font is 8 rows of ink on the digits' baseline.
    EXPECT_EQ(InkRows(LARGE[0xFE]), std::make_pair(6, 13));
    EXPECT_EQ(InkRows(LARGE[0xB5]).second, 13);
}

// ---------------------------------------------------------------- fontgen

namespace {

const std::string FONTGEN = std::string(GRIND_BINARY_DIR) + "/bin/fontgen";

struct RunResult {
    int status;
    std::string err;
    std::string out;
};

// Runs fontgen on one font file with the given text; returns its exit
// status, its standard error and the generated source (empty on failure).
RunResult RunFontgen(const std::string& text) {
    namespace fs = std::filesystem;
    // One directory per test: ctest runs the tests of this file side by side.
    fs::path dir =
        fs::temp_directory_path() /
        (std::string("grindhmi_font_test_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    fs::path src = dir / "t.glyphs", out = dir / "t.cpp", err = dir / "err.txt";
    fs::remove(out);
    std::ofstream(src) << text;
    std::string cmd = FONTGEN + " " + out.string() + " TEST=" + src.string() + " 2>" + err.string();
    int rc = std::system(cmd.c_str());
    std::ifstream e(err), o(out);
    std::stringstream es, os;
    es << e.rdbuf();
    if (o) os << o.rdbuf();
    return {rc, es.str(), os.str()};
}

} // namespace

TEST(Fontgen, WritesTheRowWordsLeftmostPixelInBit15) {
    RunResult r = RunFontgen("# two glyphs\n"
                             "glyph 0x41 3x2 A, a comment\n"
                             "#.#\n"
                             ".#.\n"
                             "\n"
                             "glyph 0xff 16x1\n"
                             "#..............#\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("const Glyph TEST[256]"), std::string::npos);
    EXPECT_NE(r.out.find("{3, 2, {0, 0, 0, 0, 0, 0}, {0xA000, 0x4000, 0x0000"), std::string::npos);
    EXPECT_NE(r.out.find("{16, 1, {0, 0, 0, 0, 0, 0}, {0x8001, 0x0000"), std::string::npos);
    // A code not listed is empty.
    EXPECT_NE(r.out.find("{0, 0, {0, 0, 0, 0, 0, 0}, {0x0000"), std::string::npos);
}

TEST(Fontgen, RefusesMalformedSourcesNamingFileLineAndReason) {
    const struct {
        const char* text;
        const char* where; // file:line
        const char* reason;
    } cases[] = {
        {"glyph 0x41 3x2\n#.#\n", ":3:", "file ends"},
        {"glyph 0x41 3x2\n#.#\n.#\n", ":3:", "row has 2 characters"},
        {"glyph 0x41 3x2\n#.#\n.#..\n", ":3:", "row has 4 characters"},
        {"glyph 0x41 3x1\n#x#\n", ":2:", "bad character 'x'"},
        {"glyph 0x41 3x1\n#.#\n.#.\n", ":3:", "row outside a glyph"},
        {"glyph 0x41 17x1\n", ":1:", "width 17"},
        {"glyph 0x41 1x25\n", ":1:", "height 25"},
        {"glyph 0x41 1x1\n#\nglyph 0x41 1x1\n.\n", ":3:", "listed twice"},
        {"glyph 0x100 1x1\n#\n", ":1:", "bad glyph code"},
        {"glyph 41 1x1\n#\n", ":1:", "bad glyph code"},
        {"glyph 0x41 3\n", ":1:", "bad glyph size"},
        {"glyph 0x41 -1x1\n", ":1:", "bad glyph size"},
        {"glyf 0x41 1x1\n#\n", ":1:", "expected 'glyph"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RunResult r = RunFontgen(c.text);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(std::string("t.glyphs") + c.where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << "no output on failure";
    }
}
