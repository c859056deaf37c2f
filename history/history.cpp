// SPDX-License-Identifier: MIT
#include "history/history.h"
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include "core/frame.h"
#include "core/status_block.h"
#include "history/journal.h"
#include "history/segment.h"
#include "link/link.h"
#include "platform/cmdline.h"
#include "sim/capture.h"
#include "sim/line.h"
#include "state/machine_state.h"
#include "state/state_hub.h"

namespace hmi::history {

namespace {

using Clock = std::chrono::system_clock;

uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}
uint64_t MsOf(Clock::time_point t) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Records travel to the thread through a ring of bytes with one writer and
// one reader: a header (length, a stamp) and the bytes. A tick's records from
// the tick, stamped with the tick; a frame's changed values from the main
// loop, stamped with the moment.
template <size_t SIZE> class Ring {
  public:
    static constexpr size_t HEAD = 12;
    Ring() : buf_(new uint8_t[SIZE]) {}
    bool Push(uint64_t tick, const uint8_t* p, uint32_t n) {
        const uint64_t w = w_.load(std::memory_order_relaxed), r = r_.load(std::memory_order_acquire);
        if (SIZE - (w - r) < HEAD + n) return false;
        uint8_t h[HEAD];
        std::memcpy(h, &n, 4);
        std::memcpy(h + 4, &tick, 8);
        Copy(w, h, HEAD);
        Copy(w + HEAD, p, n);
        w_.store(w + HEAD + n, std::memory_order_release);
        return true;
    }
    bool Pop(uint64_t& tick, std::vector<uint8_t>& out) {
        const uint64_t r = r_.load(std::memory_order_relaxed), w = w_.load(std::memory_order_acquire);
        if (w == r) return false;
        uint8_t h[HEAD];
        Take(r, h, HEAD);
        uint32_t n;
        std::memcpy(&n, h, 4);
        std::memcpy(&tick, h + 4, 8);
        out.resize(n);
        Take(r + HEAD, out.data(), n);
        r_.store(r + HEAD + n, std::memory_order_release);
        return true;
    }

  private:
    void Copy(uint64_t at, const uint8_t* p, size_t n) {
        const size_t o = size_t(at % SIZE), first = n < SIZE - o ? n : SIZE - o;
        std::memcpy(buf_.get() + o, p, first);
        std::memcpy(buf_.get(), p + first, n - first);
    }
    void Take(uint64_t at, uint8_t* p, size_t n) const {
        const size_t o = size_t(at % SIZE), first = n < SIZE - o ? n : SIZE - o;
        std::memcpy(p, buf_.get() + o, first);
        std::memcpy(p + first, buf_.get(), n - first);
    }
    std::unique_ptr<uint8_t[]> buf_;
    std::atomic<uint64_t> w_{0}, r_{0};
};

Ring<size_t(8) << 20> g_ring; // the line: some 13 minutes of a busy one
// The frames' mode, program, step and language, as the main loop drew them:
// 16 bytes a change, some 4000 changes between two looks of the thread.
constexpr uint32_t FRAME_VALUES = 4;
Ring<size_t(64) << 10> g_frames;
std::atomic<uint64_t> g_origin{0}; // UTC ms of tick 0; 0 until the first tick
// The bar graphs' animation: the phases each time the way the graphs move
// changed (from the main loop, 11 bytes each: step, upper, lower, moves),
// the monotonic time of tick 0 (from the tick) and of the animation clock's
// step 0 (from the main loop, once). INT64_MIN until known.
constexpr uint32_t PHASE_BYTES = 11;
Ring<size_t(16) << 10> g_phases;
std::atomic<int64_t> g_tick0Ns{INT64_MIN}, g_clockNs{INT64_MIN};
uint8_t g_phaseMoves = 0xFF; // the main loop's: the moves handed on last
int64_t MonoNs() {
    return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}
std::atomic<uint64_t> g_groups{0}, g_dropped{0}, g_raw{0}, g_file{0}, g_events{0}, g_framesDropped{0};
// The main loop's own: the values of the last frame handed on.
uint8_t g_frameLast[FRAME_VALUES];
bool g_frameAny = false;

// In front of the controller line, on the tick: each tick's records are
// gathered and handed to the ring when the next tick begins (its late-tick
// record is known only then).
class LineTap : public Uart {
  public:
    uint8_t LineStatus() override {
        At();
        sts_ = inner_ ? inner_->LineStatus() : 0;
        return sts_;
    }
    uint8_t ReadByte() override {
        At();
        const uint8_t b = inner_ ? inner_->ReadByte() : 0;
        const uint8_t err = sts_ & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING);
        if (err) {
            EndRx();
            Put3(sim::CAP_RXERR, err, b);
        } else {
            if (rxAt_ < 0) {
                rxAt_ = int(n_);
                Put2(sim::CAP_RX, 0);
            }
            if (n_ < sizeof stage_) stage_[n_++] = b;
            if (++stage_[rxAt_ + 1] == 255) EndRx();
        }
        return b;
    }
    void WriteByte(uint8_t b) override {
        At();
        EndRx();
        Put2(sim::CAP_TX, b);
        if (inner_) inner_->WriteByte(b);
    }
    void ClearQueues() override {
        At();
        EndRx();
        Put1(sim::CAP_CLEAR);
        if (inner_) inner_->ClearQueues();
    }
    void SetInner(Uart* u) { inner_ = u; }
    void Finish() { Hand(); } // the last tick's records, after the ticks have stopped

