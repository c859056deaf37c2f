// SPDX-License-Identifier: MIT
// Scenario files: what a step sends, how a bad file is refused, and how a
// scenario plays over the display's link.
#include <gtest/gtest.h>
#include <dirent.h>
#include <cstdio>
#include <string>
#include "sim/fields.h"
#include "tools/render.h"
#include "sim/scenario.h"
#include "sim_fixture.h"

using namespace hmi;
using namespace hmi::sim;
using simtest::LinkRig;

namespace {

// A failed parse is recorded with its message but does not stop the test, so the caller goes on
// with whatever the scenario then holds.
Scenario Parse(const std::string& text) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(ParseScenario(text, "t.scn", sc, err)) << err;
    return sc;
}

// The offsets the names reach are written out, not taken from the field map
// the parser is built on, so that a wrong row of the map shows.
TEST(Scenario, StepsSetFieldsByNameAndOffsetAndKeepThem) {
    // The adjacent literals join into one file text, and each \n ends a line of it. Assignments
    // are applied in the order written, which matters where two names share bytes, as F1Rin and
    // IncR do.
    Scenario sc = Parse("period 200ms\n"
                        "mode = 26        # before the first step: the base\n"
                        "step first one\n"
                        "  XPos = -12.345mm\n"
                        "  ZPos = 0x010203\n"
                        "  F1Rin = 65535\n"
                        "  IncR = -3         # the low byte of the word above\n"
                        "  LcdLine1 = \"HELLO\"\n"
                        "  LcdLine2[15] = 0x41  # one character\n"
                        "  GroupSlots[9] = 7\n"
                        "  WPos[2] = 1000\n"
                        "  WPos[2].mark = 0xAA\n"
                        "  Prum.flag = 1\n"
                        "  @1000 = 0x5A\n"
                        "  @1001:2 = 0x1234\n"
                        "  @700:chars = \"ab\"\n"
                        "  hold 2s\n"
                        "step\n"
                        "  mode=27\n"
                        "  wait reply 0x10 mask 0x70 timeout 1.5s\n");
    ASSERT_EQ(sc.steps.size(), 2u);
    EXPECT_EQ(sc.periodTicks, int(MsToTicks(200)));
    const Step& a = sc.steps[0];
    EXPECT_EQ(a.name, "first one");
    EXPECT_EQ(a.line, 3);
    EXPECT_EQ(a.holdTicks, MsToTicks(2000));
    const uint8_t* b = a.block.data();
    // The step itself never sets mode, so the 26 can come only from the base. The lower-case
    // spelling reaches the same byte as Mode does in the tests below.
    EXPECT_EQ(b[256], 26);
    // Millimetres are stored in thousandths, so -12.345mm becomes -12345, in the three bytes 262
    // to 264. ZPos follows directly at 265.
    EXPECT_EQ(Get24(b, 262), -12345);
    EXPECT_EQ(Get24(b, 265), 0x010203);
    // F1Rin first fills the word with 0xFFFF, then IncR = -3 puts 0xFD in its low byte alone,
    // which gives 0xFFFD. In the other order the word would end as 0xFFFF.
    EXPECT_EQ(Get16(b, 16), 0xFFFD);
    // A text given to a whole LCD line is padded with spaces to 16 characters, here five letters
    // and eleven spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 286), 16), "HELLO           ");
    // Setting one character leaves its neighbours as they were: there is no padding, so the byte
    // before it is still 0.
    EXPECT_EQ(b[302 + 14], 0);
    EXPECT_EQ(b[302 + 15], 'A');
    EXPECT_EQ(b[353], 7);
    // Entries of WPos lie four bytes apart, so index 2 starts at 618 + 2 * 4 = 626. Its value
    // takes three bytes, and the mark is the fourth, at 618 + 11.
    EXPECT_EQ(Get24(b, 618 + 8), 1000);
    EXPECT_EQ(b[618 + 11], 0xAA);
    EXPECT_EQ(b[163], 1);
    EXPECT_EQ(b[1000], 0x5A);
    EXPECT_EQ(Get16(b, 1001), 0x1234);
    EXPECT_EQ(b[700], 'a');
    EXPECT_EQ(b[701], 'b');
    // Unlike a named LCD line, text written by offset covers just its own characters, so the byte
    // after "ab" keeps its 0.
    EXPECT_EQ(b[702], 0);
    // The second step starts from the first one's block; a wait without hold holds 0.
    const Step& s2 = sc.steps[1];
    EXPECT_EQ(s2.block[256], 27);
    EXPECT_EQ(Get24(s2.block.data(), 262), -12345);
    EXPECT_TRUE(s2.wait);
    EXPECT_EQ(s2.value, 0x10);
    EXPECT_EQ(s2.mask, 0x70);
    EXPECT_EQ(s2.holdTicks, 0);
    EXPECT_EQ(s2.timeoutTicks, MsToTicks(1500));
}

