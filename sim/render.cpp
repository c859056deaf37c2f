/*
 * Gets the display to a chosen moment, either by handing out the block of one scenario step or by
 * replaying a capture through the link and screen code up to a tick.
 */
#include "sim/render.h"
#include <cstring>
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "screens/screen.h"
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
    // Callers count steps from 1; the check above keeps step - 1 inside the vector.
    const Step& s = sc.steps[size_t(step - 1)];
    std::memcpy(block, s.block.data(), BLOCK);
    *keys = s.keys;
    *linkDown = !s.link;
    return true;
}

bool RunCaptureTo(const std::string& file, uint64_t at, std::string& err) {
    static Capture cap;
    // Static, so the address given to AttachLink stays valid after the return.
    static VirtualUart uart;
    if (!ReadCapture(file, cap, err)) return false;
    if (at > cap.lastTick) {
        err = file + ": the capture ends at tick " + std::to_string(cap.lastTick);
        return false;
    }
    AttachLink(&uart, nullptr, nullptr);
    InitInt();
    InitScr();
    CaptureReplay replay(cap, uart);
    uint32_t seen = dbgen.load();
    for (uint64_t t = 0; t <= at; ++t) {
        replay.RunTo(t);
        t = replay.Tick() - 1;
        // Draws once when dbgen has changed, however many changes one RunTo brought.
        if (dbgen.load() != seen) {
            seen = dbgen.load();
            RecvSts();
            Screen();
        }
    }
    return true;
}

} // namespace hmi::sim
