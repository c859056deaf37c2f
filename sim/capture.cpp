#include "sim/capture.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include "link/link.h"

namespace hmi::sim {

namespace {

constexpr size_t MAX_CAPTURE = size_t(1) << 31;
constexpr int FLUSH_TICKS = 1165; // about once a second

void Be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}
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

bool Recorder::Open(const std::string& path, uint32_t flags, std::string& err) {
    Close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
        err = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    path_ = path;
    failed_ = false;
    started_ = false;
    tick_ = 0;
    rx_.clear();
    static char buf[1 << 16];
    std::setvbuf(f_, buf, _IOFBF, sizeof buf);
    uint8_t h[CAP_HEADER] = {};
    std::memcpy(h, CAP_MAGIC, 8);
    Be(h + 8, CAP_VERSION, 2);
    Be(h + 10, CAP_HEADER, 2);
    Be(h + 12, uint64_t(TICK_HZ_NUM), 4);
    Be(h + 16, uint64_t(TICK_HZ_DEN), 4);
    Be(h + 20, flags, 4);
    Be(h + 24, uint64_t(std::time(nullptr)), 8);
    Put(h, sizeof h);
    if (std::fflush(f_) != 0 || failed_) {
        err = path + ": cannot write: " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

void Recorder::Close() {
    if (!f_) return;
    FlushRx();
    if (std::fclose(f_) != 0 && !failed_) {
        std::fprintf(stderr, "grindhmi: capture %s: %s; the capture is incomplete\n", path_.c_str(),
                     std::strerror(errno));
    }
    f_ = nullptr;
}

void Recorder::Put(const uint8_t* p, size_t n) {
    if (!f_ || failed_) return;
    if (std::fwrite(p, 1, n, f_) != n) {
        failed_ = true;
        std::fprintf(stderr, "grindhmi: capture %s: %s; recording stopped\n", path_.c_str(),
                     std::strerror(errno));
    }
}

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

void Recorder::FlushRx() {
    if (rx_.empty()) return;
    uint8_t h[2] = {CAP_RX, uint8_t(rx_.size())};
    Put(h, 2);
    Put(rx_.data(), rx_.size());
    rx_.clear();
}

void Recorder::At() {
    const uint32_t s = stmr;
    if (!started_) {
        started_ = true;
        callStmr_ = s;
        if (s) {
            uint8_t t = CAP_ADVANCE;
            Put(&t, 1);
            PutVarint(s);
        }
        tick_ = s;
        return;
    }
    if (s == callStmr_) return;
    const uint32_t d = s - callStmr_;
    FlushRx();
    if (d >= 2) {
        uint8_t t = CAP_LATE;
        Put(&t, 1);
        PutVarint(d);
    }
    uint8_t t = CAP_ADVANCE;
    Put(&t, 1);
    PutVarint(d);
    tick_ += d;
    callStmr_ = s;
    if (++sinceFlush_ >= FLUSH_TICKS && f_) {
        sinceFlush_ = 0;
        if (std::fflush(f_) != 0 && !failed_) {
            failed_ = true;
            std::fprintf(stderr, "grindhmi: capture %s: %s; recording stopped\n", path_.c_str(),
                         std::strerror(errno));
        }
    }
}

uint8_t Recorder::LineStatus() {
    At();
    lastSts_ = inner_ ? inner_->LineStatus() : 0;
    return lastSts_;
}

uint8_t Recorder::ReadByte() {
    At();
    const uint8_t b = inner_ ? inner_->ReadByte() : 0;
    const uint8_t err = lastSts_ & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING);
    if (err) {
        FlushRx();
        uint8_t r[3] = {CAP_RXERR, err, b};
        Put(r, 3);
    } else {
        rx_.push_back(b);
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

bool ParseCapture(const std::vector<uint8_t>& d, const std::string& file, Capture& out, std::string& err) {
    auto fail = [&](size_t at, const std::string& why) {
        err = file + ": byte " + std::to_string(at) + ": " + why;
        return false;
    };
    if (d.size() < 12 || std::memcmp(d.data(), CAP_MAGIC, 8) != 0)
        return fail(0, "not a capture file (it does not begin with GRINDCAP)");
    const uint64_t version = Be(d.data() + 8, 2), hsize = Be(d.data() + 10, 2);
    if (version != CAP_VERSION)
        return fail(8, "capture version " + std::to_string(version) + "; this program reads version 1");
    if (hsize < CAP_HEADER || hsize > d.size())
        return fail(10, "header size " + std::to_string(hsize) + " is wrong");
    if (Be(d.data() + 12, 4) != uint64_t(TICK_HZ_NUM) || Be(d.data() + 16, 4) != uint64_t(TICK_HZ_DEN))
        return fail(12, "recorded at a tick rate other than 1193182/1024 per second");
    Capture c;
    c.flags = uint32_t(Be(d.data() + 20, 4));
    c.startTime = Be(d.data() + 24, 8);
    uint64_t tick = 0;
    size_t i = hsize;
    auto varint = [&](size_t at, uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 63; shift += 7) {
            if (i >= d.size()) return fail(at, "record cut short");
            uint8_t b = d[i++];
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail(at, "tick count too large");
    };
    while (i < d.size()) {
        const size_t at = i;
        const uint8_t type = d[i++];
        uint64_t v;
        switch (type) {
        case CAP_ADVANCE:
            if (!varint(at, v)) return false;
            if (v == 0) return fail(at, "a tick advance of 0");
            if (tick + v < tick || tick + v > (uint64_t(1) << 48)) return fail(at, "tick count too large");
            tick += v;
            break;
        case CAP_LATE:
            if (!varint(at, v)) return false;
            if (v < 2 || v > (uint64_t(1) << 32))
                return fail(at, "a late tick of " + std::to_string(v) + " periods");
            c.events.push_back({tick, CAP_LATE, 0, 0, v});
            break;
        case CAP_RX: {
            if (i >= d.size()) return fail(at, "record cut short");
            const size_t n = d[i++];
            if (n == 0) return fail(at, "a receive record of no bytes");
            if (i + n > d.size()) return fail(at, "record cut short");
            for (size_t k = 0; k < n; ++k) c.events.push_back({tick, CAP_RX, d[i + k], 0, 0});
            i += n;
            break;
        }
        case CAP_RXERR: {
            if (i + 2 > d.size()) return fail(at, "record cut short");
            const uint8_t e = d[i];
            if (e == 0 || (e & ~(LSR_OVERRUN | LSR_PARITY | LSR_FRAMING)))
                return fail(at,
                            "line error bits " + std::to_string(e) + " are not overrun, parity or framing");
            c.events.push_back({tick, CAP_RXERR, d[i + 1], e, 0});
            i += 2;
            break;
        }
        case CAP_TX:
            if (i >= d.size()) return fail(at, "record cut short");
            c.events.push_back({tick, CAP_TX, d[i++], 0, 0});
            break;
        case CAP_CLEAR: c.events.push_back({tick, CAP_CLEAR, 0, 0, 0}); break;
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", type);
            return fail(at, std::string("unknown record type ") + hex);
        }
        }
    }
    c.lastTick = tick;
    out = std::move(c);
    return true;
}

bool ReadCapture(const std::string& path, Capture& out, std::string& err) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> d;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        d.insert(d.end(), buf, buf + n);
        if (d.size() > MAX_CAPTURE) {
            std::fclose(f);
            err = path + ": larger than 2 GiB";
            return false;
        }
    }
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        err = path + ": cannot read";
        return false;
    }
    return ParseCapture(d, path, out, err);
}

