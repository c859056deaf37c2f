// SPDX-License-Identifier: MIT
// An in-memory serial port for tests and the demo: bytes are scheduled tick
// by tick (a slot of bytes arrives at each Advance), each byte may carry line
// errors, and everything written is recorded. Safe to feed from one thread
// while the tick reads it from another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include "link/uart.h"

namespace hmi {

struct LineByte {
    uint8_t b;
    uint8_t err; // LSR_OVERRUN, LSR_PARITY, LSR_FRAMING
};

class VirtualUart : public Uart {
  public:
    // newestOnly: a single holding register (the panel): a new byte replaces one not yet read.
    explicit VirtualUart(bool newestOnly = false) : newestOnly_(newestOnly) {}

    // Appends slots: `bytes` arrive perTick at a time, one slot per Advance.
    void Schedule(const std::vector<LineByte>& bytes, int perTick = 9);
    void Schedule(const std::vector<uint8_t>& bytes, int perTick = 9);
    void ScheduleSilence(int ticks);         // that many empty slots
    void Arrive(uint8_t b, uint8_t err = 0); // straight into the receive queue
    void Advance(int slots = 1);             // the next slots arrive (nothing when none are left)
    size_t Pending();                        // scheduled slots not yet arrived

    std::vector<uint8_t> TakeWritten(); // bytes written since the last call
    int Clears();                       // ClearQueues calls so far

    uint8_t LineStatus() override;
    uint8_t ReadByte() override;
    void WriteByte(uint8_t b) override;
    void ClearQueues() override;

  private:
    void ArriveLocked(LineByte lb);
    std::mutex mu_;
    bool newestOnly_;
    std::deque<std::vector<LineByte>> slots_;
    std::deque<LineByte> rx_;
    std::vector<uint8_t> written_;
    int clears_ = 0;
};

// The beeper as recorded state.
class VirtualTone : public Tone {
  public:
    void Set(bool on) override {
        if (on != on_) ++changes_;
        on_ = on;
    }
    bool on_ = false;
    int changes_ = 0;
};

// A status frame around a 1024-byte block: sync bytes, the block, the check byte.
std::vector<uint8_t> MakeFrame(const uint8_t* block, int checkAdjust = 0);

} // namespace hmi
