/*
 * Prepares the process and owns what the link talks through: the serial lines, the tone and the
 * tick thread. Signal handlers leave their requests in flags, and the snapshot one is collected
 * later by TakeSnapshotRequest. OpenLinkPorts creates the ports from the parsed options and lends
 * raw pointers to the link, so the owners at file scope must live until CloseLinkPorts has
 * detached them. GuardStdFds belongs before anything that opens a descriptor, since a closed 0, 1
 * or 2 would be handed to the next file opened.
 */
#include "platform/host.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include "link/link.h"
#include "platform/keys.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "platform/tone_sdl.h"

namespace hmi {

namespace {

// Matches a prefix. The names passed in end in '=', which keeps "--http=" from matching
// "--http-user=x". On a mismatch out is left alone.
bool ValueOf(const char* arg, const char* name, std::string& out) {
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    out = arg + n;
    return true;
}

// Digits, optionally a fraction: milliseconds; -1 when it is not such a number.
long ParseSeconds(const std::string& s) {
    long ms = 0;
    size_t i = 0;
    if (s.empty()) return -1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Checked before the multiplication, so the whole seconds stay near a thousand million at
        // most and the later scaling fits a 64-bit long.
        if (ms > 100000000L) return -1;
        ms = ms * 10 + (s[i] - '0');
    }
    ms *= 1000;
    if (i < s.size() && s[i] == '.') {
        // The first decimal counts 100 ms, the next 10, then 1; further digits are accepted but
        // add 0. "2.5" gives 2000 + 5 * 100 = 2500.
        long scale = 100;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) ms += (s[i] - '0') * scale;
    }
    return i == s.size() ? ms : -1;
}

// Decimal digits only, no sign. Nine digits always fit an int, and -1 can mean failure because the
// caller's range starts at 1.
int ParseInt(const std::string& s, int lo, int hi) {
    if (s.empty() || s.size() > 9) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v >= lo && v <= hi ? v : -1;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HoldsData(const std::string& dir) {
    return IsDir(dir + "/TEXTS") && IsDir(dir + "/LOGO");
}

// Several signals before the flag is taken merge into one snapshot.
std::atomic<bool> g_snapshot{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void OnQuit(int) {
    RequestQuit();
}
void OnSnapshot(int) {
    g_snapshot.store(true);
}

std::unique_ptr<TermiosUart> g_com, g_panel;
std::unique_ptr<SdlTone> g_tone;
Ticker g_ticker;

} // namespace

Options ParseOptions(int argc, const char* const* argv) {
    Options o;
    // Only argv[1] is tested; a later -p falls through the loop like any unknown word.
    if (argc > 1 && (std::strcmp(argv[1], "-p") == 0 || std::strcmp(argv[1], "-P") == 0)) o.panel = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::string v;
        if (ValueOf(a, "--port=", v)) {
            // An empty value keeps the default device.
            if (!v.empty()) o.port = v;
        } else if (ValueOf(a, "--panel-port=", v)) {
            if (!v.empty()) o.panelPort = v;
        } else if (ValueOf(a, "--data=", v)) {
            o.data = v;
        } else if (ValueOf(a, "--snapshot=", v)) {
            o.snapshot = v;
        } else if (ValueOf(a, "--gap-ticks=", v)) {
            int n = ParseInt(v, 1, 1000);
            if (n > 0) o.gapTicks = n;
        } else if (ValueOf(a, "--exit-after=", v)) {
            long ms = ParseSeconds(v);
            if (ms >= 0) o.exitAfterMs = ms;
        } else if (ValueOf(a, "--http=", v)) {
            o.http = v;
        } else if (ValueOf(a, "--http-user=", v)) {
            o.httpUser = v;
        } else if (ValueOf(a, "--http-password-file=", v)) {
            o.httpPasswordFile = v;
        } else if (ValueOf(a, "--http-cert=", v)) {
            o.httpCert = v;
        } else if (ValueOf(a, "--http-key=", v)) {
            o.httpKey = v;
        } else if (std::strcmp(a, "--demo") == 0) {
            o.demo = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            o.headless = true;
        } else if (std::strcmp(a, "--fullscreen") == 0) {
            o.fullscreen = true;
        }
    }
    return o;
}

std::string FindDataDir(const std::string& given, const char* installDir) {
    if (!given.empty()) return given;
    if (HoldsData(".")) return ".";
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            // For /opt/x/bin/grindhmi this gives /opt/x/bin/../share/grindhmi.
            std::string share = dir.substr(0, slash) + "/../share/grindhmi";
            if (HoldsData(share)) return share;
        }
    }
    // The last resort is returned without a check that it holds the data.
    return installDir;
}

void GuardStdFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free descriptor, and the loop goes upwards, so n is normally fd
        // itself; otherwise dup2 moves it there.
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

void InstallSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // Restartable system calls interrupted by a handler resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnQuit;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnSnapshot;
    sigaction(SIGUSR1, &sa, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

bool TakeSnapshotRequest() {
    // Reading and clearing are one atomic step, so a signal arriving in between is not lost.
    return g_snapshot.exchange(false);
}

void OpenLinkPorts(const Options& o) {
    // In demo mode the simulated controller takes the controller line's place
    // (attached here once it exists); until then the link simply stays down.
    if (!o.demo) g_com = std::make_unique<TermiosUart>(o.port, TermiosUart::Line::Controller);
    if (o.panel) {
        g_panel = std::make_unique<TermiosUart>(o.panelPort, TermiosUart::Line::Panel);
        g_tone = std::make_unique<SdlTone>();
    }
    SetGapTicks(o.gapTicks);
    // Lines that were not created go in as null pointers: the controller in demo mode, the panel
    // and tone without -p.
    AttachLink(g_com.get(), g_panel.get(), g_tone.get());
}

void CloseLinkPorts() {
    // Detached first, so that the link no longer holds pointers to the objects destroyed below.
    AttachLink(nullptr, nullptr, nullptr);
    g_com.reset();
    g_panel.reset();
    g_tone.reset();
}

void StartTicks() {
    g_ticker.Start([](int elapsed, int64_t) { TmrTicks(elapsed); });
}

void StopTicks() {
    g_ticker.Stop();
}

long ElapsedMs() {
    // Set once, during the first call, which therefore returns about 0; the steady clock ignores
    // changes of the wall clock.
    static const auto start = std::chrono::steady_clock::now();
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

} // namespace hmi