bool CaptureReplay::RunTo(uint64_t tick) {
    while (next_ <= tick) {
        int elapsed = 1;
        bool tx = false;
        while (i_ < c_.events.size() && c_.events[i_].tick <= next_) {
            const CapEvent& e = c_.events[i_++];
            switch (e.type) {
            case CAP_RX: uart_.Arrive(e.b, 0); break;
            case CAP_RXERR: uart_.Arrive(e.b, e.err); break;
            case CAP_TX:
                lastTx_ = e.b;
                tx = true;
                break;
            case CAP_LATE: elapsed = int(e.n > 1000000 ? 1000000 : e.n); break;
            default: break;
            }
        }
        TmrTicks(elapsed);
        uart_.TakeWritten();
        // The display's keys are not here; the capture says what it sent.
        if (tx) Buttons.store(uint8_t(lastTx_ & 0x0F));
        next_ += uint64_t(elapsed);
        if (i_ >= c_.events.size() && next_ > c_.lastTick && next_ <= tick) return false;
    }
    return true;
}

ReplaySource::ReplaySource(const Capture& c, bool paced) : paced_(paced) {
    for (const CapEvent& e : c.events)
        if (e.type == CAP_RX || e.type == CAP_RXERR) rx_.push_back({e.tick, {e.b, e.err}});
    // Long silence before the first byte is left out: at most a second of it stays.
    const uint64_t keep = uint64_t(MsToTicks(1000));
    const uint64_t skip = !rx_.empty() && rx_[0].tick > keep ? rx_[0].tick - keep : 0;
    for (Rx& r : rx_) r.tick -= skip;
}

void ReplaySource::Tick(std::vector<LineByte>& out) {
    if (paced_) {
        while (i_ < rx_.size() && rx_[i_].tick <= tick_) out.push_back(rx_[i_++].lb);
    } else if (i_ < rx_.size() && rx_[i_].tick <= tick_) {
        // One burst: bytes of consecutive ticks, up to the next silent tick.
        uint64_t last = rx_[i_].tick;
        while (i_ < rx_.size() && rx_[i_].tick <= last + 1) {
            LineByte lb = rx_[i_].lb;
            if (lb.err) lb = {uint8_t(lb.b == 0 ? 1 : 0), 0};
            last = rx_[i_].tick;
            out.push_back(lb);
            ++i_;
        }
    }
    ++tick_;
}

} // namespace hmi::sim
