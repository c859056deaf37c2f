// SPDX-License-Identifier: MIT
// A triple buffer: the main loop fills back_, then swaps it with the middle
// buffer and marks it fresh; the view thread swaps a fresh middle buffer with
// front_. Neither ever waits for the other. The wake-up is a notify without
// the mutex, so it can be missed; the view thread's wait is short and bounded
// and it checks the fresh mark afterwards, so a missed wake-up costs at most
// one timeout, never a frame.
#include "http/frame_feed.h"

#include <cstring>

namespace hmi::http {

void FrameFeed::Offer(const uint8_t* videobuf) {
    if (!watched_.load(std::memory_order_relaxed)) return;
    const uint32_t watching = watchings_.load(std::memory_order_relaxed);
    if (watching != lastWatching_) lastValid_ = false;
    lastWatching_ = watching;
    if (lastValid_ && std::memcmp(last_, videobuf, kBytes) == 0) return;
    std::memcpy(last_, videobuf, kBytes);
    lastValid_ = true;
    std::memcpy(slot_[back_], videobuf, kBytes);
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3;
    offered_.fetch_add(1, std::memory_order_relaxed);
    cv_.notify_one();
}

bool FrameFeed::Take(uint8_t* out, std::chrono::milliseconds timeout) {
    if (!(middle_.load(std::memory_order_acquire) & kFresh)) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, timeout,
                     [this] { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; });
    }
    if (!(middle_.load(std::memory_order_acquire) & kFresh)) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
    std::memcpy(out, slot_[front_], kBytes);
    return true;
}

} // namespace hmi::http
