// SPDX-License-Identifier: MIT
// Captures: recording the controller line, replaying it through the display's
// link, sending it on a line again, and refusing damaged files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "sim/capture.h"
#include "sim/fields.h"
#include "sim_fixture.h"

using namespace hmi;
using namespace hmi::sim;
using simtest::Block;

namespace {

std::string TempPath(const char* name) {
    return std::string(GRIND_BINARY_DIR) + "/capture_test_" + std::to_string(getpid()) + "_" + name;
}

// Every block the link took, as RecvSts hands it over.
struct Taker {
    uint32_t seen = LinkNow().dbgen.load();
    std::vector<Block> blocks;
    void Note() {
        if (LinkNow().dbgen.load() == seen) return;
        seen = LinkNow().dbgen.load();
        RecvSts();
        Block b;
        std::memcpy(b.data(), DBUF, hmi::DBUF_SIZE);
        blocks.push_back(b);
    }
};

TEST(Capture, RecordThenReplayGivesTheSameBlocks) {
    const std::string path = TempPath("rec.cap");
    VirtualUart uart;
    Recorder rec;
    std::string err;
    ASSERT_TRUE(rec.Open(path, 0, CAP_DEFAULT_MAX, err)) << err;
    rec.SetInner(&uart);
    SetPanelMode(false);
    AttachLink(&rec, nullptr, nullptr);
    std::atomic<uint8_t> OperatorKeys{0}; // the operator's inputs the reply bytes carry
    AttachOperatorKeys(&OperatorKeys);
    InitInt();
    Taker recorded;
    ModelSource src;
    std::vector<LineByte> bytes;
    int frames = 0, replies = 0;
    for (int t = 0; t < 12 * 175; ++t) {
        // The operator turns the switch and presses F1 now and then, so the blocks change.
        if (t == 400) OperatorKeys.store(0x20); // switch 2
        if (t == 800) OperatorKeys.store(0x21); // and F1
        if (t == 1000) OperatorKeys.store(0x20);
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
    const uint8_t lastButtons = LinkNow().Buttons.load();
    CloseInt();
    AttachOperatorKeys(nullptr);
    rec.Close();
    ASSERT_GE(frames, 11);
    EXPECT_EQ(int(recorded.blocks.size()), frames - 1); // only the frame with the parity error is lost
    EXPECT_GE(replies, 30);

    CaptureInfo info;
    ASSERT_TRUE(CheckCapture(path, info, err)) << err;
    EXPECT_EQ(info.late, 1u);
    EXPECT_EQ(info.errors, 1u);
    EXPECT_EQ(info.replies, uint64_t(replies));

    VirtualUart u2;
    AttachLink(&u2, nullptr, nullptr);
    InitInt();
    Taker replayed;
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(path, err)) << err;
    CaptureReplay play(reader, u2);
    for (uint64_t t = 0; t <= info.lastTick; t = play.Tick()) {
        play.RunTo(t);
        replayed.Note();
    }
    EXPECT_EQ(play.Error(), "");
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
    EXPECT_EQ(replayed.blocks, recorded.blocks);
    EXPECT_EQ(LinkNow().Buttons.load(), lastButtons);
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

// Every event of a capture in memory, read as a stream; false with err at a bad record.
bool ReadAll(const std::vector<uint8_t>& d, std::vector<CapEvent>& events, std::string& err) {
    CaptureReader r;
    if (!r.OpenMemory(d.data(), d.size(), "f.cap", err)) return false;
    CapEvent e;
    while (r.Next(e, err)) events.push_back(e);
    return err.empty();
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
        std::vector<CapEvent> events;
        std::string err;
        EXPECT_FALSE(ReadAll(d, events, err));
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
        std::vector<CapEvent> events;
        std::string err;
        EXPECT_FALSE(ReadAll(h.d, events, err));
        EXPECT_EQ(err.rfind(h.err, 0), 0u) << err;
    }
    // A good one: bytes with a line error, a reply, a late tick.
    std::vector<uint8_t> d = Header();
    const uint8_t body[] = {0x01, 0x81, 0x01, 0x02, 0x02, 0xAA, 0x55,
                            0x03, 0x04, 0x77, 0x04, 0x25, 0x05, 0x03};
    d.insert(d.end(), body, body + sizeof body);
    std::vector<CapEvent> ev;
    std::string err;
    ASSERT_TRUE(ReadAll(d, ev, err)) << err;
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].tick, 129u);
    EXPECT_EQ(ev[2].type, CAP_RXERR);
    EXPECT_EQ(ev[2].b, 0x77);
    EXPECT_EQ(ev[3].b, 0x25);
    EXPECT_EQ(ev[4].n, 3u);
}

