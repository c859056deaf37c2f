// SPDX-License-Identifier: MIT
#include "platform/frame_pace.h"
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace hmi {

// Made before main, so that a signal handler never makes it; never one of
// the standard descriptors, which may be closed at start (GuardStdFds fills them).
static int MakeWakeFd() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0 && fd <= 2) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
    }
    return fd;
}
static const int g_wake = MakeWakeFd();

void WakeMain() {
    const uint64_t one = 1;
    const int saved = errno; // signal handlers leave errno as they found it
    if (g_wake >= 0) {
        ssize_t n = write(g_wake, &one, sizeof one);
        (void)n; // a full counter is still a wake
    }
    errno = saved;
}

int WakeFd() {
    return g_wake;
}

void DrainWake() {
    uint64_t n;
    if (g_wake >= 0) {
        ssize_t r = read(g_wake, &n, sizeof n);
        (void)r;
    }
}

bool WaitForWake(FrameTime until) {
    for (;;) {
        timespec ts{};
        timespec* limit = nullptr;
        if (until != FrameTime::max()) {
            const auto left = until - std::chrono::steady_clock::now();
            const long long ns = left.count() > 0 ? std::chrono::nanoseconds(left).count() : 0;
            ts.tv_sec = time_t(ns / 1000000000);
            ts.tv_nsec = long(ns % 1000000000);
            limit = &ts;
        }
        pollfd p = {g_wake, POLLIN, 0};
        const int r = ppoll(&p, 1, limit, nullptr);
        if (r > 0) {
            DrainWake();
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

} // namespace hmi
