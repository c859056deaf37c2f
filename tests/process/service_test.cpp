// SPDX-License-Identifier: MIT
// What a service log shows of grindhmi on a serial line, and what the running
// process holds: the start line, the link coming up and going down, no
// capability in any thread, the tick in real-time priority when granted, and
// little memory locked.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "core/status_block.h"
#include "platform/virtual_uart.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBinary = GRIND_BINARY_DIR "/bin/grindhmi";

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The value of a "Name:" line of a /proc status file.
std::string Field(const std::string& status, const std::string& name) {
    size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t from = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(from, status.find('\n', from) - from);
}

bool WaitFor(const std::string& file, const std::string& text, int ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (ReadAll(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Service, StartLineLinkUpAndDownNoCapabilitiesLittleLocked) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    int holder = open(slave.c_str(), O_RDWR | O_NOCTTY); // no hang-up before the program opens it
    const std::string err = GRIND_BINARY_DIR "/service_test.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {kBinary, "--headless", "--port=" + slave, "--exit-after=14"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, kBinary.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    ASSERT_TRUE(WaitFor(err, "grindhmi: tick thread: ", 10000)) << ReadAll(err);
    for (int i = 0; i < 500; ++i) { // the port in raw mode with error marking
        termios t;
        if (tcgetattr(holder, &t) == 0 && (t.c_iflag & PARMRK)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(holder);

    // Every thread: no capability left, no new privileges; the tick in
    // SCHED_FIFO when the start line says so; at most 8 MiB locked.
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = ReadAll(proc + "/status");
    EXPECT_EQ(Field(status, "NoNewPrivs"), "1");
    const long lockedKiB = std::atol(Field(status, "VmLck").c_str());
    EXPECT_LE(lockedKiB, 8 * 1024);
    bool fifo = false;
    DIR* d = opendir((proc + "/task").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = proc + "/task/" + e->d_name;
        const std::string st = ReadAll(task + "/status");
        for (const char* set : {"CapPrm", "CapEff", "CapAmb", "CapBnd"})
            EXPECT_EQ(Field(st, set), "0000000000000000") << set << " of thread " << e->d_name;
        std::string stat = ReadAll(task + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        for (int i = 3; i <= 41 && fields >> f; ++i) {
        }
        if (f == "1") fifo = true; // field 41, the policy: SCHED_FIFO
    }
    closedir(d);
    const std::string start = ReadAll(err);
    EXPECT_EQ(fifo, start.find("real-time priority granted (SCHED_FIFO 11)") != std::string::npos) << start;
    EXPECT_NE(start.find(std::to_string(lockedKiB) + " KiB locked in memory"), std::string::npos)
        << start << "VmLck " << lockedKiB;

    // One good frame: the link comes up; then nothing: down after the watchdog's time.
    std::vector<uint8_t> block(hmi::DBUF_SIZE, 0x5A);
    std::vector<uint8_t> frame = hmi::MakeFrame(block.data());
    ASSERT_EQ(write(master, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_TRUE(WaitFor(err, "grindhmi: link up on " + slave + ": first good frame\n", 5000)) << ReadAll(err);
    EXPECT_TRUE(WaitFor(err, "grindhmi: link down on " + slave + ": nothing received for 6.9 s\n", 12000))
        << ReadAll(err);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    close(master);
    const std::string all = ReadAll(err);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4) << "start, gap, up, down:\n" << all;
}

} // namespace
