// SPDX-License-Identifier: MIT
// Frame-to-glass latency of the whole program (not part of make check): runs
// `grindhmi --headless --port=PTY` with its latency log on
// (GRINDHMI_LATENCY_LOG, app/latency_log.h) and feeds the pty's master
// with status frames whose X position counts up, one new value a frame, so
// that every frame changes the picture. For each frame it notes when write()
// returned with its last byte; the program notes when its tick took the block
// and when the changed picture drawn from it was handed to the display. Also
// the reply bytes that come back on the same pty, and the time between them.
//
//   latency_bench --grindhmi=PATH [--data=DIR] [--frames=N] [--mode=M]
//                 [--field=NAME] [--interval-ms=N] [--jitter-ms=N] [--user=NAME]
//                 [--display=:N [--fullscreen]]
//
// --user runs the program as that user (the benchmark itself stays root):
// without real-time priority for its tick. When it may, the benchmark's own
// threads (the feeder and the reader of the reply bytes) run in real-time
// priority above the program's tick, so that a busy machine delays the
// program and not the measurement.
//
// The counting field is a field of the block by its scenario name: a number
// field counts in thousandths (XPos, the default, a millimetre a frame), a
// text field shows the frame's number (LcdLine1 on mode 17, whose screen has
// no animation, versus XPos on mode 0, the manual screen, whose Z bar graph
// makes every refresh period a frame).
//
// With --display=:N the program runs in a window on that X server instead of
// headless (bench/latency.sh starts an Xvfb for it), and the benchmark also
// times each frame at the window's pixels: it finds the counting field's
// rectangle by drawing the screen with grindrender for a few values, asks
// the X server for DAMAGE reports on the window, and after each one reads
// that rectangle with XShmGetImage; a change of its pixels is the frame on
// the glass. Every counted frame must change the field exactly once; the
// frames that changed it never or more than once are counted and said.
//
// Each frame goes in one write (the tick takes it whole, as from a USB
// adapter's burst), the next one --interval-ms plus a random 0 to
// --jitter-ms later, so that frames land at every phase of the display's
// 60 Hz refresh. The first five frames bring the link up and are not counted.
// Prints mean, 99th percentile and maximum of: last byte written -> block
// taken by the tick, taken -> presented, last byte -> presented (frame to
// glass), and of the reply-byte interval. Exit status 1 when the program did
// not start or no frame reached the display.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "core/status_block.h"
#include "link/link.h"
#include "app/latency_log.h"
#include "platform/ticker.h"
#include "sim/fields.h"
#include "sim/model.h"
#include "platform/frame_scale.h"
#include "platform/touch_keys.h"
#include "graphics/graphics.h"
#include <sys/ipc.h>
#include <sys/shm.h>
// Last: Xlib's macros would rename what the others declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

using namespace hmi;

namespace {

constexpr int WARMUP = 5;

struct Stats {
    size_t n = 0;
    double mean = 0, p99 = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / double(v.size());
    s.p99 = v[(v.size() * 99 + 99) / 100 - 1];
    s.max = v.back();
    return s;
}

void Print(const char* what, const Stats& s) {
    std::printf("  %-34s n %4zu   mean %8.3f   p99 %8.3f   max %8.3f ms\n", what, s.n, s.mean, s.p99, s.max);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        p += w, n -= size_t(w);
    }
    return true;
}

void Frame(const uint8_t* block, uint8_t* out) {
    out[0] = FRAME_SYNC1, out[1] = FRAME_SYNC2;
    uint8_t sum = uint8_t(FRAME_SYNC1 + FRAME_SYNC2);
    for (int i = 0; i < DBUF_SIZE; ++i) sum = uint8_t(sum + (out[2 + i] = block[i]));
    out[2 + DBUF_SIZE] = uint8_t(-sum);
}