  private:
    void At() {
        const uint32_t s = TickStateNow().stmr;
        if (!started_) {
            started_ = true;
            call_ = s;
            tick_ = s;
            g_origin.store(NowMs() - TickToMs(0, s));
            g_tick0Ns.store(MonoNs() - int64_t((unsigned __int128)s * 1000000000 * sim::TICK_HZ_DEN / sim::TICK_HZ_NUM));
            return;
        }
        if (s == call_) return;
        const uint32_t d = s - call_;
        EndRx();
        if (d >= 2) {
            Put1(sim::CAP_LATE);
            for (uint32_t v = d;;) {
                const uint8_t g = uint8_t(v & 0x7F);
                v >>= 7;
                Put1(v ? g | 0x80 : g);
                if (!v) break;
            }
        }
        Hand();
        tick_ += d;
        call_ = s;
    }
    void Hand() {
        EndRx();
        if (n_ == 0) return;
        if (g_ring.Push(tick_, stage_, uint32_t(n_)))
            g_groups.fetch_add(1, std::memory_order_relaxed);
        else
            g_dropped.fetch_add(1, std::memory_order_relaxed);
        n_ = 0;
    }
    void EndRx() { rxAt_ = -1; }
    void Put1(uint8_t a) {
        if (n_ + 1 <= sizeof stage_) stage_[n_++] = a;
    }
    void Put2(uint8_t a, uint8_t b) {
        if (n_ + 2 <= sizeof stage_) stage_[n_++] = a, stage_[n_++] = b;
    }
    void Put3(uint8_t a, uint8_t b, uint8_t c) {
        if (n_ + 3 <= sizeof stage_) stage_[n_++] = a, stage_[n_++] = b, stage_[n_++] = c;
    }
    Uart* inner_ = nullptr;
    uint8_t sts_ = 0;
    bool started_ = false;
    uint32_t call_ = 0;
    uint64_t tick_ = 0;
    // The most one receive step brings: every byte with a line error, plus
    // the reply, a clear and a late-tick record.
    uint8_t stage_[3 * RX_MAX_PER_TICK + 32];
    size_t n_ = 0;
    int rxAt_ = -1;
};

LineTap g_tap;

constexpr uint64_t SYNC_TICKS = 69905;        // a sync point every minute of ticks
constexpr uint64_t SEGMENT_TICKS = 60 * SYNC_TICKS; // a new segment every hour
constexpr int RETRY_MS = 5000;
constexpr size_t PENDING_MAX = 20000; // journal rows held while the database cannot be written

