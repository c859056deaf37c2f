// SPDX-License-Identifier: MIT
// What the end-to-end suites share: grindhmi started as a child process with
// its standard input on a pipe, and the test's end of a pseudo-terminal pair.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proc_test {

using Clock = std::chrono::steady_clock;
inline const std::string kBinary = GRIND_BINARY_DIR "/bin/grindhmi";

inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The test's end of a pseudo-terminal pair; the program opens the other end.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Hold the slave open until the program has set it up, so that the
        // master never sees a hang-up and no byte is sent to a cooked line.
        holder = open(slave.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (holder >= 0) close(holder);
        if (master >= 0) close(master);
    }
    // Waits until the program has put the line into raw mode with error marking.
    bool WaitConfigured(int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end; SleepMs(10)) {
            termios t;
            if (tcgetattr(holder, &t) == 0 && (t.c_iflag & PARMRK) && !(t.c_lflag & ICANON)) {
                close(holder);
                holder = -1;
                return true;
            }
        }
        return false;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = write(master, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += size_t(n);
            else
                SleepMs(1);
        }
    }
    // Everything the program sent within ms milliseconds; hungUp is set when
    // the program's side is closed.
    std::vector<uint8_t> Read(int ms, bool* hungUp = nullptr) {
        std::vector<uint8_t> out;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p = {master, POLLIN, 0};
            poll(&p, 1, 20);
            uint8_t buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
            if (n < 0 && errno == EIO) {
                if (hungUp) *hungUp = true;
                break;
            }
        }
        return out;
    }
    int holder = -1;
};

struct Program {
    pid_t pid = -1;
    int in = -1; // its standard input
    // Standard output and error go to `log` (by default the tests' shared log).
    explicit Program(const std::vector<std::string>& args, std::string log = "") {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        // The program never holds ctest's own output: should this test die
        // before it ends the program, ctest is not left waiting on the pipe.
        if (log.empty()) log = GRIND_BINARY_DIR "/e2e_program.log";
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kBinary.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (posix_spawn(&pid, kBinary.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        in = fds[1];
    }
    ~Program() {
        if (in >= 0) close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void Line(const std::string& s) {
        std::string l = s + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), ssize_t(l.size()));
    }
    // The exit status, or -1 when it did not end normally within ms.
    int Wait(int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end; SleepMs(10)) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
        }
        return -1;
    }
};

} // namespace proc_test
