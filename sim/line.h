// SPDX-License-Identifier: MIT
// The controller's side of the line on the display's tick timeline. A Source
// says which bytes arrive in each tick period and hears every reply byte;
// FrameSource turns status blocks into status frames at the line's byte rate
// (115200 baud 8E1, 11 bits a byte: about 9 bytes a tick) with the silence
// between frames the receiver needs. RunTick drives a VirtualUart and the
// display's link by one tick.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/virtual_uart.h"
#include "sim/model.h"

namespace hmi::sim {

inline constexpr int64_t TICK_HZ_NUM = 1193182; // ticks a second = TICK_HZ_NUM / TICK_HZ_DEN
inline constexpr int64_t TICK_HZ_DEN = 1024;
inline constexpr int64_t LINE_BYTES_PER_S = 115200 / 11;
inline constexpr int DEFAULT_PERIOD_TICKS = 175; // one frame every 150 ms, 6.7 a second
inline constexpr int MIN_PERIOD_TICKS = 118;     // 1027 bytes at 9 a tick and two silent ticks
inline constexpr int FRAME_BYTES = 1027;

int64_t TicksToMs(int64_t ticks);
int64_t MsToTicks(int64_t ms);

class Source {
  public:
    virtual ~Source() = default;
    // Appends the bytes that arrive during the next tick period.
    virtual void Tick(std::vector<LineByte>& out) = 0;
    virtual void Reply(uint8_t r) = 0; // a reply byte the display sent
    virtual bool Finished() const { return false; }
};

// How the next frame goes out.
struct FramePlan {
    bool send = true;    // false: this period stays silent
    int checkAdjust = 0; // added to the check byte (not 0: the frame fails its check)
};

// Status frames from blocks. paced: the bytes come at the line's rate, a few
// each tick (an in-memory line); otherwise each frame comes whole in the tick
// it starts (a real line paces itself).
class FrameSource : public Source {
  public:
    explicit FrameSource(bool paced = true) : paced_(paced) {}
    void Tick(std::vector<LineByte>& out) override;
    void SetPeriod(int ticks); // clamped to MIN_PERIOD_TICKS and above
    int64_t Ticks() const { return tick_; }

  protected:
    // The block of the frame that starts at tick `now`.
    virtual FramePlan NextBlock(int64_t now, uint8_t* block) = 0;

  private:
    bool paced_;
    int period_ = DEFAULT_PERIOD_TICKS;
    int64_t tick_ = 0, next_ = 3; // the first frame after two silent ticks
    std::vector<uint8_t> frame_;
    size_t pos_ = 0;
    int64_t acc_ = 0;
};

// The controller model behind frames.
class ModelSource : public FrameSource {
  public:
    explicit ModelSource(bool paced = true) : FrameSource(paced) {}
    void Reply(uint8_t r) override { model.Reply(r); }
    ControllerModel model;

  protected:
    FramePlan NextBlock(int64_t now, uint8_t* block) override;

  private:
    int64_t lastMs_ = 0;
};

// One tick of an in-memory line: the source's bytes arrive, the display's
// tick runs (TmrTicks), and the reply bytes it wrote reach the source.
void RunTick(Source& src, VirtualUart& uart, std::vector<LineByte>& scratch);

} // namespace hmi::sim
