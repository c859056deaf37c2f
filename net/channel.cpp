// SPDX-License-Identifier: MIT
#include "net/channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace hmi::net {

namespace {

// Written by ChannelWriter::Create and compared in ChannelReader::Map, together with the region's
// size, before a part is read.
constexpr uint32_t kMagic = 0x4e4d4847; // "GHMN"

// The seals of the region: its size fixed, and no writable mapping but the display's own.
#ifdef F_SEAL_FUTURE_WRITE
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
#else
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
#endif

int64_t Ns(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
// The system clock's tick may be coarser than a nanosecond, so the count is converted to the
// clock's own duration.
std::chrono::system_clock::time_point FromNs(int64_t ns) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

void ToWire(const StateMessage& m, WireMessage& w) {
    w.number = m.number;
    w.error = m.error ? 1 : 0;
    // At most 511 bytes, leaving room for the NUL. When the text is longer, the cut moves back
    // while the first byte left out is a UTF-8 continuation byte: with a three-byte character at
    // 510 to 512, n goes from 511 to 510 and that character is dropped whole.
    size_t n = std::min(m.text.size(), size_t(kTextBytes - 1));
    while (n > 0 && n < m.text.size() && (uint8_t(m.text[n]) & 0xC0) == 0x80) --n; // a whole character
    std::memcpy(w.text, m.text.data(), n);
    // Clears the rest too, so the text is terminated and nothing of an earlier, longer message
    // stays in the slot.
    std::memset(w.text + n, 0, sizeof w.text - n);
}

StateMessage FromWire(const WireMessage& w) {
    return StateMessage{w.number, std::string(w.text, strnlen(w.text, sizeof w.text)), w.error != 0};
}

// Writer side of a seqlock: odd while the data changes.
template <typename Fn> void Write(std::atomic<uint64_t>& gen, Fn&& fn) {
    // A relaxed load is enough because the display is the only writer of the counter. One write
    // takes it from 4 to 5 while the data changes and then to 6, so an even value above zero means
    // a finished write.
    const uint64_t g = gen.load(std::memory_order_relaxed);
    gen.store(g + 1, std::memory_order_relaxed);
    // Keeps the data stores from becoming visible before the odd counter; otherwise a reader could
    // copy half-new data under the old even value.
    std::atomic_thread_fence(std::memory_order_release);
    fn();
    gen.store(g + 2, std::memory_order_release);
}

// Reader side: the copy counts only when the counter was even and the same around it.
template <typename Fn> bool Read(const std::atomic<uint64_t>& gen, uint64_t* seen, Fn&& fn) {
    // Bounded, so a reader that keeps meeting a write gives up with false instead of spinning. The
    // callback may run several times and may have copied torn data, so its target counts only
    // after true.
    for (int tries = 0; tries < 4; ++tries) {
        const uint64_t g = gen.load(std::memory_order_acquire);
        if (g & 1) continue;
        fn();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (gen.load(std::memory_order_relaxed) == g) {
            // Stored only on success: after a failed read the caller's counter is still the old
            // one, and its next call tries the same part again.
            if (seen) *seen = g;
            return true;
        }
    }
    return false;
}

} // namespace

void ToWire(const MachineState& s, WireState& w) {
    // Starts from zeros, so absent messages, unused active slots and the ends of the name fields
    // carry nothing from the previous state.
    w = WireState{};
    w.linkUp = s.linkUp;
    w.inch = s.inch;
    w.mode = s.mode;
    w.program = s.program;
    w.step = s.step;
    w.language = s.language;
    w.hasOverride = s.override.has_value();
    w.override = s.override.value_or(0);
    const std::optional<double>* axes[4] = {&s.x, &s.a, &s.v, &s.z};
    for (int i = 0; i < 4; ++i) {
        w.hasAxis[i] = axes[i]->has_value();
        w.axis[i] = axes[i]->value_or(0);
    }
    const AxisState& a = s.axis;
    // Filled by position in WireAxis order, which differs from the order of AxisState used in
    // FromWire; a field added or moved in either struct needs both lists changed.
    w.column = WireAxis{a.inch, a.v, a.held, a.corrected, a.override, a.shown, a.x, a.z, a.av, a.offset};
    w.hasMessage = s.message.has_value();
    if (s.message) ToWire(*s.message, w.message);
    for (const ActiveMessage& m : s.active) {
        // Each source has one slot, so of two active messages from the same source the later one
        // in the list stays. The modulo keeps the index inside the array.
        WireActive& slot = w.active[size_t(m.source) % MESSAGE_SOURCES];
        slot.present = 1;
        slot.source = uint8_t(m.source);
        slot.sinceNs = Ns(m.since);
        ToWire(m.message, slot.message);
    }
    w.selector = s.selector;
    w.keys = s.keys;
    w.timeNs = Ns(s.time);
    // string::copy adds no NUL; the last byte left free is already zero from the reset at the top.
    s.modeName.copy(w.modeName, sizeof w.modeName - 1);
    s.programName.copy(w.programName, sizeof w.programName - 1);
}

MachineState FromWire(const WireState& w) {
    MachineState s;
    s.linkUp = w.linkUp != 0;
    s.inch = w.inch != 0;
    s.mode = w.mode;
    s.program = w.program;
    s.step = w.step;
    s.language = w.language;
    if (w.hasOverride) s.override = w.override;
    std::optional<double>* axes[4] = {&s.x, &s.a, &s.v, &s.z};
    for (int i = 0; i < 4; ++i)
        if (w.hasAxis[i]) *axes[i] = w.axis[i];
    const WireAxis& c = w.column;
    s.axis = AxisState{c.inch != 0, c.x,        c.z,         c.v != 0,         c.av,
                       c.offset,    c.override, c.held != 0, c.corrected != 0, c.shown};
    if (w.hasMessage) s.message = FromWire(w.message);
    // The source is checked before it becomes an enum value. The list comes back in slot order,
    // not in the order the display held it.
    for (const WireActive& slot : w.active)
        if (slot.present && slot.source < MESSAGE_SOURCES)
            s.active.push_back(
                ActiveMessage{MessageSource(slot.source), FromWire(slot.message), FromNs(slot.sinceNs)});
    s.selector = w.selector;
    s.keys = w.keys;
    s.time = FromNs(w.timeNs);
    s.modeName.assign(w.modeName, strnlen(w.modeName, sizeof w.modeName));
    s.programName.assign(w.programName, strnlen(w.programName, sizeof w.programName));
    return s;
}

ChannelWriter::~ChannelWriter() {
    if (shm_) munmap(shm_, sizeof(Shared));
    if (roFd_ >= 0) close(roFd_);
}

bool ChannelWriter::Create(std::string* why) {
    const int fd = memfd_create("grindhmi-net", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return *why = std::string("memfd_create: ") + std::strerror(errno), false;
    void* p = MAP_FAILED;
    // The region gets its size and its one writable mapping before the seals go on, since they
    // forbid resizing and, where F_SEAL_FUTURE_WRITE exists, further writable mappings.
    if (ftruncate(fd, sizeof(Shared)) == 0)
        p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *why = std::string("shared memory: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    shm_ = static_cast<Shared*>(p);
    std::memset(static_cast<void*>(shm_), 0, sizeof(Shared));
    shm_->magic = kMagic;
    shm_->size = sizeof(Shared);
    shm_->displayPid = int32_t(getpid());
    // The child's descriptor is a read-only one of its own, where /proc lets us open one.
    roFd_ = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (roFd_ >= 0 && roFd_ <= 3) { // clear of the numbers the child's descriptors get
        // Takes the lowest free descriptor from 10 up. If that fails, roFd_ becomes -1 and the
        // original descriptor is used further down.
        const int high = fcntl(roFd_, F_DUPFD_CLOEXEC, 10);
        close(roFd_);
        roFd_ = high;
    }
    if (fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
        *why = std::string("sealing the shared memory: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    if (roFd_ < 0) {
        roFd_ = fd; // the seals alone keep it from being mapped writable
        return true;
    }
    close(fd); // the mapping stays
    return true;
}

bool ChannelWriter::Frame(const uint8_t* videobuf) {
    // Compares with the private copy, not with the region. lastValid_ lets the first frame through
    // even when it is all zeros, like the initial last_.
    if (!shm_ || (lastValid_ && std::memcmp(last_, videobuf, kFrameBytes) == 0)) return false;
    std::memcpy(last_, videobuf, kFrameBytes);
    lastValid_ = true;
    Write(shm_->frameGen, [&] { std::memcpy(shm_->frame, videobuf, kFrameBytes); });
    return true;
}

void ChannelWriter::State(const MachineState& s, uint64_t version) {
    if (!shm_) return;
    // Converted outside the counter, so the time it is odd covers only a plain copy and readers
    // seldom have to retry.
    ToWire(s, wire_);
    Write(shm_->stateGen, [&] {
        shm_->stateVersion = version;
        std::memcpy(static_cast<void*>(&shm_->state), &wire_, sizeof wire_);
    });
}

void ChannelWriter::Event(const MessageEvent& e) {
    if (!shm_) return;
    // The slot follows from the sequence number: with 64 slots, event 65 lands in slot 1 and
    // overwrites event 1.
    WireEvent& slot = shm_->events[e.seq % kEventRing];
    WireMessage m;
    ToWire(e.message, m);
    Write(slot.gen, [&] {
        slot.seq = e.seq;
        slot.timeNs = Ns(e.time);
        slot.sinceNs = Ns(e.since);
        slot.cleared = e.cleared;
        slot.source = uint8_t(e.source);
        std::memcpy(&slot.message, &m, sizeof m);
    });
    // Published after the slot is complete, so a reader that sees this number can already find the
    // event in the ring.
    shm_->lastEvent.store(e.seq, std::memory_order_release);
}

void ChannelWriter::Figures(const LinkFigures& f) {
    if (!shm_) return;
    Write(shm_->figuresGen, [&] { std::memcpy(&shm_->figures, &f, sizeof f); });
}

void ChannelWriter::Closing() {
    if (!shm_) return;
    // The flag is set before the wake-up, so a child woken by it finds Closing() true.
    shm_->closing.store(1, std::memory_order_release);
    Wake();
}

void ChannelWriter::Wake() {
    if (!shm_) return;
    // The counter moves before the wake call: a child just about to sleep then fails the kernel's
    // comparison with its old value and returns at once instead of missing the news.
    shm_->news.fetch_add(1, std::memory_order_release);
    // Shared, not private: the sleeper is another process with its own mapping.
    syscall(SYS_futex, &shm_->news, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

ChannelReader::~ChannelReader() {
    if (shm_) munmap(const_cast<Shared*>(shm_), sizeof(Shared));
}

bool ChannelReader::Map(int fd, std::string* why) {
    struct stat st;
    // The exact size matters because reading a mapping beyond the end of its file raises SIGBUS.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(sizeof(Shared)))
        return *why = "descriptor " + std::to_string(fd) + " is not the display's channel", false;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals)
        return *why = "the channel is not sealed", false; // its size could change under the mapping
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return *why = std::string("mapping the channel: ") + std::strerror(errno), false;
    // Kept before the header check, so the destructor also unmaps a region that is turned down
    // below.
    shm_ = static_cast<const Shared*>(p);
    if (shm_->magic != kMagic || shm_->size != sizeof(Shared))
        return *why = "the channel comes from another build of grindhmi", false;
    return true;
}

bool ChannelReader::Frame(uint8_t* out, uint64_t* gen) const {
    const uint64_t now = shm_->frameGen.load(std::memory_order_acquire);
    // Zero means that no frame has been written yet, not that an empty one has.
    if (now == *gen || now == 0) return false;
    return Read(shm_->frameGen, gen, [&] { std::memcpy(out, shm_->frame, kFrameBytes); });
}

bool ChannelReader::State(MachineState& out, uint64_t* gen, uint64_t* version) const {
    const uint64_t now = shm_->stateGen.load(std::memory_order_acquire);
    if (now == *gen || now == 0) return false;
    // Copied into a local first, so out, unlike the buffer in Frame, stays untouched when the read
    // fails.
    WireState w;
    uint64_t v = 0;
    if (!Read(shm_->stateGen, gen, [&] {
            std::memcpy(&w, &shm_->state, sizeof w);
            v = shm_->stateVersion;
        }))
        return false;
    w.message.text[kTextBytes - 1] = 0;
    for (WireActive& a : w.active) a.message.text[kTextBytes - 1] = 0;
    out = FromWire(w);
    *version = v;
    return true;
}

std::vector<MessageEvent> ChannelReader::EventsAfter(uint64_t& cursor, uint64_t& lost) const {
    std::vector<MessageEvent> out;
    lost = 0;
    const uint64_t last = shm_->lastEvent.load(std::memory_order_acquire);
    if (last <= cursor) return out;
    uint64_t from = cursor + 1;
    // The reader fell behind by more than the ring holds. With cursor 10 and last 100, reading
    // starts at 100 - 64 + 1 = 37, and the 26 events from 11 to 36 count as lost.
    if (last - cursor > uint64_t(kEventRing)) {
        from = last - kEventRing + 1;
        lost += from - cursor - 1;
    }
    for (uint64_t seq = from; seq <= last; ++seq) {
        const WireEvent& slot = shm_->events[seq % kEventRing];
        uint64_t got = 0;
        int64_t ns = 0, since = 0;
        uint8_t cleared = 0, source = 0;
        WireMessage m;
        if (!Read(slot.gen, nullptr, [&] {
                got = slot.seq;
                ns = slot.timeNs;
                since = slot.sinceNs;
                cleared = slot.cleared;
                source = slot.source;
                std::memcpy(&m, &slot.message, sizeof m);
            }) ||
            got != seq) {
            lost++; // overwritten (or being overwritten) by a newer one
            continue;
        }
        m.text[kTextBytes - 1] = 0;
        out.push_back(MessageEvent{seq, FromWire(m), FromNs(ns), cleared != 0,
                                   MessageSource(source < MESSAGE_SOURCES ? source : 2), FromNs(since)});
    }
    // Moves past the lost events as well, so the next call neither looks for them nor counts them
    // again.
    cursor = last;
    return out;
}

void ChannelReader::WaitForNews(uint32_t seen, std::chrono::milliseconds timeout) const {
    // Saves the system call when something arrived while the caller was taking the parts.
    if (News() != seen) return;
    timespec ts{};
    // Split into whole seconds and the rest: 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must
    // stay below one second.
    ts.tv_sec = time_t(timeout.count() / 1000);
    ts.tv_nsec = long(timeout.count() % 1000) * 1000000L;
    // The kernel only reads the word (the mapping is read-only); it returns
    // at once when the word is no longer `seen`.
    syscall(SYS_futex, const_cast<std::atomic<uint32_t>*>(&shm_->news), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

bool ChannelReader::Figures(LinkFigures& out) const {
    // Zero until the display has written figures once; without this test the zeroed region would
    // pass as a valid reading.
    if (shm_->figuresGen.load(std::memory_order_acquire) == 0) return false;
    return Read(shm_->figuresGen, nullptr, [&] { std::memcpy(&out, &shm_->figures, sizeof out); });
}

} // namespace hmi::net
