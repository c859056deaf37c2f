// SPDX-License-Identifier: MIT
// Soak test of the link (not part of make check): the simulated controller
// sends status frames at the full block rate on an in-memory line through the
// display's real tick thread, receiver and watchdog, while the main thread
// takes blocks with RecvSts about 60 times a second, as the paced main loop
// does. One byte in
// every fifty frames is corrupted (a flipped bit, or a parity, framing or
// overrun error on it). Each frame carries its sequence number in bytes the
// screens never read, so the main thread knows which frames it was shown.
//
//   soak [--seconds=N] [--line-thread]      (default 3600 seconds)
//
// Prints frames sent, corrupted, accepted and dropped, and every frame sent
// intact that was not accepted; exit status 1 when there is one, or when a
// corrupted frame was accepted.
//
// --line-thread feeds the line from a thread of its own on wall-clock time
// instead, as a real serial line delivers, so that late wake-ups of either
// thread merge or split the silences: a frame is then lost when no receive
// step saw the silence before it, or when one saw a silence inside it (both
// by design). Each lost intact frame is put down to one of these from the
// times of the receive steps and of the bytes' arrival; a loss neither
// explains fails the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <algorithm>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/ticker.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"

using namespace hmi;

namespace {

constexpr int SEQ_OFF = 1016; // four bytes no screen reads
constexpr int NOISE_EVERY = 50;

// The model's frames at the full rate, with the sequence number stamped in
// and one byte of every fiftieth frame spoiled.
class NoisySource : public sim::ModelSource {
  public:
    NoisySource() : ModelSource(true) { SetPeriod(sim::MIN_PERIOD_TICKS); }
    void Tick(std::vector<LineByte>& out) override {
        const size_t before = out.size();
        ModelSource::Tick(out);
        for (size_t i = before; i < out.size(); ++i, ++pos_) {
            if (!noisy_ || pos_ != spoilAt_) continue;
            switch (kind_ % 4) {
            case 0: out[i].b ^= uint8_t(1u << (kind_ / 4 % 8)); break;
            case 1: out[i].err = LSR_PARITY; break;
            case 2: out[i].err = LSR_FRAMING; break;
            default: out[i].err = LSR_OVERRUN; break;
            }
        }
    }
    std::atomic<uint32_t> sent{0};
    std::mutex mu;
    std::set<uint32_t> spoiled; // sequence numbers of the frames with a bad byte

  protected:
    sim::FramePlan NextBlock(int64_t now, uint8_t* block) override {
        sim::FramePlan p = ModelSource::NextBlock(now, block);
        const uint32_t seq = sent.load() + 1;
        block[SEQ_OFF] = uint8_t(seq >> 24);
        block[SEQ_OFF + 1] = uint8_t(seq >> 16);
        block[SEQ_OFF + 2] = uint8_t(seq >> 8);
        block[SEQ_OFF + 3] = uint8_t(seq);
        pos_ = 0;
        noisy_ = seq % NOISE_EVERY == 0;
        if (noisy_) {
            ++kind_;
            rng_ = rng_ * 1103515245u + 12345u;
            spoilAt_ = (rng_ >> 8) % size_t(sim::FRAME_BYTES); // the sync bytes and the check byte too
            std::lock_guard<std::mutex> lock(mu);
            spoiled.insert(seq);
        }
        sent.store(seq);
        return p;
    }

  private:
    size_t pos_ = 0, spoilAt_ = 0;
    bool noisy_ = false;
    uint32_t kind_ = 0, rng_ = 1;
};

uint32_t SeqOf(const uint8_t* b) {
    return uint32_t(b[SEQ_OFF]) << 24 | uint32_t(b[SEQ_OFF + 1]) << 16 | uint32_t(b[SEQ_OFF + 2]) << 8 |
           b[SEQ_OFF + 3];
}

} // namespace

