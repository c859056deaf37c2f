// grindrender's other sources of a picture: one step of a scenario, or the
// moment of a capture.
#pragma once
#include <cstdint>
#include <string>

namespace hmi::sim {

// The block the display shows in step `step` (counted from 1) of a scenario
// file: that step's, or, while its frames fail their check or are not sent,
// the last good step's before it; `keys` gets the soft keys the step shows
// held (-1 when it names none), `linkDown` whether the step sends no frames.
// False with err "FILE:LINE: reason" or a bad step number.
bool ScenarioStepBlock(const std::string& file, long step, uint8_t* block, int* keys, bool* linkDown,
                       std::string& err);

// Attaches an in-memory controller line, starts the link and the screens
// (InitInt, InitScr) and runs them through a capture up to tick `at` as the
// display ran: every tick step with its bytes, and a frame drawn (RecvSts,
// Screen) each time a new block has been taken. Buttons and bflag are as they
// were at that tick. False with err when the file is bad or ends before `at`.
bool RunCaptureTo(const std::string& file, uint64_t at, std::string& err);

} // namespace hmi::sim
