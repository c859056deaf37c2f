// SPDX-License-Identifier: MIT
// The main loop's pace: it sleeps until something can change the picture and
// runs a pass (a frame, a key) at once, but never more often than the
// display's refresh.
//
//   SetFrameInputHook(WakeMain);            // the tick: a block, blink, Buttons, link
//   ... PostKey, a signal ...               // also call WakeMain
//   if (work && pace.Ready(now)) { pace.Passed(now); ...pass... }
//   else WaitForWake(work ? pace.Next() : deadline);
#pragma once
#include <chrono>

namespace hmi {

using FrameTime = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::nanoseconds FRAME_PERIOD{1000000000 / 60};

// Wakes the main loop from any thread, also from a signal handler.
void WakeMain();
// Sleeps until WakeMain was called (since the last wait) or until `until`;
// true when woken. FrameTime::max() waits without a limit.
bool WaitForWake(FrameTime until);
// The descriptor WakeMain makes readable, for a loop that waits on more than
// it (the window's events); DrainWake() consumes the wake.
int WakeFd();
void DrainWake();

// Passes at least one period apart. A pass within a period of its slot keeps
// the slots on their absolute cadence, so an animation that runs pass after
// pass steps exactly once per period; after an idle spell the next slot is
// one period after the pass that ended it.
class FramePace {
  public:
    explicit FramePace(std::chrono::nanoseconds period = FRAME_PERIOD) : period_(period) {}
    bool Ready(FrameTime now) const { return now >= next_; }
    FrameTime Next() const { return next_; }
    void Passed(FrameTime now) { next_ = now < next_ + period_ ? next_ + period_ : now + period_; }

  private:
    std::chrono::nanoseconds period_;
    FrameTime next_{};
};

} // namespace hmi