// The names of the field map reach their bytes, and so do the older names of
// the state bytes, which scenario files written before may still use.
TEST(Scenario, MapNamesAndOlderNamesReachTheSameBytes) {
    // Each entry is one assignment, the byte it must reach and the value expected there. Names
    // that share a byte are given different values.
    struct Case {
        const char* line;
        int off, value;
    };
    // The number in a P name is not an offset or an index: P18 lies at 537, the same byte as
    // MachParams[25], since 512 + 25 = 537.
    const Case cases[] = {
        {"RunValue = 5", 258, 5}, {"TchStav = 6", 258, 6},  {"CycleStep = 7", 259, 7},
        {"AutStav = 8", 259, 8},  {"SelParam = 9", 260, 9}, {"Parametr = 10", 260, 10},
        {"ZState = 1", 261, 1},   {"ZStav = 2", 261, 2},    {"AlertFlags = 3", 334, 3},
        {"Flags334 = 4", 334, 4}, {"P1 = 11", 512, 11},     {"P8 = 12", 517, 12},
        {"P18 = 2", 537, 2},      {"P57 = 13", 585, 13},    {"MachParams[25] = 14", 537, 14},
    };
    for (const Case& c : cases) {
        // A fresh scenario for each name keeps a value set by an earlier case from hiding a name
        // that misses its byte.
        Scenario sc = Parse(std::string("step\n  ") + c.line + "\n");
        ASSERT_EQ(sc.steps.size(), 1u) << c.line;
        EXPECT_EQ(sc.steps[0].block[c.off], c.value) << c.line;
    }
    Scenario sc = Parse("step\n  P20 = -2.5mm\n");
    EXPECT_EQ(Get24(sc.steps[0].block.data(), 539), -2500);
}