// A capture built record by record.
struct CapFile {
    std::vector<uint8_t> d = Header();
    void Varint(uint64_t v) {
        do {
            d.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            v >>= 7;
        } while (v);
    }
    void Advance(uint64_t n) {
        d.push_back(CAP_ADVANCE);
        Varint(n);
    }
    void Rx(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i += 255) {
            const size_t n = std::min<size_t>(255, bytes.size() - i);
            d.push_back(CAP_RX);
            d.push_back(uint8_t(n));
            d.insert(d.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
        }
    }
    void RxErr(uint8_t bits, uint8_t b) { d.insert(d.end(), {CAP_RXERR, bits, b}); }
    void Tx(uint8_t b) { d.insert(d.end(), {CAP_TX, b}); }
};

// On a real line a capture goes out in bursts; a byte that had a line error
// becomes one the receiver drops in the same way.
TEST(Capture, ReplayOnALineSendsBurstsAndStandsInForLineErrors) {
    CapFile f;
    f.Advance(10);
    for (uint8_t t = 10; t < 13; ++t) {
        f.Rx({t});
        f.Advance(1);
    }
    f.RxErr(LSR_PARITY, 0x00);
    f.Advance(7);
    f.Rx({0xAA});
    std::string err;
    CaptureReader r;
    ASSERT_TRUE(r.OpenMemory(f.d.data(), f.d.size(), "f.cap", err)) << err;
    ReplaySource line(r, false);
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
    CaptureReader r2;
    ASSERT_TRUE(r2.OpenMemory(f.d.data(), f.d.size(), "f.cap", err)) << err;
    ReplaySource mem(r2, true);
    for (int t = 0; t < 14; ++t) {
        std::vector<LineByte> out;
        mem.Tick(out);
        if (t >= 10) {
            ASSERT_EQ(out.size(), 1u) << t;
            EXPECT_EQ(out[0].err, t == 13 ? LSR_PARITY : 0);
        }
    }
}

// What the link holds, to compare two runs.
struct LinkState {
    int comerr, comsts, wdog, btmr, bflag, buttons;
    uint32_t stmr, blocks;
    Block dbuf;
    bool operator==(const LinkState&) const = default;
};
LinkState StateNow(uint32_t gen0) {
    RecvSts();
    const TickState t = TickStateNow();
    LinkState s{LinkNow().comerr.load(),       t.comsts, t.wdog, t.btmr, LinkNow().bflag.load(), LinkNow().Buttons.load(), t.stmr,
                LinkNow().dbgen.load() - gen0, {}};
    std::memcpy(s.dbuf.data(), DBUF, hmi::DBUF_SIZE);
    return s;
}

