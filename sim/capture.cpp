// SPDX-License-Identifier: MIT
#include "sim/capture.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include "link/link.h"

namespace hmi::sim {

namespace {

constexpr int FLUSH_TICKS = 1165; // about once a second
// The most one tick can write: its advance, a late-tick record, every byte of
// a receive step with a line error, a clear and a reply byte.
constexpr uint64_t MAX_TICK_BYTES = 11 + 11 + 3 * RX_MAX_PER_TICK + 2 + 1;
// A single line burst of grindsim's replay: bytes beyond it go out in the next tick.
constexpr size_t MAX_BURST = 4096;

// Stores the low n bytes of v, highest first, filling from the end backwards: v = 0x0102 with n =
// 2 gives 01 02. Bits above those n bytes are dropped.
void Be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}
// The inverse of the writer above; n may be at most 8, or the top bytes are shifted out.
uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

} // namespace

// The recorder learns which tick the link is in from the link's own tick
// counter: it is read at the start of every receive step (each tick asks
// for the line status first), so a counter that moved on by more than one
// says the previous tick stood for several periods.
Recorder::~Recorder() {
    Close();
}

// Of the caller's flags only CAP_PANEL is kept, since CAP_CONTINUES is for Rotate to add. Clearing
// started_ makes the next At() take the link's counter as it then stands as the starting tick.
// startTime_ is set here and not in Begin, so a file begun by Rotate carries the same start time
// as the one before it.
bool Recorder::Open(const std::string& path, uint32_t flags, uint64_t maxBytes, std::string& err) {
    Close();
    path_ = path;
    flags_ = flags & CAP_PANEL;
    max_ = maxBytes < CAP_MIN_MAX ? CAP_MIN_MAX : maxBytes;
    startTime_ = uint64_t(std::time(nullptr));
    failed_ = false;
    started_ = false;
    tick_ = 0;
    sinceFlush_ = 0;
    rx_.clear();
    return Begin(flags_, err);
}