std::string KeysText(int keys) {
    if (!keys) return "none";
    std::string s;
    for (int k = 0; k < 4; ++k)
        if (keys & (1 << k)) s += (s.empty() ? "F" : "+F") + std::to_string(k + 1);
    return s;
}

class Writer {
  public:
    explicit Writer(const Config& c) : c_(c) {}
    void Run();
    void RequestStop() {
        {
            std::lock_guard<std::mutex> l(mu_);
            stop_ = true;
        }
        cv_.notify_one();
    }
    void NoteLink(bool up, const std::string& why) {
        std::lock_guard<std::mutex> l(mu_);
        links_.push_back({up, why, NowMs()});
    }

  private:
    struct Pending {
        Event e;
        int64_t ref; // this row's own number, for a later end time
    };
    struct Link {
        bool up;
        std::string why;
        uint64_t ms;
    };
    void Drain();
    void Write(uint64_t tick, const std::vector<uint8_t>& body);
    bool OpenSegment(uint64_t tick);
    void SegmentFailed();
    void Replies(uint64_t tick, const std::vector<uint8_t>& body);
    void Frames();
    SyncPhases PhasesAt(uint64_t tick); // the bar graphs' animation in force at a tick
    void TakePhases(uint64_t step);
    void States();
    int64_t Add(Event e);
    void End(int64_t ref, uint64_t ms);
    void CommitJournal(bool final);
    void Bounds();
    void Say(std::string& state, const std::string& now, const std::string& what);

    Config c_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<Link> links_;

    SegmentWriter seg_;
    bool segOk_ = true;
    uint64_t nextTry_ = 0;
    uint64_t prevTick_ = 0, segStart_ = 0, lastSync_ = 0;
    bool any_ = false;
    uint64_t lostTicks_ = 0; // groups not written while the directory could not be
    std::string segState_, dbState_;

    Journal db_;
    uint64_t dbNextTry_ = 0;
    std::vector<Pending> pending_;
    std::vector<std::pair<int64_t, int64_t>> refs_; // committed: (ref, row id), the open message's only
    int64_t nextRef_ = 1;
    uint64_t pendingDropped_ = 0;

    int reply_ = -1;
    uint8_t frame_[FRAME_VALUES] = {};
    SyncPhases phases_;                        // the animation in force (as the display starts: all 0)
    std::vector<std::vector<uint8_t>> later_; // changes of it not yet due
    bool frameAny_ = false;
    uint64_t cursor_ = 0;
    int64_t openMsg_ = 0; // the ref of the message shown now, 0 when none
    std::optional<StateMessage> openText_;
    TrendRow trend_;
    bool trendDirty_ = false, trendAny_ = false;
    uint64_t lastTrendMs_ = 0;
    std::vector<TrendRow> trendRows_;
    uint64_t startMs_ = 0;
};

void Writer::Say(std::string& state, const std::string& now, const std::string& what) {
    if (state == now) return;
    if (!now.empty())
        std::fprintf(stderr, "grindhmi: history %s: %s; the display goes on, tried again every %d s\n",
                     c_.dir.c_str(), now.c_str(), RETRY_MS / 1000);
    else
        std::fprintf(stderr, "grindhmi: history %s: %s again\n", c_.dir.c_str(), what.c_str());
    state = now;
}

bool Writer::OpenSegment(uint64_t tick) {
    struct stat st;
    if (stat(c_.dir.c_str(), &st) != 0 && errno == ENOENT) mkdir(c_.dir.c_str(), 0750); // removed under us
    std::string err;
    const SegmentName name{g_origin.load(), tick};
    if (!seg_.Open(c_.dir, name, c_.flags, err) || !seg_.Sync(any_ ? prevTick_ : 0, PhasesAt(tick))) {
        seg_.Close();
        unlink((c_.dir + "/" + SegmentFile(name)).c_str());
        Say(segState_, "cannot record the line: " + err, "");
        return false;
    }
    segStart_ = lastSync_ = tick;
    if (!segState_.empty()) {
        std::string said = "recording the line";
        if (lostTicks_) said += " (" + std::to_string(lostTicks_) + " ticks with data were not recorded meanwhile)";
        Say(segState_, "", said);
    }
    lostTicks_ = 0;
    return true;
}

