// SPDX-License-Identifier: MIT
// The machine board's table as the broker feeds it: any topic, any payload.
//
// Input: one byte that picks the topic's last level (online, state,
// message, screen, or another) and whether it is retained, one byte of the
// machine name's length, the name's bytes, then the payload. Every input
// goes into one board that lives across inputs, with a small bound of
// machines, so that the bounds are reached; each input is followed by the
// JSON of every machine and a sweep, as the page and the main loop take them.
#include <cstddef>
#include <cstdint>
#include <string>
#include "board/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static hmi::board::Board* board = [] {
        hmi::board::Config cfg;
        cfg.limits.machines = 8;
        cfg.links["m"] = "http://10.0.0.1/";
        return new hmi::board::Board(cfg);
    }();
    if (size < 2) return 0;
    static const char* const kinds[] = {"online", "state", "message", "screen", "other"};
    const std::string kind = kinds[(data[0] & 0x7F) % 5];
    const bool retained = data[0] & 0x80;
    const size_t n = data[1] <= size - 2 ? data[1] : size - 2;
    const std::string name(reinterpret_cast<const char*>(data + 2), n);
    board->Receive("grindhmi/" + name + "/" + kind, data + 2 + n, size - 2 - n, retained);
    (void)board->MachinesJson();
    board->Sweep();
    return 0;
}
