/*
 * Turns lines of standard input into key events on a background thread. StartStdinKeys starts
 * Reader, which polls for bytes, cuts them into lines and gives each to HandleKeyLine. That parses
 * a verb and a key name, looks the key up with FindKey and feeds the console queue, the keyboard
 * hook or a screenshot request. Refused lines go to Warn, which limits how often it prints. The
 * note counters are used only on the reader thread and need no lock; g_stop is atomic because
 * StopStdinKeys sets it from outside.
 */
#include "platform/stdin_keys.h"
#include <poll.h>
#include <strings.h>
#include <unistd.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include "platform/keys.h"

namespace hmi {

namespace {

struct KeyName {
    const char* name;
    int scancode; // extended key: 0 then this code; -1 for a character
    int ch;
};

// Print has -1 in both fields, which HandleKeyLine takes as the request for a screenshot.
const KeyName kNames[] = {
    {"F1", 0x3B, -1},    {"F2", 0x3C, -1},     {"F3", 0x3D, -1},  {"F4", 0x3E, -1},   {"F5", 0x3F, -1},
    {"F6", 0x40, -1},    {"F7", 0x41, -1},     {"F8", 0x42, -1},  {"F9", 0x43, -1},   {"F10", 0x44, -1},
    {"F11", 0x57, -1},   {"F12", 0x58, -1},    {"Up", 0x48, -1},  {"Down", 0x50, -1}, {"Left", 0x4B, -1},
    {"Right", 0x4D, -1}, {"Home", 0x47, -1},   {"End", 0x4F, -1}, {"PgUp", 0x49, -1}, {"PgDn", 0x51, -1},
    {"Ins", 0x52, -1},   {"Del", 0x53, -1},    {"Esc", -1, 27},   {"Enter", -1, 13},  {"Space", -1, 32},
    {"Tab", -1, 9},      {"Backspace", -1, 8}, {"Print", -1, -1},
};

// A single printable character stands for itself with its case kept, while names match in either
// case. For a character, out->name points into the caller's word and lasts only as long as that
// buffer.
bool FindKey(const char* word, KeyName* out) {
    if (word[0] != 0 && word[1] == 0 && std::isprint(static_cast<unsigned char>(word[0]))) {
        *out = {word, -1, static_cast<unsigned char>(word[0])};
        return true;
    }
    for (const KeyName& k : kNames) {
        if (strcasecmp(word, k.name) == 0) {
            *out = k;
            return true;
        }
    }
    return false;
}

std::thread g_thread;
std::atomic<bool> g_stop{false};

// A bad line is noted at most once a second; the lines ignored in between are
// counted and their number said with the next note, or at the end of input.
std::chrono::steady_clock::time_point g_lastNote;
bool g_noted = false;
long g_unsaid = 0;

void Warn(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    // g_noted lets the first note through whatever the clock reads, as g_lastNote means nothing
    // before then.
    if (g_noted && now - g_lastNote < std::chrono::seconds(1)) {
        ++g_unsaid;
        return;
    }
    g_noted = true;
    g_lastNote = now;
    std::string shown;
    // At most 60 characters are shown, and unprintable ones become '?', so that input cannot send
    // control codes to the terminal.
    for (char c : line) {
        if (shown.size() >= 60) {
            shown += "...";
            break;
        }
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    std::string more;
    if (g_unsaid) more = "; " + std::to_string(g_unsaid) + " more ignored since the last note";
    g_unsaid = 0;
    std::fprintf(stderr, "grindhmi: standard input: ignored \"%s\" (not a key event)%s\n", shown.c_str(),
                 more.c_str());
}

void SayUnsaid() {
    if (g_unsaid)
        std::fprintf(stderr, "grindhmi: standard input: %ld more lines ignored (not key events)\n", g_unsaid);
    g_unsaid = 0;
}

bool Blank(const std::string& s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

void Reader() {
    constexpr size_t kMaxLine = 128;
    std::string line;
    bool tooLong = false;
    char buf[256];
    while (!g_stop.load()) {
        pollfd p = {0, POLLIN, 0};
        // The 100 ms limit makes the loop look at g_stop regularly; without it StopStdinKeys could
        // wait in join until the next input.
        int r = poll(&p, 1, 100);
        if (r < 0) continue;
        if (r == 0) continue;
        if (p.revents & POLLNVAL) return;
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break; // end of file or an error: no more keys
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c != '\n') {
                // Characters past the limit are dropped but remembered in tooLong, so an overlong
                // line is refused whole instead of its first 128 characters being taken as an
                // event.
                if (line.size() < kMaxLine)
                    line += c;
                else
                    tooLong = true;
                continue;
            }
            if (tooLong || (!Blank(line) && !HandleKeyLine(line.c_str()))) Warn(line);
            line.clear();
            tooLong = false;
        }
    }
    // A last line without a newline is still handled.
    if (!line.empty() && (tooLong || (!Blank(line) && !HandleKeyLine(line.c_str())))) Warn(line);
    SayUnsaid();
}

} // namespace

bool HandleKeyLine(const char* line) {
    // The widths leave room for the terminating zero. The third field only detects surplus words:
    // "press F6 x" gives 3 and "press" gives 1, and both are refused.
    char verb[16], key[16], extra[2];
    int n = std::sscanf(line, " %15s %15s %1s", verb, key, extra);
    if (n != 2) return false;
    int kind; // 0 down, 1 up, 2 press
    if (strcasecmp(verb, "down") == 0)
        kind = 0;
    else if (strcasecmp(verb, "up") == 0)
        kind = 1;
    else if (strcasecmp(verb, "press") == 0)
        kind = 2;
    else
        return false;
    KeyName k;
    if (!FindKey(key, &k)) return false;
    if (k.scancode < 0 && k.ch < 0) { // Print Screen: a screenshot on the press
        if (kind != 1) RequestScreenshot();
        return true;
    }
    // The codes of F1 to F4, the keys that also go to the keyboard hook.
    bool softKey = k.scancode >= 0x3B && k.scancode <= 0x3E;
    if (kind != 1) {
        if (softKey) PostHookKey(static_cast<uint8_t>(k.scancode));
        if (k.scancode >= 0)
            PushExtendedKey(static_cast<uint8_t>(k.scancode));
        else
            PushConsoleKey(static_cast<uint8_t>(k.ch));
    }
    // The break code is the make code with bit 7 set: "press F1" posts 0x3B and then 0xBB to the
    // hook, but only one key to the console queue.
    if (kind != 0 && softKey) PostHookKey(static_cast<uint8_t>(k.scancode | 0x80));
    return true;
}

void StartStdinKeys() {
    // A reader that ended by itself at end of input stays joinable, so a new start needs
    // StopStdinKeys first.
    if (g_thread.joinable()) return;
    g_stop.store(false);
    g_thread = std::thread(Reader);
}

void StopStdinKeys() {
    g_stop.store(true);
    if (g_thread.joinable()) g_thread.join();
}

} // namespace hmi
