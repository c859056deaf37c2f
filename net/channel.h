// SPDX-License-Identifier: MIT
// The one-way channel from the display to its network side: one shared
// memory region that the display writes and grindhmi-net maps read-only.
// It holds the newest frame (320x240 palette indices), the newest machine
// state and a ring of the last message events, each part under a
// generation counter that is odd while the display writes it. The display
// never reads anything the other side could have touched and never waits
// for it; the reader copies a part out and takes the copy only when the
// counter was even and unchanged around it (a seqlock).
//
//   display:  ChannelWriter w; w.Create(&why); ... every frame: w.Frame(VIDEOBUF); w.State(s, v); w.Event(e);
//             and when any of them was new, w.Wake()
//             the child gets w.ReadOnlyFd() as descriptor 3
//   child:    ChannelReader r; r.Map(3, &why); ... n = r.News(); r.Frame(buf, &gen); r.State(s, &v);
//             r.EventsAfter(c, lost); r.WaitForNews(n, timeout)
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#include "graphics/graphics.h"
#include "state/figures.h"
#include "state/state_hub.h"

namespace hmi::net {

constexpr int kFrameBytes = SCR_W * SCR_H;
constexpr int kTextBytes = 512; // a message's UTF-8 text, cut at a character boundary
constexpr int kEventRing = 64;  // as many as the hub keeps

struct WireMessage {
    int32_t number;
    uint8_t error;
    uint8_t pad[3];
    char text[kTextBytes]; // NUL-terminated
};

struct WireAxis {
    uint8_t inch, v, held, corrected;
    int32_t override, shown;
    double x, z, av, offset;
};

struct WireActive {
    uint8_t present, source; // MessageSource
    uint8_t pad[6];
    int64_t sinceNs;
    WireMessage message;
};

// MachineState as plain fixed-size values.
struct WireState {
    uint8_t linkUp, inch, hasOverride, hasMessage;
    uint8_t hasAxis[4]; // x, a, v, z
    int32_t mode, program, step, language, override, selector, keys;
    double axis[4];
    int64_t timeNs; // system clock, since the epoch
    WireAxis column;
    WireMessage message;
    WireActive active[MESSAGE_SOURCES];
    char modeName[24], programName[96]; // UTF-8, NUL-padded: 31 display characters take at most 93 bytes
};

struct WireEvent {
    std::atomic<uint64_t> gen;
    uint64_t seq;
    int64_t timeNs, sinceNs;
    uint8_t cleared, source;
    uint8_t pad[6];
    WireMessage message;
};

struct Shared {
    uint32_t magic;
    uint32_t size; // sizeof(Shared): both programs from one build
    int32_t displayPid;
    std::atomic<uint32_t> closing; // the display is ending: the child ends too
    // Counts the display's hand-overs that brought something new (a frame,
    // a state, an event, the closing). The child sleeps on it with
    // FUTEX_WAIT, which needs only read access; the display bumps it and
    // calls FUTEX_WAKE without looking whether anybody sleeps.
    std::atomic<uint32_t> news;

    std::atomic<uint64_t> frameGen; // frames written, times two
    uint8_t frame[kFrameBytes];

    std::atomic<uint64_t> stateGen;
    uint64_t stateVersion; // the display hub's change counter
    WireState state;

    std::atomic<uint64_t> lastEvent; // the seq of the newest event written
    WireEvent events[kEventRing];

    std::atomic<uint64_t> figuresGen;
    LinkFigures figures;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the counters are shared between processes");
static_assert(sizeof(std::atomic<uint32_t>) == 4, "the futex word is 32 bits");

void ToWire(const MachineState& s, WireState& w);
MachineState FromWire(const WireState& w);

class ChannelWriter {
  public:
    ChannelWriter() = default;
    ~ChannelWriter();
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;

    // The region, sealed against shrinking, growing and new writable
    // mappings; false with the reason.
    bool Create(std::string* why);
    // A descriptor of the region opened read-only, for the child (close-on-exec).
    int ReadOnlyFd() const { return roFd_; }

    // The frame when it differs from the one written last (then true); never blocks.
    bool Frame(const uint8_t* videobuf);
    void State(const MachineState& s, uint64_t version);
    void Event(const MessageEvent& e);
    void Figures(const LinkFigures& f);
    void Closing();
    // After the parts above were written: wakes the child if it sleeps in
    // WaitForNews. One counter store and one system call; never blocks,
    // whatever the child does (it cannot touch the counter).
    void Wake();

    const Shared* Region() const { return shm_; }

  private:
    Shared* shm_ = nullptr;
    int roFd_ = -1;
    uint8_t last_[kFrameBytes] = {};
    bool lastValid_ = false;
    WireState wire_{}; // built here, then copied in under the counter
};

class ChannelReader {
  public:
    ChannelReader() = default;
    ~ChannelReader();
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    // Maps fd read-only and checks the region's size, seals and header;
    // false with the reason. The descriptor may be closed afterwards.
    bool Map(int fd, std::string* why);
    int DisplayPid() const { return shm_->displayPid; }
    bool Closing() const { return shm_->closing.load(std::memory_order_acquire) != 0; }

    // A frame newer than *gen into out (kFrameBytes); false when there is
    // none or the display was writing it (then try again later).
    bool Frame(uint8_t* out, uint64_t* gen) const;
    // The state when its counter moved past *gen.
    bool State(MachineState& out, uint64_t* gen, uint64_t* version) const;
    // The events after *cursor, oldest first; lost counts those overwritten first.
    std::vector<MessageEvent> EventsAfter(uint64_t& cursor, uint64_t& lost) const;
    // The display's newest figures; false before the first (or while it writes them).
    bool Figures(LinkFigures& out) const;

    // The hand-over counter, read before the parts are taken ...
    uint32_t News() const { return shm_->news.load(std::memory_order_acquire); }
    // ... and then slept on: back when it moved past `seen` (at once if it
    // has already), when the timeout passed, or on a signal.
    void WaitForNews(uint32_t seen, std::chrono::milliseconds timeout) const;

  private:
    const Shared* shm_ = nullptr;
};

} // namespace hmi::net
