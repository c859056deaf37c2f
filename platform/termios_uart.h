// SPDX-License-Identifier: MIT
// A serial port on a Linux tty (or a network serial server, "tcp:HOST:PORT"),
// seen through the Uart interface of the link. The controller line runs at
// 115200 baud 8E1, the panel line at 9600 8E1; raw, with parity and framing
// errors marked per byte (PARMRK) and overruns noticed (TIOCGICOUNT).
// A port that cannot be opened or goes away leaves the line silent; it is
// reopened about once a second, and each new reason is one line on stderr.
// The Uart calls come from the tick thread only.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include "link/uart.h"
#include "platform/virtual_uart.h"

struct termios;

namespace hmi {

// Undoes PARMRK marking: 0xFF 0xFF is a data byte 0xFF, 0xFF 0x00 x is byte x
// received with a parity or framing error. State carries across reads.
class ParmrkDecoder {
  public:
    int Feed(uint8_t raw, LineByte out[2]); // decoded bytes written to out: 0, 1 or 2
    void Reset() { state_ = 0; }

  private:
    int state_ = 0;
};

// tcsetattr(TCSANOW) for a raw line; 0 or the errno. A pseudo-terminal has
// no parity: the kernel keeps every setting but PARENB there, which glibc
// reports as EINVAL once the line was set before. On a pseudo-terminal's
// slave side that outcome counts as success; a tty of any other kind that
// does not keep the parity asked for is refused (EOPNOTSUPP), even where
// tcsetattr itself reported success.
int SetLine(int fd, const termios& want);
// The line took every setting asked for except the parity bit.
bool OnlyParityDropped(const termios& want, const termios& got);
// fd is the slave side of a pseudo-terminal, by its device number.
bool IsPtySlave(int fd);

// "tcp:HOST:PORT" with a port 1 to 65535, or a device path; else false and why.
bool ValidPortSpec(const std::string& spec, std::string* why);

// What sysfs tells about a tty, and the adapter's latency timer (which
// ProbePort tries to set to 1 ms when `lower`).
struct PortProbe {
    enum class Kind { Unknown, BoardUart, UsbAdapter, Network } kind = Kind::Unknown;
    std::string driver;  // a USB adapter's driver (ftdi_sio, cp210x, cdc_acm ...)
    int latencyMs = -1;  // the latency timer in force; -1: the adapter has none
    int latencyWas = -1; // before the port asked for 1 ms
    int lowerErr = 0;    // errno of a request for 1 ms that failed
};
PortProbe ProbePort(const std::string& sysRoot, const std::string& ttyName, bool lower);

// Silent ticks a frame needs after it as the port delivers, and why (one line).
struct GapChoice {
    int ticks;
    std::string why;
};
GapChoice ChooseGap(const PortProbe& p);

class TermiosUart : public Uart {
  public:
    enum class Line { Controller, Panel };
    // adviseGap: the link follows this port's gap advice; say once on stderr which and why.
    TermiosUart(std::string device, Line line, bool adviseGap = false);
    ~TermiosUart() override;
    TermiosUart(const TermiosUart&) = delete;
    TermiosUart& operator=(const TermiosUart&) = delete;

    bool IsOpen() const { return fd_.load() >= 0 && !broken_.load(); }
    bool WaitOpen(int ms) const; // for tests and tools

    uint8_t LineStatus() override;
    uint8_t ReadByte() override;
    void WriteByte(uint8_t b) override;
    void ClearQueues() override;
    int GapAdvice() override { return advice_.load(std::memory_order_relaxed); }

    // tcp: a connection on which nothing arrives for this long is given up
    // and made again (default: the link's watchdog time and 3 s more).
    void SetStallMs(int ms) { stallMs_.store(ms); }

  private:
    void Keeper();
    int OpenDevice(std::string& why);
    int ActiveFd() const;
    void Lost(int err);
    void Refill(int fd);
    void Report(const std::string& why);
    void Advise(int fd);
    void WatchStall();

    const std::string device_;
    const Line line_;
    const bool tcp_;
    const bool adviseGap_;
    std::atomic<int> fd_{-1};
    std::atomic<int> advice_{0};
    std::atomic<int> stallMs_;
    std::atomic<int64_t> lastRx_{0}; // tcp: when bytes last arrived (monotonic ns)
    std::atomic<bool> broken_{false};
    std::atomic<int> lostErr_{0};

    // Tick side.
    static constexpr int QSIZE = 2048;
    LineByte q_[QSIZE];
    int qhead_ = 0, qlen_ = 0;
    ParmrkDecoder dec_;
    bool icountOffered_ = true;
    uint64_t overruns_ = 0;
    bool overrunPending_ = false;
    int icountFd_ = -1;

    // Keeper side.
    std::string lastReport_, lastGapReport_;
    int64_t openedAt_ = 0;
    bool stalled_ = false;       // the keeper ended a connection on which nothing arrived
    bool stallReported_ = false; // said so; not again until bytes arrive
    std::thread keeper_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
};

} // namespace hmi