// The block the benchmark sends for frame `seq`.
void Fill(uint8_t* block, const sim::NamedField* field, int seq) {
    if (field->kind == sim::Kind::Chars) {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "FRAME %-10d", seq);
        std::memcpy(block + field->off, text, size_t(std::min(n, field->width)));
    } else {
        sim::PutBE(block, field->off, field->width, 1000 * (seq + 1));
    }
}

// The counting field's rectangle in the 320x240 picture: where grindrender's
// pictures of a few frame numbers differ from frame 0's.
bool FieldRect(const std::string& grindrender, const std::string& data, const std::string& dir, uint8_t* block,
               const sim::NamedField* field, int last, hmi::Rect& r) {
    int x0 = SCR_W, y0 = SCR_H, x1 = -1, y1 = -1;
    std::vector<uint8_t> base;
    for (int seq : {0, 1, 8, 88, 888, 8888, 88888, last}) {
        Fill(block, field, seq);
        const std::string bf = dir + "/block", png = dir + "/pic.png", idx = dir + "/pic.idx";
        std::ofstream(bf, std::ios::binary).write(reinterpret_cast<const char*>(block), DBUF_SIZE);
        const std::string cmd = "'" + grindrender + "' --data='" + data + "' --indices='" + idx + "' '" + bf + "' '" +
                                png + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        std::ifstream in(idx, std::ios::binary);
        std::vector<uint8_t> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(bf.c_str()), unlink(png.c_str()), unlink(idx.c_str());
        if (px.size() != size_t(SCR_W * SCR_H)) return false;
        if (base.empty()) {
            base = px;
            continue;
        }
        for (int y = 0; y < SCR_H; ++y)
            for (int x = 0; x < SCR_W; ++x)
                if (px[size_t(y * SCR_W + x)] != base[size_t(y * SCR_W + x)])
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (x1 < 0) return false;
    r = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return true;
}

// Times at which the field's pixels on the glass changed.
struct Glass {
    std::vector<int64_t> changes;
    std::string error;
    int grabs = 0;
};

int IgnoreXError(::Display*, XErrorEvent*) {
    return 0; // the window may go before the watcher does
}

void WatchGlass(const std::string& display, hmi::Rect field, const std::atomic<bool>& stop, Glass& g) {
    XSetErrorHandler(IgnoreXError);
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        g.error = "cannot open the X display " + display;
        return;
    }
    int dmgEvent = 0, dmgError = 0;
    if (!XDamageQueryExtension(dpy, &dmgEvent, &dmgError) || !XShmQueryExtension(dpy)) {
        g.error = "the X server offers no DAMAGE or MIT-SHM";
        XCloseDisplay(dpy);
        return;
    }
    ::Window root = DefaultRootWindow(dpy), win = 0;
    int ww = 0, wh = 0;
    for (int i = 0; i < 200 && !win && !stop.load(); ++i) {
        ::Window r2, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, root, &r2, &parent, &kids, &n);
        for (unsigned k = 0; k < n && !win; ++k) {
            XWindowAttributes a;
            char* name = nullptr;
            if (XGetWindowAttributes(dpy, kids[k], &a) && a.map_state == IsViewable &&
                XFetchName(dpy, kids[k], &name) && name) {
                if (std::strcmp(name, "grindhmi") == 0) win = kids[k], ww = a.width, wh = a.height;
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        if (!win) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!win) {
        g.error = "no grindhmi window appeared";
        XCloseDisplay(dpy);
        return;
    }
    const hmi::FramePlace p = hmi::PlaceFrame(ww, wh, false);
    const int rx = p.x + field.x * p.w / SCR_W, ry = p.y + field.y * p.h / SCR_H;
    const int rw = (field.x + field.w) * p.w / SCR_W + p.x - rx, rh = (field.y + field.h) * p.h / SCR_H + p.y - ry;
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, 0), unsigned(DefaultDepth(dpy, 0)), ZPixmap, nullptr, &shm,
                                  unsigned(rw), unsigned(rh));
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(img->height), IPC_CREAT | 0600);
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    shmctl(shm.shmid, IPC_RMID, nullptr); // gone once both ends detach
    const Damage damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
    XSync(dpy, False);
    std::vector<char> last;
    const size_t bytes = size_t(img->bytes_per_line) * size_t(img->height);
    while (!stop.load()) {
        bool damaged = false;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == dmgEvent + XDamageNotify) damaged = true;
        }
        if (!damaged) {
            pollfd pf{ConnectionNumber(dpy), POLLIN, 0};
            poll(&pf, 1, 20);
            continue;
        }
        XDamageSubtract(dpy, damage, None, None);
        int wx = 0, wy = 0;
        ::Window child;
        XTranslateCoordinates(dpy, win, root, 0, 0, &wx, &wy, &child);
        if (!XShmGetImage(dpy, root, img, wx + rx, wy + ry, AllPlanes)) continue;
        const int64_t now = MonotonicNs();
        ++g.grabs;
        if (last.empty()) {
            last.assign(img->data, img->data + bytes);
            continue;
        }
        if (std::memcmp(last.data(), img->data, bytes) != 0) {
            g.changes.push_back(now);
            std::memcpy(last.data(), img->data, bytes);
        }
    }
    (void)damage; // gone with the window, or with the connection
    XShmDetach(dpy, &shm);
    XDestroyImage(img);
    shmdt(shm.shmaddr);
    XCloseDisplay(dpy);
}

} // namespace

