// SPDX-License-Identifier: MIT
// The controller link, tick by tick: receiver faults, watchdog, the hand-over
// to DBUF, the reply byte in both modes, the beeper and late ticks.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/virtual_uart.h"

using namespace hmi;

namespace {

// Block k: a pattern with 0xFF, 0xAA and 0x55 bytes inside, different for every k.
std::vector<uint8_t> Block(int k) {
    std::vector<uint8_t> b(hmi::DBUF_SIZE);
    for (int i = 0; i < hmi::DBUF_SIZE; ++i) b[size_t(i)] = uint8_t(i * 7 + k * 31 + (i >> 8));
    b[0] = uint8_t(k);
    return b;
}

std::vector<LineByte> Bytes(const std::vector<uint8_t>& v) {
    std::vector<LineByte> out;
    for (uint8_t b : v) out.push_back({b, 0});
    return out;
}

class LinkTest : public ::testing::Test {
  public:
    std::atomic<uint8_t> OperatorKeys{0}; // the operator's inputs the reply bytes carry
    void SetUp() override {
        SetPanelMode(false);
        AttachLink(&com, &pnl, &tone);
        SetGapTicks(1);
        SetMidCopyHook(nullptr);
        InitInt();
        OperatorKeys.store(0);
        AttachOperatorKeys(&OperatorKeys);
        std::memset(DBUF, 0, sizeof DBUF);
    }
    void TearDown() override {
        CloseInt();
        AttachOperatorKeys(nullptr);
        AttachLink(nullptr, nullptr, nullptr);
        SetPanelMode(false);
        SetMidCopyHook(nullptr);
    }
    // One tick: the next slot arrives, then the handler runs. Returns the handler's result.
    int Tick() {
        com.Advance();
        return TmrHandler();
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) Tick();
    }
    // The id of the block in the current receive buffer, -1 if none of 0..9.
    int CurrentBlock() {
        const uint8_t* cur = TickStateNow().newest;
        for (int k = 0; k < 10; ++k)
            if (std::memcmp(cur, Block(k).data(), hmi::DBUF_SIZE) == 0) return k;
        return -1;
    }
    // Runs every scheduled slot plus a few silent ticks; the blocks taken, in order.
    std::vector<int> RunAll() {
        std::vector<int> taken;
        uint32_t gen = LinkNow().dbgen.load();
        auto step = [&] {
            Tick();
            if (LinkNow().dbgen.load() != gen) {
                EXPECT_EQ(LinkNow().dbgen.load(), gen + 1) << "two blocks taken in one tick";
                gen = LinkNow().dbgen.load();
                taken.push_back(CurrentBlock());
            }
        };
        while (com.Pending() > 0) step();
        for (int i = 0; i < 3; ++i) step();
        return taken;
    }

    VirtualUart com;
    VirtualUart pnl{true};
    VirtualTone tone;
};

// One line fault scenario: what is scheduled, and which blocks must be taken.
struct LineCase {
    const char* name;
    std::function<void(VirtualUart&)> script;
    std::vector<int> taken;
};

std::vector<LineByte> Slice(const std::vector<LineByte>& v, size_t from, size_t to) {
    return {v.begin() + long(from), v.begin() + long(to)};
}

std::vector<LineByte> FrameBytes(int k) {
    return Bytes(MakeFrame(Block(k).data()));
}

TEST_F(LinkTest, AllZeroBlockNeedsCheckByte01) {
    const uint8_t zero[hmi::DBUF_SIZE] = {};
    std::vector<uint8_t> f = MakeFrame(zero);
    EXPECT_EQ(f.back(), 0x01);
    f.back() = 0x00;
    com.ScheduleSilence(1);
    com.Schedule(f);
    EXPECT_TRUE(RunAll().empty());
    EXPECT_EQ(LinkNow().comerr.load(), 1);
    com.Schedule(MakeFrame(zero));
    RunAll();
    EXPECT_EQ(LinkNow().dbgen.load(), 1u);
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    std::memset(DBUF, 0x5A, sizeof DBUF);
    RecvSts();
    EXPECT_EQ(std::memcmp(DBUF, zero, hmi::DBUF_SIZE), 0);
}

