// SPDX-License-Identifier: MIT
// grindhmi's side of the simulator: --demo runs the display on the built-in
// controller model (or, with --scenario=FILE, on a scenario) through an
// in-memory line on the display's own tick timeline, so the real receiver,
// watchdog and reply path run; --record=FILE captures the controller line.
#pragma once
#include <cstdint>
#include <string>

namespace hmi {

// The language numbers of the demo's names: cs 0, de 1, en 2; -1 for another name.
int DemoLanguage(const std::string& name);

} // namespace hmi

namespace hmi::sim {

// From the options --demo, --demo-language, --scenario, --record and
// --record-max: loads and checks the scenario, sets up the simulated
// controller, creates the capture file and, for the demo, prints which keys
// do what. False after one
// line on standard error saying why (the program then ends with status 1).
struct Config {
    bool demo = false;         // --demo: the built-in controller instead of a serial line
    int language = 2;          // --demo-language: the simulated controller's language byte
    std::string scenario;      // --scenario: played instead of the model
    std::string record;        // --record: capture of the controller line
    uint64_t recordMax = 256ULL << 20; // --record-max: bytes of capture before it rotates
    bool panel = false;        // -p: the capture notes that the button panel gave the keys
};
bool PrepareSim(const Config& o);
void AttachSim();     // after the ports are attached, before InitInt: the demo line and the recorder go in
bool StartSimTicks(); // after InitInt; true when the demo's tick thread now runs in place of the usual one
void StopSim();       // after the ticks have stopped: the demo's ticks end, the capture is closed

} // namespace hmi::sim
