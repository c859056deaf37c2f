// SPDX-License-Identifier: MIT
// The main loop draws a frame only when something it is drawn from changed
// and presents only a changed picture. Over a long run of frames driven by
// the simulated controller (blocks, blink flips, keys, a running cycle with
// the bar graph's animation, the debug display, a link outage) the picture
// after every frame period equals the one the old loop, which drew and
// presented every period, showed.
#include <cstring>
#include <vector>
#include "live/live.h"
#include "platform/display_headless.h"
#include "scr_fixture.h"
#include "sim/model.h"

namespace {

using namespace hmi;
using scr_test::Frame;

// What a run of the script drawing only when due did (FrameLoop::RunDue).
struct LoopRun {
    int drawn = 0, presented = 0, animated = 0;
};

class FrameLoop : public scr_test::ScrTest {
  protected:
    void SetUp() override {
        ScrTest::SetUp();
        AttachLink(nullptr, nullptr, nullptr);
        InitInt();
        SetDisplay(&display_);
        InitGraph();
    }
    void TearDown() override {
        CloseGraph();
        SetDisplay(nullptr);
        CloseInt();
    }
    void RunDue(const std::vector<Frame>& want, bool clocked, LoopRun& r);
    HeadlessDisplay display_;
};

// The inputs of frame period i (60 a second): what the operator does and
// what the tick delivers, the same for every run.
struct Script {
    sim::ControllerModel model;
    uint8_t block[hmi::DBUF_SIZE] = {};
    int sw = 0, keys = 0;

