// SPDX-License-Identifier: MIT
// A serial port as the link logic sees it: the line status of the byte at the
// head of the receive queue, that byte, one byte out, and clearing the queues.
#pragma once
#include <cstdint>

namespace hmi {

// Line status bits, as the PC's UART reports them.
inline constexpr uint8_t LSR_DATA_READY = 0x01;
inline constexpr uint8_t LSR_OVERRUN = 0x02;
inline constexpr uint8_t LSR_PARITY = 0x04;
inline constexpr uint8_t LSR_FRAMING = 0x08;

// The link's watchdog: a good frame at least this often (in ticks) keeps the
// link up. A port that can stall on its own (a network line) gives up on a
// connection quiet for longer.
inline constexpr int WDOG_TICKS = 8000;

class Uart {
  public:
    virtual ~Uart() = default;
    virtual uint8_t LineStatus() = 0; // of the byte at the head of the queue
    virtual uint8_t ReadByte() = 0;   // removes the head byte
    virtual void WriteByte(uint8_t b) = 0;
    virtual void ClearQueues() = 0; // both directions
    // Silent ticks that must separate two frames as this port delivers them
    // (a USB adapter's latency, say); 0 when the port does not know.
    virtual int GapAdvice() { return 0; }
};

// The beeper of panel mode: a 1000 Hz tone, on or off.
class Tone {
  public:
    virtual ~Tone() = default;
    virtual void Set(bool on) = 0;
};

} // namespace hmi
