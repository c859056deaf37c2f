// SPDX-License-Identifier: MIT
// Field decoders, i2s, lmul, ftxt, strccpy and the parameter-table formatter.
#include "core/status_block.h"
#include "screens/prm.h"
#include "format/util.h"
#include "texts/lang.h"
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <string>

using namespace hmi;

namespace {

// Runs i2s on a prepared buffer and returns the text as a std::string, copied before the local
// array goes away, so the table below can compare by value.
std::string I2s(int v, int mode) {
    char s[32];
    // A buffer of 'x' has no zero byte, so a terminator that i2s failed to write cannot be
    // supplied by leftover stack contents.
    std::memset(s, 'x', sizeof s);
    i2s(s, v, mode);
    // The longest expected text has 10 characters: sign, point, seven digits and the half-unit
    // digit.
    EXPECT_LT(std::strlen(s), 12u);
    return s;
}

// The low three bits of the mode give the decimals and bit 7 halves the value first. For 12345,
// 0x84 halves to 6172 and prints 0.6172. With bit 6 as well (0xC4) the lost half comes back as a
// last digit, 5 for odd and 0 for even; with bit 5 instead (0xA4) it becomes character 0x7E for
// odd or 0x7F for even. The sign survives a half that drops to zero, hence "-0" for -1.
TEST(I2s, Examples) {
    struct Case {
        int v, mode;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {7, 3, "0.007"},
        {12345, 3, "12.345"},
        {-12345, 3, "-12.345"},
        {-5, 3, "-0.005"},
        {2000, 1, "200.0"},
        {99, 2, "0.99"},
        {255, 0, "255"},
        {1234567, 0, "1234567"},
        {12345678, 0, "2345678"},
        {100, 7, "100"},
        {5, 6, "0.000005"},
        {12345, 0x84, "0.6172"},
        {12345, 0xC4, "0.61725"},
        {12344, 0xC4, "0.61720"},
        {12345, 0xA4, "0.6172\x7E"},
        {12344, 0xA4, "0.6172\x7F"},
        {25, 0xC1, "1.25"},
        {-1, 0xC1, "-0.05"},
        {-3, 0x80, "-1"},
        {-1, 0x80, "-0"},
        {0, 3, "0.000"},
        {0, 0x84, "0.0000"},
        {0, 0xC4, "0.00000"},
        {-8388608, 3, "-8388.608"},
        // Only the low 8 bits of the mode count; bits 3 and 4, and 5 or 6
        // without 7, change nothing.
        {12345, 0x103, "12.345"},
        {12345, 0x1B, "12.345"},
        {12345, 0x63, "12.345"},
        {12345, 0x40, "12345"},
        // Seven digits at most, also with the half-unit suffix: the longest text.
        {-19999999, 0xC6, "-9.9999995"},
        // The most negative int: magnitude 2147483648, its last seven digits.
        {INT_MIN, 0, "-7483648"},
        {INT_MIN, 0x84, "-374.1824"},
        {INT_MAX, 0, "7483647"},
    };
    // The message prints the mode in decimal, so a failing 0x84 row reads "mode 132".
    for (const auto& c : cases) EXPECT_EQ(I2s(c.v, c.mode), c.text) << c.v << " mode " << c.mode;
}

TEST(Decoders, FieldsToText) {
    const uint8_t ff[3] = {0xFF, 0xFF, 0xFE};
    const uint8_t pos[3] = {0x01, 0xE2, 0x40};
    const uint8_t minv[3] = {0x80, 0x00, 0x00};
    const uint8_t maxv[3] = {0x7F, 0xFF, 0xFF};
    // The three bytes are read high byte first and sign-extended from bit 23: FF FF FE is -2,
    // while 01 E2 40 is 123456. The next two checks are the ends of that range.
    EXPECT_EQ(ldt(ff), -2);
    EXPECT_EQ(ldt(pos), 123456);
    EXPECT_EQ(ldt(minv), -8388608);
    EXPECT_EQ(ldt(maxv), 8388607);

    char s[16];
    // One byte pattern shows how the decoders differ: b2s reads it unsigned, c2s signed, and d2s
    // takes both bytes as an unsigned word. b20s multiplies the byte by 10 and b200s by 100,
    // whatever their names suggest.
    const uint8_t b255[2] = {0xFF, 0xFF};
    b2s(s, b255, 0);
    EXPECT_STREQ(s, "255");
    c2s(s, b255, 0);
    EXPECT_STREQ(s, "-1");
    d2s(s, b255, 0);
    EXPECT_STREQ(s, "65535");
    b20s(s, b255, 0);
    EXPECT_STREQ(s, "2550");
    b200s(s, b255, 0);
    EXPECT_STREQ(s, "25500");
    const uint8_t w[2] = {0x12, 0x34};
    d2s(s, w, 3);
    EXPECT_STREQ(s, "4.660");
    t2s(s, minv, 3);
    EXPECT_STREQ(s, "-8388.608");
    // tt2s prints the first field minus the second. Two 24-bit fields can differ by more than 24
    // bits hold, so the extremes are tried in both orders.
    tt2s(s, pos, pos, 0);
    EXPECT_STREQ(s, "0");
    tt2s(s, pos, pos, 3);
    EXPECT_STREQ(s, "0.000");
    tt2s(s, maxv, minv, 0); // 16777215: the last seven digits
    EXPECT_STREQ(s, "6777215");
    tt2s(s, minv, maxv, 0);
    EXPECT_STREQ(s, "-6777215");
}

// The factor counts ten-thousandths, so 10000 leaves the value as it is and 100000 * 8660 gives
// 86600. Negative products do not round one way: -6172.5 becomes -6172, but -2620690.6 becomes
// -2620691. A rewrite that truncates throughout, or floors throughout, fails one of these rows.
TEST(Lmul, Examples) {
    struct Case {
        int x, c, r;
    } cases[] = {
        {12345, 10000, 12345},
        {12345, 5000, 6172},
        {-12345, 5000, -6172},
        {100000, 8660, 86600},
        {-6271095, 4179, -2620691},
        {0, 32767, 0},
        {8388607, 10000, 8388607},
        {-8388608, 10000, -8388608},
        // Only the low 15 bits of the factor count.
        {12345, 10000 + 32768, 12345},
        {12345, -32768 + 5000, 6172},
        // Above 22769 the split multiply still gives the rounded-down product.
        {65535 + 65536 * 100, 32767, int((6619135LL * 32767) / 10000)},
        {8388607, 32767, int((8388607LL * 32767) / 10000)},
    };
    for (const auto& c : cases) EXPECT_EQ(lmul(c.x, c.c), c.r) << c.x << " * " << c.c;
    // Far beyond the 24-bit fields the product no longer fits: it saturates.
    EXPECT_EQ(lmul(INT_MAX, 32767), INT_MAX);
    EXPECT_EQ(lmul(INT_MIN, 32767), INT_MIN);
}

// %w writes both value bytes as hex and %b only the second, so "A%bB" gives "AABB". An unknown
// directive vanishes with its letter, and a lone % at the end is dropped. The result is the offset
// just past the carriage return, or 0 when the text ended. A % directly before the carriage return
// swallows it, so "%\rX" stays one line.
TEST(Ftxt, Templates) {
    const uint8_t val[2] = {0x12, 0xAB};
    struct Case {
        const char* tmpl;
        const char* text;
        int ret;
    } cases[] = {
        {"E%w%%", "E12AB%", 0}, {"A%bB", "AABB", 0}, {"L1\rL2", "L1", 3},
        {"ab%", "ab", 0},       {"a%xb", "ab", 0},   {"", "", 0},
        {"\rX", "", 1},         {"%\rX", "X", 0},    {"x%w\ry%b", "x12AB", 4},
    };
    for (const auto& c : cases) {
        char d[64];
        std::memset(d, 'x', sizeof d);
        EXPECT_EQ(ftxt(d, sizeof d, c.tmpl, val), c.ret) << c.tmpl;
        EXPECT_STREQ(d, c.text) << c.tmpl;
    }
    char d[64];
    const char* two = "L1\rL2";
    // The offset counts from the pointer passed in, so the caller adds it to that same pointer. A
    // result of 0 must end such a loop, since adding it would format the same line again.
    int next = ftxt(d, sizeof d, two, val);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(ftxt(d, sizeof d, two + next, val), 0);
    EXPECT_STREQ(d, "L2");
}

TEST(Ftxt, StopsAtTheBufferSize) {
    const uint8_t val[2] = {0xBE, 0xEF};
    std::string tmpl;
    // 100 directives take 200 template characters, so the carriage return is at index 200 and the
    // next line starts at 201. The return value follows the template, not the truncated output.
    for (int i = 0; i < 100; i++) tmpl += "%w";
    tmpl += "\rnext";
    char d[20];
    std::memset(d, 'x', sizeof d);
    // 400 characters of output into 8 bytes: 7 and the terminator, nothing
    // beyond; the next line is still found.
    EXPECT_EQ(ftxt(d, 8, tmpl.c_str(), val), 201);
    EXPECT_STREQ(d, "BEEFBEE");
    EXPECT_EQ(d[8], 'x');
    // A size of 1 leaves room for the terminator alone. A size of 0 leaves the buffer untouched,
    // yet the start of the next line is still reported.
    EXPECT_EQ(ftxt(d, 1, "abc", val), 0);
    EXPECT_STREQ(d, "");
    d[0] = 'x';
    EXPECT_EQ(ftxt(d, 0, "abc\rd", val), 4);
    EXPECT_EQ(d[0], 'x');
}

// The result is the number of characters copied, without the terminator; the stop character itself
// is not copied. If it does not occur, the whole string is taken.
TEST(Strccpy, StopsAtCharacterOrEnd) {
    char d[16];
    EXPECT_EQ(strccpy(d, "F1=", '='), 2);
    EXPECT_STREQ(d, "F1");
    EXPECT_EQ(strccpy(d, "ZOFF", '='), 4);
    EXPECT_STREQ(d, "ZOFF");
    EXPECT_EQ(strccpy(d, "=x", '='), 0);
    EXPECT_STREQ(d, "");
    // The byte 0xE1 is negative where char is signed and must still be copied like any other
    // character.
    EXPECT_EQ(strccpy(d, "a\xE1\rb", '\r'), 2);
    EXPECT_STREQ(d, "a\xE1");
    // Bounded form.
    std::memset(d, 'x', sizeof d);
    // The size includes the terminator, so 4 allows three characters, and the result is the copied
    // length rather than the length up to '='.
    EXPECT_EQ(strccpy(d, 4, "ABCDEFG=", '='), 3);
    EXPECT_STREQ(d, "ABC");
    EXPECT_EQ(d[4], 'x');
    EXPECT_EQ(strccpy(d, 16, "P12=", '='), 3);
    EXPECT_STREQ(d, "P12");
}

// The formatter reads DBUF; each case starts from a cleared block.
class Prm2s : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(DBUF, 0, DBUF_SIZE); }
    // Formats the given bytes, placed at DBUF offset 100, through a one-row table for row 5 and
    // returns that row's text. It does not clear DBUF: within one test, bytes from an earlier,
    // longer list stay behind a shorter one.
    std::string One(int b, std::initializer_list<uint8_t> bytes, int m = 0) {
        int k = 0;
        for (uint8_t x : bytes) DBUF[100 + k++] = x;
        prm row[1] = {{5, b, m, Field{100, 4}}};
        PrmValues out;
        prm2s(row, 1, out);
        // A row must write its own entry only, so the other 63 are checked on each call.
        for (int i = 0; i < 64; i++) {
            if (i != 5) {
                EXPECT_STREQ(out.v[i], "") << "row " << i;
            }
        }
        // The conversion to std::string copies the text before the local table is destroyed.
        return out.v[5];
    }
};