    // Keys and switch: manual, then a P cycle started (F1, then F2 for "GO")
    // and left running, F4 held for a while, then diagnostics and parameters.
    void Operator(int i) {
        sw = i < 200 ? 0 : i < 900 ? 3 : i < 1000 ? 5 : 2;
        keys = 0;
        if ((i >= 220 && i < 230) || (i >= 1040 && i < 1046)) keys = 1;
        if (i >= 240 && i < 250) keys = 2;
        if (i >= 600 && i < 640) keys = 8;
        if (i >= 1060 && i < 1100) keys = 4;
    }
    // One period: the reply byte about every 3.3 periods (64 ticks) sets
    // Buttons, a block every 9 periods (6.7 a second) unless the link is
    // down, the blink phase every 30 periods (581 ticks).
    void Tick(int i) {
        Operator(i);
        model.Advance(1000 / 60);
        if (i * 10 % 33 < 10) {
            const uint8_t r = uint8_t(sw << 4 | keys);
            model.Reply(r);
            ReplayButtons(r & 0x0F);
        }
        const bool down = i >= 700 && i < 760;
        if (down) SetLinkDownForTest(true);
        if (i % 9 == 0 && !down) {
            model.Fill(block);
            PutBlock(block);
        }
        if (i % 30 == 29) SetBlinkForTest(1 - LinkNow().bflag.load());
        if (i == 500 || i == 560) LiveScreen().lcdOn = 1 - LiveScreen().lcdOn; // F6 twice
        if (LiveScreen().lcdOn) SetReceivedForTest(i * 37 % 1025);      // a frame arriving
    }
};

constexpr int PERIODS = 1200;

// The old loop: RecvSts and Screen every period, every frame presented.
std::vector<Frame> OldLoop() {
    Script s;
    std::vector<Frame> shown;
    for (int i = 0; i < PERIODS; ++i) {
        s.Tick(i);
        RecvSts();
        Screen();
        shown.push_back(scr_test::Snap());
    }
    return shown;
}

TEST_F(FrameLoop, EveryPictureEqualsTheOldLoopsAndMostFramesAreNotDrawn) {
    const std::vector<Frame> want = OldLoop();
    LoopRun unclocked, clocked;
    for (bool clock : {false, true}) {
        SCOPED_TRACE(clock ? "clocked" : "unclocked");
        RunDue(want, clock, clock ? clocked : unclocked);
        if (HasFatalFailure()) return;
    }
    // With the clock, the bar graph's frames are drawn only while a moving part is on screen.
    EXPECT_LT(clocked.drawn, unclocked.drawn);
}

// The script's run drawing only when due (with the animation clock at the
// period's step when clocked): every picture seen is the old loop's.
void FrameLoop::RunDue(const std::vector<Frame>& want, bool clocked, LoopRun& r) {
    // The same run again from the start, drawing only when due.
    SetUp();
    Script s;
    int& drawn = r.drawn;
    int& presented = r.presented;
    int& animated = r.animated;
    long lastFrames = display_.Frames();
    for (int i = 0; i < PERIODS; ++i) {
        s.Tick(i);
        if (clocked) SetAnimationStep(uint64_t(i) + 1000);
        if (FrameDue()) {
            DrawFrame();
            ++drawn;
        }
        if (display_.Frames() != lastFrames) ++presented;
        lastFrames = display_.Frames();
        // What the operator sees: the frame presented last, doubled.
        Frame seen(SCR_W * SCR_H);
        for (int y = 0; y < SCR_H; ++y)
            for (int x = 0; x < SCR_W; ++x) seen[y * SCR_W + x] = display_.Frame()[2 * y * DISP_W + 2 * x];
        ASSERT_EQ(seen, want[i]) << "period " << i;
        if (i > 0 && want[i] != want[i - 1] && i % 9 != 0 && i % 30 != 29) ++animated;
    }
    std::printf("%d periods: %d drawn, %d presented\n", PERIODS, drawn, presented);
    // The run holds both still stretches and an animation on screen.
    EXPECT_GT(animated, 100);
    EXPECT_LT(drawn, PERIODS);
    EXPECT_LT(presented, drawn);
}

// The block FrameDue took in is the one DrawFrame draws, without taking
// another; one that completes between the two is drawn in the next pass.
TEST_F(FrameLoop, ABlockBetweenFrameDueAndDrawFrameIsDrawnInTheNextPass) {
    uint8_t block[hmi::DBUF_SIZE] = {};
    block[fld::Mode.off] = 3; // program selection: the selected program shows
    block[fld::Language.off] = 2;
    block[fld::Program.off] = 4;
    PutBlock(block);
    ASSERT_TRUE(FrameDue());
    DrawFrame();
    const Frame four = scr_test::Snap();
    block[fld::Program.off] = 5;
    PutBlock(block);
    ASSERT_TRUE(FrameDue());
    block[fld::Program.off] = 6;
    PutBlock(block); // completes before the pass draws
    DrawFrame();
    EXPECT_EQ(DBUF[fld::Program.off], 5);
    const Frame five = scr_test::Snap();
    EXPECT_NE(five, four);
    ASSERT_TRUE(FrameDue());
    DrawFrame();
    EXPECT_EQ(DBUF[fld::Program.off], 6);
    EXPECT_NE(scr_test::Snap(), five);
    EXPECT_FALSE(FrameDue());
}

TEST_F(FrameLoop, AnUnchangingBlockIsDrawnOnce) {
    // Program selection (mode 3) has no animation.
    uint8_t block[hmi::DBUF_SIZE] = {};
    block[fld::Mode.off] = 3;
    block[fld::Language.off] = 2;
    for (int i = 0; i < 50; ++i) {
        PutBlock(block); // the controller sends the same block again and again
        if (FrameDue()) DrawFrame();
        ASSERT_FALSE(FrameDue()) << "after block " << i;
    }
    EXPECT_EQ(display_.Frames(), 1);
    const uint32_t seq = FrameSeq();
    // A changed byte, a blink flip, a key or the link going down is drawn once.
    block[fld::Program.off] = 5;
    PutBlock(block);
    ASSERT_TRUE(FrameDue());
    DrawFrame();
    EXPECT_FALSE(FrameDue());
    for (auto change :
         {+[] { SetBlinkForTest(1); }, +[] { ReplayButtons(8); }, +[] { SetLinkDownForTest(true); }, +[] { LiveScreen().lcdOn = 1; }}) {
        change();
        EXPECT_TRUE(FrameDue());
        DrawFrame();
    }
    EXPECT_GT(FrameSeq(), seq);
    // The debug line shows the receiver's byte counter: drawn every period while on.
    EXPECT_TRUE(FrameDue());
    LiveScreen().lcdOn = 0;
    DrawFrame();
    EXPECT_FALSE(FrameDue());
}

// A screen with the bar graph is due every period: its animation steps once
// per frame drawn, as it always did.
TEST_F(FrameLoop, ABarGraphOnScreenKeepsEveryFrameDue) {
    uint8_t block[hmi::DBUF_SIZE] = {};
    block[fld::Mode.off] = 0; // manual
    block[fld::Language.off] = 2;
    PutBlock(block);
    DrawFrame();
    const unsigned steps = BarGraphSteps();
    ASSERT_GT(steps, 0u) << "the manual screen draws a bar graph";
    for (int i = 0; i < 5; ++i) {
        PutBlock(block);
        ASSERT_TRUE(FrameDue());
        DrawFrame();
    }
    EXPECT_GT(BarGraphSteps(), steps);
}

// With the animation clock the manual screen's gauge is composed again only
// while something on it moves: the wheel turns while the cycle steps (bit
// 3); without it an unchanging block is drawn once, however the clock steps.
TEST_F(FrameLoop, WithTheClockAnUnchangingGaugeIsDrawnOnlyWhileItMoves) {
    struct Case {
        const char* name;
        int cycleStep;
        bool moves;
    };
    for (const Case& c : {Case{"still wheel", 0, false}, Case{"turning wheel", 1, true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint8_t block[hmi::DBUF_SIZE] = {};
        block[fld::Mode.off] = 0; // manual
        block[fld::Language.off] = 2;
        block[fld::CycleStep.off] = uint8_t(c.cycleStep);
        PutBlock(block);
        SetAnimationStep(100);
        ASSERT_TRUE(FrameDue());
        DrawFrame();
        EXPECT_EQ(FrameMoves(), c.moves);
        const long frames = display_.Frames();
        Frame first = scr_test::Snap(), last = first;
        int changed = 0;
        for (int i = 1; i <= 20; ++i) {
            PutBlock(block); // the same block again
            EXPECT_FALSE(FrameDue()) << "the same step, the same block";
            SetAnimationStep(100 + uint64_t(i));
            ASSERT_EQ(FrameDue(), c.moves) << "step " << i;
            if (!FrameDue()) continue;
            DrawFrame();
            const Frame now = scr_test::Snap();
            if (now != last) ++changed;
            last = now;
        }
        EXPECT_EQ(display_.Frames() - frames, c.moves ? 20 : 0);
        EXPECT_EQ(changed, c.moves ? 20 : 0) << "every step a new wheel frame";
        // Twenty steps later the wheel is where it started (twice its ten frames).
        EXPECT_EQ(last, first);
        TearDown();
    }
}

} // namespace
