// SPDX-License-Identifier: MIT
#include "app/host.h"
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "history/history.h"
#include "link/link.h"
#include "platform/frame_pace.h"
#include "platform/keys.h"
#include "platform/privileges.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "platform/tone_sdl.h"

namespace hmi {

namespace {

// Sets up the process's Linux surroundings and keeps the controller link's record. Start-up picks
// a data directory, fills closed standard descriptors, sets the signal handlers and makes the
// serial ports, which stay owned here while the link holds plain pointers to them.
// ReportLinkChanges compares the link's counters with those of the pass before, prints what
// changed and fills g_count. LinkSettled and LinkFiguresNow read g_count without a lock, so all
// three belong on the main loop's thread.
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HoldsData(const std::string& dir) {
    return IsDir(dir + "/TEXTS") && IsDir(dir + "/LOGO");
}

// Carries the request from the signal handler to the main loop, which takes it with
// TakeSnapshotRequest.
std::atomic<bool> g_snapshot{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void OnQuit(int) {
    RequestQuit();
}
void OnSnapshot(int) {
    // The flag is set before the wake, so the pass that the wake starts already finds it.
    g_snapshot.store(true);
    WakeMain();
}

// These own the ports and the tone. AttachLink gets raw pointers, so the link must be detached
// before any of them is reset.
std::unique_ptr<TermiosUart> g_com, g_panel;
std::unique_ptr<SdlTone> g_tone;
Ticker g_ticker;
std::string g_linkName = "the controller line";

// "6.9 s" for a number of ticks.
std::string TickSeconds(int ticks) {
    // Counts in tenths of a second; adding half the divisor rounds to the nearest: 6.86 s is 68.6
    // tenths, becomes 69 and prints as "6.9 s". The 64-bit product keeps a large tick count from
    // overflowing an int.
    long tenths = long((int64_t(ticks) * TICK_DIVISOR * 10 + PIT_HZ / 2) / PIT_HZ);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string TickMillis(int ticks) {
    // As in TickSeconds, but in tenths of a millisecond: 54.93 ms becomes 549 and prints as "54.9
    // ms".
    long tenths = long((int64_t(ticks) * TICK_DIVISOR * 10000 + PIT_HZ / 2) / PIT_HZ);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Why no good frame came for the watchdog's time, from what came instead.
std::string DownReason(bool portOpen) {
    if (!portOpen) return "the port is not open (see above)";
    const uint32_t bytes = LinkCounts().rxBytes.load(), bad = LinkCounts().badChecks.load(), errs = LinkCounts().lineErrors.load(),
                   cut = LinkCounts().cutFrames.load();
    // With no byte at all the error counters have nothing to add, so this case returns before they
    // are looked at.
    if (bytes == 0) return "nothing received for " + TickSeconds(WDOG_TICKS);
    std::string r = "no good frame for " + TickSeconds(WDOG_TICKS) + ": " + std::to_string(bytes) + " bytes";
    if (bad) r += ", " + std::to_string(bad) + " frames failed their check byte";
    if (errs)
        r += ", " + std::to_string(errs) + " bytes with parity, framing or overrun errors (wrong speed?)";
    if (cut) r += ", " + std::to_string(cut) + " frames cut by pauses in delivery";
    // Bytes came but none of the three counters moved, which leaves frames whose start was not
    // recognised.
    if (!bad && !errs && !cut) r += " but no frame began after a pause (frames sent without one?)";
    return r;
}

} // namespace

std::string FindDataDir(const std::string& given, const char* installDir) {
    if (!given.empty()) return given;
    if (HoldsData(".")) return ".";
    char exe[PATH_MAX];
    // readlink writes no terminating zero; asking for one byte less than the buffer leaves room to
    // add it at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            // An executable at /opt/x/bin/grindhmi gives /opt/x/bin/../share/grindhmi.
            std::string share = dir.substr(0, slash) + "/../share/grindhmi";
            if (HoldsData(share)) return share;
        }
    }
    // Returned without a check; a wrong directory shows up when its files are opened, and
    // ExplainData then words the message.
    return installDir;
}

std::string ExplainData(const std::string& dir, const std::string& given, const char* file) {
    const std::string path = dir + "/" + file;
    // access is asked again only to get a reason from errno. If it succeeds, the file is there and
    // may be read, so the fault lies in reading it or in what it holds.
    const std::string why = access(path.c_str(), R_OK) == 0 ? "unreadable" : std::strerror(errno);
    std::string where;
    if (!given.empty()) {
        where = "the data directory " + dir + " given by --data";
    } else if (dir == ".") {
        char cwd[PATH_MAX];
        where = std::string("the current directory ") + (getcwd(cwd, sizeof cwd) ? cwd : ".");
    } else {
        where = "the data directory " + dir + " (the current directory holds no TEXTS/ and LOGO/)";
    }
    return std::string(file) + " in " + where + ": " + why +
           "; give --data=DIR with the directory that holds TEXTS/ and LOGO/";
}

std::string ExplainNoDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set, here and in the message's choice between
    // the two.
    if ((x11 && *x11) || (wayland && *wayland))
        return std::string("no window on ") + (x11 && *x11 ? "DISPLAY=" : "WAYLAND_DISPLAY=") +
               (x11 && *x11 ? x11 : wayland) +
               ": check that the display server runs and lets this user in (XAUTHORITY); --headless "
               "runs without a display";
    // The console (SDL's KMS/DRM driver, which itself says only "not
    // available"): no graphics device, one this user may not open, or one
    // that another program already shows its picture on.
    glob_t g;
    std::string why;
    // When glob fails, the count is not looked at. Only the first card found is examined further
    // down.
    if (glob("/dev/dri/card*", 0, nullptr, &g) != 0 || g.gl_pathc == 0) {
        why = "there is no /dev/dri/card* (the kernel has no mode-setting driver for this graphics card)";
    } else if (access(g.gl_pathv[0], R_OK | W_OK) != 0) {
        why = std::string(g.gl_pathv[0]) + ": " + std::strerror(errno) +
              "; the user must be in the video and input groups (sudo usermod -aG video,input $USER)";
    } else {
        why = std::string(g.gl_pathv[0]) +
              " opens, so another program probably shows its picture there (an X server, a Wayland "
              "compositor, grindhmi twice: systemctl status grindhmi); the user must also be in the input "
              "group for the keys";
    }
    globfree(&g);
    return "no display: DISPLAY and WAYLAND_DISPLAY are not set, and on the console " + why +
           "; --headless runs without a display";
}

void GuardStdFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means the descriptor is closed; an open one is left as it is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number. Since the loop goes upwards, that is normally fd
        // itself, and dup2 is needed only when it is not. Left closed, number 1 or 2 would go to
        // the next file or port opened, and printed messages would end up in it.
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
    // System calls that can be restarted go on after a handler instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnQuit;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnSnapshot;
    sigaction(SIGUSR1, &sa, nullptr);
    // With the signal ignored, a write to a closed pipe or socket fails with EPIPE instead of
    // ending the process.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

bool TakeSnapshotRequest() {
    // Reading and clearing in one step loses no signal that arrives in between. Several signals
    // before one call count as one request.
    return g_snapshot.exchange(false);
}

void OpenLinkPorts(const LinkPortsConfig& o) {
    // In demo mode the simulated controller takes the controller line's place
    // (attached here once it exists); until then the link simply stays down.
    SetPanelMode(o.panel);
    const bool autoGap = o.gapTicks == 0;
    // In demo mode g_com stays null, which ReportLinkChanges must allow for.
    if (!o.demo) g_com = std::make_unique<TermiosUart>(o.port, TermiosUart::Line::Controller, autoGap);
    g_linkName = o.demo ? std::string("the simulated controller") : o.port;
    if (o.panel) {
        g_panel = std::make_unique<TermiosUart>(o.panelPort, TermiosUart::Line::Panel);
        g_tone = std::make_unique<SdlTone>();
    }
    if (autoGap)
        SetGapAuto();
    else
        SetGapTicks(o.gapTicks);
    // Attached last, once the ports exist and the gap is set; whatever this mode does not use is
    // passed as null.
    AttachLink(g_com.get(), g_panel.get(), g_tone.get());
}

void CloseLinkPorts() {
    // Detached first, so that the link holds no pointer to a port while it is destroyed.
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

namespace {
// The watchdog's ticks in whole milliseconds, rounded down, to compare with ElapsedMs.
constexpr long kWatchdogMs = long(WDOG_TICKS) * TICK_DIVISOR * 1000 / PIT_HZ;
struct LinkCount {
    bool settled = false, up = false;
    // upMs holds finished up periods only; LinkFiguresNow adds the one still running from upSince.
    uint64_t ups = 0, downs = 0, upMs = 0;
    long upSince = 0;
    uint32_t taken = 0;
    int64_t lastFrameNs = 0;
    int64_t startedNs = 0;
} g_count;

// Wall-clock time, which jumps when the system clock is set; durations use ElapsedMs instead.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

bool LinkSettled() {
    return g_count.settled;
}

LinkFigures LinkFiguresNow() {
    LinkFigures f{};
    f.settled = g_count.settled;
    f.linkUp = g_count.up;
    f.framesTaken = LinkNow().dbgen.load();
    f.badChecks = LinkCounts().badChecks.load();
    f.lineErrors = LinkCounts().lineErrors.load();
    f.cutFrames = LinkCounts().cutFrames.load();
    f.rxBytes = LinkCounts().rxBytes.load();
    f.linkUps = g_count.ups;
    f.linkDowns = g_count.downs;
    // With 60000 ms in finished periods and the link up since 70000, a call at 100000 gives 90000.
    f.upMs = g_count.upMs + (g_count.up ? uint64_t(ElapsedMs() - g_count.upSince) : 0);
    f.repliesSent = LinkCounts().RepliesSent.load();
    f.gapTicks = LinkCounts().gapTicks.load();
    f.gapRaises = LinkCounts().gapRaises.load();
    static rusage ru{};
    // Far enough below zero that the first call always takes the figures.
    static long ruAt = -1000;
    static uint64_t rssKiB = 0;
    if (ElapsedMs() - ruAt >= 250) { // the figures are read a few times a second at most
        getrusage(RUSAGE_SELF, &ru);
        ruAt = ElapsedMs();
        if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
            unsigned long long size = 0, resident = 0;
            // The second number is resident pages: 5000 pages of 4096 bytes make 20000 KiB. If the
            // file cannot be read, the last value stays.
            if (std::fscanf(statm, "%llu %llu", &size, &resident) == 2)
                rssKiB = uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE)) / 1024;
            std::fclose(statm);
        }
    }
    // User and system time together. The microseconds may add up to more than a second, which the
    // sum carries: 1.7 s and 0.6 s give 1000000 + 1300000 = 2300000.
    f.cpuUs = uint64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 +
              uint64_t(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    f.rssKiB = rssKiB;
    f.startedNs = g_count.startedNs;
    f.lastFrameNs = g_count.lastFrameNs;
    return f;
}

void ReportLinkChanges() {
    static bool started = false, up = false, downSaid = false;
    static uint32_t raises = 0;
    static long since = 0;
    if (!started) {
        started = true;
        since = ElapsedMs();
        // Moves the wall-clock time back by the milliseconds already elapsed, to the first call of
        // ElapsedMs.
        g_count.startedNs = NowNs() - int64_t(since) * 1000000;
        std::fprintf(stderr, "%s\n", PrivilegeLine().c_str());
    }
    const bool nowUp = LinkNow().comerr.load() == 0;
    // The time noted is that of the pass which sees the count changed, not of the frame's arrival.
    if (const uint32_t taken = LinkNow().dbgen.load(); taken != g_count.taken) {
        g_count.taken = taken;
        g_count.lastFrameNs = NowNs();
    }
    // A link that was never up counts no down here, although the message below is still printed
    // for it.
    if (nowUp != g_count.up) {
        if (nowUp) {
            g_count.ups++;
            g_count.upSince = ElapsedMs();
        } else {
            g_count.downs++;
            g_count.upMs += uint64_t(ElapsedMs() - g_count.upSince);
        }
        g_count.up = nowUp;
    }
    // Once set it stays set, also when the link later goes down.
    if (nowUp || ElapsedMs() - since > kWatchdogMs) g_count.settled = true;
    if (nowUp && !up) {
        std::fprintf(stderr, "grindhmi: link up on %s: first good frame\n", g_linkName.c_str());
        history::NoteLink(true, "first good frame");
        downSaid = false;
    } else if (!nowUp && (up || (!downSaid && ElapsedMs() - since > kWatchdogMs))) {
        // Without a port, as in demo mode, the port counts as open, so the reason comes from the
        // counters.
        const std::string why = DownReason(!g_com || g_com->IsOpen());
        std::fprintf(stderr, "grindhmi: link down on %s: %s\n", g_linkName.c_str(), why.c_str());
        history::NoteLink(false, why);
        downSaid = true;
    }
    up = nowUp;
    const uint32_t r = LinkCounts().gapRaises.load();
    // Several raises between two passes give one line, with the newest values.
    if (r != raises) {
        raises = r;
        const int gap = LinkCounts().gapTicks.load(), by = LinkCounts().gapCutBy.load();
        std::fprintf(stderr,
                     "grindhmi: controller port %s: frames arrived cut by pauses of %d ticks (%s); a frame "
                     "now ends after %d silent ticks (%s)%s\n",
                     g_linkName.c_str(), by, TickMillis(by).c_str(), gap, TickMillis(gap).c_str(),
                     gap >= GAP_AUTO_MAX ? ", as far as it is raised" : "");
    }
}

long ElapsedMs() {
    // Set by the first call, so main calls this before anything else. The steady clock does not
    // follow changes of the system time.
    static const auto start = std::chrono::steady_clock::now();
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

} // namespace hmi