void Writer::SegmentFailed() {
    const std::string path = seg_.Path();
    const int e = seg_.Errno();
    seg_.Close();
    // A segment the disk took nothing of goes; one with data stays readable
    // up to its last whole block.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size < 64) unlink(path.c_str());
    Say(segState_, "cannot write " + path + ": " + std::strerror(e ? e : EIO), "");
    segOk_ = false;
    nextTry_ = NowMs() + RETRY_MS;
}

void Writer::Write(uint64_t tick, const std::vector<uint8_t>& body) {
    if (!seg_.IsOpen()) {
        if (!segOk_ && NowMs() < nextTry_) {
            ++lostTicks_;
            return;
        }
        segOk_ = OpenSegment(tick);
        if (!segOk_) {
            nextTry_ = NowMs() + RETRY_MS;
            ++lostTicks_;
            return;
        }
    } else if (tick - segStart_ >= SEGMENT_TICKS || seg_.Bytes() >= c_.maxBytes / 32) {
        if (!seg_.Close()) {
            SegmentFailed();
            return;
        }
        if (!(segOk_ = OpenSegment(tick))) {
            nextTry_ = NowMs() + RETRY_MS;
            return;
        }
        Bounds();
    } else if (tick - lastSync_ >= SYNC_TICKS) {
        if (!seg_.Sync(prevTick_, PhasesAt(tick))) return SegmentFailed();
        lastSync_ = tick;
    }
    uint8_t adv[11];
    size_t n = 0;
    if (tick > prevTick_ || !any_) {
        uint64_t v = tick - (any_ ? prevTick_ : 0);
        if (v) {
            adv[n++] = sim::CAP_ADVANCE;
            for (;;) {
                const uint8_t g = uint8_t(v & 0x7F);
                v >>= 7;
                adv[n++] = v ? g | 0x80 : g;
                if (!v) break;
            }
        }
    }
    if ((n && !seg_.Add(adv, n)) || !seg_.Add(body.data(), body.size())) return SegmentFailed();
    prevTick_ = tick;
    any_ = true;
    g_raw.fetch_add(n + body.size(), std::memory_order_relaxed);
}

// The reply bytes of a tick's records: the soft keys and the switch.
void Writer::Replies(uint64_t tick, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size();) {
        switch (b[i]) {
        case sim::CAP_RX: i += 2 + (i + 1 < b.size() ? b[i + 1] : 0); break;
        case sim::CAP_RXERR: i += 3; break;
        case sim::CAP_CLEAR: i += 1; break;
        case sim::CAP_LATE:
            ++i;
            while (i < b.size() && (b[i] & 0x80)) ++i;
            ++i;
            break;
        case sim::CAP_TX: {
            if (i + 1 >= b.size()) return;
            const int r = b[i + 1];
            const uint64_t ms = TickToMs(g_origin.load(), tick);
            if (reply_ < 0 || (r & 0x0F) != (reply_ & 0x0F)) {
                Event e;
                e.timeMs = ms, e.kind = "keys", e.number = r & 0x0F, e.text = KeysText(r & 0x0F);
                Add(e);
            }
            if (reply_ < 0 || (r & 0x70) != (reply_ & 0x70)) {
                Event e;
                e.timeMs = ms, e.kind = "switch", e.number = ((r >> 4) & 7) + 1;
                Add(e);
            }
            reply_ = r;
            i += 2;
            break;
        }
        default: return;
        }
    }
}

