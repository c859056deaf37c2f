// SPDX-License-Identifier: MIT
// grindhmi --headless against pseudo-terminals: frames in, reply bytes out,
// keys on standard input, and the ways the program ends. Values are checked
// exactly; the test waits for each effect rather than for a fixed time, so a
// loaded machine only makes it slower.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "core/status_block.h"
#include "platform/png.h"
#include "process_fixture.h"
#include "run_program.h"
#include "platform/virtual_uart.h"

namespace {

using namespace proc_test;

std::vector<uint8_t> Block(uint8_t mode, uint8_t fill) {
    std::vector<uint8_t> b(hmi::DBUF_SIZE, fill);
    b[hmi::fld::Mode.off] = mode;
    return b;
}

std::string TempDir() {
    return testing_run::TempDir("grindhmi-e2e");
}

// The data files: the build tree's, or empty stand-ins where they are not built.
std::string DataDir() {
    std::string built = GRIND_DATA_BUILD_DIR;
    if (access((built + "/TEXTS/INDEX.BIN").c_str(), R_OK) == 0 &&
        access((built + "/LOGO/LOGO.BIN").c_str(), R_OK) == 0)
        return built;
    std::string d = TempDir();
    mkdir((d + "/TEXTS").c_str(), 0755);
    mkdir((d + "/LOGO").c_str(), 0755);
    for (const char* f : {"/TEXTS/INDEX.BIN", "/TEXTS/TEXT.BIN", "/LOGO/LOGO.BIN"})
        close(creat((d + f).c_str(), 0644));
    return d;
}

// A snapshot written on SIGUSR1, as RGB rows.
std::vector<uint8_t> Snapshot(pid_t pid, const std::string& path) {
    unlink(path.c_str());
    kill(pid, SIGUSR1);
    for (int i = 0; i < 300; ++i) {
        SleepMs(10);
        hmi::PngImage img;
        if (access(path.c_str(), F_OK) == 0 && hmi::ReadPng(path, img) && img.width == 640) return img.rgb;
    }
    return {};
}

// Rows 0 to 23 of the picture: the debug line (DBUF's mode byte first) when F6 turned it on.
std::vector<uint8_t> DebugLine(const std::vector<uint8_t>& rgb) {
    if (rgb.size() < 640u * 24 * 3) return {};
    return {rgb.begin(), rgb.begin() + 640 * 24 * 3};
}

// Waits (up to ms) for the first reply byte equal to want; the bytes before it in *before.
bool AwaitReply(Pty& com, uint8_t want, int ms, std::vector<uint8_t>* before = nullptr) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        for (uint8_t b : com.Read(20)) {
            if (b == want) return true;
            if (before) before->push_back(b);
        }
    }
    return false;
}

// Waits (up to ms) until the debug line differs from `from`, taking a snapshot
// every 100 ms and calling `again` before each; the new debug line, or empty.
std::vector<uint8_t> AwaitDebugChange(pid_t pid, const std::string& snap, const std::vector<uint8_t>& from,
                                      int ms, const std::function<void()>& again = nullptr) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end; SleepMs(100)) {
        if (again) again();
        SleepMs(100);
        std::vector<uint8_t> now = DebugLine(Snapshot(pid, snap));
        if (!now.empty() && now != from) return now;
    }
    return {};
}