TEST_F(LinkTest, LineFaultsDropExactlyTheirFrame) {
    const LineCase cases[] = {
        {"wrong check byte, then a good frame",
         [](VirtualUart& u) {
             u.Schedule(Bytes(MakeFrame(Block(1).data(), 1)));
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {2}},
        {"frames back to back: only the first",
         [](VirtualUart& u) {
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(1));
             u.Schedule(FrameBytes(2));
             u.Schedule(FrameBytes(3));
         },
         {1}},
        {"frames one silent tick apart: all",
         [](VirtualUart& u) {
             u.Schedule(FrameBytes(1));
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
             u.ScheduleSilence(2);
             u.Schedule(FrameBytes(3));
         },
         {1, 2, 3}},
        {"pause inside a frame, the rest is no frame",
         [](VirtualUart& u) {
             auto f = FrameBytes(1);
             u.Schedule(Slice(f, 0, 600));
             u.ScheduleSilence(2);
             u.Schedule(Slice(f, 600, f.size()));
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {2}},
        {"pause inside a frame, then a whole frame",
         [](VirtualUart& u) {
             auto f = FrameBytes(1);
             u.Schedule(Slice(f, 0, 600));
             u.ScheduleSilence(2);
             u.Schedule(FrameBytes(3));
         },
         {3}},
        {"trailing byte after the check byte",
         [](VirtualUart& u) {
             auto f = FrameBytes(1);
             f.push_back({0xAA, 0});
             u.Schedule(f);
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {1, 2}},
        {"garbage right before a frame",
         [](VirtualUart& u) {
             std::vector<LineByte> g = {{0x12, 0}, {0xAA, 0}};
             auto f = FrameBytes(1);
             g.insert(g.end(), f.begin(), f.end());
             u.Schedule(g);
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {2}},
        {"wrong first sync byte",
         [](VirtualUart& u) {
             auto f = FrameBytes(1);
             f[0].b = 0xAB;
             u.Schedule(f);
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {2}},
        {"wrong second sync byte",
         [](VirtualUart& u) {
             auto f = FrameBytes(1);
             f[1].b = 0x56;
             u.Schedule(f);
             u.ScheduleSilence(1);
             u.Schedule(FrameBytes(2));
         },
         {2}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        com.ScheduleSilence(1); // the line was quiet before
        c.script(com);
        EXPECT_EQ(RunAll(), c.taken);
    }
}

TEST_F(LinkTest, LineErrorsDropTheByteAndTheFrame) {
    // Block byte 500 is frame byte 502; the sync bytes and the check byte too.
    const uint8_t errs[] = {LSR_PARITY, LSR_FRAMING, LSR_OVERRUN};
    const int where[] = {0, 1, 502, 1026};
    for (uint8_t e : errs) {
        for (int w : where) {
            SCOPED_TRACE("error " + std::to_string(e) + " on frame byte " + std::to_string(w));
            SetUp();
            auto f = FrameBytes(1);
            f[size_t(w)].err = e;
            com.ScheduleSilence(1);
            com.Schedule(f);
            com.ScheduleSilence(1);
            com.Schedule(FrameBytes(2));
            EXPECT_EQ(RunAll(), std::vector<int>{2});
        }
    }
}

TEST_F(LinkTest, WatchdogResetsQueuesOnceAndDropsTheLinkOnThe8000thTick) {
    // Before any frame: link down, RecvSts leaves DBUF, no queue reset from the watchdog.
    EXPECT_EQ(LinkNow().comerr.load(), 1);
    int clears = com.Clears();
    Ticks(9000);
    EXPECT_EQ(com.Clears(), clears);
    DBUF[0] = 0x77;
    RecvSts();
    EXPECT_EQ(DBUF[0], 0x77);

    com.Schedule(FrameBytes(4));
    while (LinkNow().dbgen.load() == 0) Tick(); // this tick completed the frame
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    EXPECT_EQ(TickStateNow().wdog, WDOG_TICKS - 1); // the same tick already counts down
    RecvSts();
    EXPECT_EQ(std::memcmp(DBUF, Block(4).data(), hmi::DBUF_SIZE), 0);

    Ticks(998);
    EXPECT_EQ(com.Clears(), clears);
    Tick(); // the 999th tick after
    EXPECT_EQ(com.Clears(), clears + 1);
    Ticks(7999 - 999);
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    Tick(); // the 8000th
    EXPECT_EQ(LinkNow().comerr.load(), 1);
    Ticks(20000);
    EXPECT_EQ(com.Clears(), clears + 1);

    // Down: DBUF keeps the last block; the next good frame brings the link up at once.
    std::memset(DBUF, 0, sizeof DBUF);
    RecvSts();
    EXPECT_EQ(DBUF[5], 0);
    com.Schedule(FrameBytes(5));
    EXPECT_EQ(RunAll(), std::vector<int>{5});
    EXPECT_EQ(LinkNow().comerr.load(), 0);
    RecvSts();
    EXPECT_EQ(std::memcmp(DBUF, Block(5).data(), hmi::DBUF_SIZE), 0);
}

// RecvSts's copy interrupted by blocks completing: DBUF is always one whole block.
static LinkTest* g_fixture;
static int g_framesInCopy;
static void CompleteFramesDuringCopy() {
    if (g_framesInCopy == 0) return;
    for (int k = 0; k < g_framesInCopy; ++k) {
        g_fixture->com.ScheduleSilence(1);
        g_fixture->com.Schedule(Bytes(MakeFrame(Block(6 + k).data())));
    }
    g_framesInCopy = 0;
    while (g_fixture->com.Pending() > 0) g_fixture->Tick();
}

TEST_F(LinkTest, RecvStsNeverMixesTwoBlocks) {
    for (int frames : {1, 2, 3}) {
        SCOPED_TRACE(frames);
        SetUp();
        PutBlock(Block(1).data());
        g_fixture = this;
        g_framesInCopy = frames;
        SetMidCopyHook(CompleteFramesDuringCopy);
        RecvSts();
        SetMidCopyHook(nullptr);
        // Two completions bring dbsel back to the buffer being copied, which the receiver
        // has overwritten meanwhile: only the generation shows it.
        EXPECT_EQ(std::memcmp(DBUF, Block(5 + frames).data(), hmi::DBUF_SIZE), 0);
    }
}

// The same with a real tick thread: blocks keep completing while the main
// thread copies, and every copy is one whole block.
TEST_F(LinkTest, RecvStsOnTheMainThreadWhileTheTickRuns) {
    constexpr int kFrames = 150;
    auto block = [](int k) {
        std::vector<uint8_t> b(hmi::DBUF_SIZE);
        for (int i = 0; i < hmi::DBUF_SIZE; ++i) b[size_t(i)] = uint8_t(k * 37 + i * 11 + (i >> 7));
        return b;
    };
    for (int k = 0; k < kFrames; ++k) {
        com.ScheduleSilence(1);
        com.Schedule(MakeFrame(block(k).data()), 64);
    }
    std::atomic<bool> done{false};
    std::thread tick([&] {
        while (com.Pending() > 0) {
            Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        Tick();
        done.store(true);
    });
    SetMidCopyHook([] { std::this_thread::yield(); });
    int copies = 0, torn = 0, last = -1, backwards = 0;
    auto check = [&] {
        // Only a link that was up before the call has certainly been copied.
        const bool up = LinkNow().comerr.load() == 0;
        RecvSts();
        if (!up) return;
        ++copies;
        // DBUF[0] is k * 37 modulo 256, and 37 * 173 is 1 modulo 256.
        const int k = uint8_t(DBUF[0] * 173);
        if (k >= kFrames || std::memcmp(DBUF, block(k).data(), hmi::DBUF_SIZE) != 0) {
            ++torn;
            return;
        }
        backwards += k < last;
        last = k;
    };
    while (!done.load()) check();
    tick.join();
    check();
    SetMidCopyHook(nullptr);
    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(last, kFrames - 1);
}

// Keyboard mode: the operator's inputs (soft keys and switch) at the reply times.
TEST_F(LinkTest, KeyboardReplyByte) {
    struct Case {
        uint8_t inputs;
        uint8_t reply;
    };
    const Case cases[] = {
        {0x00, 0x00}, {0x55, 0x55}, {0x78, 0x78},
        {0x2D, 0x2D}, {0xFF, 0x7F}, // bit 7 is no input of keyboard mode
    };
    for (const Case& c : cases) {
        SetUp();
        OperatorKeys.store(c.inputs);
        for (int t = 1; t <= 3 * REPLY_TICKS; ++t) {
            int r = Tick();
            std::vector<uint8_t> w = com.TakeWritten();
            if (t % REPLY_TICKS == 0) {
                EXPECT_EQ(r, 0) << "tick " << t;
                ASSERT_EQ(w.size(), 1u) << "tick " << t;
                EXPECT_EQ(w[0], c.reply);
                EXPECT_EQ(LinkNow().Buttons.load(), c.reply & 0x0F);
            } else {
                EXPECT_EQ(r, 1);
                EXPECT_TRUE(w.empty()) << "tick " << t;
            }
        }
    }
}

// bflag flips on the first tick and then every 581 ticks: 1 on ticks 1..581, 0 on 582..1162.
TEST_F(LinkTest, PanelReplyAndBeeper) {
    SetPanelMode(true);
    struct Case {
        int tick;    // a reply tick
        int panelIn; // -1: no panel byte
        uint8_t err; // its line errors
        uint8_t reply;
        bool toneOn;
    };
    // A byte with a line error counts as no byte: noise must never press a key
    // or sound the beeper.
    const Case cases[] = {
        {64, -1, 0, 0x60, false},    // nothing from the panel
        {128, 0x83, 0, 0x60, true},  // sound request while bflag is 1
        {192, 0x05, 0, 0x05, true},  // no request: the tone stays as it was during bflag 1
        {640, 0x83, 0, 0x83, false}, // bflag 0: sent as is, the tone goes off
        {704, 0x80, 0, 0x80, false},
        {768, -1, 0, 0x60, false},
        {832, 0x35, LSR_PARITY, 0x60, false},
        {896, 0x35, LSR_FRAMING, 0x60, false},
        {960, 0x35, LSR_OVERRUN, 0x60, false},
        {1024, 0x35, 0, 0x35, false},
        {1216, 0x83, LSR_PARITY, 0x60, false}, // bflag 1 again: no tone from noise
        {1280, 0x80, 0, 0x60, true},
        {1344, -1, 0, 0x60, true},
        {1792, -1, 0, 0x60, false},
    };
    int t = 0;
    for (const Case& c : cases) {
        while (t < c.tick - 1) {
            Tick();
            ++t;
        }
        if (c.panelIn >= 0) {
            pnl.Arrive(0x7F); // an older byte: only the newest counts
            pnl.Arrive(uint8_t(c.panelIn), c.err);
        }
        com.TakeWritten();
        Tick();
        ++t;
        std::vector<uint8_t> w = com.TakeWritten();
        ASSERT_EQ(w.size(), 1u) << "tick " << c.tick;
        EXPECT_EQ(w[0], c.reply) << "tick " << c.tick;
        EXPECT_EQ(LinkNow().Buttons.load(), c.reply & 0x0F) << "tick " << c.tick;
        EXPECT_EQ(tone.on_, c.toneOn) << "tick " << c.tick;
        EXPECT_EQ(pnl.LineStatus() & LSR_DATA_READY, 0) << "the panel byte is taken";
    }
    // Panel mode ignores the keyboard keys and the switch.
    OperatorKeys.store(0x31); // F1 and switch 3
    while (t % 64 != 63) {
        Tick();
        ++t;
    }
    com.TakeWritten();
    Tick();
    EXPECT_EQ(com.TakeWritten(), std::vector<uint8_t>{0x60});
}

// A late tick standing for n periods keeps the watchdog, blink and reply cadence of n ticks.
TEST_F(LinkTest, LateTickKeepsWallClockCadence) {
    const int ns[] = {1, 2, 63, 64, 65, 128, 581, 582, 998, 999, 1000, 7999, 8000, 8001, 100000};
    for (int n : ns) {
        SCOPED_TRACE(n);
        // Reference: n single silent ticks after a good frame and a few ticks.
        SetUp();
        PutBlock(Block(1).data());
        Ticks(37);
        int c0 = com.Clears();
        Ticks(n);
        const TickState ref = TickStateNow();
        int refErr = LinkNow().comerr.load(), refBflag = LinkNow().bflag.load();
        int refClears = com.Clears() - c0;
        size_t refReplies = com.TakeWritten().size();

        SetUp();
        PutBlock(Block(1).data());
        Ticks(37);
        c0 = com.Clears();
        com.TakeWritten();
        int r = TmrTicks(n);
        const TickState now = TickStateNow();
        EXPECT_EQ(now.wdog, ref.wdog);
        EXPECT_EQ(LinkNow().comerr.load(), refErr);
        EXPECT_EQ(now.btmr, ref.btmr);
        EXPECT_EQ(LinkNow().bflag.load(), refBflag);
        EXPECT_EQ(now.stmr, ref.stmr);
        EXPECT_EQ(com.Clears() - c0, refClears);
        // One reply byte however many reply times the late tick passed.
        EXPECT_EQ(com.TakeWritten().size(), refReplies > 0 ? 1u : 0u);
        EXPECT_EQ(r, refReplies > 0 ? 0 : 1);
    }
}

TEST_F(LinkTest, LateTickIsNoSilenceInsideAFrame) {
    auto f = FrameBytes(2);
    // Half the frame, then the tick thread is 20 periods late while the rest arrives.
    com.ScheduleSilence(1);
    com.Schedule(Slice(f, 0, 500));
    Ticks(1 + 56);
    for (size_t i = 500; i < f.size(); ++i) com.Arrive(f[i].b);
    TmrTicks(20);
    EXPECT_EQ(LinkNow().dbgen.load(), 1u);
    EXPECT_EQ(CurrentBlock(), 2);

    // The same pause as real silence drops the frame.
    SetUp();
    com.ScheduleSilence(1);
    com.Schedule(Slice(f, 0, 500));
    com.ScheduleSilence(20);
    com.Schedule(Slice(f, 500, f.size()));
    EXPECT_TRUE(RunAll().empty());
}

TEST_F(LinkTest, GapTicksSetHowMuchSilenceSeparatesFrames) {
    struct Case {
        int gap, pauseInFrame, pauseBetween;
        std::vector<int> taken;
    };
    const Case cases[] = {
        {1, 0, 1, {1, 2}}, {1, 1, 1, {2}},    {2, 1, 2, {1, 2}},
        {2, 0, 1, {1}},    {3, 2, 3, {1, 2}}, {3, 3, 3, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap) + " pause " + std::to_string(c.pauseInFrame) +
                     " between " + std::to_string(c.pauseBetween));
        SetUp();
        SetGapTicks(c.gap);
        auto f = FrameBytes(1);
        com.ScheduleSilence(c.gap);
        com.Schedule(Slice(f, 0, 300));
        com.ScheduleSilence(c.pauseInFrame);
        com.Schedule(Slice(f, 300, f.size()));
        com.ScheduleSilence(c.pauseBetween);
        com.Schedule(FrameBytes(2));
        EXPECT_EQ(RunAll(), c.taken);
    }
    SetGapTicks(1);
}

// A port that knows how it delivers.
class AdvisingUart : public VirtualUart {
  public:
    int GapAdvice() override { return advice; }
    int advice = 0;
};

TEST_F(LinkTest, AutomaticGapFollowsTheAdviceAndRisesPastPausesThatCutFrames) {
    struct Frame {
        int before, inside;   // silent ticks before the frame and after its 300th byte (0: none)
        bool restart = false; // after the pause a new frame starts instead
    };
    struct Case {
        const char* name;
        int fixed;  // 0: automatic
        int advice; // the port's
        std::vector<Frame> frames;
        std::vector<int> taken;
        int gap, raises, cut; // cut: frames cut since the newest good one
    };
    const Frame cut5 = {30, 5};
    const Case cases[] = {
        {"cut by 5-tick pauses: two frames lost, then the gap is 8",
         0,
         0,
         {cut5, cut5, cut5, cut5, cut5},
         {3, 4, 5},
         8,
         1,
         0},
        {"a pause of 40 ticks or more is the sender's: no raise",
         0,
         0,
         {{60, 45}, {60, 45}, {60, 45}},
         {},
         1,
         0,
         0},
        {"a new frame after the pause: no cut",
         0,
         0,
         {{30, 5, true}, {30, 5, true}, {30, 5, true}},
         {1, 2, 3},
         1,
         0,
         0},
        {"never past the shortest pause before a good frame",
         0,
         0,
         {{4, 0}, {4, 0}, {4, 5}, {4, 5}, {4, 0}, {4, 0}},
         {1, 2, 5, 6},
         4,
         1,
         0},
        {"the port's advice: 21 ticks bridge its 18-tick pauses",
         0,
         21,
         {{30, 18}, {30, 18}, {30, 18}},
         {1, 2, 3},
         21,
         0,
         0},
        {"a fixed gap is never raised", 1, 0, {cut5, cut5, cut5}, {}, 1, 0, 3},
    };
    AdvisingUart adv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        AttachLink(&adv, &pnl, &tone);
        adv.advice = c.advice;
        if (c.fixed)
            SetGapTicks(c.fixed);
        else
            SetGapAuto();
        InitInt();
        for (size_t k = 0; k < c.frames.size(); ++k) {
            const Frame& f = c.frames[k];
            auto bytes = FrameBytes(int(k + 1));
            adv.ScheduleSilence(f.before);
            if (f.inside == 0) {
                adv.Schedule(bytes);
                continue;
            }
            adv.Schedule(Slice(bytes, 0, 300));
            adv.ScheduleSilence(f.inside);
            adv.Schedule(f.restart ? bytes : Slice(bytes, 300, bytes.size()));
        }
        std::vector<int> taken;
        uint32_t gen = LinkNow().dbgen.load();
        while (adv.Pending() > 0 || gen == LinkNow().dbgen.load()) {
            adv.Advance();
            TmrHandler();
            if (LinkNow().dbgen.load() != gen) {
                gen = LinkNow().dbgen.load();
                taken.push_back(CurrentBlock());
            }
            if (adv.Pending() == 0) break;
        }
        for (int i = 0; i < 3; ++i) TmrHandler();
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(LinkCounts().gapTicks.load(), c.gap);
        EXPECT_EQ(LinkCounts().gapRaises.load(), uint32_t(c.raises));
        EXPECT_EQ(LinkCounts().cutFrames.load(), uint32_t(c.cut));
    }
    AttachLink(&com, &pnl, &tone);
    SetGapTicks(1);
}

TEST_F(LinkTest, FloodingSourceCannotHoldTheTick) {
    for (int i = 0; i < 3 * RX_MAX_PER_TICK; ++i) com.Arrive(0xAA);
    Tick();
    EXPECT_NE(com.LineStatus() & LSR_DATA_READY, 0);
    EXPECT_EQ(TickStateNow().stmr, 1u);
}

} // namespace