// A new file at path_ that no symlink can redirect: made beside it, the header
// written, then renamed into place and kept open.
bool Recorder::Begin(uint32_t flags, std::string& err) {
    // The new file stays in a local until Publish succeeds, so a failure on the way leaves f_
    // empty and Put writes nothing.
    auto f = std::make_unique<AtomicFile>();
    if (!f->Create(path_, err)) return false;
    uint8_t h[CAP_HEADER] = {};
    std::memcpy(h, CAP_MAGIC, 8);
    Be(h + 8, CAP_VERSION, 2);
    // Storing the header's own length lets a reader find the first record even when the header has
    // grown.
    Be(h + 10, CAP_HEADER, 2);
    Be(h + 12, uint64_t(TICK_HZ_NUM), 4);
    Be(h + 16, uint64_t(TICK_HZ_DEN), 4);
    Be(h + 20, flags, 4);
    Be(h + 24, startTime_, 8);
    if (!f->Write(h, sizeof h)) {
        err = path_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    if (!f->Publish(err)) return false;
    f_ = std::move(f);
    size_ = CAP_HEADER;
    return true;
}

void Recorder::Close() {
    if (!f_) return;
    // Received bytes are still gathered in rx_ and must go out while the file is open.
    FlushRx();
    std::string err;
    if (!f_->Close(err) && !failed_)
        std::fprintf(stderr, "grindhmi: capture %s; the capture is incomplete\n", err.c_str());
    f_.reset();
}

// Only the first failure is reported. From then on Put drops everything until the next Open, while
// the calls to the inner port go on as before, so a full disk stops the recording but not the
// link.
void Recorder::Stop(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    std::fprintf(stderr, "grindhmi: capture %s: %s; recording stopped\n", path_.c_str(), why.c_str());
}

// The full file becomes FILE.1 and a new one goes on at the same tick.
void Recorder::Rotate() {
    // Taking the file out of f_ first lets Begin install its successor. The old stream is still
    // open during the rename and is closed under its new name.
    std::unique_ptr<AtomicFile> old = std::move(f_);
    const std::string kept = path_ + ".1";
    std::string err;
    if (std::rename(path_.c_str(), kept.c_str()) != 0)
        std::fprintf(stderr, "grindhmi: capture %s: cannot keep it as %s: %s\n", path_.c_str(), kept.c_str(),
                     std::strerror(errno));
    if (!old->Close(err)) Stop(err);
    // CAP_CONTINUES goes only into the new header; flags_ itself stays as Open set it.
    if (!failed_ && !Begin(flags_ | CAP_CONTINUES, err)) Stop(err);
}

void Recorder::Put(const uint8_t* p, size_t n) {
    if (!f_ || failed_) return;
    if (!f_->Write(p, n)) {
        Stop(std::strerror(errno));
        return;
    }
    // Counts only what was written, as At() compares size_ with the file's bound.
    size_ += n;
}

// Writes seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC
// 02. A 64-bit value needs at most ten bytes, and 0 still takes one.
void Recorder::PutVarint(uint64_t v) {
    uint8_t b[10];
    int n = 0;
    do {
        b[n] = uint8_t(v & 0x7F);
        v >>= 7;
        if (v) b[n] |= 0x80;
        ++n;
    } while (v);
    Put(b, size_t(n));
}

// Writes the gathered bytes as one record of the current tick. The length is a single byte, so rx_
// must not exceed 255 entries. Every other record is preceded by this call, or the file would show
// events out of order.
void Recorder::FlushRx() {
    if (rx_.empty()) return;
    uint8_t h[2] = {CAP_RX, uint8_t(rx_.size())};
    Put(h, 2);
    Put(rx_.data(), rx_.size());
    rx_.clear();
}

// Brings the file to the link's current tick and must run before anything is recorded for it.
// Further calls within the same tick return without writing.
void Recorder::At() {
    const uint32_t s = TickStateNow().stmr;
    if (!started_) {
        started_ = true;
        callStmr_ = s;
        // A counter of 0 needs no record, and the reader rejects an advance of 0.
        if (s) {
            uint8_t t = CAP_ADVANCE;
            Put(&t, 1);
            PutVarint(s);
        }
        tick_ = s;
        return;
    }
    if (s == callStmr_) return;
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 gives 2.
    const uint32_t d = s - callStmr_;
    FlushRx();
    // The late record goes before the advance, so the reader dates it to the tick that ran long.
    // From 100 to 103, the file gets "late 3" at tick 100, then an advance of 3.
    if (d >= 2) {
        uint8_t t = CAP_LATE;
        Put(&t, 1);
        PutVarint(d);
    }
    tick_ += d;
    callStmr_ = s;
    // Before a tick could take the file past its bound, a new file begins,
    // its first advance the tick reached since the link's start.
    const bool fresh = f_ && !failed_ && size_ + MAX_TICK_BYTES > max_;
    if (fresh) Rotate();
    uint8_t t = CAP_ADVANCE;
    Put(&t, 1);
    // A reader starts each file at tick 0, so a new file needs the whole count and not just the
    // step.
    PutVarint(fresh ? tick_ : d);
    if (++sinceFlush_ >= FLUSH_TICKS && f_ && !failed_) {
        sinceFlush_ = 0;
        if (std::fflush(f_->Stream()) != 0) Stop(std::strerror(errno));
    }
}

uint8_t Recorder::LineStatus() {
    At();
    // Kept for ReadByte, which takes the error bits of the byte it reads from the status asked for
    // last.
    lastSts_ = inner_ ? inner_->LineStatus() : 0;
    return lastSts_;
}

uint8_t Recorder::ReadByte() {
    At();
    const uint8_t b = inner_ ? inner_->ReadByte() : 0;
    const uint8_t err = lastSts_ & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING);
    if (err) {
        // A byte with a line error gets its own record, so the good bytes before it are written
        // first.
        FlushRx();
        uint8_t r[3] = {CAP_RXERR, err, b};
        Put(r, 3);
    } else {
        rx_.push_back(b);
        // 255 is the most the record's length byte can hold.
        if (rx_.size() == 255) FlushRx();
    }
    return b;
}

void Recorder::WriteByte(uint8_t b) {
    At();
    FlushRx();
    uint8_t r[2] = {CAP_TX, b};
    Put(r, 2);
    if (inner_) inner_->WriteByte(b);
}