TEST(EndToEnd, KeyboardModeFramesRepliesAndEsc) {
    Pty com, pnl;
    ASSERT_GE(com.master, 0);
    std::string dir = TempDir();
    std::string snap = dir + "/snap.png";
    Program p({"--headless", "--port=" + com.slave, "--panel-port=" + pnl.slave, "--data=" + DataDir(),
               "--snapshot=" + snap});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(com.WaitConfigured(20000)) << "the program did not set up the controller line";

    // No key: 0x00 about every 55 ms.
    std::vector<uint8_t> r = com.Read(1500);
    EXPECT_GE(r.size(), 8u);
    EXPECT_LE(r.size(), 60u);
    for (uint8_t b : r) EXPECT_EQ(b, 0x00);

    // Key 5: switch position 4, reply 0x40; 9 and 0 leave the switch alone. The
    // loop takes the keys in order, so once F6 has turned the debug line on,
    // the digits before it have all been handled.
    const std::vector<uint8_t> debugOff = DebugLine(Snapshot(p.pid, snap));
    ASSERT_FALSE(debugOff.empty());
    p.Line("press 5");
    p.Line("press 9");
    p.Line("press 0");
    p.Line("press F6");
    const std::vector<uint8_t> before = AwaitDebugChange(p.pid, snap, debugOff, 20000);
    ASSERT_FALSE(before.empty()) << "F6 did not turn the debug line on";
    com.Read(150);
    r = com.Read(600);
    ASSERT_FALSE(r.empty());
    for (uint8_t b : r) EXPECT_EQ(b, 0x40);

    // F1 held shows in bit 0 from the next reply on, until it is released.
    struct Step {
        const char* line;
        uint8_t was, reply;
    };
    const Step steps[] = {{"down F1", 0x40, 0x41}, {"up F1", 0x41, 0x40}, {"press 8", 0x40, 0x70}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.line);
        p.Line(st.line);
        std::vector<uint8_t> earlier;
        ASSERT_TRUE(AwaitReply(com, st.reply, 20000, &earlier));
        for (uint8_t b : earlier) EXPECT_EQ(b, st.was);
        r = com.Read(300);
        ASSERT_FALSE(r.empty());
        for (uint8_t b : r) EXPECT_EQ(b, st.reply);
    }

    // "press F1" (down and up at once) is held until a reply byte has carried
    // it, then let go within a few reply bytes.
    p.Line("press F1");
    std::vector<uint8_t> earlier;
    ASSERT_TRUE(AwaitReply(com, 0x71, 20000, &earlier)) << "no reply byte carried the pressed F1";
    for (uint8_t b : earlier) EXPECT_EQ(b, 0x70);
    ASSERT_TRUE(AwaitReply(com, 0x70, 5000, &earlier)) << "the pressed F1 was not let go";
    for (uint8_t b : earlier) EXPECT_EQ(b, 0x71);

    // Frames: the debug line shows the mode byte of the block taken. A frame
    // is sent again while it has not shown, in case a loaded machine split it.
    std::vector<uint8_t> blockA = Block(0x11, 0xFF); // 0xFF bytes arrive doubled by the line discipline
    std::vector<uint8_t> afterA =
        AwaitDebugChange(p.pid, snap, before, 20000, [&] { com.Send(hmi::MakeFrame(blockA.data())); });
    ASSERT_FALSE(afterA.empty()) << "a good frame was not taken";
    std::vector<uint8_t> blockB = Block(0x22, 0x00);
    SleepMs(20);
    com.Send(hmi::MakeFrame(blockB.data(), 1)); // bad check byte
    SleepMs(400);
    EXPECT_EQ(DebugLine(Snapshot(p.pid, snap)), afterA) << "a frame with a bad check byte was taken";
    std::vector<uint8_t> afterB =
        AwaitDebugChange(p.pid, snap, afterA, 20000, [&] { com.Send(hmi::MakeFrame(blockB.data())); });
    EXPECT_FALSE(afterB.empty()) << "the good frame after the bad one was not taken";

    bool hungUp = false;
    p.Line("press Esc");
    EXPECT_EQ(p.Wait(20000), 0);
    com.Read(500, &hungUp);
    EXPECT_TRUE(hungUp) << "the controller port is still open";
    struct stat st;
    EXPECT_EQ(stat(snap.c_str(), &st), 0) << "no snapshot at exit";
}

