// SPDX-License-Identifier: MIT
// The key queue: a small ring under a lock (the window, the standard input
// reader and the main loop meet here) and a quit flag that a signal handler
// may set.
#include "platform/keys.h"
#include <strings.h>
#include <atomic>
#include <cctype>
#include <mutex>
#include "platform/frame_pace.h"

namespace hmi {

static constexpr int KEYQ_SIZE = 64; // events, like a console's type-ahead buffer
static std::mutex g_mu;
static KeyEvent g_ring[KEYQ_SIZE];
// The oldest event sits at g_head and the next free slot at (g_head + g_count) % KEYQ_SIZE. Both
// change only under g_mu, and g_count stays within 0 to 64.
static int g_head = 0, g_count = 0;
static std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestQuit runs in signal handlers");
static std::atomic<bool> g_kiosk{false};
static std::atomic<bool> g_panelKeys{false};

namespace {
struct Named {
    const char* name;
    Key key;
};
// Searched in both directions, by KeyNamed and KeyName. Key::Char and Key::None have no entry, so
// both functions deal with them outside the table.
constexpr Named kNames[] = {
    {"F1", Key::F1},
    {"F2", Key::F2},
    {"F3", Key::F3},
    {"F4", Key::F4},
    {"F5", Key::F5},
    {"F6", Key::F6},
    {"F7", Key::F7},
    {"F8", Key::F8},
    {"F9", Key::F9},
    {"F10", Key::F10},
    {"F11", Key::F11},
    {"F12", Key::F12},
    {"Esc", Key::Esc},
    {"Enter", Key::Enter},
    {"Space", Key::Space},
    {"Tab", Key::Tab},
    {"Backspace", Key::Backspace},
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"Home", Key::Home},
    {"End", Key::End},
    {"PgUp", Key::PgUp},
    {"PgDn", Key::PgDn},
    {"Ins", Key::Ins},
    {"Del", Key::Del},
    {"Print", Key::Print},
};
} // namespace

int SoftKeyOf(Key k) {
    switch (k) {
    case Key::F1: return 0;
    case Key::F2: return 1;
    case Key::F3: return 2;
    case Key::F4: return 3;
    default: return -1;
    }
}

KeyEvent KeyNamed(const char* name) {
    // A single printable character is taken before the table is searched, so "5" becomes a
    // Key::Char event. The cast matters because isprint is undefined for negative char values.
    if (name[0] != 0 && name[1] == 0 && std::isprint(static_cast<unsigned char>(name[0])))
        return {Key::Char, true, name[0]};
    for (const Named& n : kNames)
        if (strcasecmp(name, n.name) == 0) return {n.key, true, 0};
    // The default event carries Key::None, which PostKey discards, so an unknown name can be
    // posted without a check.
    return {};
}

const char* KeyName(Key k) {
    if (k == Key::Char) return "char";
    for (const Named& n : kNames)
        if (n.key == k) return n.name;
    return "none";
}

void PostKey(const KeyEvent& e) {
    if (e.key == Key::None) return;
    if (g_kiosk.load() && (e.key == Key::Esc || e.key == Key::F6)) return;
    {
        // The block releases the lock before WakeMain, so a woken thread need not wait here for
        // g_mu.
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_count == KEYQ_SIZE) return;
        // With g_head 60 and g_count 10 the event goes to slot 70 % 64 = 6, wrapping past the end
        // of the array.
        g_ring[(g_head + g_count) % KEYQ_SIZE] = e;
        g_count++;
    }
    WakeMain();
}

bool NextKey(KeyEvent& e) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_count == 0) return false;
    e = g_ring[g_head];
    g_head = (g_head + 1) % KEYQ_SIZE;
    g_count--;
    return true;
}

bool KeyWaiting() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_count > 0;
}

void RequestQuit() {
    // Stored before the wake, so that the woken loop finds the flag already set.
    g_quit.store(true);
    WakeMain();
}

bool QuitRequested() {
    return g_quit.load();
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
