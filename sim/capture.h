// SPDX-License-Identifier: MIT
// Captures: every byte the display received on the controller line and every
// reply byte it sent, with the tick numbers, in a versioned file
// (docs/capture.md). The recorder sits in front of the controller port and
// starts a new file when one reaches its size bound, keeping the one before.
// Captures are read as a stream, record by record, never whole: a check pass
// reads a file through once before anything is played from it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "link/uart.h"
#include "platform/safe_file.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"

namespace hmi::sim {

inline constexpr char CAP_MAGIC[8] = {'G', 'R', 'I', 'N', 'D', 'C', 'A', 'P'};
inline constexpr int CAP_VERSION = 1;
inline constexpr int CAP_HEADER = 32;
inline constexpr uint32_t CAP_PANEL = 1;     // flag: the display ran with the button panel
inline constexpr uint32_t CAP_CONTINUES = 2; // flag: the file continues one that reached its size bound
inline constexpr uint64_t CAP_DEFAULT_MAX = uint64_t(256) << 20;
inline constexpr uint64_t CAP_MIN_MAX = uint64_t(64) << 10;

enum CapRecord : uint8_t {
    CAP_ADVANCE = 0x01, // varint d >= 1: the tick number grows by d
    CAP_RX = 0x02,      // n (1 to 255), n bytes received without a line error
    CAP_RXERR = 0x03,   // line-status error bits (0x02, 0x04, 0x08), the byte received with them
    CAP_TX = 0x04,      // the reply byte sent
    CAP_LATE = 0x05,    // varint n >= 2: this tick's step stood for n tick periods (a late tick thread)
    CAP_CLEAR = 0x06,   // the link cleared the line's queues
};

// Writes the capture of the controller line; every call comes from the tick.
// A file never grows past maxBytes: before a tick could take it past, the file
// is renamed to FILE.1 (replacing an older one) and a new FILE begins, with
// the same tick numbers and start time and the CAP_CONTINUES flag.
class Recorder : public Uart {
  public:
    ~Recorder() override;
    // flags: CAP_PANEL or 0; maxBytes at least CAP_MIN_MAX.
    bool Open(const std::string& path, uint32_t flags, uint64_t maxBytes, std::string& err);
    void SetInner(Uart* inner) { inner_ = inner; }
    void Close(); // flushes and closes; a write error is reported once on stderr

    uint8_t LineStatus() override;
    uint8_t ReadByte() override;
    void WriteByte(uint8_t b) override;
    void ClearQueues() override;

  private:
    bool Begin(uint32_t flags, std::string& err); // a new file with its header, published at path_
    void At();                                    // notes the tick the link is in (from its tick counter)
    void Rotate();
    void Put(const uint8_t* p, size_t n);
    void PutVarint(uint64_t v);
    void FlushRx();
    void Stop(const std::string& why);
    Uart* inner_ = nullptr;
    std::unique_ptr<AtomicFile> f_;
    std::string path_;
    uint32_t flags_ = 0;
    uint64_t max_ = CAP_DEFAULT_MAX, size_ = 0, startTime_ = 0;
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

// Reads a capture record by record from a file or from memory. Next gives
// the events in order (the tick advances are folded into their tick numbers)
// and false at the end (err empty) or at a bad record (err "FILE: byte N:
// reason").
class CaptureReader {
  public:
    CaptureReader() = default;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;
    ~CaptureReader();
    bool Open(const std::string& path, std::string& err); // the header read and checked
    bool OpenMemory(const uint8_t* data, size_t n, const std::string& name, std::string& err);
    bool Next(CapEvent& e, std::string& err);
    uint32_t Flags() const { return flags_; }
    uint64_t StartTime() const { return startTime_; }
    uint64_t TickNow() const { return tick_; } // at the end: the capture's last tick

  private:
    bool Header(std::string& err);
    int Byte(); // -1 at the end
    bool Fail(uint64_t at, const std::string& why, std::string& err);
    bool Varint(uint64_t at, uint64_t& v, std::string& err);
    FILE* f_ = nullptr;
    const uint8_t* mem_ = nullptr;
    size_t memN_ = 0;
    std::string name_;
    uint64_t pos_ = 0, tick_ = 0, startTime_ = 0;
    uint32_t flags_ = 0;
    size_t rxLeft_ = 0; // bytes of the current receive record still to come
    uint64_t rxAt_ = 0;
    bool readError_ = false;
};

// What a check pass found.
struct CaptureInfo {
    uint32_t flags = 0;
    uint64_t startTime = 0;
    uint64_t lastTick = 0;
    uint64_t received = 0, errors = 0, replies = 0, late = 0, clears = 0; // events of each kind
};

// Reads a capture through once and checks every record. False with err.
bool CheckCapture(const std::string& path, CaptureInfo& info, std::string& err);
bool CheckCapture(CaptureReader& r, CaptureInfo& info, std::string& err);

// Runs the display's link through a capture exactly as it ran: the same
// bytes with the same line errors reach the same receive steps, late ticks
// included. The link must have been started (InitInt) with `uart` attached.
// Once the link has been silent for QUIET_TICKS, a longer stretch of ticks
// without a byte is run as one step standing for all of them: the link's state
// after it is the same as after every tick on its own, and the work stays
// bounded by the file's contents, however many ticks it spans.
class CaptureReplay {
  public:
    static constexpr int QUIET_TICKS = 1024;
    CaptureReplay(CaptureReader& r, VirtualUart& uart) : r_(r), uart_(uart) {}
    // Runs one tick step (or one quiet stretch) that begins at Tick(), not past
    // tick `limit`; false when the capture has ended before it.
    bool Step(uint64_t limit);
    // Runs every tick step that begins at or before `tick`; false when the capture has ended before it.
    bool RunTo(uint64_t tick);
    uint64_t Tick() const { return next_; }   // the tick the next step begins at
    int LastReply() const { return lastTx_; } // -1 before the first reply byte
    uint64_t Steps() const { return steps_; } // tick steps run so far
    const std::string& Error() const { return err_; }

  private:
    void Fill(); // the next event into ev_, unless there is one or the capture has ended
    CaptureReader& r_;
    VirtualUart& uart_;
    CapEvent ev_{};
    bool have_ = false, end_ = false;
    std::string err_;
    uint64_t next_ = 0, steps_ = 0;
    int quiet_ = 0;
    int lastTx_ = -1;
};

// A capture's received bytes as status frames on a line. paced: tick by tick
// with their line errors (an in-memory line); otherwise each burst of bytes
// between silent ticks goes out whole when it begins, and a byte that had a
// line error is sent as a different byte that the receiver drops the same way.
class ReplaySource : public Source {
  public:
    ReplaySource(CaptureReader& r, bool paced);
    void Tick(std::vector<LineByte>& out) override;
    void Reply(uint8_t) override {}
    bool Finished() const override { return !have_; }
    uint64_t Tick() const { return tick_; }
    const std::string& Error() const { return err_; }

  private:
    void NextRx(); // the next received byte into rx_, or have_ false at the end
    CaptureReader& r_;
    CapEvent rx_{};
    bool have_ = false;
    bool paced_;
    uint64_t skip_ = 0, tick_ = 0;
    std::string err_;
};

} // namespace hmi::sim