void Recorder::ClearQueues() {
    At();
    FlushRx();
    uint8_t r = CAP_CLEAR;
    Put(&r, 1);
    if (inner_) inner_->ClearQueues();
}

CaptureReader::~CaptureReader() {
    if (f_) std::fclose(f_);
}

bool CaptureReader::Open(const std::string& path, std::string& err) {
    if (f_) std::fclose(f_);
    f_ = OpenDataStream(path, 0, err);
    if (!f_) return false;
    mem_ = nullptr;
    name_ = path;
    return Header(err);
}

// The buffer is not copied: data must stay valid as long as the reader is used, and the caller
// keeps ownership.
bool CaptureReader::OpenMemory(const uint8_t* data, size_t n, const std::string& name, std::string& err) {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    mem_ = data;
    memN_ = n;
    name_ = name;
    return Header(err);
}

// Returns -1 both at the end and on a read error; readError_ tells them apart. pos_ counts the
// bytes taken and gives the offsets in error messages. The unlocked read requires that no other
// thread uses the stream.
int CaptureReader::Byte() {
    if (f_) {
        const int c = getc_unlocked(f_);
        if (c == EOF) {
            if (std::ferror(f_)) readError_ = true;
            return -1;
        }
        ++pos_;
        return c;
    }
    if (pos_ >= memN_) return -1;
    return mem_[pos_++];
}

// Returns false in every case so that callers can return it directly. A read error replaces the
// given reason, as a record cut short by it says nothing about the file's contents.
bool CaptureReader::Fail(uint64_t at, const std::string& why, std::string& err) {
    if (readError_)
        err = name_ + ": cannot read: " + std::strerror(errno);
    else
        err = name_ + ": byte " + std::to_string(at) + ": " + why;
    return false;
}

bool CaptureReader::Header(std::string& err) {
    pos_ = tick_ = 0;
    rxLeft_ = 0;
    readError_ = false;
    uint8_t h[CAP_HEADER];
    int n = 0;
    // The first 12 bytes are read alone, so the magic, version and header size are judged before
    // the fields that depend on them.
    for (int c; n < 12 && (c = Byte()) >= 0;) h[n++] = uint8_t(c);
    if (n < 12 || std::memcmp(h, CAP_MAGIC, 8) != 0)
        return Fail(0, "not a capture file (it does not begin with GRINDCAP)", err);
    const uint64_t version = Be(h + 8, 2), hsize = Be(h + 10, 2);
    if (version != CAP_VERSION)
        return Fail(8, "capture version " + std::to_string(version) + "; this program reads version 1", err);
    if (hsize < CAP_HEADER) return Fail(10, "header size " + std::to_string(hsize) + " is wrong", err);
    for (int c; n < CAP_HEADER && (c = Byte()) >= 0;) h[n++] = uint8_t(c);
    // A larger header of a later revision is skipped.
    while (pos_ < hsize && Byte() >= 0) {
    }
    // Also catches a file that ended within the fixed fields. Past this point pos_ equals hsize,
    // where the records begin.
    if (pos_ < hsize) return Fail(10, "header size " + std::to_string(hsize) + " is wrong", err);
    if (Be(h + 12, 4) != uint64_t(TICK_HZ_NUM) || Be(h + 16, 4) != uint64_t(TICK_HZ_DEN))
        return Fail(12, "recorded at a tick rate other than 1193182/1024 per second", err);
    flags_ = uint32_t(Be(h + 20, 4));
    startTime_ = Be(h + 24, 8);
    return true;
}

