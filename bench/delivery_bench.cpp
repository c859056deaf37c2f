// SPDX-License-Identifier: MIT
// Frames the display takes when its controller line is delivered in chunks,
// as USB adapters and network serial servers deliver (not part of make check):
// a pseudo-terminal, the display's real port, tick thread and receiver, and
// the controller's frames handed to the pty's master in chunks.
//
//   delivery_bench --pattern=1ms|16ms|4k [--gap=N|auto] [--frames=N] [--pause-ms=N]
//
// Prints one line: the pattern, the gap setting, frames sent and taken, and
// the gap in force at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include "link/link.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "sim/chunked.h"

using namespace hmi;

int main(int argc, char** argv) {
    const sim::ChunkPattern* pattern = &sim::CHUNK_1MS;
    std::string gap = "auto";
    int frames = 53, pauseMs = 50;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--pattern=1ms") == 0) {
            pattern = &sim::CHUNK_1MS;
        } else if (std::strcmp(a, "--pattern=16ms") == 0) {
            pattern = &sim::CHUNK_16MS;
        } else if (std::strcmp(a, "--pattern=4k") == 0) {
            pattern = &sim::CHUNK_4K;
        } else if (std::strncmp(a, "--gap=", 6) == 0) {
            gap = a + 6;
        } else if (std::strncmp(a, "--frames=", 9) == 0) {
            frames = std::atoi(a + 9);
        } else if (std::strncmp(a, "--pause-ms=", 11) == 0) {
            pauseMs = std::atoi(a + 11);
        } else {
            std::fprintf(stderr, "usage: delivery_bench --pattern=1ms|16ms|4k [--gap=N|auto] [--frames=N] "
                                 "[--pause-ms=N]\n");
            return 2;
        }
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    TermiosUart com(ptsname(master), TermiosUart::Line::Controller);
    if (!com.WaitOpen(5000)) return 1;
    AttachLink(&com, nullptr, nullptr);
    SetPanelMode(false);
    if (gap != "auto") SetGapTicks(std::atoi(gap.c_str()));
    InitInt();
    Ticker ticker;
    ticker.Start([](int elapsed, int64_t) { TmrTicks(elapsed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim::PlayChunked(master, *pattern, frames, pauseMs, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ticker.Stop();
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
    std::printf("%s, gap %s: %d frames sent, %u taken; gap in force at the end %d ticks\n", pattern->name,
                gap.c_str(), frames, LinkNow().dbgen.load(), LinkCounts().gapTicks.load());
    close(master);
    return 0;
}
