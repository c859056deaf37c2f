// SPDX-License-Identifier: MIT
// Capture files: read through once and checked; a capture that is accepted is
// run through the display's link as it ran (CaptureReplay) and played back as
// a line in both ways (ReplaySource), each for a bounded number of ticks, all
// from the stream of records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "sim/capture.h"
#include "sim/line.h"

using namespace hmi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    sim::CaptureReader check;
    sim::CaptureInfo info;
    std::string err;
    if (!check.OpenMemory(data, size, "fuzz.cap", err) || !sim::CheckCapture(check, info, err)) {
        if (err.compare(0, 9, "fuzz.cap:") != 0) std::abort(); // refusals say where
        return 0;
    }
    {
        sim::CaptureReader r;
        if (!r.OpenMemory(data, size, "fuzz.cap", err)) std::abort(); // it was read once
        VirtualUart uart;
        AttachLink(&uart, nullptr, nullptr);
        SetPanelMode((info.flags & sim::CAP_PANEL) != 0);
        InitInt();
        sim::CaptureReplay replay(r, uart);
        const uint64_t end = info.lastTick < 20000 ? info.lastTick : 20000;
        // A capture that was accepted plays without a fault up to its end.
        if (!replay.RunTo(end) || !replay.Error().empty()) std::abort();
        RecvSts();
        CloseInt();
        AttachLink(nullptr, nullptr, nullptr);
    }
    for (bool paced : {true, false}) {
        sim::CaptureReader r;
        if (!r.OpenMemory(data, size, "fuzz.cap", err)) std::abort();
        sim::ReplaySource src(r, paced);
        VirtualUart uart;
        AttachLink(&uart, nullptr, nullptr);
        InitInt();
        std::vector<LineByte> scratch;
        for (int tick = 0; tick < 20000 && !src.Finished(); ++tick) sim::RunTick(src, uart, scratch);
        if (!src.Error().empty()) std::abort();
        CloseInt();
        AttachLink(nullptr, nullptr, nullptr);
    }
    SetPanelMode(false);
    return 0;
}
