// SPDX-License-Identifier: MIT
// grindsim: the simulated controller on a real line. It drives a display PC
// over a serial cable (115200 8E1, as the controller does) or over a
// pseudo-terminal pair on this machine, plays a scenario or a capture, or
// plays the serial button panel (9600 8E1) instead.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "link/link.h"
#include "platform/cmdline.h"
#include "platform/keys.h"
#include "sim/session.h"
#include "platform/stdin_keys.h"
#include "platform/termios_uart.h"
#include "platform/ticker.h"
#include "sim/capture.h"
#include "sim/line.h"
#include "sim/scenario.h"

using namespace hmi;
using namespace hmi::sim;

namespace {

// Plays one end of a serial line until told to stop. Command-line checks come first, then one
// Source is built (scenario, replay, panel or model), and only then is the port or pseudo-terminal
// opened. After that the ticker callback does the line work: it ticks the Source, queues its bytes
// in pending, writes them without blocking and hands reply bytes back to the Source. The main loop
// meanwhile polls for the end and, in panel mode, turns key events into the panel's atomic fields.
// A mutex covers the Source and the queue, and the ticker is stopped before the descriptors are
// closed.
const char USAGE[] = "grindsim (--port=DEV | --pty) [--scenario=FILE | --replay=FILE | --panel] [--once]\n"
                     "         [--language=LANG] [--verbose]";

const char INTRO[] = "The simulated controller on a real line: it drives a display over a serial\n"
                     "cable (115200 8E1, as the controller does) or a pseudo-terminal pair, plays a\n"
                     "scenario or a capture, or plays the serial button panel (9600 8E1) instead.\n";

const char EPILOGUE[] = "Exit status: 0 at the end (Ctrl-C, SIGTERM, or --once); 1 the line, the\n"
                        "scenario or the capture cannot be used; 2 a bad command line.\n";

// Set by the signal handler, by the ticker callback when the line fails and by Esc in panel mode;
// the main loop polls it, so shutdown runs in one place.
std::atomic<bool> g_quit{false};
void OnSignal(int) {
    g_quit.store(true);
}

// Turns the errno of a failed open into advice for the user; codes without advice of their own
// fall back to the system's text.
std::string OpenHint(int e, const std::string& dev) {
    switch (e) {
    case EACCES:
    case EPERM:
        return "permission denied; add the user to the dialout group (sudo usermod -aG dialout $USER) and "
               "log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device; serial ports are named like /dev/ttyS0, USB adapters /dev/ttyUSB0 or "
               "/dev/ttyACM0 (check the name of " +
               dev + ")";
    case EBUSY: return "the device is in use by another program";
    default: return std::strerror(e);
    }
}

// A raw line at the given speed, 8 data bits, even parity, 1 stop bit, non-blocking.
bool Raw(int fd, speed_t speed, std::string& why) {
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        // ENOTTY means the path did open but is no terminal, a regular file for example.
        why = errno == ENOTTY ? "not a serial port" : std::strerror(errno);
        return false;
    }
    // Must come before the flag changes below: cfmakeraw itself clears parity and resets the
    // character size.
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD
    // enables the receiver.
    t.c_cflag |= CLOCAL | CREAD | PARENB | CS8;
    // PARENB with PARODD cleared gives even parity; CSTOPB cleared gives one stop bit.
    t.c_cflag &= ~(PARODD | CSTOPB | CRTSCTS);
    // Without INPCK and PARMRK a byte with a parity error is neither dropped nor marked. With IXON
    // and IXOFF off, 0x11 and 0x13 pass as data instead of stopping and starting the flow.
    t.c_iflag &= ~(INPCK | PARMRK | IXON | IXOFF);
    // With both VMIN and VTIME zero, a read on an idle line returns 0 at once instead of waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // SetLine gives an error number, or 0 on success, so errno is not consulted here.
    if (int e = SetLine(fd, t)) {
        why = std::strerror(e);
        return false;
    }
    return true;
}

