// SPDX-License-Identifier: MIT
// grindhmi-net's own standard output and error pass through a thread that
// lets a burst of 20 lines go and then one a second, cuts each line at 512
// bytes, and drops what the display's side does not take at once (the
// descriptor the display gives it does not block), counting what it
// dropped in one line at most every 10 s: whatever the process is made to
// say, it cannot fill the log the display writes to.
#pragma once
#include <cstddef>

namespace hmi::net {

class LineLimiter {
  public:
    static constexpr int BURST = 20;
    static constexpr size_t LINE = 512;

    // Descriptors 1 and 2 of this process go through the limiter to what 2 was.
    static void Start();
    // The limiter itself: lines from in until its end, on to out.
    static void Relay(int in, int out);
};

} // namespace hmi::net
