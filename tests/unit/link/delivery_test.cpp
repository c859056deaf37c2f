// SPDX-License-Identifier: MIT
// The controller line delivered in chunks, as USB adapters and network
// serial servers deliver it, through a pseudo-terminal into the display's real
// port, tick thread and receiver: how many frames are taken with a fixed gap
// and with the automatic one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include "link/link.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "sim/chunked.h"

using namespace hmi;

namespace {

constexpr int FRAMES = 16;

TEST(Delivery, ChunkedFramesTakenWithFixedAndAutomaticGaps) {
    struct Case {
        const sim::ChunkPattern& pattern;
        int gap;          // 0: automatic
        int least, most;  // frames taken
        int gapLo, gapHi; // the gap in force at the end
    };
    // A frame is also cut when this test's own feeder is held up for longer
    // than the gap (a loaded machine, a sanitizer build), so a gap that works
    // must take most frames, not all, and the automatic gap may end a little
    // higher; a gap that does not work takes none.
    constexpr int MOST = FRAMES / 2;
    const Case cases[] = {
        {sim::CHUNK_1MS, 1, 0, 0, 1, 1}, // every 1 ms pause ends the frame
        {sim::CHUNK_1MS, 3, MOST, FRAMES, 3, 3},
        {sim::CHUNK_1MS, 0, MOST, FRAMES, 4, 12}, // frames lost while the gap rises
        {sim::CHUNK_16MS, 3, 0, 0, 3, 3},
        {sim::CHUNK_16MS, 21, MOST, FRAMES, 21, 21},
        {sim::CHUNK_16MS, 0, MOST, FRAMES, 20, 30},
        {sim::CHUNK_4K, 3, 0, 0, 3, 3},
        {sim::CHUNK_4K, 0, MOST, FRAMES, 20, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern.name) + ", gap " + (c.gap ? std::to_string(c.gap) : "auto"));
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        {
            TermiosUart com(ptsname(master), TermiosUart::Line::Controller);
            ASSERT_TRUE(com.WaitOpen(5000));
            AttachLink(&com, nullptr, nullptr);
            SetPanelMode(false);
            if (c.gap)
                SetGapTicks(c.gap);
            else
                SetGapAuto();
            InitInt();
            Ticker ticker;
            ticker.Start([](int elapsed, int64_t) { TmrTicks(elapsed); });
            sim::PlayChunked(master, c.pattern, FRAMES, 50, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ticker.Stop();
            CloseInt();
            AttachLink(nullptr, nullptr, nullptr);
        }
        close(master);
        EXPECT_GE(int(LinkNow().dbgen.load()), c.least);
        EXPECT_LE(int(LinkNow().dbgen.load()), c.most);
        EXPECT_GE(LinkCounts().gapTicks.load(), c.gapLo);
        EXPECT_LE(LinkCounts().gapTicks.load(), c.gapHi);
    }
    SetGapAuto();
}

} // namespace