// Returns the descriptor, which the caller closes, or -1 once the reason has been printed.
int OpenPort(const std::string& dev, speed_t speed) {
    // O_NOCTTY keeps the line from becoming the controlling terminal. O_NONBLOCK avoids waiting
    // for carrier in open, and later keeps reads and writes from stalling the ticker callback.
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "grindsim: cannot open %s: %s\n", dev.c_str(), OpenHint(errno, dev).c_str());
        return -1;
    }
    std::string why;
    if (!Raw(fd, speed, why)) {
        std::fprintf(stderr, "grindsim: cannot set up %s: %s\n", dev.c_str(), why.c_str());
        close(fd);
        return -1;
    }
    // Drops bytes queued before the speed and parity were set.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// The master side of a new pseudo-terminal pair; the slave is kept open here
// too (raw, no echo) so that the line stays up while no display has it open.
int OpenPty(std::string& path, int& slave) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        std::fprintf(stderr, "grindsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return -1;
    }
    const char* name = ptsname(m);
    if (!name) {
        std::fprintf(stderr, "grindsim: cannot name the pseudo-terminal: %s\n", std::strerror(errno));
        return -1;
    }
    // Copied because ptsname returns static storage that a later call may overwrite.
    path = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string why;
    if (slave < 0 || !Raw(slave, B115200, why)) {
        std::fprintf(stderr, "grindsim: cannot set up %s: %s\n", name,
                     slave < 0 ? std::strerror(errno) : why.c_str());
        return -1;
    }
    // Adds O_NONBLOCK to the flags already set; the ticker callback must not block on the master.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

// The button panel: its byte goes out every 30 ms.
class PanelSource : public Source {
  public:
    void Tick(std::vector<LineByte>& out) override {
        // Counts before testing, so the first byte goes out on tick 35, the next on tick 70.
        if (++tick_ % 35 != 0) return;
        // Bit 7 is the sound request, bits 4 to 6 the switch, bits 0 to 3 the soft keys. Switch
        // value 3 with sound, F1 and F3 gives 0x30 | 0x80 | 0x05 = 0xB5.
        const uint8_t b = uint8_t(((sw.load() & 7) << 4) | (beep.load() ? 0x80 : 0) | (keys.load() & 15));
        out.push_back({b, 0});
    }
    void Reply(uint8_t) override {}
    // These fields are atomic because the main loop stores them without the mutex while Tick reads
    // them.
    std::atomic<int> sw{0};
    std::atomic<bool> beep{false};
    std::atomic<int> keys{0}; // the soft keys held, bit 0 F1 to bit 3 F4

  private:
    int64_t tick_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::string port, scenario, replay;
    bool pty = false, panelMode = false, once = false, verbose = false;
    int language = 2;
    using S = const std::string&;
    // An empty value yields false, because the later checks take an empty string to mean that the
    // option was not given.
    auto text = [](std::string& out) {
        return [&out](S v) {
            out = v;
            return !v.empty();
        };
    };
    // The assignment's own value, true, is what the option handler returns.
    auto flag = [](bool& out) { return [&out](S) { return out = true; }; };
    const cli::Program prog{
        "grindsim",
        USAGE,
        INTRO,
        {
            {"port", "DEV", "the line to the display, 115200 8E1 (9600 8E1 with --panel)", text(port),
             "a serial device such as /dev/ttyUSB0"},
            {"pty", nullptr,
             "open a pseudo-terminal pair and print the path for grindhmi --port=", flag(pty)},
            {"scenario", "FILE", "play a scenario instead of the interactive controller model",
             text(scenario), "a scenario file"},
            {"replay", "FILE", "send the bytes of a capture again with their original timing", text(replay),
             "a capture file"},
            {"panel", nullptr,
             "be the serial button panel: keys from standard input as lines (down F1, up F1, press 1 to "
             "press 8, press b for the sound request)",
             flag(panelMode)},
            {"once", nullptr, "end when the scenario has played to its end", flag(once)},
            {"language", "LANG", "the controller model's language: cs, de or en (the default)",
             [&](S v) { return (language = DemoLanguage(v)) >= 0; }, "cs, de or en"},
            {"verbose", nullptr, "print every change of the reply byte", flag(verbose)},
        },
        EPILOGUE,
        nullptr,
    };
    cli::Result r = cli::Parse(prog, argc, argv);
    // A negative exit means nothing has settled the run yet, so each test applies only then. The
    // port test is true when both or neither of --port and --pty are given; the sum counts the
    // chosen modes, and two or more are refused.
    if (r.exit < 0 && !r.words.empty())
        r.Refuse("unexpected argument '" + r.words[0] + "' (grindsim --help shows the usage)");
    else if (r.exit < 0 && pty == !port.empty())
        r.Refuse("give either --port=DEV or --pty");
    else if (r.exit < 0 && (!scenario.empty()) + (!replay.empty()) + panelMode > 1)
        r.Refuse("--scenario, --replay and --panel exclude each other");
    if (const int status = cli::Report(r); status >= 0) return status;

