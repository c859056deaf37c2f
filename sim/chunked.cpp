// SPDX-License-Identifier: MIT
#include "sim/chunked.h"
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <vector>
#include "core/status_block.h"
#include "platform/ticker.h"
#include "platform/virtual_uart.h"

namespace hmi::sim {

namespace {

// Eleven bits a byte: start, eight data, parity and stop.
constexpr int64_t BYTE_NS = 11LL * 1000000000 / 115200; // 95.5 us a byte at 115200 8E1

// The deadline is absolute, so a sleep broken by a signal resumes with the same target and delays
// do not add up.
void SleepUntil(int64_t ns) {
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Waits and retries while the descriptor is full; any other error drops the rest without a report.
void WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            usleep(100);
        }
    }
}

} // namespace

void PlayChunked(int fd, const ChunkPattern& p, int frames, int pauseMs, const std::atomic<bool>* stop) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20; // above the display's tick
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);

    // The whole stream with each byte's arrival time on the line.
    std::vector<uint8_t> bytes;
    std::vector<int64_t> at;
    uint8_t block[hmi::DBUF_SIZE];
    for (int i = 0; i < hmi::DBUF_SIZE; ++i) block[i] = uint8_t(i * 7 + 3); // 0xFF among them
    const int64_t frameNs = int64_t(1027) * BYTE_NS + int64_t(pauseMs) * 1000000;
    for (int f = 0; f < frames; ++f) {
        block[0] = uint8_t(f);
        std::vector<uint8_t> fr = MakeFrame(block);
        for (size_t k = 0; k < fr.size(); ++k) {
            bytes.push_back(fr[k]);
            at.push_back(f * frameNs + int64_t(k + 1) * BYTE_NS);
        }
    }
    const int64_t t0 = MonotonicNs() + 20000000; // a silent start
    const int64_t every = int64_t(p.everyUs) * 1000;
    size_t sent = 0;
    for (int64_t j = 1; sent < bytes.size() && !(stop && stop->load()); ++j) {
        SleepUntil(t0 + j * every);
        size_t upto = sent;
        while (upto < bytes.size() && at[upto] <= j * every) ++upto;
        while (sent < upto) {
            size_t n = upto - sent < size_t(p.packet) ? upto - sent : size_t(p.packet);
            WriteAll(fd, bytes.data() + sent, n);
            sent += n;
        }
    }
}

} // namespace hmi::sim
