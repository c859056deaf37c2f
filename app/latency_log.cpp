// SPDX-License-Identifier: MIT
#include "app/latency_log.h"
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/safe_file.h"
#include "platform/ticker.h"

namespace hmi {

namespace {

// Records when blocks are taken and when changed pictures are shown, and writes both lists to one
// text file. WithLatencyLog creates the tick's list before the ticks start and wraps the display.
// From then on NoteBlocksTaken fills that list on the tick thread, while LoggedDisplay keeps its
// own list on the thread that presents. The atomic count is the only hand-over between them, and
// the wrapper's destructor writes the file.
struct Event {
    int64_t ns;
    uint64_t hash;
};

// Enough for hours of blocks at the controller's ten a second; past it the
// newest ones are not noted.
constexpr size_t CAPACITY = 1 << 17;

const char* LogPath() {
    static const char* const path = [] {
        // Read once and kept for the whole run; an empty value counts as off.
        const char* p = std::getenv("GRINDHMI_LATENCY_LOG");
        return p && *p ? p : nullptr;
    }();
    return path;
}

// Filled by the tick thread, read once it has stopped (at exit).
struct TakenLog {
    // Allocated in full at the start, so that the tick only fills in entries.
    std::vector<Event> events = std::vector<Event>(CAPACITY);
    std::atomic<size_t> count{0};
    uint32_t seenGen = 0;
};
TakenLog* Taken() {
    // Null when the log is off. It is never deleted, so the pointer stays valid for the tick
    // thread.
    static TakenLog* const log = LogPath() ? new TakenLog : nullptr; // lives to the end
    return log;
}

class LoggedDisplay : public Display {
  public:
    explicit LoggedDisplay(std::unique_ptr<Display> inner) : inner_(std::move(inner)) {
        // With the size check in Present, this keeps push_back from reallocating while a picture
        // is shown.
        presents_.reserve(CAPACITY);
    }
    ~LoggedDisplay() override { Write(); }
    int Open(const RGB* palette) override { return inner_->Open(palette); }
    void Close() override { inner_->Close(); }
    void Present(const uint8_t* pixels) override {
        // Taken before the comparison and the forwarding, so neither adds to the time noted.
        const int64_t now = MonotonicNs();
        // last_ starts as zeros, so a first picture of all zeros is not noted. A null picture is
        // passed on without a note.
        if (pixels && std::memcmp(pixels, last_.data(), last_.size()) != 0) {
            std::memcpy(last_.data(), pixels, last_.size());
            if (presents_.size() < CAPACITY) presents_.push_back({now, BlockHash(DBUF)});
        }
        inner_->Present(pixels);
    }

  private:
    void Write() {
        std::string text;
        char line[64];
        const TakenLog* t = Taken();
        // Pairs with the release store in NoteBlocksTaken: all entries below n are complete.
        const size_t n = t ? t->count.load(std::memory_order_acquire) : 0;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "taken %" PRId64 " %016" PRIx64 "\n", t->events[i].ns,
                          t->events[i].hash);
            text += line;
        }
        for (const Event& e : presents_) {
            std::snprintf(line, sizeof line, "present %" PRId64 " %016" PRIx64 "\n", e.ns, e.hash);
            text += line;
        }
        AtomicFile f;
        std::string err;
        // Write gives no reason of its own, hence the fallback text when err is empty.
        if (!f.Create(LogPath(), err) || !f.Write(text.data(), text.size()) || !f.Commit(err))
            std::fprintf(stderr, "grindhmi: latency log: %s\n", err.empty() ? "not written" : err.c_str());
    }

    std::unique_ptr<Display> inner_;
    std::vector<uint8_t> last_ = std::vector<uint8_t>(DISP_W * DISP_H, 0);
    std::vector<Event> presents_;
};

} // namespace

bool LatencyLogOn() {
    return LogPath() != nullptr;
}

void NoteBlocksTaken() {
    TakenLog* t = Taken();
    if (!t) return;
    const uint32_t gen = LinkNow().dbgen.load(std::memory_order_acquire);
    // One entry a call at most: if several blocks came since the last one, only the newest is
    // noted.
    if (gen == t->seenGen) return;
    t->seenGen = gen;
    const size_t i = t->count.load(std::memory_order_relaxed);
    if (i >= CAPACITY) return;
    uint8_t block[DBUF_SIZE];
    CopyNewestBlock(block);
    t->events[i] = {MonotonicNs(), BlockHash(block)};
    // Published after the entry is filled; the other order could let Write read a half-written
    // one.
    t->count.store(i + 1, std::memory_order_release);
}

std::unique_ptr<Display> WithLatencyLog(std::unique_ptr<Display> display) {
    Taken(); // made now, never on the tick
    if (!LatencyLogOn()) return display;
    return std::make_unique<LoggedDisplay>(std::move(display));
}

} // namespace hmi