// Takes at most nine bytes, so v stays below 2^63; a ninth byte that still asks for more is an
// error. AC 02 reads as 0x2C + (2 << 7) = 300.
bool CaptureReader::Varint(uint64_t at, uint64_t& v, std::string& err) {
    v = 0;
    for (int shift = 0; shift < 63; shift += 7) {
        const int b = Byte();
        if (b < 0) return Fail(at, "record cut short", err);
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return Fail(at, "tick count too large", err);
}

// Returns false both at the end and on failure; only an empty err means the file ended properly
// between two records. Advances are absorbed into tick_ and yield no event, and a receive record
// yields one event per byte.
bool CaptureReader::Next(CapEvent& e, std::string& err) {
    err.clear();
    if (rxLeft_) {
        const int b = Byte();
        if (b < 0) return Fail(rxAt_, "record cut short", err);
        --rxLeft_;
        e = {tick_, CAP_RX, uint8_t(b), 0, 0};
        return true;
    }
    for (;;) {
        const uint64_t at = pos_;
        const int type = Byte();
        if (type < 0) return readError_ ? Fail(at, "", err) : false;
        uint64_t v;
        switch (type) {
        case CAP_ADVANCE:
            if (!Varint(at, v, err)) return false;
            if (v == 0) return Fail(at, "a tick advance of 0", err);
            // The bound of 2^48 leaves room for later additions to the tick in 64 bits.
            if (tick_ + v < tick_ || tick_ + v > (uint64_t(1) << 48))
                return Fail(at, "tick count too large", err);
            tick_ += v;
            continue;
        case CAP_LATE:
            if (!Varint(at, v, err)) return false;
            // A period of 1 is an ordinary tick, so a late record starts at 2.
            if (v < 2 || v > (uint64_t(1) << 32))
                return Fail(at, "a late tick of " + std::to_string(v) + " periods", err);
            e = {tick_, CAP_LATE, 0, 0, v};
            return true;
        case CAP_RX: {
            const int n = Byte();
            if (n < 0) return Fail(at, "record cut short", err);
            if (n == 0) return Fail(at, "a receive record of no bytes", err);
            rxLeft_ = size_t(n);
            rxAt_ = at;
            // Goes one level deep: rxLeft_ is now at least 1, so the call returns the first byte
            // at once.
            return Next(e, err);
        }
        case CAP_RXERR: {
            const int bits = Byte(), b = bits < 0 ? -1 : Byte();
            if (b < 0) return Fail(at, "record cut short", err);
            if (bits == 0 || (bits & ~(LSR_OVERRUN | LSR_PARITY | LSR_FRAMING)))
                return Fail(at,
                            "line error bits " + std::to_string(bits) + " are not overrun, parity or framing",
                            err);
            e = {tick_, CAP_RXERR, uint8_t(b), uint8_t(bits), 0};
            return true;
        }
        case CAP_TX: {
            const int b = Byte();
            if (b < 0) return Fail(at, "record cut short", err);
            e = {tick_, CAP_TX, uint8_t(b), 0, 0};
            return true;
        }
        case CAP_CLEAR: e = {tick_, CAP_CLEAR, 0, 0, 0}; return true;
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%02X", unsigned(type));
            return Fail(at, std::string("unknown record type ") + hex, err);
        }
        }
    }
}

// Reads r to its end, so it must be opened again before a replay. info is written only if the
// whole capture is valid.
bool CheckCapture(CaptureReader& r, CaptureInfo& info, std::string& err) {
    CaptureInfo c;
    c.flags = r.Flags();
    c.startTime = r.StartTime();
    CapEvent e;
    while (r.Next(e, err)) {
        c.received += e.type == CAP_RX || e.type == CAP_RXERR;
        c.errors += e.type == CAP_RXERR;
        c.replies += e.type == CAP_TX;
        c.late += e.type == CAP_LATE;
        c.clears += e.type == CAP_CLEAR;
    }
    if (!err.empty()) return false;
    // Taken from the reader and not from the last event, so that silence recorded after it counts
    // too.
    c.lastTick = r.TickNow();
    info = c;
    return true;
}

bool CheckCapture(const std::string& path, CaptureInfo& info, std::string& err) {
    CaptureReader r;
    return r.Open(path, err) && CheckCapture(r, info, err);
}

// Keeps one event of lookahead in ev_. A read failure ends the replay like the end of the file,
// with its text left in err_.
void CaptureReplay::Fill() {
    if (have_ || end_) return;
    if (r_.Next(ev_, err_))
        have_ = true;
    else
        end_ = true;
}

