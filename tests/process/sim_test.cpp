// SPDX-License-Identifier: MIT
// The simulated controller: its frames on the line, how it answers the reply
// byte, and the ranges of what it sends.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include "sim/fields.h"
#include "sim/model.h"
#include "sim_fixture.h"

using namespace hmi;
using namespace hmi::sim;
using simtest::Block;
using simtest::LinkRig;

namespace {

// The model with every block it sent kept, and the bytes of each tick open to change.
class Spy : public ModelSource {
  public:
    std::vector<Block> sent;
    std::function<void(int64_t tick, std::vector<LineByte>& bytes, size_t from)> tamper;
    void Tick(std::vector<LineByte>& out) override {
        size_t from = out.size();
        ModelSource::Tick(out);
        if (tamper) tamper(Ticks(), out, from);
    }

  protected:
    FramePlan NextBlock(int64_t now, uint8_t* block) override {
        FramePlan p = ModelSource::NextBlock(now, block);
        Block b;
        std::memcpy(b.data(), block, hmi::DBUF_SIZE);
        sent.push_back(b);
        return p;
    }
};

int Mode(const Block& b) {
    return b[fld::Mode.off];
}

TEST(SimLine, FramesPassTheReceiverAtTheirRate) {
    LinkRig rig;
    Spy src;
    rig.Run(src, 3 * 1165); // three seconds
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    // One frame every 150 ms: about 20 in three seconds, and each arrives as sent.
    ASSERT_GE(rig.taken.size(), 18u);
    ASSERT_LE(rig.taken.size(), src.sent.size());
    EXPECT_GE(rig.taken.size() + 1, src.sent.size()); // all but one still on the line
    for (size_t i = 0; i < rig.taken.size(); ++i) EXPECT_EQ(rig.taken[i], src.sent[i]) << "frame " << i;
}

TEST(SimLine, PacedFramesKeepTheirGapsAndNoPauseInside) {
    ModelSource src;
    std::vector<int> perTick;
    std::vector<LineByte> out;
    for (int t = 0; t < 2000; ++t) {
        out.clear();
        src.Tick(out);
        perTick.push_back(int(out.size()));
    }
    // Runs of ticks with bytes are whole frames; between them at least two silent ticks.
    int run = 0, bytes = 0, frames = 0, silent = 99;
    for (int n : perTick) {
        if (n > 0) {
            EXPECT_LE(n, 9);
            if (run == 0) {
                EXPECT_GE(silent, 2);
            }
            ++run;
            bytes += n;
            silent = 0;
        } else {
            if (run > 0) {
                EXPECT_EQ(bytes, FRAME_BYTES);
                ++frames;
            }
            run = bytes = 0;
            ++silent;
        }
    }
    EXPECT_GE(frames, 10);
}

TEST(SimLine, CorruptedBytesAndLineErrorsLoseOnlyTheirFrame) {
    struct Case {
        const char* what;
        uint8_t flip; // xor into the byte
        uint8_t err;  // line status error bits
    };
    const Case cases[] = {{"flipped payload byte", 0x10, 0},
                          {"parity error", 0, LSR_PARITY},
                          {"framing error", 0, LSR_FRAMING}};
    for (const Case& c : cases) {
        LinkRig rig;
        Spy src;
        // Byte 500 of the block in the third frame (frame bytes start two ticks after it begins).
        int64_t hitTick = -1;
        src.tamper = [&](int64_t tick, std::vector<LineByte>& bytes, size_t from) {
            if (src.sent.size() == 3 && hitTick < 0 && bytes.size() > from) hitTick = tick + 56;
            if (tick == hitTick && bytes.size() > from) {
                bytes[from].b ^= c.flip;
                bytes[from].err = c.err;
            }
        };
        rig.Run(src, 6 * 175);
        ASSERT_GE(src.sent.size(), 5u) << c.what;
        // Six frames went out whole; frames 0, 1, 3, 4 and 5 arrive, frame 2 does not.
        ASSERT_EQ(src.sent.size(), 6u) << c.what;
        ASSERT_EQ(rig.taken.size(), 5u) << c.what;
        EXPECT_EQ(rig.taken[0], src.sent[0]) << c.what;
        EXPECT_EQ(rig.taken[1], src.sent[1]) << c.what;
        EXPECT_EQ(rig.taken[2], src.sent[3]) << c.what;
        EXPECT_EQ(rig.taken[3], src.sent[4]) << c.what;
    }
}

// The switch position picks the mode; the program's cycle picks which screen of it.
TEST(SimModel, SwitchPicksTheOperatingMode) {
    struct Case {
        int program, sw, mode, pgmByte;
    };
    const Case cases[] = {
        {0, 0, 0, 0},  {0, 1, 3, 0},  {0, 2, 26, 0},  {0, 3, 27, 0},  {1, 2, 33, 1}, {1, 3, 32, 1},
        {2, 2, 4, 2},  {2, 3, 2, 2},  {3, 2, 10, 3},  {3, 3, 9, 3},   {4, 2, 35, 4}, {4, 3, 34, 4},
        {5, 2, 28, 5}, {5, 3, 21, 5}, {6, 2, 31, 6},  {6, 3, 6, 6},   {7, 2, 40, 7}, {7, 3, 39, 7},
        {8, 2, 15, 8}, {8, 3, 13, 8}, {9, 2, 15, 12}, {9, 3, 13, 12}, {0, 4, 14, 0}, {0, 5, 6, 0},
        {0, 6, 1, 0},  {0, 7, 8, 0},
    };
    for (const Case& c : cases) {
        ControllerModel m;
        m.Reply(0x10); // program selection: F1 steps to the next program
        for (int k = 0; k < c.program; ++k) {
            m.Reply(0x11);
            m.Reply(0x10);
        }
        m.Reply(uint8_t(c.sw << 4));
        uint8_t b[hmi::DBUF_SIZE];
        m.Fill(b);
        EXPECT_EQ(b[fld::Mode.off], c.mode) << "program " << c.program << " switch " << c.sw;
        EXPECT_EQ(b[fld::Program.off], c.pgmByte) << "program " << c.program << " switch " << c.sw;
    }
}

TEST(SimModel, PagesOfTheServiceSwitchPositions) {
    // F1 steps through the pages; each shows its screen's mode (and program byte).
    struct Case {
        int sw;
        std::vector<std::pair<int, int>> pages; // mode, program byte (-1: any)
    };
    const Case cases[] = {
        {5, {{6, 0}, {22, -1}, {22, 30}, {6, 0}}},
        {6, {{1, -1}, {38, -1}, {38, -1}, {38, -1}, {38, -1}, {38, -1}, {20, -1}, {30, -1}, {1, -1}}},
        {7, {{8, -1}, {5, -1}, {11, -1}, {29, -1}, {12, -1}, {7, -1}, {8, -1}}},
    };
    for (const Case& c : cases) {
        ControllerModel m;
        m.Reply(uint8_t(c.sw << 4));
        for (size_t i = 0; i < c.pages.size(); ++i) {
            uint8_t b[hmi::DBUF_SIZE];
            m.Fill(b);
            EXPECT_EQ(b[fld::Mode.off], c.pages[i].first) << "switch " << c.sw << " press " << i;
            if (c.pages[i].second >= 0) {
                EXPECT_EQ(b[fld::Program.off], c.pages[i].second) << "switch " << c.sw;
            }
            m.Reply(uint8_t(c.sw << 4 | 1));
            m.Reply(uint8_t(c.sw << 4));
        }
    }
    // The diagnostics page in mode 6 asks for the diagnostics screen: DiagAvail set, bit 0 of OpFlags set.
    ControllerModel m;
    m.Reply(0x50);
    uint8_t b[hmi::DBUF_SIZE];
    m.Fill(b);
    EXPECT_NE(b[fld::DiagAvail.off], 0);
    EXPECT_EQ(b[fld::OpFlags.off] & fld::OP_WHEEL_ON_VALUE, fld::OP_WHEEL_ON_VALUE);
}

// The machine parameters are the program screen's entry 32, and the KOR page
// reports a KOR state in which its screen shows the value.
TEST(SimModel, MachineParametersAndKorReportWhatTheirScreensShow) {
    ControllerModel m;
    uint8_t b[hmi::DBUF_SIZE];
    auto press = [&](int sw, int key) {
        m.Reply(uint8_t(sw << 4 | 1 << key));
        m.Reply(uint8_t(sw << 4));
        m.Fill(b);
    };
    m.Reply(0x10);
    press(1, 0);
    press(1, 0); // program 2
    ASSERT_EQ(b[fld::Program.off], 2);
    press(1, 2); // machine parameters on: P1
    EXPECT_EQ(b[fld::Mode.off], 3);
    EXPECT_EQ(b[fld::Program.off], 32);
    EXPECT_EQ(b[fld::SelParam.off], 1);
    for (int k = 0; k < 70; ++k) press(1, 0);
    EXPECT_EQ(b[fld::SelParam.off], 59); // up to P59, no further
    press(1, 2);                         // off again: the program comes back
    EXPECT_EQ(b[fld::Program.off], 2);

    m.Reply(0x60);
    m.Fill(b);
    for (int k = 0; k < 10 && b[fld::Mode.off] != 20; ++k) press(6, 0); // on to the KOR page
    press(6, 2);                                                        // KOR + 1
    ASSERT_EQ(b[fld::Mode.off], 20);
    EXPECT_EQ(int8_t(b[fld::Kor.off]), 1);
    const int kor = b[fld::AlertFlags.off];
    // 3, 5 and above 7 show the value; bit 0 would bring the alert text.
    EXPECT_TRUE(kor == 3 || kor == 5 || kor > 7) << kor;
    EXPECT_EQ(kor & 1, 0);
    press(6, 0); // the laser page
    EXPECT_EQ(b[fld::AlertFlags.off], 0);
}

// Over the display's own link: a key held on the display changes the next blocks.
TEST(SimModel, ReplyByteChangesWhatComesNext) {
    LinkRig rig;
    ModelSource src;
    uint8_t sw = 0; // the switch, in bits 4 to 6 of the operator's inputs
    auto setSwitch = [&](int s) {
        sw = uint8_t(s << 4);
        rig.keys.store(sw);
    };
    auto press = [&](int key) { // soft key 1 to 4
        rig.keys.store(uint8_t(sw | 1 << (key - 1)));
        rig.Run(src, 200); // held over at least two reply bytes and a frame
        rig.keys.store(sw);
        rig.Run(src, 400);
    };
    rig.Run(src, 400);
    EXPECT_EQ(Mode(rig.Last()), 0);
    setSwitch(2); // parameter setting of program 0, the P cycle
    rig.Run(src, 400);
    ASSERT_EQ(Mode(rig.Last()), 26);
    EXPECT_EQ(rig.Last()[fld::SelParam.off], 0);
    press(1); // next parameter: FV (row 1)
    EXPECT_EQ(rig.Last()[fld::SelParam.off], 1);
    const int fv = Get24(rig.Last().data(), fld::Fv.off);
    press(3); // up one step
    EXPECT_EQ(Get24(rig.Last().data(), fld::Fv.off), fv + 100);
    press(2);
    press(2); // down two
    EXPECT_EQ(Get24(rig.Last().data(), fld::Fv.off), fv - 100);

    // Automatic cycle: F1 asks for GO (the prompt screen), F2 starts the cycle.
    setSwitch(3);
    rig.Run(src, 400);
    EXPECT_EQ(Mode(rig.Last()), 27);
    EXPECT_EQ(rig.Last()[fld::CycleStep.off], 0);
    press(1);
    EXPECT_EQ(rig.Last()[fld::MsgNo.off], 100);
    press(2);
    EXPECT_EQ(Mode(rig.Last()), 27);
    EXPECT_GE(rig.Last()[fld::CycleStep.off], 1);
    // The cycle runs by itself: X feeds in, Z traverses, steps advance, the wheel turns.
    std::set<int> steps, zs;
    int xMin = 1 << 30;
    for (int i = 0; i < 22 * 1165 / 175; ++i) { // about the length of the P cycle
        rig.Run(src, 175);
        steps.insert(rig.Last()[fld::CycleStep.off]);
        zs.insert(Get24(rig.Last().data(), fld::ZPos.off));
        xMin = std::min(xMin, Get24(rig.Last().data(), fld::XPos.off));
    }
    EXPECT_GE(steps.size(), 4u);
    EXPECT_GE(zs.size(), 10u);
    EXPECT_EQ(xMin, Get24(rig.Last().data(), fld::X2.off));
    // F1 in a running cycle stops it.
    if (rig.Last()[fld::CycleStep.off] == 0) press(1), press(2);
    press(1);
    EXPECT_EQ(rig.Last()[fld::CycleStep.off], 0);
    setSwitch(0);
}

// Each kind of cycle runs through the step numbers its run screen knows, and
// each dwell step counts the program's dwell down in the running value.
TEST(SimModel, CyclesRunThroughTheirRunScreensSteps) {
    struct Case {
        int program;
        std::vector<int> steps;
        std::vector<std::pair<int, std::vector<int>>> dwells; // step, running values seen in it
    };
    // The programs' dwells are T1 3 s, T2 2 s and T3 1 s.
    const Case cases[] = {
        {0, {12, 2, 3, 4, 6, 7, 8, 13, 10}, {{3, {3, 2, 1}}, {6, {2, 1}}, {8, {1}}}}, // P
        {1, {3, 6, 20, 22, 9, 13, 15, 1}, {{6, {3, 2, 1}}, {22, {2, 1}}, {13, {1}}}}, // A
        {2, {1, 2, 3, 4, 5}, {{4, {3, 2, 1}}}},                                       // touch P
        {4, {16, 3, 4, 5, 1}, {}},                                                    // W
        {5, {1, 2, 3, 4, 5}, {{4, {3, 2, 1}}}},                                       // plain P
        {6, {1, 2, 3, 4, 15, 5}, {{4, {3, 2, 1}}}},                                   // plain A
        {7, {1, 2, 3, 4, 5}, {{4, {3, 2, 1}}}},                                       // radius
        {8, {1, 2, 3, 4, 5}, {{4, {3, 2, 1}}}},                                       // taper
    };
    for (const Case& c : cases) {
        ControllerModel m;
        m.Reply(0x10);
        for (int k = 0; k < c.program; ++k) {
            m.Reply(0x11);
            m.Reply(0x10);
        }
        m.Reply(0x30);
        m.Reply(0x31); // GO prompt
        m.Reply(0x30);
        m.Reply(0x32); // GO
        m.Reply(0x30);
        std::vector<int> steps;
        std::map<int, std::vector<int>> values;
        uint8_t b[hmi::DBUF_SIZE];
        for (int t = 0; t < 600 && m.Running(); ++t) {
            m.Fill(b);
            const int step = b[fld::CycleStep.off], v = b[fld::RunValue.off];
            if (steps.empty() || steps.back() != step) steps.push_back(step);
            std::vector<int>& seen = values[step];
            if (seen.empty() || seen.back() != v) seen.push_back(v);
            m.Advance(100);
        }
        EXPECT_FALSE(m.Running()) << "program " << c.program;
        EXPECT_EQ(steps, c.steps) << "program " << c.program;
        for (const auto& d : c.dwells) EXPECT_EQ(values[d.first], d.second) << "program " << c.program;
    }
}

// Whatever the operator does, the model keeps every named field within its range.
TEST(SimModel, BlocksStayWithinTheFieldRanges) {
    int count;
    const NamedField* fields = Fields(&count);
    ControllerModel m;
    uint8_t b[hmi::DBUF_SIZE];
    auto check = [&](const char* when) {
        m.Fill(b);
        for (int i = 0; i < count; ++i) {
            const NamedField& f = fields[i];
            int64_t v;
            switch (f.kind) {
            case Kind::Byte: v = b[f.off]; break;
            case Kind::SByte: v = int8_t(b[f.off]); break;
            case Kind::Word: v = Get16(b, f.off); break;
            case Kind::Int24:
            case Kind::Int24F: v = Get24(b, f.off); break;
            default: continue;
            }
            ASSERT_GE(v, f.lo) << f.name << " " << when;
            ASSERT_LE(v, f.hi) << f.name << " " << when;
        }
        for (int i = 0; i < 16; ++i) {
            ASSERT_LT(b[fld::LcdLine1.off + i], 128) << when;
            ASSERT_LT(b[fld::LcdLine2.off + i], 128) << when;
        }
    };
    for (int prog = 0; prog < 10; ++prog) {
        for (int sw = 0; sw < 8; ++sw) {
            m.Reply(uint8_t(sw << 4));
            // Hold F1, F2 and F3 in turn, long enough to repeat many times.
            for (int key = 0; key < 3; ++key) {
                for (int k = 0; k < 40; ++k) {
                    m.Reply(uint8_t(sw << 4 | (1 << key)));
                    m.Advance(600);
                    check("holding a key");
                    m.Reply(uint8_t(sw << 4));
                }
            }
        }
        m.Reply(0x10);
        m.Reply(0x11); // next program
        m.Reply(0x30);
        m.Reply(0x31); // automatic: GO prompt
        m.Reply(0x30);
        m.Reply(0x32); // GO
        m.Reply(0x30);
        for (int t = 0; t < 400; ++t) {
            m.Advance(150);
            check("in the cycle");
        }
    }
}

TEST(SimModel, RunningCycleShowsNoticesAndErrorsNowAndThen) {
    ControllerModel m;
    m.Reply(0x30);
    m.Reply(0x31);
    m.Reply(0x30);
    m.Reply(0x32);
    m.Reply(0x30);
    std::set<int> msgs;
    int cleared = 0, last = -1;
    for (int t = 0; t < 2 * 60 * 10; ++t) { // two minutes
        m.Advance(100);
        if (m.Message() == 0 && last != 0) ++cleared;
        last = m.Message();
        msgs.insert(m.Message());
        if (!m.Running()) {
            m.Reply(0x31);
            m.Reply(0x30);
            m.Reply(0x32);
            m.Reply(0x30);
        }
    }
    bool notice = false, error = false;
    for (int n : msgs) {
        if (n >= 1 && n <= 97) error = true;
        if (n > 100) notice = true;
    }
    EXPECT_TRUE(notice);
    EXPECT_TRUE(error);
    EXPECT_GE(cleared, 3);
}

} // namespace