TEST(EndToEnd, PanelModeIdleRepliesAndSigterm) {
    Pty com, pnl;
    ASSERT_GE(com.master, 0);
    Program p(
        {"-p", "--headless", "--port=" + com.slave, "--panel-port=" + pnl.slave, "--data=" + DataDir()});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(com.WaitConfigured(20000));
    ASSERT_TRUE(pnl.WaitConfigured(20000)) << "the program did not set up the panel line";

    std::vector<uint8_t> r = com.Read(1500);
    EXPECT_GE(r.size(), 8u);
    EXPECT_LE(r.size(), 60u);
    for (uint8_t b : r) EXPECT_EQ(b, 0x60);

    // A panel byte without a sound request is passed on.
    bool seen = false;
    for (auto end = Clock::now() + std::chrono::seconds(20); !seen && Clock::now() < end;) {
        pnl.Send({0x35});
        for (uint8_t b : com.Read(20)) seen |= b == 0x35;
    }
    EXPECT_TRUE(seen);

    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(20000), 0);
    bool comHup = false, pnlHup = false;
    com.Read(300, &comHup);
    pnl.Read(300, &pnlHup);
    EXPECT_TRUE(comHup);
    EXPECT_TRUE(pnlHup);
}

// Print Screen (headless: "press Print") writes the picture as
// grindhmi-YYYYMMDD-HHMMSS.png into --screenshot-dir; where that cannot be
// written, one line on standard error and the display goes on.
TEST(EndToEnd, PrintScreenWritesThePictureAndAFailureIsOneLine) {
    namespace fs = std::filesystem;
    const std::string dir = TempDir(), shots = dir + "/shots", log = dir + "/log";
    fs::create_directories(shots);
    const std::string snap = dir + "/snap.png";
    Program p(
        {"--headless", "--demo", "--data=" + DataDir(), "--snapshot=" + snap, "--screenshot-dir=" + shots},
        log);
    ASSERT_GT(p.pid, 0);
    auto shotsNow = [&] {
        std::vector<fs::path> v;
        for (const auto& e : fs::directory_iterator(shots))
            if (e.path().extension() == ".png") v.push_back(e.path());
        std::sort(v.begin(), v.end());
        return v;
    };
    p.Line("press Print");
    std::vector<fs::path> got;
    for (int i = 0; i < 2000 && got.empty(); ++i, SleepMs(10)) got = shotsNow();
    ASSERT_EQ(got.size(), 1u) << "no screenshot";
    const std::string name = got[0].filename().string();
    // grindhmi-YYYYMMDD-HHMMSS.png, nothing left under a temporary name.
    ASSERT_EQ(name.size(), std::string("grindhmi-20240101-120000.png").size()) << name;
    EXPECT_EQ(name.substr(0, 9), "grindhmi-");
    EXPECT_EQ(name[17], '-');
    EXPECT_EQ(name.substr(24), ".png");
    for (int i : {9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23})
        EXPECT_TRUE(isdigit(name[i])) << name;
    hmi::PngImage img;
    ASSERT_TRUE(hmi::ReadPng(got[0].string(), img));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
    // A second one in the same second gets a name of its own.
    p.Line("press Print");
    for (int i = 0; i < 500 && got.size() < 2; ++i, SleepMs(10)) got = shotsNow();
    EXPECT_EQ(got.size(), 2u);
    p.Line("press Esc");
    ASSERT_EQ(p.Wait(20000), 0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(shots)) files += e.is_regular_file();
    EXPECT_EQ(files, 2) << "a temporary file was left behind";

    // A directory that is not there: one line, and the display goes on.
    Program q({"--headless", "--demo", "--data=" + DataDir(), "--snapshot=" + snap,
               "--screenshot-dir=" + dir + "/missing"},
              log + "2");
    ASSERT_GT(q.pid, 0);
    q.Line("press Print");
    // The whole lines of the log that name the missing directory; the
    // program's other lines (its start line) may come before or after.
    auto naming = [&] {
        std::ifstream f(log + "2");
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (text.find(dir + "/missing/", at) < nl) lines.push_back(text.substr(at, nl - at));
        return lines;
    };
    std::vector<std::string> said;
    for (int i = 0; i < 2000 && said.empty(); ++i, SleepMs(10)) said = naming();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("grindhmi: " + dir + "/missing/grindhmi-", 0), 0u) << said[0];
    EXPECT_FALSE(Snapshot(q.pid, snap).empty()) << "the display stopped";
    EXPECT_EQ(naming().size(), 1u) << "the failure was said more than once";
    q.Line("press Esc");
    EXPECT_EQ(q.Wait(20000), 0);
    fs::remove_all(dir);
}

} // namespace
