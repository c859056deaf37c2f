// SPDX-License-Identifier: MIT
#include "platform/ticker.h"
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>

namespace hmi {

namespace {

constexpr size_t STACK_LOCK = 64 * 1024; // the top of the tick's stack that stays in memory

// The grants of the newest tick thread, and the thread made in advance.
std::mutex g_mu;
TickGrants g_grants;
bool g_imageLocked = false;
long g_imageKiB = 0;
int g_imageErr = 0;

} // namespace

// A tick thread reports what it locked, then waits here until it is given the
// Ticker it runs (or none, at exit).
struct TickHandover {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    TickGrants stack; // what the thread locked of its stack
    Ticker* ticker = nullptr;
    bool cancel = false;
};

namespace {

struct Reserved {
    std::thread thread;
    TickHandover handover;
    ~Reserved() { // a thread never used ends with the program
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(handover.mu);
            handover.cancel = true;
        }
        handover.cv.notify_all();
        thread.join();
    }
};
Reserved g_reserved;
bool g_reservedUsed = false;

int LockRange(uintptr_t from, uintptr_t to, long& kib) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    from &= ~(page - 1);
    to = (to + page - 1) & ~(page - 1);
    if (mlock(reinterpret_cast<void*>(from), to - from) != 0) return errno;
    kib += long((to - from) / 1024);
    return 0;
}

// The loaded segments of the program itself and of the C library: the tick's
// code, its state and the link's buffers, and the system calls it makes.
void LockImage() {
    if (g_imageLocked) return;
    g_imageLocked = true;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            if (name[0] != 0 && !std::strstr(name, "/libc.so")) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                uintptr_t at = info->dlpi_addr + ph.p_vaddr;
                int e = LockRange(at, at + ph.p_memsz, g_imageKiB);
                if (e && !g_imageErr) g_imageErr = e;
            }
            return 0;
        },
        nullptr);
}

// Run by the tick thread first: the top of its stack, touched and locked.
void LockStack(TickGrants& g) {
    volatile char probe[STACK_LOCK - 8192];
    std::memset(const_cast<char*>(probe), 0, sizeof probe);
    uintptr_t here = reinterpret_cast<uintptr_t>(&probe[0]);
    int e = LockRange(here, here + sizeof probe, g.lockedKiB);
    if (e && !g.lockErr) g.lockErr = e;
}

// The thread's priority, set by the thread that made it.
void GrantPriority(std::thread& t, TickGrants& g) {
    sched_param sp{};
    sp.sched_priority = TICK_PRIORITY;
    g.realtimeErr = pthread_setschedparam(t.native_handle(), SCHED_FIFO, &sp);
    g.realtime = g.realtimeErr == 0;
}

// A tick thread: it locks the top of its stack, then runs the Ticker it is
// given. Returns once the stack is locked, with what that took in `g`.
std::thread MakeThread(TickHandover& h, TickGrants& g, void (*inThread)() = nullptr) {
    std::thread t([&h, inThread] {
        TickGrants mine;
        LockStack(mine);
        if (inThread) inThread();
        Ticker* tk = nullptr;
        {
            std::unique_lock<std::mutex> lock(h.mu);
            h.stack = mine;
            h.ready = true;
            h.cv.notify_all();
            h.cv.wait(lock, [&] { return h.ticker || h.cancel; });
            tk = h.ticker;
        }
        if (tk) RunTicker(tk);
    });
    std::unique_lock<std::mutex> lock(h.mu);
    h.cv.wait(lock, [&] { return h.ready; });
    g.lockedKiB += h.stack.lockedKiB;
    if (h.stack.lockErr && !g.lockErr) g.lockErr = h.stack.lockErr;
    return t;
}

void Hand(TickHandover& h, Ticker* t) {
    std::lock_guard<std::mutex> lock(h.mu);
    h.ticker = t;
    h.cv.notify_all();
}

} // namespace

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t TickDeadline(int64_t startNs, uint64_t k) {
    return startNs + int64_t(static_cast<unsigned __int128>(k) * (TICK_DIVISOR * 1000000000) / PIT_HZ);
}

void RunTicker(Ticker* t) {
    t->Run();
}

TickGrants ReserveTickThread(void (*inThread)()) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_reserved.thread.joinable() || g_reservedUsed) return g_grants;
    LockImage();
    TickGrants g;
    g_reserved.thread = MakeThread(g_reserved.handover, g, inThread);
    GrantPriority(g_reserved.thread, g);
    g.lockedKiB += g_imageKiB;
    if (g_imageErr && !g.lockErr) g.lockErr = g_imageErr;
    g_grants = g;
    return g;
}

TickGrants LastTickGrants() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_grants;
}

void Ticker::Start(TickFn fn) {
    if (thread_.joinable()) return;
    fn_ = std::move(fn);
    stop_.store(false);
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_reserved.thread.joinable() && !g_reservedUsed) {
        g_reservedUsed = true;
        thread_ = std::move(g_reserved.thread);
        realtime_.store(g_grants.realtime);
        Hand(g_reserved.handover, this);
        return;
    }
    // No thread made in advance (tests, benchmarks): one now, with what the process may have now.
    LockImage();
    TickGrants g;
    handover_ = std::make_unique<TickHandover>();
    TickHandover& h = *handover_;
    thread_ = MakeThread(h, g);
    GrantPriority(thread_, g);
    g.lockedKiB += g_imageKiB;
    if (g_imageErr && !g.lockErr) g.lockErr = g_imageErr;
    g_grants = g;
    realtime_.store(g.realtime);
    Hand(h, this);
}

Ticker::Ticker() = default;

Ticker::~Ticker() {
    Stop();
}

void Ticker::Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void Ticker::Run() {
    const int64_t start = MonotonicNs();
    uint64_t k = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        ++k;
        int64_t due = TickDeadline(start, k);
        timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        if (stop_.load(std::memory_order_relaxed)) break;
        int64_t now = MonotonicNs();
        // Every deadline already passed belongs to this call.
        uint64_t passed =
            uint64_t(static_cast<unsigned __int128>(now - start) * PIT_HZ / (TICK_DIVISOR * 1000000000));
        int elapsed = 1;
        if (passed > k) {
            uint64_t extra = passed - k;
            elapsed += extra > 1000000000u ? 1000000000 : int(extra);
            k = passed;
        }
        fn_(elapsed, now - due);
    }
}

} // namespace hmi
