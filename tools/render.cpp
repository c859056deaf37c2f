#include "tools/render.h"
#include <cstring>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "screens/dispatch.h"
#include "sim/capture.h"
#include "sim/scenario.h"

namespace hmi::sim {

bool ScenarioStepBlock(const std::string& file, long step, uint8_t* block, int* keys, bool* linkDown,
                       std::string& err) {
    Scenario sc;
    if (!LoadScenario(file, sc, err)) return false;
    if (step < 1 || step > long(sc.steps.size())) {
        err = file + ": there is no step " + std::to_string(step) + "; the scenario has steps 1 to " +
              std::to_string(sc.steps.size());
        return false;
    }
    const Step& s = sc.steps[size_t(step - 1)];
    // The display keeps the last block whose frames it accepted: a step with
    // a bad check byte or without frames shows the block of the last good step
    // before it, or, when there is none, what the display starts with.
    const Step* good = nullptr;
    for (long i = step; i >= 1 && !good; --i) {
        const Step& c = sc.steps[size_t(i - 1)];
        if (c.link && c.checkAdjust == 0) good = &c;
    }
    if (good) {
        std::memcpy(block, good->block.data(), BLOCK);
    } else {
        std::memset(block, 0, BLOCK);
        block[fld::Mode.off] = 255; // the start-up screen's mode
    }
    *keys = s.keys;
    *linkDown = !s.link;
    return true;
}

bool RunCaptureTo(const std::string& file, uint64_t at, std::string& err) {
    // The whole file is checked first, then played as a stream.
    CaptureInfo info;
    if (!CheckCapture(file, info, err)) return false;
    if (at > info.lastTick) {
        err = file + ": the capture ends at tick " + std::to_string(info.lastTick);
        return false;
    }
    CaptureReader reader;
    if (!reader.Open(file, err)) return false;
    static VirtualUart uart;
    AttachLink(&uart, nullptr, nullptr);
    InitInt();
    InitScr();
    CaptureReplay replay(reader, uart);
    uint32_t seen = dbgen.load();
    while (replay.Tick() <= at && replay.Step(at)) {
        if (dbgen.load() != seen) {
            seen = dbgen.load();
            RecvSts();
            Screen();
        }
    }
    if (!replay.Error().empty()) {
        err = replay.Error();
        return false;
    }
    return true;
}

} // namespace hmi::sim