TEST(Scenario, BadFilesAreRefusedWithLineAndReason) {
    struct Case {
        const char* text;
        const char* err;
    };
    // Some cases sit just past a limit. 4294967298 is 2^32 + 2, which cut to 32 bits would pass as
    // slot 2, so the index must be checked at full width. 9000000 is above 8388607, the most a
    // signed 24-bit field holds, and raw does not lift that limit. A field of three bytes at 1022
    // would need byte 1024, one past the last. A reply value of 0x80 under mask 0x70 could never
    // match.
    const Case cases[] = {
        {"step\n  Nonsense = 1\n", "t.scn:2: no field named 'Nonsense'"},
        {"step\n  Language = 16\n", "t.scn:2: 16 is outside 'Language''s range 0 to 15"},
        {"step\n  Mode = 256\n", "t.scn:2: 256 does not fit"},
        {"step\n  raw XPos = 9000000\n", "t.scn:2: 9000000 does not fit"},
        {"step\n  XPos = 1.2345mm\n", "t.scn:2: '1.2345mm' is not a number"},
        {"step\n  GroupSlots = 1\n", "t.scn:2: 'GroupSlots' wants an index"},
        {"step\n  GroupSlots[10] = 1\n", "t.scn:2: index 10 is outside GroupSlots"},
        {"step\n  GroupSlots[4294967298] = 1\n", "t.scn:2: index 4294967298 is outside GroupSlots"},
        {"step\n  GroupSlots[-1] = 1\n", "t.scn:2: index -1 is outside GroupSlots"},
        {"step\n  Mode[1] = 1\n", "t.scn:2: 'Mode' has no index"},
        {"step\n  Mode.flag = 1\n", "t.scn:2: '.flag' does not apply to Mode"},
        {"step\n  LcdLine1 = \"SEVENTEEN CHARS..\"\n", "t.scn:2: the text is 17 characters"},
        {"step\n  LcdLine1 = 5\n", "t.scn:2: 'LcdLine1' is text"},
        {"step\n  LcdLine1 = \"open\n", "t.scn:2: a text without its closing quote"},
        {"step\n  LcdLine1[16] = 65\n", "t.scn:2: index 16 is outside LcdLine1"},
        {"step\n  LcdLine1[0] = 128\n", "t.scn:2: 128 is outside 'LcdLine1[0]''s range 0 to 127"},
        {"step\n  LcdLine1[0] = \"A\"\n", "t.scn:2: '\"A\"' is not a number"},
        {"step\n  LcdLine1[0].flag = 1\n", "t.scn:2: '.flag' does not apply to LcdLine1"},
        {"step\n  @1024 = 1\n", "t.scn:2: offset '1024' is not 0 to 1023"},
        {"step\n  @1022:3 = 1\n", "t.scn:2: the field at 1022 runs past the end"},
        {"step\n  @5:4 = 1\n", "t.scn:2: width '4' is not 1, 2, 3 or chars"},
        {"step\n  Mode = 1 2\n", "t.scn:2: an assignment wants one value"},
        {"step\n  hold forever\n", "t.scn:2: 'hold' wants a time"},
        {"step\n  wait reply 0x80 mask 0x70\n", "t.scn:2: the reply value has bits outside its mask"},
        {"step\n  wait reply 1 sometimes\n", "t.scn:2: unexpected 'sometimes'"},
        {"hold 1s\n", "t.scn:1: 'hold' belongs inside a step"},
        {"step\nloop\n", "t.scn:2: 'loop' belongs before the first step"},
        {"period 50ms\nstep\n", "t.scn:1: the frame period must be"},
        {"base nothing\n", "t.scn:1: 'base' wants zero or demo"},
        {"step\n  keys 16\n", "t.scn:2: 'keys' wants the soft keys held"},
        {"# only a comment\n", "t.scn:1: no steps"},
        {"step\n  frobnicate\n", "t.scn:2: 'frobnicate' is neither a keyword nor an assignment"},
    };
    for (const Case& c : cases) {
        Scenario sc;
        std::string err;
        EXPECT_FALSE(ParseScenario(c.text, "t.scn", sc, err)) << c.text;
        // rfind with position 0 can match only at the start, so this tests a prefix; the message
        // may go on after the expected words.
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << "got: " << err << "\nfor: " << c.text;
    }
    // Out of range on purpose: raw lets it through, a byte takes its signed spelling.
    Scenario sc = Parse("step\n  raw Language = 200\n  Mode = -1\n  Kor = 200\n  raw LcdLine2[0] = 239\n");
    EXPECT_EQ(sc.steps[0].block[365], 200);
    EXPECT_EQ(sc.steps[0].block[302], 239);
    // -1 is stored as 255, its two's complement byte, whereas 256 is refused above because it
    // needs a ninth bit.
    EXPECT_EQ(sc.steps[0].block[256], 255);
    Scenario none;
    std::string err;
    EXPECT_FALSE(ParseScenario("step\n  Kor = 200\n  TypeSel = 4\n", "t.scn", none, err));
    EXPECT_EQ(err.rfind("t.scn:3: 4 is outside", 0), 0u) << err;
}

TEST(Scenario, PlaysToItsBlocksAndWaitsForTheReply) {
    // The runs below add up. The first 300 ms end inside step one's hold of 400 ms, and the next
    // 3000 ms go well past it, into step two.
    Scenario sc = Parse("step one\n  Mode = 3\n  hold 400ms\n"
                        "step two\n  Mode = 26\n  wait reply 0x20 mask 0x70\n"
                        "step three\n  Mode = 27\n  hold 2s\n");
    LinkRig rig;
    ScenarioSource src(sc);
    std::vector<int> begun;
    src.onStep = [&](int i, const Step&, bool) { begun.push_back(i); };
    rig.Run(src, int(MsToTicks(300)));
    ASSERT_FALSE(rig.taken.empty());
    EXPECT_EQ(rig.Last()[256], 3);
    rig.Run(src, int(MsToTicks(3000)));
    // Step two waits: the display's switch is at position 0.
    EXPECT_EQ(rig.Last()[256], 26);
    EXPECT_EQ(src.Current(), 1);
    // 0x20 & 0x70 equals the awaited 0x20, so step two can end. Until now the masked reply was 0,
    // which held the scenario there.
    rig.keys.store(0x20); // the switch at 2
    rig.Run(src, int(MsToTicks(600)));
    EXPECT_EQ(rig.Last()[256], 27);
    // At most 600 ms of step three's 2 s hold have passed. The further 2000 ms below take it
    // beyond the end.
    EXPECT_FALSE(src.Finished());
    rig.Run(src, int(MsToTicks(2000)));
    EXPECT_TRUE(src.Finished());
    EXPECT_EQ(rig.Last()[256], 27); // the last step goes on being sent
    EXPECT_EQ(begun, (std::vector<int>{0, 1, 2}));
    // Every block the display took is one of the steps' blocks.
    for (const auto& b : rig.taken) {
        // Whole blocks are compared, so a block mixing bytes of two steps would fail here even if
        // its mode byte looked right.
        bool known = false;
        for (const Step& s : sc.steps) known |= b == s.block;
        EXPECT_TRUE(known);
    }
}