// With the inch flag set, the length formats 2, 3 and 4 halve the value and show four decimals:
// 12345 becomes 0.6172. Formats 1 and 16 ignore the flag. Format 12 takes its decimals from bit 0
// of the fourth byte, which is why 0xFE still gives three. Format 14 prints the lowest bit first,
// so 0x05 is 10100000. Unknown formats and values without a text give an empty string.
TEST_F(Prm2s, Formats) {
    struct Case {
        int b;
        // Needs at least one byte, because the failure message below reads the first one.
        std::initializer_list<uint8_t> bytes;
        // Matters to format 15, where it is the number of the bit shown; outside 0 to 7 the text
        // is empty.
        int m;
        bool inch;
        const char* text;
    } cases[] = {
        {1, {7}, 0, false, "7"},
        {1, {255}, 0, true, "255"},
        {2, {0x30, 0x39}, 0, false, "12345"},
        {2, {0x30, 0x39}, 0, true, "0.6172"},
        {3, {0x00, 0x30, 0x39}, 0, false, "12.345"},
        {3, {0x00, 0x30, 0x39}, 0, true, "0.6172"},
        {4, {0xFE}, 0, false, "-2"},
        {4, {0xFE}, 0, true, "-0.0001"},
        {5, {0}, 0, false, "Pgm0"},
        {5, {9}, 0, false, "Pgm9"},
        {5, {10}, 0, false, "TP"},
        {5, {11}, 0, false, ""},
        {5, {12}, 0, false, ""},
        {5, {13}, 0, false, "AB"},
        {5, {14}, 0, false, "----"},
        {5, {15}, 0, false, ""},
        {5, {255}, 0, false, ""},
        {7, {0}, 0, false, "\xF0"},
        {7, {3}, 0, false, "\xF1"},
        {8, {0}, 0, false, "mm"},
        {8, {2}, 0, false, "in"},
        {9, {0}, 0, false, "HTPAD"},
        {9, {1}, 0, false, "HDAPT"},
        {9, {2}, 0, false, "HDATP"},
        {9, {3}, 0, false, ""},
        {10, {4}, 0, false, "P"},
        {10, {9}, 0, false, "A"},
        {10, {18}, 0, false, "zapich TCHIN"},
        {10, {19}, 0, false, "podel TCHIN"},
        {10, {36}, 0, false, "P PZ"},
        {10, {50}, 0, false, "zapich TCHIN PZ"},
        {10, {65}, 0, false, "W"},
        {10, {5}, 0, false, ""},
        {12, {0x00, 0x30, 0x39, 0x01}, 0, false, "1.2345"},
        {12, {0x00, 0x30, 0x39, 0x00}, 0, false, "12.345"},
        {12, {0x00, 0x30, 0x39, 0xFE}, 0, true, "12.345"},
        {14, {0x05}, 0, false, "10100000"},
        {14, {0x80}, 0, false, "00000001"},
        {15, {0x05}, 2, false, "1"},
        {15, {0x05}, 1, false, "0"},
        {15, {0x80}, 7, false, "1"},
        {15, {0xFF}, 8, false, ""},
        {15, {0xFF}, -1, false, ""},
        {16, {0x80}, 0, false, "-128"},
        {16, {0x80}, 0, true, "-128"},
        {17, {0x2A}, 0, false, "2A"},
        {17, {0xF0}, 0, false, "F0"},
        {0, {1}, 0, false, ""},
        {19, {1}, 0, false, ""},
        {-1, {1}, 0, false, ""},
    };
    for (const auto& c : cases) {
        // Written for each case, since SetUp clears DBUF only once per test and the flag would
        // otherwise carry over.
        DBUF[fld::UnitFlag.off] = c.inch;
        EXPECT_EQ(One(c.b, c.bytes, c.m), c.text)
            << "format " << c.b << " first byte " << int(*c.bytes.begin());
    }
}

