// Captures: recording the controller line, replaying it through the display's
// link, sending it on a line again, and refusing damaged files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "sim/capture.h"
#include "sim/fields.h"
#include "tests/sim_fixture.h"

using namespace hmi;
using namespace hmi::sim;
using simtest::Block;

namespace {

std::string TempPath(const char* name) {
    return std::string(GRIND_BINARY_DIR) + "/capture_test_" + std::to_string(getpid()) + "_" + name;
}

// Every block the link took, as RecvSts hands it over.
struct Taker {
    uint32_t seen = dbgen.load();
    std::vector<Block> blocks;
    void Note() {
        if (dbgen.load() == seen) return;
        seen = dbgen.load();
        RecvSts();
        Block b;
        std::memcpy(b.data(), DBUF, 1024);
        blocks.push_back(b);
    }
};

TEST(Capture, RecordThenReplayGivesTheSameBlocks) {
    const std::string path = TempPath("rec.cap");
    VirtualUart uart;
    Recorder rec;
    std::string err;
    ASSERT_TRUE(rec.Open(path, 0, err)) << err;
    rec.SetInner(&uart);
    panel = 0;
    AttachLink(&rec, nullptr, nullptr);
    InitInt();
    Taker recorded;
    ModelSource src;
    std::vector<LineByte> bytes;
    int frames = 0, replies = 0;
    for (int t = 0; t < 12 * 175; ++t) {
        // The operator turns the switch and presses F1 now and then, so the blocks change.
        if (t == 400) FnSwitch.store(2);
        if (t == 800) Fn1.store(1);
        if (t == 1000) Fn1.store(0);
        bytes.clear();
        src.Tick(bytes);
        // A late tick in the middle of the fourth frame: two periods of bytes, one step.
        const bool late = t == 3 * 175 + 60;
        if (late) src.Tick(bytes);
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t e = 0;
            if (t == 6 * 175 + 50 && i == 0) e = LSR_PARITY; // a parity error in the seventh frame
            uart.Arrive(bytes[i].b, e);
        }
        if (!bytes.empty() && bytes.front().b == 0xAA && bytes.size() > 1 && bytes[1].b == 0x55) ++frames;
        TmrTicks(late ? 2 : 1);
        replies += int(uart.TakeWritten().size());
        recorded.Note();
    }
    const uint8_t lastButtons = Buttons.load();
    CloseInt();
    rec.Close();
    ASSERT_GE(frames, 11);
    EXPECT_EQ(int(recorded.blocks.size()), frames - 1); // only the frame with the parity error is lost
    EXPECT_GE(replies, 30);

    Capture cap;
    ASSERT_TRUE(ReadCapture(path, cap, err)) << err;
    int late = 0, errs = 0, txs = 0;
    for (const CapEvent& e : cap.events) {
        late += e.type == CAP_LATE;
        errs += e.type == CAP_RXERR;
        txs += e.type == CAP_TX;
    }
    EXPECT_EQ(late, 1);
    EXPECT_EQ(errs, 1);
    EXPECT_EQ(txs, replies);

    VirtualUart u2;
    AttachLink(&u2, nullptr, nullptr);
    InitInt();
    Taker replayed;
    CaptureReplay play(cap, u2);
    for (uint64_t t = 0; t <= cap.lastTick; t = play.Tick()) {
        play.RunTo(t);
        replayed.Note();
    }
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
    EXPECT_EQ(replayed.blocks, recorded.blocks);
    EXPECT_EQ(Buttons.load(), lastButtons);
    FnSwitch.store(0);
    unlink(path.c_str());
}

std::vector<uint8_t> Header(int version = 1) {
    std::vector<uint8_t> h(CAP_HEADER, 0);
    std::memcpy(h.data(), "GRINDCAP", 8);
    h[9] = uint8_t(version);
    h[11] = CAP_HEADER;
    PutBE(h.data(), 13, 3, 1193182); // a 4-byte field whose high byte is 0
    h[19] = 0x00;
    h[18] = 0x04; // 1024
    return h;
}