// Long silences are run in one step, with the same outcome as tick by tick:
// the watchdog runs out, the queues are cleared once, the blink and the reply
// times go on, and the frame after the silence is taken as it was.
TEST(Capture, QuietStretchesEndAsTickByTick) {
    Block a{}, b{};
    a[0] = 0x11, a[1023] = 0x22;
    b[0] = 0x33, b[500] = 0x44;
    const std::vector<uint8_t> fa = MakeFrame(a.data()), fb = MakeFrame(b.data());
    struct Case {
        const char* name;
        uint64_t silence; // ticks between the two frames
        uint64_t after;   // ticks run after the second frame
    };
    const Case cases[] = {
        {"shorter than the quiet bound", 900, 10},
        {"just past it", 1030, 3},
        {"past the watchdog and many blinks", 300001, 200},
        {"ending on a reply tick", 64 * 4000 - 5, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapFile f;
        f.Advance(5);
        f.Rx(fa);
        f.Advance(c.silence);
        f.Rx(fb);
        f.Advance(c.after);

        // Tick by tick, as the display ran.
        VirtualUart u1;
        AttachLink(&u1, nullptr, nullptr);
        InitInt();
        uint32_t gen0 = LinkNow().dbgen.load();
        const uint64_t last = 5 + c.silence + c.after;
        for (uint64_t t = 0; t <= last; ++t) {
            if (t == 5)
                for (uint8_t x : fa) u1.Arrive(x);
            if (t == 5 + c.silence)
                for (uint8_t x : fb) u1.Arrive(x);
            TmrHandler();
        }
        const LinkState want = StateNow(gen0);
        const int wantClears = u1.Clears();

        VirtualUart u2;
        AttachLink(&u2, nullptr, nullptr);
        InitInt();
        gen0 = LinkNow().dbgen.load();
        CaptureReader r;
        std::string err;
        ASSERT_TRUE(r.OpenMemory(f.d.data(), f.d.size(), "f.cap", err)) << err;
        CaptureReplay play(r, u2);
        EXPECT_TRUE(play.RunTo(last));
        EXPECT_FALSE(play.RunTo(last + 1)); // the capture ends there
        EXPECT_EQ(StateNow(gen0), want);
        EXPECT_EQ(u2.Clears(), wantClears);
        EXPECT_EQ(want.blocks, 2u);
        // The silence costs at most the quiet bound's steps and a few more.
        EXPECT_LE(play.Steps(), uint64_t(2 * CaptureReplay::QUIET_TICKS + c.after + 20));
        CloseInt();
    }
    AttachLink(nullptr, nullptr, nullptr);
}

// A file of a few bytes may span 2^40 ticks: the replay's work follows its
// records, not the ticks they span.
TEST(Capture, AFarTickCostsWhatTheRecordsHold) {
    CapFile f;
    for (int i = 0; i < 8; ++i) {
        f.Advance(uint64_t(1) << 37);
        f.Tx(uint8_t(i));
    }
    VirtualUart u;
    AttachLink(&u, nullptr, nullptr);
    InitInt();
    CaptureReader r;
    std::string err;
    ASSERT_TRUE(r.OpenMemory(f.d.data(), f.d.size(), "f.cap", err)) << err;
    CaptureReplay play(r, u);
    EXPECT_TRUE(play.RunTo(uint64_t(1) << 40));
    EXPECT_EQ(play.LastReply(), 7);
    EXPECT_EQ(play.Tick(), (uint64_t(1) << 40) + 1);
    EXPECT_LT(play.Steps(), 100000u);
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
}

// A recording past its bound goes on in a new file and keeps the one before
// as FILE.1: no file grows past the bound, the tick numbers go on, and each
// file can be checked and replayed on its own.
TEST(Capture, ARecordingPastItsBoundGoesOnInANewFile) {
    const std::string dir = TempPath("rotate");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/line.cap";
    VirtualUart uart;
    Recorder rec;
    std::string err;
    ASSERT_TRUE(rec.Open(path, 0, CAP_MIN_MAX, err)) << err;
    rec.SetInner(&uart);
    SetPanelMode(false);
    AttachLink(&rec, nullptr, nullptr);
    InitInt();
    ModelSource src;
    std::vector<LineByte> scratch;
    const int ticks = 60000; // about 500 KB: several files of 64 KiB
    for (int t = 0; t < ticks; ++t) RunTick(src, uart, scratch);
    CloseInt();
    rec.Close();
    AttachLink(nullptr, nullptr, nullptr);

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"line.cap", "line.cap.1"})); // no temporaries left
    CaptureInfo older, newer;
    ASSERT_TRUE(CheckCapture(path + ".1", older, err)) << err;
    ASSERT_TRUE(CheckCapture(path, newer, err)) << err;
    EXPECT_LE(std::filesystem::file_size(path + ".1"), CAP_MIN_MAX);
    EXPECT_GT(std::filesystem::file_size(path + ".1"), CAP_MIN_MAX * 3 / 4);
    EXPECT_LE(std::filesystem::file_size(path), CAP_MIN_MAX);
    EXPECT_EQ(older.flags, CAP_CONTINUES);
    EXPECT_EQ(newer.flags, CAP_CONTINUES);
    EXPECT_EQ(newer.startTime, older.startTime);
    EXPECT_EQ(newer.lastTick, uint64_t(ticks - 1));
    CaptureReader r;
    ASSERT_TRUE(r.Open(path, err)) << err;
    CapEvent first;
    ASSERT_TRUE(r.Next(first, err)) << err;
    EXPECT_GT(first.tick, older.lastTick);
    EXPECT_LE(first.tick, older.lastTick + 64); // a reply byte at least every 64 ticks

    // The newer file replays from where it begins: its frames are taken.
    ASSERT_TRUE(r.Open(path, err)) << err;
    VirtualUart u2;
    AttachLink(&u2, nullptr, nullptr);
    InitInt();
    const uint32_t gen0 = LinkNow().dbgen.load();
    CaptureReplay play(r, u2);
    EXPECT_TRUE(play.RunTo(newer.lastTick));
    EXPECT_GE(LinkNow().dbgen.load() - gen0, 10u);
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
    std::filesystem::remove_all(dir);
}

