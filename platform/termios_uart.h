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

class TermiosUart : public Uart {
  public:
    enum class Line { Controller, Panel };
    TermiosUart(std::string device, Line line);
    ~TermiosUart() override;
    TermiosUart(const TermiosUart&) = delete;
    TermiosUart& operator=(const TermiosUart&) = delete;

    bool IsOpen() const { return fd_.load() >= 0 && !broken_.load(); }
    bool WaitOpen(int ms) const; // for tests and tools

    uint8_t LineStatus() override;
    uint8_t ReadByte() override;
    void WriteByte(uint8_t b) override;
    void ClearQueues() override;

  private:
    void Keeper();
    int OpenDevice(std::string& why);
    int ActiveFd() const;
    void Lost(int err);
    void Refill(int fd);
    void Report(const std::string& why);

    const std::string device_;
    const Line line_;
    const bool tcp_;
    std::atomic<int> fd_{-1};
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
    std::string lastReport_;
    std::thread keeper_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
};

} // namespace hmi
