// SPDX-License-Identifier: MIT
// grindrender's other sources of a picture: one step of a scenario, or the
// moment of a capture.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace hmi::sim {
class CaptureReader;
}
namespace hmi::history {
struct SyncPhases;
}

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

// As RunCaptureTo, from a capture already opened (in memory, say), and with
// frames drawn as the main loop draws them: whenever one is due (a new block,
// the link, the blink phase, the keys), at most once a display refresh, and
// once more at `at` when one is due then. The picture is that of --snapshot
// at that moment. heldAtStart, when given, tells whether the first block
// taken held X (its value then came from a block before the capture).
// onFrame, when given, is called after every frame drawn with its tick.
//
// clock, when given (a history's sync point that says it), clocks the bar
// graphs as the display's animation clock did: they begin at the phases it
// gives and every frame is drawn at the clock's step of its tick, so their
// travelling arrows and wheel stand where the display showed them.
bool ReplayCaptureTo(CaptureReader& reader, uint64_t at, std::string& err, bool* heldAtStart = nullptr,
                     const std::function<void(uint64_t tick)>& onFrame = {},
                     const history::SyncPhases* clock = nullptr);

// The programs' data directory as grindhmi finds it: `given`, else the
// current directory when it holds TEXTS/ and LOGO/, else share/grindhmi
// beside the program's bin/, else installDir.
std::string ToolDataDir(const std::string& given, const char* installDir);
// The texts and the logo from `dir` and the frame buffer, as at the display's
// start. False with err; note gets a warning about the texts, if any.
bool LoadDisplayData(const std::string& dir, std::string& err, std::string& note);

} // namespace hmi::sim
