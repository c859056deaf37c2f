// SPDX-License-Identifier: MIT
// The hand-over of frames from the main loop to the remote view's thread.
// The main loop offers the frame buffer after every frame; a copy is made
// only while someone watches and only when the picture changed, and offering
// never waits for the other side (three buffers swapped through one atomic).
//
//   main loop:   feed.Offer(VIDEOBUF);
//   view thread: feed.SetWatched(true); ... if (feed.Take(frame, 40ms)) encode(frame);
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "graphics/graphics.h"

namespace hmi::http {

class FrameFeed {
  public:
    static constexpr int kBytes = SCR_W * SCR_H; // one 320x240 frame of palette indices

    // Main loop. Copies the frame when it is watched and differs from the
    // last one offered; never blocks.
    void Offer(const uint8_t* videobuf);

    // Whether anybody watches. Not watched, Offer only reads this flag; when
    // watching starts again, the next offer is handed over whatever it holds.
    void SetWatched(bool watched) {
        if (watched && !watched_.load()) watchings_.fetch_add(1);
        watched_.store(watched);
    }
    bool Watched() const { return watched_.load(); }

    // View thread. Waits up to timeout for a frame newer than the last one
    // taken; true with it in out (kBytes bytes).
    bool Take(uint8_t* out, std::chrono::milliseconds timeout);

    uint32_t Offered() const { return offered_.load(); } // frames handed over so far

  private:
    static constexpr int kFresh = 4; // in middle_: the middle buffer holds a frame not yet taken

    uint8_t slot_[3][kBytes] = {};
    uint8_t last_[kBytes] = {}; // the frame offered last, for the comparison
    bool lastValid_ = false;    // main loop only
    uint32_t lastWatching_ = 0; // main loop only: the watching the last offer belonged to
    int back_ = 0;              // main loop only: the buffer being filled
    int front_ = 1;             // view thread only: the buffer being read
    std::atomic<int> middle_{2};
    std::atomic<bool> watched_{false};
    std::atomic<uint32_t> watchings_{0}; // times watching started
    std::atomic<uint32_t> offered_{0};
    std::mutex mu_; // only for the view thread's timed wait
    std::condition_variable cv_;
};

} // namespace hmi::http
