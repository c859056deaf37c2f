// The tick thread: 1193182/1024 ticks a second on absolute CLOCK_MONOTONIC
// deadlines, with real-time priority and locked memory when the process may
// have them (silently without). A late wake-up is one call that says how many
// tick periods have passed, so cadences keep to wall-clock time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace hmi {

inline constexpr int64_t PIT_HZ = 1193182;
inline constexpr int64_t TICK_DIVISOR = 1024;

// The absolute time of deadline k after a start time, in ns, without drift.
int64_t TickDeadline(int64_t startNs, uint64_t k);
int64_t MonotonicNs();

class Ticker {
  public:
    // elapsed: tick periods this call stands for (1 unless the thread was late);
    // lateNs: how long after its deadline the call began.
    using TickFn = std::function<void(int elapsed, int64_t lateNs)>;
    ~Ticker() { Stop(); }
    void Start(TickFn fn); // starts the thread; the first tick comes one period later
    void Stop();           // no call runs after it returns
    bool Realtime() const { return realtime_.load(); }

  private:
    void Run();
    TickFn fn_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> realtime_{false};
};

} // namespace hmi
