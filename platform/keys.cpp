// The console key queue: a small ring under a lock (the window, the standard
// input reader and the main loop meet here) and a quit flag that a signal
// handler may set.
#include "platform/keys.h"
#include "platform/frame_pace.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hmi {

static constexpr int KEYQ_SIZE = 64; // codes, like a console's type-ahead buffer
static std::mutex g_mu;
static std::condition_variable g_cv;
static uint8_t g_ring[KEYQ_SIZE];
static int g_head = 0, g_count = 0;
static constexpr int HOOKQ_SIZE = 64; // make and break codes of the soft keys
static uint8_t g_hook[HOOKQ_SIZE];
static int g_hookHead = 0, g_hookCount = 0;
static std::atomic<bool> g_quit{false};
static std::atomic<bool> g_screenshot{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestQuit runs in signal handlers");
static std::atomic<bool> g_kiosk{false};
static std::atomic<bool> g_panelKeys{false};

// The keys that kiosk mode keeps away from the loop: Esc, and F6 (the debug
// display); as extended codes F6 and an Esc after the 0.
static constexpr uint8_t ESC = 27, F6 = 64;

// A full queue drops the key, as the console did.
static void PushLocked(const uint8_t* codes, int n) {
    if (g_count + n > KEYQ_SIZE) return;
    for (int i = 0; i < n; ++i) g_ring[(g_head + g_count + i) % KEYQ_SIZE] = codes[i];
    g_count += n;
}

void PushConsoleKey(uint8_t code) {
    if (g_kiosk.load() && code == ESC) return;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        PushLocked(&code, 1);
    }
    g_cv.notify_one();
    WakeMain();
}

void PushExtendedKey(uint8_t scancode) {
    if (g_kiosk.load() && (scancode == ESC || scancode == F6)) return;
    const uint8_t codes[2] = {0, scancode};
    {
        std::lock_guard<std::mutex> lock(g_mu);
        PushLocked(codes, 2);
    }
    g_cv.notify_one();
    WakeMain();
}

void PostHookKey(uint8_t code) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_hookCount == HOOKQ_SIZE) return;
        g_hook[(g_hookHead + g_hookCount) % HOOKQ_SIZE] = code;
        g_hookCount++;
    }
    WakeMain();
}

int NextHookKey() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_hookCount == 0) return -1;
    const uint8_t code = g_hook[g_hookHead];
    g_hookHead = (g_hookHead + 1) % HOOKQ_SIZE;
    g_hookCount--;
    return code;
}

bool KeyWaiting() {
    if (g_quit.load()) return true;
    std::lock_guard<std::mutex> lock(g_mu);
    return g_count > 0;
}

// Blocks until a code is there; a quit request (which a signal handler may make
// without waking anyone) is noticed within 50 ms.
int ReadKey() {
    std::unique_lock<std::mutex> lock(g_mu);
    while (g_count == 0 && !g_quit.load()) g_cv.wait_for(lock, std::chrono::milliseconds(50));
    if (g_quit.load()) return 27;
    uint8_t c = g_ring[g_head];
    g_head = (g_head + 1) % KEYQ_SIZE;
    --g_count;
    return c;
}

void RequestQuit() {
    g_quit.store(true);
    WakeMain();
}

void RequestScreenshot() {
    g_screenshot.store(true);
    WakeMain();
}

bool TakeScreenshotRequest() {
    return g_screenshot.exchange(false);
}

void WindowClosed() {
    if (!g_kiosk.load()) RequestQuit();
}

void SetKiosk(bool on) {
    g_kiosk.store(on);
}

void SetPanelKeys(bool on) {
    g_panelKeys.store(on);
}

bool PanelKeys() {
    return g_panelKeys.load();
}

} // namespace hmi
