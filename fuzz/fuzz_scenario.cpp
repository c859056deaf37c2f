// SPDX-License-Identifier: MIT
// Scenario files: parsed as a whole; a scenario that is accepted is played as
// status frames for a bounded number of ticks through an in-memory line into
// the display's receiver, with the reply bytes fed back to it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"
#include "sim/scenario.h"

using namespace hmi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Scenario sc;
    std::string err;
    if (!sim::ParseScenario(text, "fuzz.scn", sc, err)) {
        if (err.empty() || err.compare(0, 9, "fuzz.scn:") != 0) std::abort(); // refusals say where
        return 0;
    }
    VirtualUart uart;
    AttachLink(&uart, nullptr, nullptr);
    SetPanelMode(false);
    InitInt();
    sim::ScenarioSource src(std::move(sc), true);
    std::vector<LineByte> scratch;
    for (int tick = 0; tick < 3000 && !src.Finished(); ++tick) sim::RunTick(src, uart, scratch);
    RecvSts();
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
    return 0;
}