// With the switch at 1 the value is scaled as by lmul: 100000 * 8660 / 10000 = 86600, shown as
// 86.600. The inch form halves after scaling, 43300, shown as 4.3300. With the switch at 0 the
// factor is ignored, even a factor of 0.
TEST_F(Prm2s, Format13CorrectionFactor) {
    const uint8_t v[3] = {0x01, 0x86, 0xA0}; // 100000
    auto run = [&](int sw, int factor, bool inch) {
        DBUF[fld::CorrSwitch.off] = uint8_t(sw);
        // The factor is stored high byte first in three bytes; the comma operator joins the three
        // assignments into one statement.
        DBUF[fld::CorrFactor.off] = uint8_t(factor >> 16),
        DBUF[fld::CorrFactor.off + 1] = uint8_t(factor >> 8), DBUF[fld::CorrFactor.off + 2] = uint8_t(factor);
        DBUF[fld::UnitFlag.off] = inch;
        return One(13, {v[0], v[1], v[2]});
    };
    EXPECT_EQ(run(1, 8660, false), "86.600");
    EXPECT_EQ(run(1, 10000, false), "100.000");
    EXPECT_EQ(run(0, 8660, false), "100.000");
    EXPECT_EQ(run(0, 0, false), "100.000");
    EXPECT_EQ(run(1, 8660, true), "4.3300");
    EXPECT_EQ(run(1, 0, false), "0.000");
}

