// SPDX-License-Identifier: MIT
// Whether the network side still runs, told without letting anything of it
// reach the display. Two signs are used:
//   - a heartbeat: grindhmi-net writes one byte about once a second, from
//     its main loop, to a pipe of its own (descriptor 4). The display's
//     supervisor thread reads whatever is there once a second, throws it
//     away unlooked-at and keeps only "something came". The pipe is made
//     one page small and both ends never wait, so a child that floods it
//     costs the display one short read a second and a hung one nothing;
//   - the kernel's counters of the child's main thread in /proc: its state
//     (T or t: stopped by a signal or a tracer), the time it spent waiting
//     for a CPU (schedstat) or, where that is missing, its CPU time.
// The counters tell a child that cannot beat because it gets no CPU (it
// runs at SCHED_IDLE, so a busy machine may starve it for seconds: that is
// no fault) from one that could run and did not beat (blocked for good, or
// spinning): silence is counted only for the time the main thread was not
// waiting for a CPU.
//
//   display:  Heartbeat hb; hb.Open();  child gets hb.ChildEnd() as 4
//             Watchdog w; w.Start(now, SampleThread(pid));
//             every second: w.Check(now, SampleThread(pid), hb.Drain())
//   child:    HeartbeatSender beat(4);  in its loop: beat.Tick();
#pragma once
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <optional>

namespace hmi::net {

using LiveClock = std::chrono::steady_clock;

// What /proc says about a process's main thread at one moment.
struct ThreadSample {
    bool present = false;    // its entry could be read
    char state = '?';        // R running or runnable, S, D, T stopped, t traced, Z ...
    bool haveDelay = false;  // /proc/PID/task/PID/schedstat was there
    uint64_t runDelayNs = 0; // its time waiting on a run queue, in all
    uint64_t cpuTicks = 0;   // its user and system time, in clock ticks
};

ThreadSample SampleThread(pid_t pid);

struct WatchLimits {
    int stoppedMs = 5000; // stopped this long: ended
    int silentMs = 15000; // no heartbeat for this long while it could run: ended
};

// The judgement over successive samples (no I/O of its own).
class Watchdog {
  public:
    enum class Verdict { Well, Stopped, Silent };

    explicit Watchdog(WatchLimits limits = {}) : limits_(limits) {}
    void Start(LiveClock::time_point now, const ThreadSample& s);
    // A look at now: beat says whether a heartbeat came since the last look.
    Verdict Check(LiveClock::time_point now, const ThreadSample& s, bool beat);
    // For the tests and the line: the silence counted so far, in ms.
    int SilentMs() const { return int(silentNs_ / 1000000); }

  private:
    WatchLimits limits_;
    LiveClock::time_point last_{};
    ThreadSample prev_;
    std::optional<LiveClock::time_point> stoppedSince_;
    uint64_t silentNs_ = 0;
};

// The display's end of the heartbeat pipe.
class Heartbeat {
  public:
    Heartbeat() = default;
    ~Heartbeat() { Close(); }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    bool Open();                                // a new pipe (the old one closed); false when none
    int ChildEnd() const { return child_; }     // to be the child's descriptor 4
    void CloseChildEnd();                       // once the child has it
    bool Drain();                               // whether anything came; it is thrown away
    void Close();

  private:
    int read_ = -1, child_ = -1;
};

// The child's end: one byte about once a second, never waiting. fd that is
// not a pipe (the program started by hand) is left alone.
class HeartbeatSender {
  public:
    explicit HeartbeatSender(int fd);
    void Tick();

  private:
    int fd_ = -1;
    LiveClock::time_point last_{};
};

} // namespace hmi::net