void Writer::Drain() {
    TakePhases(0); // off the main loop's queue, so that it never fills between two sync points
    uint64_t tick;
    std::vector<uint8_t> body;
    while (g_ring.Pop(tick, body)) {
        Write(tick, body);
        Replies(tick, body);
    }
    g_file.store(seg_.Bytes(), std::memory_order_relaxed);
}

// The main loop's changes of the animation, in the order drawn: those up to
// the clock's step `step` apply, the rest wait (a few thousand at most: an
// older one applies early rather than the memory growing).
void Writer::TakePhases(uint64_t step) {
    uint64_t at;
    std::vector<uint8_t> v;
    while (g_phases.Pop(at, v))
        if (v.size() == PHASE_BYTES) later_.push_back(v);
    size_t used = 0;
    for (; used < later_.size(); ++used) {
        const std::vector<uint8_t>& e = later_[used];
        uint64_t s = 0;
        std::memcpy(&s, e.data(), 8);
        if (s > step && later_.size() - used <= 4096) break;
        phases_.at = s, phases_.upper = e[8], phases_.lower = e[9], phases_.moves = e[10];
    }
    later_.erase(later_.begin(), later_.begin() + long(used));
}

SyncPhases Writer::PhasesAt(uint64_t tick) {
    const int64_t tick0 = g_tick0Ns.load(), clock = g_clockNs.load();
    if (tick0 == INT64_MIN || clock == INT64_MIN) return {};
    phases_.clockNs = clock - tick0;
    const uint64_t step = AnimationStepAt(phases_.clockNs, tick);
    TakePhases(step);
    SyncPhases p = phases_;
    p.known = true;
    return p;
}

// The mode, program, step and language of every frame that changed one of
// them, at the moment the main loop drew it.
void Writer::Frames() {
    static const char* const KINDS[FRAME_VALUES] = {"mode", "program", "step", "language"};
    uint64_t ms;
    std::vector<uint8_t> v;
    while (g_frames.Pop(ms, v)) {
        if (v.size() != FRAME_VALUES) continue;
        for (uint32_t i = 0; i < FRAME_VALUES; ++i) {
            if (frameAny_ && frame_[i] == v[i]) continue;
            Event e;
            e.timeMs = ms, e.kind = KINDS[i], e.number = v[i];
            Add(e);
            frame_[i] = v[i];
        }
        frameAny_ = true;
    }
}

int64_t Writer::Add(Event e) {
    if (pending_.size() >= PENDING_MAX) {
        ++pendingDropped_;
        return 0;
    }
    const int64_t ref = nextRef_++;
    pending_.push_back({std::move(e), ref});
    g_events.fetch_add(1, std::memory_order_relaxed);
    return ref;
}

void Writer::End(int64_t ref, uint64_t ms) {
    for (Pending& p : pending_)
        if (p.ref == ref) {
            p.e.endMs = ms;
            return;
        }
    for (auto& [r, id] : refs_)
        if (r == ref) {
            pending_.push_back({Event{id, ms, "#end", {}, {}, {}, ms}, 0});
            return;
        }
}

// The state of the frames drawn since the last look: the messages, and the trend.
void Writer::States() {
    StateHub& hub = MachineStates();
    uint64_t lost = 0;
    for (MessageEvent& m : hub.EventsAfter(cursor_, lost)) {
        if (m.cleared) continue; // the journal ends a message when the message line changes (below)
        const uint64_t ms = MsOf(m.time);
        if (openMsg_) End(openMsg_, ms);
        Event e;
        e.timeMs = ms, e.kind = "message", e.number = m.message.number, e.text = m.message.text;
        e.detail = m.message.error ? "error" : "notice";
        openMsg_ = Add(e);
        openText_ = m.message;
    }
    MachineState s;
    uint64_t version;
    if (!hub.Latest(s, version)) return;
    const uint64_t ms = MsOf(s.time);
    if (openMsg_ && s.message != openText_) {
        End(openMsg_, ms);
        openMsg_ = 0;
        openText_.reset();
    }
    TrendRow t;
    t.x = s.x, t.z = s.z, t.a = s.a, t.v = s.v;
    if (s.override) t.override_ = *s.override;
    if (!trendAny_ || !(t == trend_)) trendDirty_ = true;
    if (trendDirty_ && ms >= lastTrendMs_ + 1000) {
        t.timeMs = ms;
        trend_ = t;
        trendAny_ = true;
        trendDirty_ = false;
        lastTrendMs_ = ms;
        if (trendRows_.size() < PENDING_MAX) trendRows_.push_back(t);
    }
}