// The multiplier also decides the sign: at 1 the byte is signed, so 0xFF is -1, while at 10 and
// 100 it is unsigned, so 0xFF gives 25500. Other multipliers give no text. For inches 25 * 10 =
// 250 is halved to 125 and shown as 0.0125.
TEST_F(Prm2s, Format18FollowsTheMultiplier) {
    struct Case {
        int mult;
        uint8_t byte;
        bool inch;
        const char* text;
    } cases[] = {
        {1, 0xFF, false, "-1"}, {10, 25, false, "250"},   {100, 0xFF, false, "25500"}, {5, 25, false, ""},
        {0, 25, false, ""},     {10, 25, true, "0.0125"}, {1, 0x80, true, "-0.0064"},
    };
    for (const auto& c : cases) {
        DBUF[fld::IncMult.off] = uint8_t(c.mult);
        DBUF[fld::UnitFlag.off] = c.inch;
        EXPECT_EQ(One(18, {c.byte}), c.text) << "multiplier " << c.mult;
    }
}

TEST_F(Prm2s, LanguageTextsAndIdentifiers) {
    // Format 6 fetches texts 160/161 and format 11 shows an identifier; set up
    // the store's tables directly.
    LangTables t{};
    std::memset(t.IDX, 0xFF, sizeof t.IDX);
    std::memset(LiveTexts().txt, 0, sizeof LiveTexts().txt);
    LiveTexts().lang = 0;
    // The lengths 4 and 23 include the terminators. The first text ends at offset 13, clear of the
    // second at 20; the two IDX entries below hold these offsets.
    std::memcpy(LiveTexts().txt + 10, "Aus", 4);
    std::memcpy(LiveTexts().txt + 20, "Ein und noch viel mehr", 23);
    t.IDX[160] = 10;
    t.IDX[161] = 20;
    std::memcpy(t.LangID[3], "DE", 2);
    std::memcpy(t.LangID[4], "ABCD", 4); // a full slot has no terminator
    SetTables(t);
    EXPECT_EQ(One(6, {0}), "Aus");
    EXPECT_EQ(One(6, {1}), "Ein und noch vi"); // at most 15 characters
    // Only the low four bits of the byte choose the slot: 0x13 picks slot 3.
    EXPECT_EQ(One(11, {0x13}), "DE");
    EXPECT_EQ(One(11, {0x04}), "ABCD");
    EXPECT_EQ(One(11, {0x05}), "");
}

