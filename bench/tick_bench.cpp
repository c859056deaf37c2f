// SPDX-License-Identifier: MIT
// The tick: how late the real tick thread wakes (ten seconds of ticks, with
// status frames arriving), and how long one TmrHandler call takes with nine
// bytes waiting, through the in-memory port and through a pseudo-terminal.
//   tick_bench [--seconds=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "platform/virtual_uart.h"

using namespace hmi;

namespace {

// Byte i of the block is i * 13 + k cut to eight bits, so k = 0 starts 0, 13, 26 and k = 1 starts
// 1, 14, 27. Frames with neighbouring k differ in each data byte.
std::vector<uint8_t> FrameOf(int k) {
    uint8_t block[hmi::DBUF_SIZE];
    for (int i = 0; i < hmi::DBUF_SIZE; ++i) block[i] = uint8_t(i * 13 + k);
    return MakeFrame(block);
}

void ReportTicker(int seconds) {
    VirtualUart com;
    // At 117 ticks a frame, twelve frames are 1404 ticks of traffic for each second measured, so
    // the line stays busy to the end as long as the ticker gives fewer ticks than that.
    for (int k = 0; k < seconds * 12; ++k) {
        com.Schedule(FrameOf(k));
        com.ScheduleSilence(2);
    }
    AttachLink(&com, nullptr, nullptr);
    SetPanelMode(false);
    InitInt();
    std::vector<int64_t> late;
    // Reserved up front, 13100 entries for ten seconds, and the callback stops storing at
    // capacity. No allocation can then add to the lateness being measured.
    late.reserve(size_t(seconds) * 1300 + 100);
    long lateCalls = 0, ticks = 0;
    Ticker t;
    // The port moves on by the same number of ticks before the handler runs, so the handler meets
    // the line as it stands at this tick.
    t.Start([&](int elapsed, int64_t lateNs) {
        com.Advance(elapsed);
        TmrTicks(elapsed);
        if (late.size() < late.capacity()) late.push_back(lateNs);
        ticks += elapsed;
        if (elapsed > 1) ++lateCalls;
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The samples and counters are plain variables that the callback writes without a lock, so
    // they are read after Stop.
    t.Stop();
    CloseInt();
    uint32_t blocks = LinkNow().dbgen.load();
    AttachLink(nullptr, nullptr, nullptr);
    if (late.empty()) return;
    // Sorting lets the percentiles be read by index: of 12000 samples the median is entry 6000 and
    // p99 entry 11880. The empty case has to return first, since back() needs an element.
    std::sort(late.begin(), late.end());
    auto us = [](int64_t ns) { return double(ns) / 1000.0; };
    std::printf("tick thread, %d s: %ld ticks (%.1f per second), real-time priority %s\n", seconds, ticks,
                double(ticks) / seconds, t.Realtime() ? "yes" : "no (not permitted)");
    std::printf(
        "  lateness: median %.1f us, p99 %.1f us, max %.1f us; calls standing for more than one tick: %ld\n",
        us(late[late.size() / 2]), us(late[late.size() * 99 / 100]), us(late.back()), lateCalls);
    // Each frame takes 115 ticks on the line plus 2 silent ones.
    std::printf("  status blocks taken: %u of the %ld that fit\n", blocks,
                std::min<long>(ticks / 117, seconds * 12));
}

// Nine bytes of a frame in progress waiting, then one handler call.
void BM_TmrHandlerVirtual(benchmark::State& state) {
    VirtualUart com;
    AttachLink(&com, nullptr, nullptr);
    InitInt();
    std::vector<uint8_t> f = FrameOf(1);
    size_t pos = 0;
    for (auto _ : state) {
        // Starts the frame again when fewer than nine bytes are left, so a shorter tail is not
        // sent.
        if (pos + 9 > f.size()) pos = 0;
        for (int i = 0; i < 9; ++i) com.Arrive(f[pos++]);
        // The clock is read right around the handler, and the manual time keeps the delivery of
        // the bytes out of the result.
        auto t0 = std::chrono::steady_clock::now();
        TmrHandler();
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_TmrHandlerVirtual)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TmrHandlerPty(benchmark::State& state) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    std::string slave = ptsname(master);
    // A second descriptor on the slave side lets poll see the bytes arrive without taking them
    // from the port under test.
    int watch = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK); // polled, never read
    {
        TermiosUart com(slave, TermiosUart::Line::Controller);
        com.WaitOpen(3000);
        AttachLink(&com, nullptr, nullptr);
        InitInt();
        std::vector<uint8_t> f = FrameOf(2);
        for (auto& b : f) b &= 0x7F; // no doubled 0xFF: exactly nine bytes on the line
        size_t pos = 0;
        for (auto _ : state) {
            if (pos + 9 > f.size()) pos = 0;
            if (write(master, f.data() + pos, 9) != 9) break;
            pos += 9;
            // Waits up to 100 ms for the bytes to cross the pseudo-terminal. Without it the
            // handler could be timed before they are readable.
            pollfd p = {watch, POLLIN, 0};
            poll(&p, 1, 100);
            auto t0 = std::chrono::steady_clock::now();
            TmrHandler();
            auto t1 = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
        CloseInt();
        AttachLink(nullptr, nullptr, nullptr);
    }
    close(watch);
    close(master);
}
BENCHMARK(BM_TmrHandlerPty)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    std::vector<char*> rest;
    // Starts at 0 because benchmark::Initialize expects the program name first. Our own option is
    // left out of the list, and a value of 0 or one that is no number becomes 1 second.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));
        else
            rest.push_back(argv[i]);
    }
    ReportTicker(seconds);
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
