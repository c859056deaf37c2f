#include "platform/frame_pace.h"
#include <thread>

namespace hmi {

static constexpr auto kFrame = std::chrono::nanoseconds(1000000000 / 60);

void PaceFrame(std::chrono::steady_clock::time_point* next) {
    const auto now = std::chrono::steady_clock::now();
    *next += kFrame;
    if (*next < now - kFrame)
        *next = now;
    else if (*next > now)
        std::this_thread::sleep_until(*next);
}

} // namespace hmi
