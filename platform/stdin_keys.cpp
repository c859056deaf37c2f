// SPDX-License-Identifier: MIT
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

// Joinable from StartStdinKeys until StopStdinKeys joins it, even when the reader has already
// ended at end of input, so a second start in between does nothing.
std::thread g_thread;
std::atomic<bool> g_stop{false};

// A bad line is noted at most once a second; the lines ignored in between are
// counted and their number said with the next note, or at the end of input.
std::chrono::steady_clock::time_point g_lastNote;
// Marks that g_lastNote holds a real time, so the first bad line is always noted.
bool g_noted = false;
// Touched only by the reader thread, through Warn and SayUnsaid, so it needs no lock.
long g_unsaid = 0;

// Bad lines at 0.0, 0.2, 0.5 and 1.3 seconds give notes at 0.0 and 1.3, the second adding "2 more
// ignored".
void Warn(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    if (g_noted && now - g_lastNote < std::chrono::seconds(1)) {
        ++g_unsaid;
        return;
    }
    g_noted = true;
    g_lastNote = now;
    std::string shown;
    for (char c : line) {
        if (shown.size() >= 60) {
            shown += "...";
            break;
        }
        // The cast matters: isprint is undefined for negative char values, which bytes above 127
        // can be.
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
        // The timeout bounds how long a stop request goes unnoticed when no input arrives.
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
                // Bytes past the limit are dropped but remembered in tooLong, so a cut line is
                // reported and its beginning is not taken for a key event.
                if (line.size() < kMaxLine)
                    line += c;
                else
                    tooLong = true;
                continue;
            }
            // HandleKeyLine posts the keys as a side effect, so the order of the tests matters:
            // overlong and blank lines do not reach it.
            if (tooLong || (!Blank(line) && !HandleKeyLine(line.c_str()))) Warn(line);
            line.clear();
            tooLong = false;
        }
    }
    // Handles a last line that came without a newline.
    if (!line.empty() && (tooLong || (!Blank(line) && !HandleKeyLine(line.c_str())))) Warn(line);
    SayUnsaid();
}

} // namespace

bool HandleKeyLine(const char* line) {
    char verb[16], key[16], extra[2];
    int n = std::sscanf(line, " %15s %15s %1s", verb, key, extra);
    // The third field only detects leftovers: "press F1 x" gives 3 and "press" gives 1, and both
    // are refused. The widths leave room for the terminating zero.
    if (n != 2) return false;
    const bool down = strcasecmp(verb, "down") == 0, up = strcasecmp(verb, "up") == 0,
               press = strcasecmp(verb, "press") == 0;
    if (!down && !up && !press) return false;
    KeyEvent e = KeyNamed(key);
    if (e.key == Key::None) return false;
    // True for "press" as well, which then posts the same key a second time as released.
    e.down = !up;
    PostKey(e);
    if (press) {
        e.down = false;
        PostKey(e);
    }
    return true;
}

void StartStdinKeys() {
    if (g_thread.joinable()) return;
    // Clears the flag left by an earlier stop, or the new reader would end at once.
    g_stop.store(false);
    g_thread = std::thread(Reader);
}

void StopStdinKeys() {
    g_stop.store(true);
    // Without a running reader there is nothing to join, so stopping twice or before any start
    // does no harm.
    if (g_thread.joinable()) g_thread.join();
}

} // namespace hmi