void Writer::CommitJournal(bool final) {
    if (pending_.empty() && trendRows_.empty() && !final) {
        if (db_.IsOpen()) db_.SeenAt(NowMs());
        return;
    }
    const uint64_t now = NowMs();
    struct stat dbst;
    if (db_.IsOpen() && stat((c_.dir + "/" + JOURNAL_FILE).c_str(), &dbst) != 0) {
        // The journal was removed under us: a new one, from what is held now.
        db_.Close();
        Say(dbState_, "the journal was removed", "");
        dbNextTry_ = 0;
    }
    if (!db_.IsOpen()) {
        if (now < dbNextTry_ && !final) return;
        std::string err;
        struct stat st;
        if (stat(c_.dir.c_str(), &st) != 0 && errno == ENOENT) mkdir(c_.dir.c_str(), 0750);
        if (!db_.Open(c_.dir, true, err) || !db_.BeginRun(startMs_)) {
            db_.Close();
            dbNextTry_ = now + RETRY_MS;
            Say(dbState_, "cannot write the journal: " + (err.empty() ? std::string("cannot begin") : err), "");
            return;
        }
        refs_.clear();
    }
    bool ok = db_.Begin();
    std::vector<std::pair<int64_t, int64_t>> made;
    for (size_t i = 0; ok && i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (p.e.kind == "#end") {
            ok = db_.SetEnd(p.e.id, *p.e.endMs);
            continue;
        }
        const int64_t id = db_.Add(p.e);
        ok = id != 0;
        if (p.ref == openMsg_) made.push_back({p.ref, id});
    }
    for (size_t i = 0; ok && i < trendRows_.size(); ++i) ok = db_.AddTrend(trendRows_[i]);
    if (ok) ok = db_.SeenAt(now);
    if (ok && final) ok = db_.EndRun(now);
    if (ok) ok = db_.Commit();
    if (!ok) {
        const std::string why = db_.Error();
        db_.Commit(); // rolls back what it cannot commit
        db_.Close();
        dbNextTry_ = now + RETRY_MS;
        Say(dbState_, "cannot write the journal: " + why, "");
        return;
    }
    for (auto& m : made) refs_ = {m};
    if (!openMsg_) refs_.clear();
    pending_.clear();
    trendRows_.clear();
    if (!dbState_.empty()) {
        std::string said = "writing the journal";
        if (pendingDropped_)
            said += " (" + std::to_string(pendingDropped_) + " rows were dropped meanwhile: more than could be held)";
        pendingDropped_ = 0;
        Say(dbState_, "", said);
    }
}