TEST(Capture, DamagedFilesAreRefusedWithTheByteOffset) {
    struct Case {
        std::vector<uint8_t> body; // after a good header
        const char* err;
    };
    const Case cases[] = {
        {{0x09}, "f.cap: byte 32: unknown record type 0x09"},
        {{0x02, 0x00}, "f.cap: byte 32: a receive record of no bytes"},
        {{0x02, 0x03, 0xAA, 0x55}, "f.cap: byte 32: record cut short"},
        {{0x04, 0x10, 0x03, 0x01, 0x00}, "f.cap: byte 34: line error bits 1"},
        {{0x01, 0x00}, "f.cap: byte 32: a tick advance of 0"},
        {{0x01, 0x85}, "f.cap: byte 32: record cut short"},
        {{0x05, 0x01}, "f.cap: byte 32: a late tick of 1 periods"},
        {{0x02, 0x01, 0xAA, 0x04}, "f.cap: byte 35: record cut short"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d = Header();
        d.insert(d.end(), c.body.begin(), c.body.end());
        Capture cap;
        std::string err;
        EXPECT_FALSE(ParseCapture(d, "f.cap", cap, err));
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    }
    struct HeaderCase {
        std::vector<uint8_t> d;
        const char* err;
    };
    std::vector<uint8_t> v2 = Header(2), shortHdr = Header(), rate = Header();
    shortHdr[11] = 16;
    rate[14] = 0;
    const HeaderCase heads[] = {
        {{}, "f.cap: byte 0: not a capture file"},
        {{'G', 'R', 'I', 'N', 'D', 'S', 'I', 'M', 0, 1, 0, 32}, "f.cap: byte 0: not a capture file"},
        {v2, "f.cap: byte 8: capture version 2"},
        {shortHdr, "f.cap: byte 10: header size 16"},
        {rate, "f.cap: byte 12: recorded at a tick rate"},
    };
    for (const HeaderCase& h : heads) {
        Capture cap;
        std::string err;
        EXPECT_FALSE(ParseCapture(h.d, "f.cap", cap, err));
        EXPECT_EQ(err.rfind(h.err, 0), 0u) << err;
    }
    // A good one: bytes with a line error, a reply, a late tick.
    std::vector<uint8_t> d = Header();
    const uint8_t body[] = {0x01, 0x81, 0x01, 0x02, 0x02, 0xAA, 0x55,
                            0x03, 0x04, 0x77, 0x04, 0x25, 0x05, 0x03};
    d.insert(d.end(), body, body + sizeof body);
    Capture cap;
    std::string err;
    ASSERT_TRUE(ParseCapture(d, "f.cap", cap, err)) << err;
    ASSERT_EQ(cap.events.size(), 5u);
    EXPECT_EQ(cap.events[0].tick, 129u);
    EXPECT_EQ(cap.events[2].type, CAP_RXERR);
    EXPECT_EQ(cap.events[2].b, 0x77);
    EXPECT_EQ(cap.events[3].b, 0x25);
    EXPECT_EQ(cap.events[4].n, 3u);
}

// On a real line a capture goes out in bursts; a byte that had a line error
// becomes one the receiver drops in the same way.
TEST(Capture, ReplayOnALineSendsBurstsAndStandsInForLineErrors) {
    Capture cap;
    for (uint64_t t = 10; t < 13; ++t) cap.events.push_back({t, CAP_RX, uint8_t(t), 0, 0});
    cap.events.push_back({13, CAP_RXERR, 0x00, LSR_PARITY, 0});
    cap.events.push_back({20, CAP_RX, 0xAA, 0, 0});
    cap.lastTick = 20;
    ReplaySource line(cap, false);
    std::vector<std::vector<LineByte>> ticks;
    for (int t = 0; t < 25; ++t) {
        std::vector<LineByte> out;
        line.Tick(out);
        ticks.push_back(out);
    }
    ASSERT_EQ(ticks[10].size(), 4u);
    EXPECT_EQ(ticks[10][0].b, 10);
    EXPECT_EQ(ticks[10][3].b, 0x01); // stands in for 0x00 received with a parity error
    EXPECT_EQ(ticks[10][3].err, 0);
    EXPECT_TRUE(ticks[11].empty());
    ASSERT_EQ(ticks[20].size(), 1u);
    EXPECT_TRUE(line.Finished());
    // In memory the bytes keep their ticks and errors.
    ReplaySource mem(cap, true);
    for (int t = 0; t < 14; ++t) {
        std::vector<LineByte> out;
        mem.Tick(out);
        if (t >= 10) {
            ASSERT_EQ(out.size(), 1u) << t;
            EXPECT_EQ(out[0].err, t == 13 ? LSR_PARITY : 0);
        }
    }
}

} // namespace
