// SPDX-License-Identifier: MIT
// The tick thread: 1193182/1024 ticks a second on absolute CLOCK_MONOTONIC
// deadlines, with real-time priority when the process may have it, and with
// the memory it uses locked: the program's own code and data, the C
// library's, and the top of its stack (never the whole process: the
// renderer's heaps need not stay in memory). A late wake-up is one call that
// says how many tick periods have passed, so cadences keep to wall-clock time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace hmi {

struct TickHandover;

inline constexpr int64_t PIT_HZ = 1193182;
inline constexpr int64_t TICK_DIVISOR = 1024;
inline constexpr int TICK_PRIORITY = 11; // SCHED_FIFO; the lowest real-time priorities stay below it

// The absolute time of deadline k after a start time, in ns, without drift.
int64_t TickDeadline(int64_t startNs, uint64_t k);
int64_t MonotonicNs();

// What a tick thread was granted; an error is an errno value.
struct TickGrants {
    bool realtime = false;
    int realtimeErr = 0;
    long lockedKiB = 0; // locked for the tick
    int lockErr = 0;    // the first lock that failed
};

// Makes the tick thread now, gives it its priority and locks its memory,
// before anything else starts a thread and while the process still may (see
// DropPrivileges); the new thread runs inThread (if not null) before it
// waits. The first Ticker started runs on it. Once only.
TickGrants ReserveTickThread(void (*inThread)() = nullptr);
TickGrants LastTickGrants(); // of the newest tick thread; zero before there is one

class Ticker {
  public:
    // elapsed: tick periods this call stands for (1 unless the thread was late);
    // lateNs: how long after its deadline the call began.
    using TickFn = std::function<void(int elapsed, int64_t lateNs)>;
    Ticker();
    ~Ticker();
    void Start(TickFn fn); // starts the thread; the first tick comes one period later
    void Stop();           // no call runs after it returns
    bool Realtime() const { return realtime_.load(); }

  private:
    friend void RunTicker(Ticker* t);
    void Run();
    TickFn fn_;
    std::thread thread_;
    std::unique_ptr<TickHandover> handover_; // of a thread made for this Ticker
    std::atomic<bool> stop_{false};
    std::atomic<bool> realtime_{false};
};

} // namespace hmi
