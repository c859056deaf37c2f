// The built grindhmi as a child process for end-to-end tests: a pseudo-terminal
// pair for the controller line, the program with its output in a log file,
// the data directory and snapshots taken on SIGUSR1.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/png.h"

extern char** environ;

namespace fixture {

using Clock = std::chrono::steady_clock;

inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline std::string TempDir() {
    char tmpl[] = "/tmp/grindhmi-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// The data files: the build tree's, or empty stand-ins where they are not built.
inline std::string DataDir() {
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

// The test's end of a pseudo-terminal pair; the program opens the other end.
struct Pty {
    int master = -1;
    int holder = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Held open until the program has set the line up, so that the master
        // never sees a hang-up and no byte is sent to a cooked line.
        holder = open(slave.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (holder >= 0) close(holder);
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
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
    // Everything the program sent within ms milliseconds.
    std::vector<uint8_t> Read(int ms) {
        std::vector<uint8_t> out;
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            pollfd p = {master, POLLIN, 0};
            poll(&p, 1, 20);
            uint8_t buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
            if (n < 0 && errno == EIO) break;
        }
        return out;
    }
};

// grindhmi with the given arguments, standard input a pipe, standard output
// and error in log (never ctest's own output, so a dying test leaves no
// holder of it behind). Killed when it goes out of scope.
struct Program {
    pid_t pid = -1;
    int in = -1;
    std::string log;
    Program(const std::vector<std::string>& args, const std::string& logPath) : log(logPath) {
        const std::string bin = GRIND_BINARY_DIR "/bin/grindhmi";
        int fds[2];
        if (pipe(fds) != 0) return;
        unlink(log.c_str());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(bin.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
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
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    std::string Log() const {
        std::ifstream f(log);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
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

// A snapshot written on SIGUSR1, read back; empty when none came within 3 s.
inline hmi::PngImage Snapshot(pid_t pid, const std::string& path) {
    unlink(path.c_str());
    kill(pid, SIGUSR1);
    for (int i = 0; i < 300; ++i) {
        SleepMs(10);
        hmi::PngImage img;
        if (access(path.c_str(), F_OK) == 0 && hmi::ReadPng(path, img) && img.width == 640) return img;
    }
    return {};
}

} // namespace fixture
