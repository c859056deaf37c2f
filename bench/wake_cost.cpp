// SPDX-License-Identifier: MIT
// What the tick's wake-ups cost by themselves (not part of make check): a
// thread that only sleeps to absolute CLOCK_MONOTONIC deadlines one tick
// period apart, as the tick thread does, for ten seconds, and the CPU time
// the kernel charges it, with and without real-time priority. Run it on a
// virtual machine and on bare metal to compare the two.
//
//   wake_cost [--seconds=N]
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/ticker.h"

using namespace hmi;

static int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

static void Measure(bool realtime, int seconds) {
    sched_param p{};
    p.sched_priority = realtime ? TICK_PRIORITY : 0;
    const bool granted = pthread_setschedparam(pthread_self(), realtime ? SCHED_FIFO : SCHED_OTHER, &p) == 0;
    const uint64_t ticks = uint64_t(seconds) * PIT_HZ / TICK_DIVISOR;
    const int64_t start = MonotonicNs(), cpu0 = ThreadCpuNs();
    for (uint64_t k = 1; k <= ticks; ++k) {
        const int64_t at = TickDeadline(start, k);
        const timespec d{time_t(at / 1000000000), long(at % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) != 0) {
        }
    }
    const double wall = double(MonotonicNs() - start) / 1e9, cpu = double(ThreadCpuNs() - cpu0);
    std::printf("%s: %llu wake-ups in %.2f s, %.2f ms of CPU a second, %.2f us a wake-up\n",
                realtime ? (granted ? "SCHED_FIFO" : "SCHED_FIFO refused, normal") : "SCHED_OTHER",
                (unsigned long long)ticks, wall, cpu / 1e6 / wall, cpu / 1e3 / double(ticks));
}

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0 && std::atoi(argv[i] + 10) > 0) {
            seconds = std::atoi(argv[i] + 10);
        } else {
            std::fprintf(stderr, "usage: wake_cost [--seconds=N]\n");
            return 2;
        }
    }
    Measure(false, seconds);
    Measure(true, seconds);
    return 0;
}
