#include "platform/ticker.h"
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <cerrno>

namespace hmi {

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t TickDeadline(int64_t startNs, uint64_t k) {
    return startNs + int64_t(static_cast<unsigned __int128>(k) * (TICK_DIVISOR * 1000000000) / PIT_HZ);
}

void Ticker::Start(TickFn fn) {
    if (thread_.joinable()) return;
    fn_ = std::move(fn);
    stop_.store(false);
    // Lock what is resident now (the link's buffers and state among it). Only
    // the current pages: locking future ones could make later allocations fail.
    mlockall(MCL_CURRENT);
    thread_ = std::thread([this] { Run(); });
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    realtime_.store(pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &sp) == 0);
}

void Ticker::Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void Ticker::Run() {
    const int64_t start = MonotonicNs();
    uint64_t k = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        ++k;
        int64_t due = TickDeadline(start, k);
        timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        if (stop_.load(std::memory_order_relaxed)) break;
        int64_t now = MonotonicNs();
        // Every deadline already passed belongs to this call.
        uint64_t passed =
            uint64_t(static_cast<unsigned __int128>(now - start) * PIT_HZ / (TICK_DIVISOR * 1000000000));
        int elapsed = 1;
        if (passed > k) {
            uint64_t extra = passed - k;
            elapsed += extra > 1000000000u ? 1000000000 : int(extra);
            k = passed;
        }
        fn_(elapsed, now - due);
    }
}

} // namespace hmi
