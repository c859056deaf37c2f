// SPDX-License-Identifier: MIT
#include "net/liveness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace hmi::net {

namespace {

// A small file of /proc read whole (its text, empty when it could not be read).
std::string ReadSmall(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

} // namespace

ThreadSample SampleThread(pid_t pid) {
    ThreadSample s;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/";
    // PID (COMM) STATE PPID ... with utime and stime the 14th and 15th fields;
    // the name may hold anything, so the fields are counted from its last ')'.
    const std::string stat = ReadSmall(dir + "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return s;
    unsigned long long utime = 0, stime = 0;
    char state = '?';
    if (std::sscanf(stat.c_str() + close + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state,
                    &utime, &stime) != 3)
        return s;
    s.present = true;
    s.state = state;
    s.cpuTicks = utime + stime;
    unsigned long long run = 0, delay = 0;
    const std::string sched = ReadSmall(dir + "schedstat"); // on-CPU ns, run-queue ns, time slices
    if (std::sscanf(sched.c_str(), "%llu %llu", &run, &delay) == 2) {
        s.haveDelay = true;
        s.runDelayNs = delay;
    }
    return s;
}

void Watchdog::Start(LiveClock::time_point now, const ThreadSample& s) {
    last_ = now;
    prev_ = s;
    stoppedSince_.reset();
    silentNs_ = 0;
}

Watchdog::Verdict Watchdog::Check(LiveClock::time_point now, const ThreadSample& s, bool beat) {
    const uint64_t wall = uint64_t(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count()));
    const ThreadSample prev = prev_;
    last_ = now;
    prev_ = s;
    if (!s.present) return Verdict::Well; // ending: waitpid tells the rest
    if (s.state == 'T' || s.state == 't') {
        // A stopped child beats no more; a byte still in the pipe came from before.
        if (!stoppedSince_) stoppedSince_ = now;
        return now - *stoppedSince_ >= std::chrono::milliseconds(limits_.stoppedMs) ? Verdict::Stopped
                                                                                     : Verdict::Well;
    }
    stoppedSince_.reset();
    if (beat) {
        silentNs_ = 0;
        return Verdict::Well;
    }
    // The part of the interval in which it could have run: all of it but its
    // time waiting for a CPU. Without schedstat: all of it while it is not
    // runnable (sleeping or blocked), else the CPU time it got.
    uint64_t chance = wall;
    if (s.haveDelay && prev.haveDelay && s.runDelayNs >= prev.runDelayNs) {
        chance = wall - std::min(wall, s.runDelayNs - prev.runDelayNs);
    } else if (s.state == 'R') {
        const long tick = sysconf(_SC_CLK_TCK);
        const uint64_t ticks = s.cpuTicks >= prev.cpuTicks ? s.cpuTicks - prev.cpuTicks : 0;
        chance = std::min<uint64_t>(wall, ticks * (1000000000ull / uint64_t(tick > 0 ? tick : 100)));
    }
    silentNs_ += chance;
    return silentNs_ >= uint64_t(limits_.silentMs) * 1000000ull ? Verdict::Silent : Verdict::Well;
}

bool Heartbeat::Open() {
    Close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // One page: a child that floods it fills it at once and its writes fail.
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    read_ = fds[0];
    child_ = fds[1];
    return true;
}

void Heartbeat::CloseChildEnd() {
    if (child_ >= 0) ::close(child_);
    child_ = -1;
}

bool Heartbeat::Drain() {
    if (read_ < 0) return false;
    bool any = false;
    char sink[512];
    // The pipe holds at most a page or two: this ends after a few reads.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = read(read_, sink, sizeof sink);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // empty (EAGAIN), or the child's end closed
    }
    return any;
}

void Heartbeat::Close() {
    CloseChildEnd();
    if (read_ >= 0) ::close(read_);
    read_ = -1;
}

HeartbeatSender::HeartbeatSender(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        fd_ = fd;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        Tick();
    }
}

void HeartbeatSender::Tick() {
    if (fd_ < 0) return;
    const LiveClock::time_point now = LiveClock::now();
    if (last_ != LiveClock::time_point{} && now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    const char beat = 0;
    ssize_t n = write(fd_, &beat, 1); // a full pipe: the display has not looked yet; nothing waits
    (void)n;
}

} // namespace hmi::net
