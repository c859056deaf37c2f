// Captures: every byte the display received on the controller line and every
// reply byte it sent, with the tick numbers, in a versioned file
// (docs/capture.md). The recorder sits in front of the controller port; the
// reader checks a whole file before anything is played from it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "link/uart.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"

namespace hmi::sim {

inline constexpr char CAP_MAGIC[8] = {'G', 'R', 'I', 'N', 'D', 'C', 'A', 'P'};
inline constexpr int CAP_VERSION = 1;
inline constexpr int CAP_HEADER = 32;

enum CapRecord : uint8_t {
    CAP_ADVANCE = 0x01, // varint d >= 1: the tick number grows by d
    CAP_RX = 0x02,      // n (1 to 255), n bytes received without a line error
    CAP_RXERR = 0x03,   // line-status error bits (0x02, 0x04, 0x08), the byte received with them
    CAP_TX = 0x04,      // the reply byte sent
    CAP_LATE = 0x05,    // varint n >= 2: this tick's step stood for n tick periods (a late tick thread)
    CAP_CLEAR = 0x06,   // the link cleared the line's queues
};

// Writes the capture of the controller line; every call comes from the tick.
class Recorder : public Uart {
  public:
    ~Recorder() override;
    bool Open(const std::string& path, uint32_t flags, std::string& err); // flags: bit 0 panel mode
    void SetInner(Uart* inner) { inner_ = inner; }
    void Close(); // flushes and closes; a write error is reported once on stderr

    uint8_t LineStatus() override;
    uint8_t ReadByte() override;
    void WriteByte(uint8_t b) override;
    void ClearQueues() override;

  private:
    void At(); // notes the tick the link is in (from its tick counter)
    void Put(const uint8_t* p, size_t n);
    void PutVarint(uint64_t v);
    void FlushRx();
    Uart* inner_ = nullptr;
    FILE* f_ = nullptr;
    std::string path_;
    bool failed_ = false, started_ = false;
    uint32_t callStmr_ = 0; // the link's tick counter at the start of the current tick
    uint64_t tick_ = 0;     // ticks since the link started, as written so far
    uint8_t lastSts_ = 0;
    std::vector<uint8_t> rx_;
    int sinceFlush_ = 0;
};

struct CapEvent {
    uint64_t tick;
    uint8_t type; // CAP_RX (one byte), CAP_RXERR, CAP_TX, CAP_LATE, CAP_CLEAR
    uint8_t b;
    uint8_t err;
    uint64_t n; // CAP_LATE: periods
};

// A whole capture, checked.
struct Capture {
    uint32_t flags = 0;
    uint64_t startTime = 0;
    std::vector<CapEvent> events; // in order
    uint64_t lastTick = 0;
};

bool ReadCapture(const std::string& path, Capture& out, std::string& err); // err: "FILE: byte N: reason"
bool ParseCapture(const std::vector<uint8_t>& data, const std::string& file, Capture& out, std::string& err);

// Runs the display's link through a capture exactly as it ran: the same
// bytes with the same line errors reach the same receive steps, late ticks
// included. The link must have been started (InitInt) with `uart` attached.
class CaptureReplay {
  public:
    CaptureReplay(const Capture& c, VirtualUart& uart) : c_(c), uart_(uart) {}
    // Runs every tick step that begins at or before `tick`; false when the capture has ended before it.
    bool RunTo(uint64_t tick);
    uint64_t Tick() const { return next_; }   // the tick the next step begins at
    int LastReply() const { return lastTx_; } // -1 before the first reply byte

  private:
    const Capture& c_;
    VirtualUart& uart_;
    size_t i_ = 0;
    uint64_t next_ = 0;
    int lastTx_ = -1;
};

// A capture's received bytes as status frames on a line. paced: tick by tick
// with their line errors (an in-memory line); otherwise each burst of bytes
// between silent ticks goes out whole when it begins, and a byte that had a
// line error is sent as a different byte that the receiver drops the same way.
class ReplaySource : public Source {
  public:
    ReplaySource(const Capture& c, bool paced);
    void Tick(std::vector<LineByte>& out) override;
    void Reply(uint8_t) override {}
    bool Finished() const override { return i_ >= rx_.size(); }
    uint64_t Tick() const { return tick_; }

  private:
    struct Rx {
        uint64_t tick;
        LineByte lb;
    };
    std::vector<Rx> rx_;
    bool paced_;
    size_t i_ = 0;
    uint64_t tick_ = 0;
};

} // namespace hmi::sim