TEST_F(Prm2s, RowsAndTable) {
    DBUF[10] = 7;
    DBUF[11] = 8;
    DBUF[12] = 3;
    // n 255, format 0 rows leave everything empty; earlier contents are cleared.
    PrmValues out;
    // Stale text, to show that prm2s empties the table even when no row produces anything.
    std::strcpy(out.v[3], "old");
    prm none[3] = {{255, 0, 0, Field{0, 4}}, {255, 0, 0, Field{}}, {255, 0, 0, Field{}}};
    prm2s(none, 3, out);
    for (int i = 0; i < 64; i++) EXPECT_STREQ(out.p[i], "") << i;
    // Rows outside 0..63 are skipped; the same row twice: the later text wins;
    // a later row without a text keeps the earlier one.
    prm rows[] = {{64, 1, 0, Field{10, 4}}, {-1, 1, 0, Field{10, 4}}, {255, 1, 0, Field{10, 4}}, {2, 1, 0, Field{10, 4}},
                  {2, 1, 0, Field{11, 4}},  {63, 1, 0, Field{11, 4}}, {0, 9, 0, Field{10, 4}},   {0, 1, 0, Field{12, 4}},
                  {0, 9, 0, Field{12, 4}},  {4, 1, 0, Field{}}};
    // Row 2 gets "7" from DBUF[10] and then "8" from DBUF[11]. Row 0 gets "3" from DBUF[12]; the
    // format 9 rows around it have no text for 7 or 3 and must not erase it.
    prm2s(rows, int(sizeof rows / sizeof rows[0]), out);
    EXPECT_STREQ(out.v[2], "8");
    EXPECT_STREQ(out.v[63], "8");
    EXPECT_STREQ(out.v[0], "3");
    EXPECT_STREQ(out.v[4], "");
    for (int i = 0; i < 64; i++) {
        // This compares addresses, not characters: both must lead to the same storage.
        EXPECT_EQ(out.p[i], out.v[i]);
        if (i != 0 && i != 2 && i != 63) {
            EXPECT_STREQ(out.v[i], "") << i;
        }
    }
    // A null row pointer with a nonzero count must not be read, but the earlier results are still
    // cleared.
    prm2s(nullptr, 5, out);
    EXPECT_STREQ(out.v[2], "");
}

} // namespace
