// SPDX-License-Identifier: MIT
#include "net/line_limiter.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace hmi::net {

namespace {

// Turns the process's standard output and error into a pipe, whose reading thread passes finished
// lines on to the old descriptor 2 under a token bucket and counts those it drops.
bool Put(int out, const std::string& s) {
    return write(out, s.data(), s.size()) == ssize_t(s.size());
}

} // namespace

void LineLimiter::Start() {
    int p[2];
    // Taken before 2 is replaced, or the limiter would write into its own pipe.
    const int out = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || pipe2(p, O_CLOEXEC) != 0) return;
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[1]);
    std::thread([in = p[0], out] { Relay(in, out); }).detach();
}

void LineLimiter::Relay(int in, int out) {
    using Clock = std::chrono::steady_clock;
    std::string line;
    char buf[4096];
    double tokens = BURST;
    unsigned long dropped = 0;
    Clock::time_point last = Clock::now(), toldAt{};
    for (ssize_t n; (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (line.size() < LINE) line += buf[i];
                continue;
            }
            const Clock::time_point now = Clock::now();
            // One token a second, fractions kept, up to BURST: 0.4 left and 2.5 s later makes 2.9.
            tokens = std::min<double>(BURST, tokens + std::chrono::duration<double>(now - last).count());
            last = now;
            // The count goes out only when a later line ends, and costs a token: 1.3 becomes 0.3,
            // so that line is itself dropped and begins the next count.
            if (dropped && tokens >= 1 && now - toldAt >= std::chrono::seconds(10) &&
                Put(out, "grindhmi-net: " + std::to_string(dropped) +
                             " lines of its own dropped (more than one a second)\n")) {
                tokens -= 1;
                dropped = 0;
                toldAt = now;
            }
            // A line that could not be written whole costs no token.
            if (tokens >= 1 && Put(out, line + "\n"))
                tokens -= 1;
            else
                ++dropped;
            line.clear();
        }
    }
}

} // namespace hmi::net
