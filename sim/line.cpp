// SPDX-License-Identifier: MIT
#include "sim/line.h"
#include "link/link.h"

namespace hmi::sim {

int64_t TicksToMs(int64_t ticks) {
    return ticks * TICK_HZ_DEN * 1000 / TICK_HZ_NUM;
}
int64_t MsToTicks(int64_t ms) {
    // Rounds up where TicksToMs rounds down: 1 ms is 1.17 ticks and gives 2.
    return (ms * TICK_HZ_NUM + TICK_HZ_DEN * 1000 - 1) / (TICK_HZ_DEN * 1000);
}

void FrameSource::SetPeriod(int ticks) {
    period_ = ticks < MIN_PERIOD_TICKS ? MIN_PERIOD_TICKS : ticks;
}

void FrameSource::Tick(std::vector<LineByte>& out) {
    ++tick_;
    // A frame still going out delays the next.
    if (pos_ >= frame_.size() && tick_ >= next_) {
        next_ = tick_ + period_;
        uint8_t block[BLOCK];
        FramePlan plan = NextBlock(tick_, block);
        frame_.clear();
        pos_ = 0;
        acc_ = 0;
        if (plan.send) frame_ = MakeFrame(block, plan.checkAdjust);
    }
    if (pos_ >= frame_.size()) return;
    size_t n = frame_.size() - pos_;
    if (paced_) {
        // Bytes at the line rate: 10472 a second against 1165.2 ticks a second.
        acc_ += LINE_BYTES_PER_S * TICK_HZ_DEN;
        size_t due = size_t(acc_ / TICK_HZ_NUM);
        // The remainder carries over, so a tick gives 8 or 9 bytes, 8.99 on average.
        acc_ %= TICK_HZ_NUM;
        if (due < n) n = due;
    }
    for (size_t i = 0; i < n; ++i) out.push_back({frame_[pos_ + i], 0});
    pos_ += n;
}

FramePlan ModelSource::NextBlock(int64_t now, uint8_t* block) {
    int64_t ms = TicksToMs(now);
    // Differences of total time keep rounding from adding up.
    model.Advance(int(ms - lastMs_));
    lastMs_ = ms;
    model.Fill(block);
    return {};
}

void RunTick(Source& src, VirtualUart& uart, std::vector<LineByte>& scratch) {
    scratch.clear();
    src.Tick(scratch);
    for (const LineByte& lb : scratch) uart.Arrive(lb.b, lb.err);
    TmrHandler();
    for (uint8_t r : uart.TakeWritten()) src.Reply(r);
}

} // namespace hmi::sim