    // Everything is read and checked before the line is touched.
    std::unique_ptr<Source> src;
    // Stays null outside panel mode, which is how the main loop knows whether to handle keys.
    PanelSource* panelSrc = nullptr;
    // Declared at this level so that the reader opened in the replay branch still exists while the
    // ticker runs.
    CaptureReader capture;
    if (!scenario.empty()) {
        Scenario sc;
        std::string err;
        if (!LoadScenario(scenario, sc, err)) {
            std::fprintf(stderr, "grindsim: %s\n", err.c_str());
            return 1;
        }
        auto s = std::make_unique<ScenarioSource>(std::move(sc), false);
        // Steps count from 0 here and print from 1; the flush shows each one as it happens, even
        // through a pipe.
        s->onStep = [](int index, const Step& st, bool timedOut) {
            if (timedOut) std::printf("grindsim: the wait timed out\n");
            std::printf("grindsim: step %d (line %d) %s\n", index + 1, st.line, st.name.c_str());
            std::fflush(stdout);
        };
        src = std::move(s);
    } else if (!replay.empty()) {
        // Checked through once, then sent as it is read.
        std::string err;
        CaptureInfo info;
        if (!CheckCapture(replay, info, err) || !capture.Open(replay, err)) {
            std::fprintf(stderr, "grindsim: %s\n", err.c_str());
            return 1;
        }
        src = std::make_unique<ReplaySource>(capture, false);
        // A replay ends by itself, without --once on the command line.
        once = true;
    } else if (panelMode) {
        auto p = std::make_unique<PanelSource>();
        // Taken before the move, since src exposes only the Source interface and the key handling
        // needs the panel's fields.
        panelSrc = p.get();
        src = std::move(p);
    } else {
        auto m = std::make_unique<ModelSource>(false);
        m->model.SetLanguage(language);
        src = std::move(m);
    }

    int fd, slave = -1;
    std::string path = port;
    if (pty) {
        fd = OpenPty(path, slave);
        if (fd < 0) return 1;
    } else {
        fd = OpenPort(port, panelMode ? B9600 : B115200);
        if (fd < 0) return 1;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Output to a closed pipe then fails with an error instead of killing the program.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);

    const char* what = panelMode           ? "button panel"
                       : !scenario.empty() ? "scenario"
                       : !replay.empty()   ? "replay"
                                           : "controller";
    if (pty)
        std::printf(
            "grindsim: %s on the pseudo-terminal %s\ngrindsim: start the display with: grindhmi %s=%s\n",
            what, path.c_str(), panelMode ? "-p --panel-port" : "--port", path.c_str());
    else
        std::printf("grindsim: %s on %s (%s 8E1)\n", what, path.c_str(), panelMode ? "9600" : "115200");
    std::fflush(stdout);