int main(int argc, char** argv) {
    std::string bin, data = GRIND_DATA_BUILD_DIR;
    std::string fieldName = "XPos", user, display;
    bool fullscreen = false;
    int frames = 500, mode = 0, intervalMs = 30, jitterMs = 20;
    struct Text {
        const char* name;
        std::string* to;
    };
    struct Number {
        const char* name;
        int* to;
    };
    const Text texts[] = {
        {"--grindhmi=", &bin}, {"--data=", &data}, {"--field=", &fieldName}, {"--user=", &user},
        {"--display=", &display}};
    const Number numbers[] = {{"--frames=", &frames},
                              {"--mode=", &mode},
                              {"--interval-ms=", &intervalMs},
                              {"--jitter-ms=", &jitterMs}};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto is = [a](const char* name) { return std::strncmp(a, name, std::strlen(name)) == 0; };
        bool known = std::strcmp(a, "--fullscreen") == 0;
        if (known) fullscreen = true;
        for (const Text& t : texts)
            if (!known && is(t.name)) *t.to = a + std::strlen(t.name), known = true;
        for (const Number& n : numbers)
            if (!known && is(n.name)) *n.to = std::atoi(a + std::strlen(n.name)), known = true;
        if (!known) {
            std::fprintf(stderr, "usage: latency_bench --grindhmi=PATH [--data=DIR] [--frames=N] [--mode=M] "
                                 "[--field=NAME] [--interval-ms=N] [--jitter-ms=N] [--user=NAME] [--display=:N [--fullscreen]]\n");
            return 2;
        }
    }
    if (bin.empty() || frames < 1 || mode < 0 || mode > 255 || intervalMs < 2 || jitterMs < 0) {
        std::fprintf(stderr,
                     "latency_bench: --grindhmi=PATH is needed; frames >= 1, mode 0..255, interval >= 2\n");
        return 2;
    }
    const sim::NamedField* field = sim::FindField(fieldName);
    if (!field || !(field->kind == sim::Kind::Chars || field->width <= 3)) {
        std::fprintf(stderr, "latency_bench: no number or text field '%s'\n", fieldName.c_str());
        return 2;
    }
    const passwd* pw = user.empty() ? nullptr : getpwnam(user.c_str());
    if (!user.empty() && (!pw || getuid() != 0)) {
        std::fprintf(stderr, "latency_bench: --user=%s needs root and a known user\n", user.c_str());
        return 2;
    }
    sched_param sp{};
    sp.sched_priority = TICK_PRIORITY + 10;
    const bool benchRealtime =
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0; // the reader inherits it
    char dirTemplate[] = "/tmp/latency_bench.XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string logPath = std::string(dir) + "/latency.log", errPath = std::string(dir) + "/stderr";

    uint8_t block[DBUF_SIZE], frame[DBUF_SIZE + 3];
    sim::ControllerModel().Fill(block);
    block[fld::Mode.off] = uint8_t(mode);
    hmi::Rect fieldRect{};
    if (!display.empty()) {
        const std::string render = bin.substr(0, bin.rfind('/') + 1) + "grindrender";
        if (!FieldRect(render, data, dir, block, field, WARMUP + frames, fieldRect)) {
            std::fprintf(stderr, "latency_bench: %s could not show where %s is drawn\n", render.c_str(), field->name);
            return 1;
        }
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const std::string slave = ptsname(master);
    // Raw before the program opens it, so that nothing is echoed back meanwhile;
    // held open so that the line never hangs up between opens.
    const int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (slaveFd < 0 || tcgetattr(slaveFd, &tio) != 0) return 1;
    cfmakeraw(&tio);
    tcsetattr(slaveFd, TCSANOW, &tio);
    if (pw && (chown(slave.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chown(dir, pw->pw_uid, pw->pw_gid) != 0))
        return 1;

    const pid_t child = fork();
    if (child == 0) {
        setenv("GRINDHMI_LATENCY_LOG", logPath.c_str(), 1);
        const int in = open("/dev/null", O_RDONLY),
                  err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        dup2(in, 0), dup2(err, 1), dup2(err, 2);
        sched_param normal{};
        sched_setscheduler(0, SCHED_OTHER, &normal); // the program asks for its own
        if (pw && (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0))
            _exit(126);
        const std::string port = "--port=" + slave, dataOpt = "--data=" + data;
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(bin.c_str(), bin.c_str(), port.c_str(), dataOpt.c_str(), fullscreen ? "--fullscreen" : nullptr,
                  (char*)nullptr);
        }
        execl(bin.c_str(), bin.c_str(), "--headless", port.c_str(), dataOpt.c_str(), (char*)nullptr);
        _exit(127);
    }

    // The reply bytes, each with the time it was read.
    std::atomic<bool> stop{false};
    std::vector<int64_t> replies; // the reader's until it is joined
    std::atomic<size_t> replySeen{0};
    std::thread reader([&] {
        uint8_t buf[256];
        while (!stop.load()) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) continue;
            const int64_t now = MonotonicNs();
            const ssize_t n = read(master, buf, sizeof buf);
            for (ssize_t k = 0; k < n; ++k) replies.push_back(now);
            if (n > 0) replySeen.fetch_add(size_t(n));
        }
    });
    for (int i = 0; i < 100 && replySeen.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    Glass glass_;
    std::thread watcher;
    if (!display.empty()) watcher = std::thread([&] { WatchGlass(display, fieldRect, stop, glass_); });
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> jitter(0, jitterMs * 1000);
    std::map<uint64_t, std::pair<int, int64_t>> sent; // block hash -> sequence, last byte written
    std::vector<int64_t> writtenAt;                    // by sequence
    const int total = WARMUP + frames;
    int64_t firstCounted = 0, lastWritten = 0;
    bool wrote = true;
    for (int seq = 0; seq < total && wrote; ++seq) {
        Fill(block, field, seq);
        Frame(block, frame);
        wrote = WriteAll(master, frame, sizeof frame);
        lastWritten = MonotonicNs();
        if (seq == WARMUP) firstCounted = lastWritten;
        sent[BlockHash(block)] = {seq, lastWritten};
        writtenAt.push_back(lastWritten);
        std::this_thread::sleep_for(std::chrono::microseconds(intervalMs * 1000 + jitter(rng)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    stop.store(true);
    reader.join();
    if (watcher.joinable()) watcher.join();
    // At the pixels: the field's first change after each counted frame was
    // written and before the next one was.
    std::vector<double> pixels;
    int never = 0, twice = 0;
    for (int seq = WARMUP; seq < int(writtenAt.size()); ++seq) {
        const int64_t from = writtenAt[size_t(seq)];
        const int64_t to = seq + 1 < int(writtenAt.size()) ? writtenAt[size_t(seq) + 1] : from + 300000000;
        int n = 0;
        for (int64_t t : glass_.changes)
            if (t >= from && t < to && n++ == 0) pixels.push_back(double(t - from) / 1e6);
        never += n == 0, twice += n > 1;
    }

    std::map<int, int64_t> taken, presented;
    std::ifstream log(logPath);
    std::string kind, hashText;
    long long ns;
    size_t presentsTotal = 0;
    while (log >> kind >> ns >> hashText) {
        const auto it = sent.find(std::stoull(hashText, nullptr, 16));
        if (kind == "present") ++presentsTotal;
        if (it == sent.end()) continue;
        auto& into = kind == "taken" ? taken : presented;
        into.emplace(it->second.first, ns); // the first time only
    }
    std::vector<double> toTaken, toPresent, glass;
    int lost = 0;
    for (const auto& [hash, sw] : sent) {
        const auto [seq, written] = sw;
        if (seq < WARMUP) continue;
        const auto t = taken.find(seq), p = presented.find(seq);
        if (p == presented.end()) {
            ++lost;
            continue;
        }
        glass.push_back(double(p->second - written) / 1e6);
        if (t != taken.end()) {
            toTaken.push_back(double(t->second - written) / 1e6);
            toPresent.push_back(double(p->second - t->second) / 1e6);
        }
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < replies.size(); ++i)
        if (replies[i] >= firstCounted && replies[i] <= lastWritten)
            gaps.push_back(double(replies[i] - replies[i - 1]) / 1e6);

    std::string privilege;
    {
        std::ifstream err(errPath);
        for (std::string line; std::getline(err, line);)
            if (line.find("tick thread:") != std::string::npos && privilege.empty()) privilege = line;
    }
    const double secs = double(lastWritten - firstCounted) / 1e9;
    std::printf("latency_bench: %s, mode %d counting in %s, %d frames every %d to %d ms, program as %s, "
                "benchmark threads %s\n",
                bin.c_str(), mode, field->name, frames, intervalMs, intervalMs + jitterMs,
                pw              ? pw->pw_name
                : getuid() == 0 ? "root"
                                : "this user",
                benchRealtime ? "in real-time priority" : "in normal priority");
    if (!privilege.empty()) std::printf("  %s\n", privilege.c_str());
    std::printf("  frames taken %zu, presented %zu of %d (%d never), changed pictures in all %zu; program "
                "ended %s %d\n",
                taken.size(), glass.size(), frames, lost, presentsTotal,
                WIFEXITED(status) ? "with status" : "by signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    Print("last byte written -> block taken", Summarise(toTaken));
    Print("block taken -> presented", Summarise(toPresent));
    Print("frame to glass (last byte -> present)", Summarise(glass));
    if (!display.empty()) {
        if (!glass_.error.empty()) std::printf("  at the pixels: %s\n", glass_.error.c_str());
        std::printf("  at the pixels (%s, field %dx%d at %d,%d of 320x240): %zu field changes in %d reads; "
                    "frames that changed it never %d, more than once %d\n",
                    display.c_str(), fieldRect.w, fieldRect.h, fieldRect.x, fieldRect.y, glass_.changes.size(),
                    glass_.grabs, never, twice);
        Print("frame to pixels (last byte -> glass)", Summarise(pixels));
    }
    Print("reply-byte interval", Summarise(gaps));
    std::printf("  over %.1f s\n", secs);

    close(slaveFd);
    close(master);
    unlink(logPath.c_str());
    unlink(errPath.c_str());
    rmdir(dir);
    return glass.empty() ? 1 : 0;
}
