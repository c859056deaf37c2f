// SPDX-License-Identifier: MIT
// Scenarios: scripted controller states in a readable text file (the format
// is described in docs/scenarios.md). A scenario is a list of steps; each
// step changes fields of the block by name or by offset, holds for a time and
// may wait for a reply byte. A file with an error is refused as a whole with
// its file, line and reason.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "sim/line.h"

namespace hmi::sim {

struct Step {
    std::string name;
    int line = 0;                       // where the step begins in its file
    std::array<uint8_t, BLOCK> block{}; // the whole block this step sends
    int64_t holdTicks = 0;
    bool wait = false; // then also wait until (reply & mask) == value
    uint8_t value = 0, mask = 0xFF;
    int64_t timeoutTicks = -1; // -1: wait for ever
    bool link = true;          // false: no frames during this step
    int checkAdjust = 0;       // not 0: the frames fail their check
    int keys = -1;             // soft keys the display is shown holding when this step is rendered
};

struct Scenario {
    std::string file;
    int periodTicks = DEFAULT_PERIOD_TICKS;
    bool loop = false;
    std::vector<Step> steps;
};

// One assignment of a scenario line, TARGET = VALUE, made in block: TARGET
// is a field by name (NAME, NAME[k], NAME.flag) or by offset (@OFF, @OFF:W);
// `raw` lets a value outside the field's range through (one that does not fit
// the field's bytes never goes). false with the reason in `err`, the block
// unchanged.
bool AssignField(uint8_t* block, const std::string& target, const std::string& value, bool raw,
                 std::string& err);

// false with `err` as "FILE:LINE: reason".
bool ParseScenario(const std::string& text, const std::string& file, Scenario& out, std::string& err);
bool LoadScenario(const std::string& path, Scenario& out, std::string& err);

// Plays a scenario as status frames.
class ScenarioSource : public FrameSource {
  public:
    ScenarioSource(Scenario sc, bool paced = true);
    void Tick(std::vector<LineByte>& out) override;
    void Reply(uint8_t r) override;
    bool Finished() const override { return done_; }
    int Current() const { return cur_; }
    // Called on the tick thread as each step begins; timedOut tells that the previous one gave up waiting.
    std::function<void(int index, const Step& step, bool timedOut)> onStep;

  protected:
    FramePlan NextBlock(int64_t now, uint8_t* block) override;

  private:
    void Begin(int index, bool timedOut);
    Scenario sc_;
    int cur_ = -1;
    int64_t start_ = 0;
    bool matched_ = false, done_ = false;
};

} // namespace hmi::sim