// The days first: segments that ended before them go, and the journal's
// rows. Then, while the directory holds more than the bound, the oldest of
// the line and the journal goes: the oldest segment when it begins before
// the journal's oldest row, else the journal's rows up to that segment (an
// hour of them at most at a time). The segment being written always stays.
void Writer::Bounds() {
    std::vector<SegmentInfo> segs;
    std::string err;
    if (!ListSegments(c_.dir, segs, err)) return;
    const uint64_t now = NowMs();
    const uint64_t cutoff = now > uint64_t(c_.days) * 86400000ULL ? now - uint64_t(c_.days) * 86400000ULL : 0;
    const std::string current = seg_.IsOpen() ? seg_.Path() : "";
    uint64_t segBytes = 0;
    for (const SegmentInfo& s : segs) segBytes += s.bytes;
    size_t next = 0; // the oldest segment left
    auto drop = [&](size_t i) {
        if (unlink(segs[i].path.c_str()) == 0) segBytes -= segs[i].bytes;
    };
    for (; next < segs.size(); ++next) {
        const SegmentInfo& s = segs[next];
        if (s.path == current) break;
        // A segment ends where the next of its run begins; the last of a run
        // when its file was last written.
        uint64_t endMs;
        if (next + 1 < segs.size() && segs[next + 1].name.originMs == s.name.originMs) {
            endMs = TickToMs(s.name.originMs, segs[next + 1].name.startTick);
        } else {
            struct stat st;
            endMs = stat(s.path.c_str(), &st) == 0 ? uint64_t(st.st_mtime) * 1000 : now;
        }
        if (endMs >= cutoff) break;
        drop(next);
    }
    if (db_.IsOpen()) {
        db_.Begin();
        db_.Prune(cutoff);
        db_.Commit();
        db_.Compact();
    }
    auto journalBytes = [&] {
        if (db_.IsOpen()) return db_.Bytes();
        uint64_t n = 0;
        for (const char* f : {"journal.db", "journal.db-wal", "journal.db-shm"}) {
            struct stat st;
            if (stat((c_.dir + "/" + f).c_str(), &st) == 0) n += uint64_t(st.st_size);
        }
        return n;
    };
    for (uint64_t total = segBytes + journalBytes(); total > c_.maxBytes;) {
        const bool seg = next < segs.size() && segs[next].path != current;
        const uint64_t segStart = seg ? TickToMs(segs[next].name.originMs, segs[next].name.startTick) : UINT64_MAX;
        uint64_t oldest = 0;
        const bool rows = db_.IsOpen() && db_.OldestMs(oldest);
        if (seg && (!rows || segStart <= oldest)) {
            drop(next++);
            total = segBytes + journalBytes();
            continue;
        }
        if (!rows) break; // nothing left that may go
        db_.Begin();
        db_.Prune(std::min(segStart, oldest + 3600000));
        db_.Commit();
        db_.Compact();
        const uint64_t after = segBytes + journalBytes();
        if (after >= total) break; // a reader holds the log back: the next time
        total = after;
    }
}

void Writer::Run() {
    startMs_ = NowMs();
    Event start;
    start.timeMs = startMs_, start.kind = "start", start.text = std::string("grindhmi ") + cli::Version();
    Add(start);
    CommitJournal(false);
    Bounds();
    uint64_t lastFlush = NowMs(), lastCommit = lastFlush, lastBounds = lastFlush;
    uint64_t saidDropped = 0, saidFrames = 0, lastDropLine = 0;
    for (;;) {
        bool stopping;
        std::vector<Link> links;
        {
            std::unique_lock<std::mutex> l(mu_);
            cv_.wait_for(l, std::chrono::milliseconds(100), [&] { return stop_; });
            stopping = stop_;
            links.swap(links_);
        }
        Drain();
        Frames();
        for (const Link& k : links) {
            Event e;
            e.timeMs = k.ms, e.kind = "link", e.detail = k.up ? "up" : "down", e.text = k.why;
            Add(e);
        }
        States();
        const uint64_t now = NowMs();
        if (seg_.IsOpen() && (now - lastFlush >= 1000 || stopping)) {
            // A block out to the disk every second: a killed display or a
            // power cut loses at most the last second or two of the line.
            if (!seg_.StillThere()) {
                // Removed under us, with its directory perhaps: the next
                // group begins a new segment, the directory made again.
                const std::string path = seg_.Path();
                seg_.Close();
                Say(segState_, path + " was removed", "");
                segOk_ = true;
            } else if (!seg_.Flush(true)) {
                SegmentFailed();
            }
            lastFlush = now;
            g_file.store(seg_.Bytes(), std::memory_order_relaxed);
        }
        if (now - lastCommit >= 1000 && !stopping) {
            CommitJournal(false);
            lastCommit = now;
        }
        // Ticks (or frames' changes) dropped because a queue was full: one
        // line at most every ten seconds while it goes on, none per tick.
        const uint64_t dropped = g_dropped.load(std::memory_order_relaxed),
                       frames = g_framesDropped.load(std::memory_order_relaxed);
        if ((dropped != saidDropped || frames != saidFrames) && now - lastDropLine >= 10000) {
            std::fprintf(stderr,
                         "grindhmi: history %s: %llu ticks of the line and %llu changes of mode, program, step or "
                         "language dropped so far: more came than the history could write\n",
                         c_.dir.c_str(), static_cast<unsigned long long>(dropped),
                         static_cast<unsigned long long>(frames));
            saidDropped = dropped;
            saidFrames = frames;
            lastDropLine = now;
        }
        if (now - lastBounds >= 60000) {
            Bounds();
            lastBounds = now;
        }
        if (stopping) break;
    }
    if (openMsg_) End(openMsg_, NowMs()); // the message stood until the display stopped
    if (seg_.IsOpen() && !seg_.Close()) SegmentFailed();
    CommitJournal(true);
    db_.Close();
}

