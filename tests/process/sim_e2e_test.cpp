// SPDX-License-Identifier: MIT
// grindsim --pty drives grindhmi --headless over a pseudo-terminal: the
// display shows the model's screen, and a key on its standard input changes it.
// The pictures are compared with grindrender's for the model's blocks; timing
// only bounds how long the test waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/png.h"
#include "sim/model.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = GRIND_BINARY_DIR "/bin/";

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1; // our ends of its standard input and output
    Child(const std::vector<std::string>& argv, bool wantIn, bool wantOut) {
        int pin[2] = {-1, -1}, pout[2] = {-1, -1};
        if (wantIn && pipe(pin) != 0) return;
        if (wantOut && pipe(pout) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (wantIn) posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        if (wantOut) posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        // The child never holds ctest's own output: should this test die
        // before it ends the child, ctest is not left waiting on the pipe.
        const std::string log = GRIND_BINARY_DIR "/test-tmp/sim_e2e_child.log";
        if (!wantOut)
            posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (wantIn) {
            close(pin[0]);
            in = pin[1];
        }
        if (wantOut) {
            close(pout[1]);
            out = pout[0];
        }
    }
    ~Child() {
        if (in >= 0) close(in);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        if (out >= 0) close(out);
    }
    void Say(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), ssize_t(l.size()));
    }
};

// Reads grindsim's output until a line holds `what`; returns the rest of that line.
std::string WaitFor(int fd, std::string& text, const std::string& what, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        size_t at = text.find(what);
        size_t nl = at == std::string::npos ? at : text.find('\n', at);
        if (nl != std::string::npos) {
            std::string rest = text.substr(at + what.size(), nl - at - what.size());
            text.erase(0, nl + 1);
            return rest;
        }
        if (Clock::now() >= end) return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return "";
        text.append(buf, size_t(n));
    }
}

// What grindrender draws for the model's block after these reply bytes
// (grindsim's model speaks English unless told otherwise).
bool Expected(const std::vector<uint8_t>& replies, const std::string& png) {
    hmi::sim::ControllerModel m;
    m.SetLanguage(2);
    for (uint8_t r : replies) m.Reply(r);
    uint8_t block[hmi::DBUF_SIZE];
    m.Fill(block);
    const std::string file = png + ".blk";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fwrite(block, 1, sizeof block, f);
    std::fclose(f);
    const std::string cmd = kBin + "grindrender " + file + " " + png;
    return std::system(cmd.c_str()) == 0;
}

bool SamePicture(const std::string& a, const std::string& b) {
    hmi::PngImage x, y;
    return hmi::ReadPng(a, x) && hmi::ReadPng(b, y) && x.width == y.width && x.height == y.height &&
           x.rgb == y.rgb;
}

// Asks for snapshots until one shows the picture, for at most `seconds`.
bool ShowsWithin(pid_t display, const std::string& snap, const std::string& want, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        kill(display, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (access(snap.c_str(), R_OK) == 0 && SamePicture(snap, want)) return true;
    }
    return false;
}

TEST(SimEndToEnd, KeyOnTheDisplayChangesTheScreenOverAPty) {
    const std::string dir = GRIND_BINARY_DIR "/test-tmp";
    mkdir(dir.c_str(), 0755);
    const std::string tag = dir + "/sim_e2e_" + std::to_string(getpid());
    const std::string snap = tag + ".png", manual = tag + "_manual.png", program = tag + "_program.png";
    ASSERT_TRUE(Expected({0x00}, manual));
    ASSERT_TRUE(Expected({0x00, 0x10}, program));
    ASSERT_FALSE(SamePicture(manual, program));

    signal(SIGPIPE, SIG_IGN);
    Child sim({kBin + "grindsim", "--pty", "--verbose"}, false, true);
    ASSERT_GT(sim.pid, 0);
    std::string said;
    const std::string pty = WaitFor(sim.out, said, "--port=", 10);
    ASSERT_FALSE(pty.empty()) << "grindsim named no pseudo-terminal";

    Child hmi({kBin + "grindhmi", "--port=" + pty, "--headless", "--snapshot=" + snap, "--exit-after=60"},
              true, false);
    ASSERT_GT(hmi.pid, 0);
    // Reply bytes arrive once the display runs (and so takes SIGUSR1 as a snapshot request).
    ASSERT_FALSE(WaitFor(sim.out, said, "grindsim: reply", 20).empty()) << "no reply byte from the display";
    // The model starts in manual mode: the display shows its screen once frames arrive.
    EXPECT_TRUE(ShowsWithin(hmi.pid, snap, manual, 20)) << "no manual-mode screen in " << snap;
    // Key 2 turns the selector switch to program selection; the reply byte tells the model.
    hmi.Say("press 2");
    EXPECT_TRUE(ShowsWithin(hmi.pid, snap, program, 20)) << "no program-selection screen in " << snap;
    hmi.Say("press Esc");
    for (const std::string& f : {snap, manual, program, manual + ".blk", program + ".blk"}) unlink(f.c_str());
}

// Waits until the process catches SIGUSR1 (so a snapshot request does not end it).
bool CatchesSigusr1(pid_t pid, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A pseudo-terminal keeps no parity bit, so every open after the first finds
// the line without it: each display in turn on the same one gets its link up.
TEST(SimEndToEnd, DisplaysInTurnOnOnePty) {
    const std::string dir = GRIND_BINARY_DIR "/test-tmp";
    mkdir(dir.c_str(), 0755);
    const std::string tag = dir + "/sim_e2e_turns_" + std::to_string(getpid());
    const std::string snap = tag + ".png", manual = tag + "_manual.png";
    ASSERT_TRUE(Expected({0x00}, manual));

    signal(SIGPIPE, SIG_IGN);
    Child sim({kBin + "grindsim", "--pty"}, false, true);
    ASSERT_GT(sim.pid, 0);
    std::string said;
    const std::string pty = WaitFor(sim.out, said, "--port=", 10);
    ASSERT_FALSE(pty.empty()) << "grindsim named no pseudo-terminal";
    for (int turn = 1; turn <= 5; ++turn) {
        SCOPED_TRACE("display " + std::to_string(turn));
        unlink(snap.c_str());
        Child hmi({kBin + "grindhmi", "--port=" + pty, "--headless", "--snapshot=" + snap, "--exit-after=60"},
                  true, false);
        ASSERT_GT(hmi.pid, 0);
        ASSERT_TRUE(CatchesSigusr1(hmi.pid, 20)) << "the display did not start";
        ASSERT_TRUE(ShowsWithin(hmi.pid, snap, manual, 20))
            << "no frame taken: no manual-mode screen in " << snap;
        hmi.Say("press Esc");
    }
    for (const std::string& f : {snap, manual, manual + ".blk"}) unlink(f.c_str());
}

} // namespace