// Peak resident memory (bytes) of grindrender replaying a capture to its last
// tick; -1 when it failed. AddressSanitizer's quarantine of freed memory is
// kept small, so that it measures what the program holds.
long ReplayPeak(const std::string& capture, uint64_t lastTick) {
    const std::string out = capture + ".png";
    const std::string at = "--at=" + std::to_string(lastTick), cap = "--capture=" + capture;
    const std::string data = std::string("--data=") + GRIND_DATA_BUILD_DIR;
    const std::string exe = std::string(GRIND_BINARY_DIR) + "/bin/grindrender";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=1";
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        execl(exe.c_str(), exe.c_str(), data.c_str(), cap.c_str(), at.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    unlink(out.c_str());
    return long(ru.ru_maxrss) * 1024;
}

// A long capture replays in little memory: grindrender --capture reads it as
// a stream, twice (the check, then the replay), and never holds it whole. Its
// peak stays that of a capture of 100 KB.
TEST(Capture, ALargeCaptureReplaysInBoundedMemory) {
    CapFile f;
    for (int t = 0; t < 64; ++t) {
        f.Advance(1);
        f.Tx(uint8_t(t & 15));
    }
    f.Advance(1);
    f.Rx(std::vector<uint8_t>(255, 0)); // no frame in it: nothing to draw
    const std::vector<uint8_t> chunk(f.d.begin() + CAP_HEADER, f.d.end());
    auto write = [&](const std::string& path, size_t repeats) {
        FILE* w = std::fopen(path.c_str(), "wb");
        if (!w) return false;
        std::fwrite(f.d.data(), 1, CAP_HEADER, w);
        for (size_t i = 0; i < repeats; ++i) std::fwrite(chunk.data(), 1, chunk.size(), w);
        return std::fclose(w) == 0;
    };
    const std::string small = TempPath("small.cap"), large = TempPath("large.cap");
    const size_t smallRepeats = (size_t(100) << 10) / chunk.size(),
                 largeRepeats = (size_t(48) << 20) / chunk.size();
    ASSERT_TRUE(write(small, smallRepeats));
    ASSERT_TRUE(write(large, largeRepeats));
    const long base = ReplayPeak(small, smallRepeats * 65 - 1),
               peak = ReplayPeak(large, largeRepeats * 65 - 1);
    ASSERT_GT(base, 0);
    ASSERT_GT(peak, 0);
    // Held whole, its events alone took 18 times the file (over 800 MB).
    EXPECT_LT(peak - base, long(std::filesystem::file_size(large) / 8))
        << base << " and " << peak << " bytes";
    unlink(small.c_str());
    unlink(large.c_str());
}

} // namespace