TEST(Scenario, BadCheckAndSilenceKeepTheLastGoodBlock) {
    Scenario sc = Parse("loop\n"
                        "step\n  Mode = 3\n  hold 500ms\n"
                        "step\n  Mode = 26\n  check bad\n  hold 1s\n"
                        "step\n  link off\n  hold 8s\n");
    LinkRig rig;
    ScenarioSource src(sc);
    // One pass lasts 9.5 s: good frames to 0.5 s, bad checks to 1.5 s, then silence. At 1.4 s the
    // display has been sent Mode 26, but in frames that fail their check, so it still holds Mode
    // 3.
    rig.Run(src, int(MsToTicks(1400)));
    EXPECT_EQ(rig.Last()[256], 3);
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    // This brings the total to 8.9 s, still in the silent step and about 8.4 s after the last good
    // frame.
    rig.Run(src, int(MsToTicks(7500)));
    EXPECT_EQ(LinkNow().comerr.load(), 1); // no good frame for more than 8000 ticks
    EXPECT_EQ(rig.Last()[256], 3);
    // At 10.4 s the second pass is 0.9 s old. Its first step has sent good frames again, and these
    // clear the error.
    rig.Run(src, int(MsToTicks(1500))); // looped back to the first step
    EXPECT_EQ(LinkNow().comerr.load(), 0);
}

// grindrender draws a step as the display shows it: a step whose frames fail
// their check, or that sends none, shows the last good block before it.
TEST(Scenario, RenderedStepIsTheLastGoodBlock) {
    const std::string file = GRIND_BINARY_DIR "/scenario_test_render.scn";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("step\n  Mode = 3\n  check bad\n" // no good block yet
               "step\n  Mode = 26\n  check good\n"
               "step\n  Mode = 27\n  check bad\n"
               "step\n  Mode = 32\n  check good\n  link off\n"
               "step\n  Mode = 33\n  link on\n  keys 8\n",
               f);
    std::fclose(f);
    struct Case {
        int step, mode;
        bool linkDown;
    };
    // Steps are numbered from 1 here. Step 1 has no good block before it and shows mode 255. Steps
    // 3 and 4 both fall back to step 2's 26, but only step 4, with its link off, reports the link
    // down.
    const Case cases[] = {{1, 255, false}, {2, 26, false}, {3, 26, false}, {4, 26, true}, {5, 33, false}};
    for (const Case& c : cases) {
        uint8_t block[BLOCK];
        // Starting from 0 means the -1 expected for a step without a keys line has to be written
        // by the call.
        int keys = 0;
        bool down = false;
        std::string err;
        ASSERT_TRUE(ScenarioStepBlock(file, c.step, block, &keys, &down, err)) << err;
        EXPECT_EQ(block[fld::Mode.off], c.mode) << "step " << c.step;
        EXPECT_EQ(down, c.linkDown) << "step " << c.step;
        EXPECT_EQ(keys, c.step == 5 ? 8 : -1) << "step " << c.step;
    }
    std::remove(file.c_str());
}

TEST(Scenario, ShippedScenariosLoad) {
    const std::string dir = GRIND_SOURCE_DIR "/sim/scenarios";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test comes first because size() - 4 would wrap around for a shorter name. It
        // also passes over the "." and ".." entries.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".scn") != 0) continue;
        Scenario sc;
        std::string err;
        // A file that fails to load is reported with its reason, and the loop still tries the
        // rest.
        EXPECT_TRUE(LoadScenario(dir + "/" + name, sc, err)) << err;
        ++n;
    }
    closedir(d);
    // Without a minimum count, a directory with no scenario files would pass, as the loop would
    // have checked nothing.
    EXPECT_GE(n, 10);
}

} // namespace