int main(int argc, char** argv) {
    long seconds = 3600;
    bool lineThread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            seconds = std::atol(argv[i] + 10);
        } else if (std::strcmp(argv[i], "--line-thread") == 0) {
            lineThread = true;
        } else {
            std::fprintf(stderr, "usage: soak [--seconds=N] [--line-thread]\n");
            return 2;
        }
    }
    if (seconds < 1) seconds = 1;
    if (seconds > 4 * 3600) seconds = 4 * 3600;

    VirtualUart com;
    NoisySource src;
    AttachLink(&com, nullptr, nullptr);
    SetPanelMode(false);
    InitInt();

    // The display's real tick thread. Without --line-thread the controller's
    // line runs on the tick's timeline, as in the demo: every tick period,
    // late ones included, first brings its bytes and then runs the display's
    // tick, so a late wake-up never merges the silence between two frames.
    std::atomic<long> lateCalls{0}, ticks{0};
    std::atomic<int64_t> worstLate{0};
    std::vector<LineByte> scratch;
    std::mutex srcMu; // --line-thread: the model hears replies on the tick and sends on the line's thread
    // --line-thread: when each receive step ended, when each burst of bytes
    // had arrived, and when each frame's first and last bytes had.
    const size_t maxSteps = size_t(seconds) * 1300 + 1000, maxFrames = size_t(seconds) * 12 + 100;
    std::vector<int64_t> steps, pushes;
    std::vector<int64_t> first(lineThread ? maxFrames : 0, 0), lastByte(lineThread ? maxFrames : 0, 0);
    if (lineThread) {
        steps.reserve(maxSteps);
        pushes.reserve(maxSteps * 10);
    }
    Ticker display;
    display.Start([&](int elapsed, int64_t lateNs) {
        if (lineThread) {
            TmrTicks(elapsed);
            if (steps.size() < maxSteps) steps.push_back(MonotonicNs());
            for (uint8_t r : com.TakeWritten()) {
                std::lock_guard<std::mutex> lock(srcMu);
                src.Reply(r);
            }
        } else {
            for (int i = 0; i < elapsed; ++i) sim::RunTick(src, com, scratch);
        }
        ticks += elapsed;
        if (elapsed > 1) ++lateCalls;
        if (lateNs > worstLate.load()) worstLate.store(lateNs);
    });
    // --line-thread: the bytes of each tick period arrive spread over it, one
    // at a time at their own moment, as from a UART, whatever the tick does.
    std::atomic<bool> lineStop{false}, lineRealtime{false};
    std::thread lineFeeder;
    if (lineThread) {
        lineFeeder = std::thread([&] {
            // The line above the display's tick: a UART keeps its pace whatever the PC does.
            sched_param sp{};
            sp.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
            lineRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
            std::vector<LineByte> period;
            const int64_t t0 = MonotonicNs();
            uint64_t k = 0; // periods fetched from the source
            while (!lineStop.load()) {
                period.clear();
                uint32_t seq;
                {
                    std::lock_guard<std::mutex> lock(srcMu);
                    src.Tick(period);
                    seq = src.sent.load();
                }
                const int64_t begin = TickDeadline(t0, k), end = TickDeadline(t0, k + 1);
                ++k;
                for (size_t j = 0; j < period.size(); ++j) {
                    const int64_t due = begin + (end - begin) * int64_t(j) / int64_t(period.size());
                    timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                    }
                    com.Arrive(period[j].b, period[j].err);
                    const int64_t t = MonotonicNs();
                    if (pushes.size() < pushes.capacity()) pushes.push_back(t);
                    if (seq < maxFrames) {
                        if (!first[seq]) first[seq] = t;
                        lastByte[seq] = t;
                    }
                }
                if (period.empty()) {
                    timespec ts{time_t(end / 1000000000), long(end % 1000000000)};
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                    }
                }
            }
        });
    }

    // The main loop's side: RecvSts about 60 times a second.
    std::set<uint32_t> seen;
    uint32_t last = 0;
    long outOfOrder = 0, spoiledShown = 0;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto report = start + std::chrono::seconds(60);
    for (;;) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        const auto now = std::chrono::steady_clock::now();
        if (now - start >= std::chrono::seconds(seconds)) break;
        if (LinkNow().comerr.load() != 0) continue;
        RecvSts();
        const uint32_t seq = SeqOf(DBUF);
        if (seq == 0 || seq == last) continue;
        if (seq < last) ++outOfOrder;
        last = seq;
        seen.insert(seq);
        {
            std::lock_guard<std::mutex> lock(src.mu);
            if (src.spoiled.count(seq)) ++spoiledShown;
        }
        if (now >= report) {
            report += std::chrono::seconds(60);
            std::printf("%4ld s: %u frames sent, %zu accepted\n",
                        long(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                        src.sent.load(), seen.size());
            std::fflush(stdout);
        }
    }
    lineStop.store(true);
    if (lineFeeder.joinable()) lineFeeder.join();
    display.Stop();
    RecvSts();
    if (SeqOf(DBUF) != last && SeqOf(DBUF) != 0) seen.insert(SeqOf(DBUF));
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);

    const uint32_t sent = src.sent.load();
    std::set<uint32_t> spoiled;
    {
        std::lock_guard<std::mutex> lock(src.mu);
        spoiled = src.spoiled;
    }
    // The last frame may have been cut off when the line stopped.
    std::vector<uint32_t> missing;
    for (uint32_t k = 1; k < sent; ++k)
        if (!spoiled.count(k) && !seen.count(k)) missing.push_back(k);
    const long dropped = long(sent) - long(seen.size());
    std::printf("soak: %ld s, tick thread real-time: %s, %ld ticks, %ld late calls, worst lateness %.1f us\n",
                seconds, display.Realtime() ? "yes" : "no", ticks.load(), lateCalls.load(),
                double(worstLate.load()) / 1000.0);
    const bool cutOff = sent > 0 && !seen.count(sent) && !spoiled.count(sent);
    std::printf(
        "frames sent %u, corrupted %zu, accepted %zu, dropped %ld (%s); blocks taken by the receiver %u\n",
        sent, spoiled.size(), seen.size(), dropped,
        cutOff ? "the last one cut off when the run ended" : "none cut off", LinkNow().dbgen.load());
    std::printf("intact frames not accepted: %zu; corrupted frames shown: %ld; out of order: %ld\n",
                missing.size(), spoiledShown, outOfOrder);
    if (!lineThread) {
        for (size_t i = 0; i < missing.size() && i < 20; ++i) std::printf("  missing frame %u\n", missing[i]);
        return missing.empty() && spoiledShown == 0 && outOfOrder == 0 ? 0 : 1;
    }
    // Two receive steps in a row with no bytes arriving between them: the
    // second saw the line silent.
    auto silentBetween = [&](int64_t from, int64_t to) {
        auto it = std::upper_bound(steps.begin(), steps.end(), from);
        for (; it != steps.end() && it + 1 != steps.end() && *(it + 1) < to; ++it) {
            auto p = std::upper_bound(pushes.begin(), pushes.end(), *it);
            if (p == pushes.end() || *p > *(it + 1)) return true;
        }
        return false;
    };
    long noGap = 0, pauseInside = 0, unexplained = 0;
    for (uint32_t k : missing) {
        if (k >= maxFrames || k < 2 || !first[k] || !lastByte[k - 1]) {
            ++unexplained;
            continue;
        }
        if (!silentBetween(lastByte[k - 1], first[k]))
            ++noGap;
        else if (silentBetween(first[k], lastByte[k]))
            ++pauseInside;
        else {
            ++unexplained;
            std::printf("  frame %u lost with its silence seen and none inside it\n", k);
        }
    }
    std::printf("line thread real-time: %s\n", lineRealtime.load() ? "yes" : "no");
    std::printf("line thread: of the lost intact frames, %ld had no silence seen before them, %ld had one "
                "inside them, %ld are unexplained\n",
                noGap, pauseInside, unexplained);
    return unexplained == 0 && spoiledShown == 0 && outOfOrder == 0 ? 0 : 1;
}
