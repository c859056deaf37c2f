// Capture files: checked as a whole; a capture that is accepted is run
// through the display's link as it ran (CaptureReplay) and played back as a
// line in both ways (ReplaySource), each for a bounded number of ticks.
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
    const std::vector<uint8_t> bytes(data, data + size);
    sim::Capture cap;
    std::string err;
    if (!sim::ParseCapture(bytes, "fuzz.cap", cap, err)) {
        if (err.compare(0, 9, "fuzz.cap:") != 0) std::abort(); // refusals say where
        return 0;
    }
    {
        VirtualUart uart;
        AttachLink(&uart, nullptr, nullptr);
        panel = int(cap.flags & 1);
        InitInt();
        sim::CaptureReplay replay(cap, uart);
        const uint64_t end = cap.lastTick < 20000 ? cap.lastTick : 20000;
        replay.RunTo(end);
        RecvSts();
        CloseInt();
        AttachLink(nullptr, nullptr, nullptr);
    }
    for (bool paced : {true, false}) {
        sim::ReplaySource src(cap, paced);
        VirtualUart uart;
        AttachLink(&uart, nullptr, nullptr);
        InitInt();
        std::vector<LineByte> scratch;
        for (int tick = 0; tick < 20000 && !src.Finished(); ++tick) sim::RunTick(src, uart, scratch);
        CloseInt();
        AttachLink(nullptr, nullptr, nullptr);
    }
    panel = 0;
    return 0;
}