// Plays one call of the tick handler, which may stand for several periods. Returns false once the
// events are used up and next_ has passed the capture's last tick.
bool CaptureReplay::Step(uint64_t limit) {
    Fill();
    if (end_ && next_ > r_.TickNow()) return false;
    int elapsed = 1, arrived = 0;
    bool tx = false, any = false;
    // A recorded step holds at most the bytes one receive step takes; more (a
    // made-up file) arrive over the following steps instead of piling up here.
    while (have_ && ev_.tick <= next_ && arrived < RX_MAX_PER_TICK) {
        switch (ev_.type) {
        case CAP_RX:
            uart_.Arrive(ev_.b, 0);
            ++arrived;
            break;
        case CAP_RXERR:
            uart_.Arrive(ev_.b, ev_.err);
            ++arrived;
            break;
        case CAP_TX:
            lastTx_ = ev_.b;
            tx = true;
            break;
        case CAP_LATE: elapsed = int(ev_.n > (1u << 30) ? (1u << 30) : ev_.n); break;
        default: break;
        }
        any = true;
        // Must be cleared first, or Fill would return without reading on.
        have_ = false;
        Fill();
    }
    if (any || (uart_.LineStatus() & LSR_DATA_READY)) {
        quiet_ = 0;
    } else if (quiet_ < QUIET_TICKS) {
        ++quiet_;
    } else {
        // A quiet stretch up to the next record, the end or the limit.
        uint64_t until = have_ ? ev_.tick : r_.TickNow() + 1;
        // With next_ at 100, the next record at 500 and a limit of 300, until is 301 and elapsed
        // 201, so the step ends just past the limit.
        if (limit < until - 1) until = limit + 1;
        const uint64_t n = until > next_ ? until - next_ : 1;
        elapsed = int(n > (1u << 30) ? (1u << 30) : n);
    }
    // The bytes must have arrived by now, as this runs the tick that receives them.
    TmrTicks(elapsed);
    uart_.TakeWritten();
    // The display's keys are not here; the capture says what it sent.
    if (tx) ReplayButtons(uint8_t(lastTx_ & 0x0F));
    next_ += uint64_t(elapsed);
    ++steps_;
    return true;
}

// Passes tick as the limit so that a quiet stretch is not skipped beyond it. A recorded late tick
// can still carry next_ further.
bool CaptureReplay::RunTo(uint64_t tick) {
    while (next_ <= tick)
        if (!Step(tick)) return false;
    return true;
}

ReplaySource::ReplaySource(CaptureReader& r, bool paced) : r_(r), paced_(paced) {
    NextRx();
    // Long silence before the first byte is left out: at most a second of it stays.
    const uint64_t keep = uint64_t(MsToTicks(1000));
    // If keep is 1165 and the first byte came at tick 5000, skip_ is 3835 and the byte goes out at
    // tick 1165.
    skip_ = have_ && rx_.tick > keep ? rx_.tick - keep : 0;
}

// Passes over everything but received bytes. have_ stays false at the end and on an error, which
// leaves its text in err_.
void ReplaySource::NextRx() {
    have_ = false;
    CapEvent e;
    while (r_.Next(e, err_)) {
        if (e.type == CAP_RX || e.type == CAP_RXERR) {
            rx_ = e;
            have_ = true;
            return;
        }
    }
}

// Paced, each byte goes out once its own recorded tick is due. Otherwise the first due byte takes
// along those that follow without a silent tick: from ticks 10, 11, 12 and 14, the first three go
// out together and the last waits for its time.
void ReplaySource::Tick(std::vector<LineByte>& out) {
    if (paced_) {
        for (size_t n = 0; have_ && rx_.tick - skip_ <= tick_ && n < MAX_BURST; ++n) {
            out.push_back({rx_.b, rx_.err});
            NextRx();
        }
    } else if (have_ && rx_.tick - skip_ <= tick_) {
        // One burst: bytes of consecutive ticks, up to the next silent tick.
        uint64_t last = rx_.tick;
        for (size_t n = 0; have_ && rx_.tick <= last + 1 && n < MAX_BURST; ++n) {
            LineByte lb{rx_.b, rx_.err};
            // In a burst a line error becomes a wrong value without error bits: 0 turns into 1 and
            // anything else into 0, so the byte differs from the one recorded.
            if (lb.err) lb = {uint8_t(lb.b == 0 ? 1 : 0), 0};
            last = rx_.tick;
            out.push_back(lb);
            NextRx();
        }
    }
    ++tick_;
}

} // namespace hmi::sim