    // The line's tick timeline: what is due goes out, reply bytes come back.
    std::mutex mu;
    std::vector<uint8_t> pending;
    std::vector<LineByte> out;
    // An int, so that -1 differs from every byte value and the first reply always prints in
    // verbose mode.
    int lastReply = -1;
    bool lost = false;
    Ticker ticker;
    ticker.Start([&](int elapsed, int64_t) {
        std::lock_guard<std::mutex> lock(mu);
        // Bounds the catch-up after a long stall; ticks beyond the limit are skipped, not made up
        // later.
        if (elapsed > 2331) elapsed = 2331;
        for (int k = 0; k < elapsed; ++k) {
            out.clear();
            src->Tick(out);
            for (const LineByte& lb : out) pending.push_back(lb.b);
        }
        // A display that does not read lets at most two frames wait; older bytes are dropped.
        if (pending.size() > 2 * FRAME_BYTES) pending.erase(pending.begin(), pending.end() - FRAME_BYTES);
        // A write may take only part of the queue: of 20 bytes with 12 accepted, the last 8 stay
        // at the front for the next callback, in order.
        while (!pending.empty()) {
            ssize_t w = write(fd, pending.data(), pending.size());
            if (w <= 0) break;
            pending.erase(pending.begin(), pending.begin() + w);
        }
        uint8_t buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (verbose && buf[i] != lastReply)
                    std::printf("grindsim: reply 0x%02X (keys %X, switch %d)\n", buf[i], buf[i] & 15,
                                (buf[i] >> 4) & 7);
                // Updated for each byte, printed or not, and the Source receives repeats too. As
                // an example of the split, 0x25 prints as keys 5, switch 2.
                lastReply = buf[i];
                src->Reply(buf[i]);
            }
        }
        // An empty line (EAGAIN), an interrupted read and EIO are tolerated. Any other error is
        // reported once and ends the run.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO && !lost) {
            lost = true;
            std::fprintf(stderr, "grindsim: %s: %s\n", path.c_str(), std::strerror(errno));
            g_quit.store(true);
        }
        if (verbose) std::fflush(stdout);
    });

    if (panelMode) StartStdinKeys();
    while (!g_quit.load()) {
        usleep(20000);
        if (panelSrc) {
            // Takes all waiting events in each pass, so quick key strokes do not lag behind the 20
            // ms sleep.
            for (KeyEvent e; NextKey(e);) {
                if (const int k = SoftKeyOf(e.key); k >= 0) {
                    // F1 is bit value 1, F4 is 8. Load followed by store loses nothing, because
                    // only this loop writes keys.
                    const int bit = 1 << k;
                    panelSrc->keys.store(e.down ? panelSrc->keys.load() | bit : panelSrc->keys.load() & ~bit);
                }
                // A release matters only for the soft keys. Digits 1 to 8 set switch values 0 to
                // 7, and each press of b flips the sound request.
                if (!e.down) continue;
                if (e.key == Key::Char && e.ch >= '1' && e.ch <= '8')
                    panelSrc->sw.store(e.ch - '1');
                else if (e.key == Key::Char && e.ch == 'b')
                    panelSrc->beep.store(!panelSrc->beep.load());
                else if (e.key == Key::Esc)
                    g_quit.store(true);
            }
        }
        // The callback changes both the Source and pending, so they are tested together under its
        // lock. A finished Source is not enough: its last bytes may still be queued.
        std::lock_guard<std::mutex> lock(mu);
        if (once && src->Finished() && pending.empty()) break;
    }
    // Comes before the closes below, because the callback uses fd, src and pending.
    ticker.Stop();
    if (panelMode) StopStdinKeys();
    if (once && !replay.empty()) std::printf("grindsim: the capture has been sent\n");
    if (slave >= 0) close(slave);
    close(fd);
    return 0;
}