std::unique_ptr<Writer> g_writer;
std::thread g_thread;
Config g_config;
bool g_on = false;

} // namespace

bool Prepare(const Config& c) {
    g_config = c;
    g_on = !c.dir.empty();
    if (!g_on) return true;
    struct stat st;
    if (stat(c.dir.c_str(), &st) != 0 && mkdir(c.dir.c_str(), 0750) != 0)
        std::fprintf(stderr, "grindhmi: history %s: %s; tried again while the display runs\n", c.dir.c_str(),
                     std::strerror(errno));
    else if (stat(c.dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "grindhmi: --history=%s is not a directory\n", c.dir.c_str());
        return false;
    }
    return true;
}

Uart* Tap(Uart* inner) {
    if (!g_on) return inner;
    g_tap.SetInner(inner);
    return &g_tap;
}

void Start() {
    if (!g_on) return;
    WantMachineState();
    g_frameAny = false;
    g_writer = std::make_unique<Writer>(g_config);
    g_thread = std::thread([] {
        pthread_setname_np(pthread_self(), "history"); // its own CPU time in /proc, for the benchmark
        g_writer->Run();
    });
}

void Stop() {
    if (!g_writer) return;
    g_tap.Finish();
    g_writer->RequestStop();
    g_thread.join();
    g_writer.reset();
}

void NoteLink(bool up, const std::string& reason) {
    if (g_writer) g_writer->NoteLink(up, reason);
}

void NoteFrame(const FrameInput& f) {
    if (!g_on) return;
    const uint8_t v[FRAME_VALUES] = {f.block[fld::Mode.off], f.block[fld::Program.off], f.block[fld::CycleStep.off],
                                     uint8_t(LanguageOf(f.block))};
    if (g_frameAny && std::memcmp(v, g_frameLast, FRAME_VALUES) == 0) return;
    // A change the queue has no room for is handed on with the next frame.
    if (!g_frames.Push(NowMs(), v, FRAME_VALUES)) {
        g_framesDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::memcpy(g_frameLast, v, FRAME_VALUES);
    g_frameAny = true;
}

void NoteAnimationClock(int64_t startNs) {
    if (g_on) g_clockNs.store(startNs);
}

void NotePhases(uint64_t at, uint8_t upper, uint8_t lower, uint8_t moves) {
    if (!g_on || moves == g_phaseMoves) return; // the same way on: where they stand follows from the clock
    uint8_t v[PHASE_BYTES];
    std::memcpy(v, &at, 8);
    v[8] = upper, v[9] = lower, v[10] = moves;
    if (!g_phases.Push(at, v, PHASE_BYTES)) return; // tried again with the next frame
    g_phaseMoves = moves;
}

Counters Count() {
    return {g_groups.load(), g_dropped.load(), g_raw.load(), g_file.load(), g_events.load(), g_framesDropped.load()};
}

} // namespace hmi::history
