// SPDX-License-Identifier: MIT
#include "platform/termios_uart.h"
#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/ticker.h"

namespace hmi {

int ParmrkDecoder::Feed(uint8_t raw, LineByte out[2]) {
    switch (state_) {
    case 0:
        if (raw == 0xFF) {
            state_ = 1;
            return 0;
        }
        out[0] = {raw, 0};
        return 1;
    case 1:
        if (raw == 0xFF) {
            state_ = 0;
            out[0] = {0xFF, 0};
            return 1;
        }
        if (raw == 0x00) {
            state_ = 2;
            return 0;
        }
        // Not a marking the kernel makes: pass both bytes on as they came.
        state_ = 0;
        out[0] = {0xFF, 0};
        out[1] = {raw, 0};
        return 2;
    default:
        // The kernel marks parity and framing errors (and a break, as 0) alike.
        state_ = 0;
        out[0] = {raw, LSR_PARITY};
        return 1;
    }
}

namespace {

std::string Errno(int e) {
    return std::strerror(e);
}

std::string OpenFailure(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
        return "cannot open: permission denied; add the user to the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO: return "cannot open: no such device (is the adapter plugged in?)";
    default: return "cannot open: " + Errno(e);
    }
}

bool NotOffered(int e) {
    return e == ENOTTY || e == EINVAL;
}

// Asks the driver for low latency; not offered everywhere, and no error when missing.
void RequestLowLatency(int fd) {
    serial_struct ss;
    std::memset(&ss, 0, sizeof ss);
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &ss);
    }
}

// A small number from a sysfs attribute; -1 when there is none.
int ReadNumber(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    return end != buf && v >= 0 && v <= 100000 ? int(v) : -1;
}

std::string BaseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string RealPath(const std::string& p) {
    char real[PATH_MAX];
    return realpath(p.c_str(), real) ? std::string(real) : std::string();
}

// "HOST:PORT" into its parts; the port follows the last colon, an IPv6
// address may stand in brackets.
bool SplitTcp(const std::string& spec, std::string& host, std::string& port, std::string& why) {
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
        why = "not of the form tcp:HOST:PORT";
        return false;
    }
    host = spec.substr(0, colon);
    port = spec.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9' || n > 65535) {
            n = -1;
            break;
        }
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) {
        why = "the TCP port must be a number from 1 to 65535, not " + port;
        return false;
    }
    return true;
}

// Tenths of a millisecond in `ticks` tick periods, as "3.4 ms".
std::string TickMs(int ticks) {
    long tenths = long((int64_t(ticks) * TICK_DIVISOR * 10000 + PIT_HZ / 2) / PIT_HZ);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Whole tick periods that cover `ms` milliseconds.
int TicksCovering(int ms) {
    return int((int64_t(ms) * PIT_HZ + TICK_DIVISOR * 1000 - 1) / (TICK_DIVISOR * 1000));
}

int OpenTcp(const std::string& spec, std::string& why) {
    std::string host, port;
    if (!SplitTcp(spec, host, port, why)) return -1;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        why = std::string("cannot resolve: ") + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    why = "cannot connect";
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int r = connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            int err = ETIMEDOUT;
            if (poll(&p, 1, 3000) == 1) {
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            r = err == 0 ? 0 : -1;
            errno = err;
        }
        if (r == 0) break;
        why = "cannot connect: " + Errno(errno);
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A peer that has gone (power cut, cable pulled) without a FIN or RST
        // is noticed within seconds: keepalive probes on a quiet connection,
        // and a limit on how long sent reply bytes may stay unacknowledged.
        int idle = 3, intvl = 1, cnt = 3;
        unsigned userTimeout = 8000;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    }
    return fd;
}

// The link's watchdog time and a margin: a connection quiet for this long is made again.
constexpr int STALL_MS = int(int64_t(WDOG_TICKS) * TICK_DIVISOR * 1000 / PIT_HZ) + 3000;

} // namespace

bool IsPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Unix 98 slaves (/dev/pts/N, in every devpts instance) and the old BSD kind (/dev/ttyp0).
    const unsigned m = major(st.st_rdev);
    return (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
           m == PTY_SLAVE_MAJOR;
}

bool OnlyParityDropped(const termios& want, const termios& got) {
    if (!(want.c_cflag & PARENB) || (got.c_cflag & PARENB)) return false;
    return got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag && got.c_lflag == want.c_lflag &&
           (got.c_cflag | PARENB) == want.c_cflag && cfgetispeed(&got) == cfgetispeed(&want) &&
           cfgetospeed(&got) == cfgetospeed(&want) && got.c_cc[VMIN] == want.c_cc[VMIN] &&
           got.c_cc[VTIME] == want.c_cc[VTIME];
}

int SetLine(int fd, const termios& want) {
    const int e = tcsetattr(fd, TCSANOW, &want) == 0 ? 0 : errno;
    termios got;
    if ((e != 0 && e != EINVAL) || tcgetattr(fd, &got) != 0) return e;
    if (!(want.c_cflag & PARENB) || (got.c_cflag & PARENB)) return e;
    // The parity bit was not kept (tcsetattr says so, as EINVAL, only when
    // nothing else changed): fine on a pseudo-terminal, never on a serial port.
    return IsPtySlave(fd) && OnlyParityDropped(want, got) ? 0 : EOPNOTSUPP;
}

bool ValidPortSpec(const std::string& spec, std::string* why) {
    std::string host, port, w;
    if (spec.rfind("tcp:", 0) == 0) {
        if (SplitTcp(spec.substr(4), host, port, w)) return true;
    } else if (!spec.empty()) {
        return true;
    } else {
        w = "no device named";
    }
    if (why) *why = w;
    return false;
}

PortProbe ProbePort(const std::string& sysRoot, const std::string& ttyName, bool lower) {
    PortProbe p;
    const std::string cls = sysRoot + "/class/tty/" + ttyName;
    const std::string dev = RealPath(cls + "/device");
    struct stat st;
    if (!dev.empty() && dev.find("/usb") != std::string::npos) {
        p.kind = PortProbe::Kind::UsbAdapter;
        p.driver = BaseName(RealPath(cls + "/device/driver"));
        const std::string timer = cls + "/device/latency_timer";
        p.latencyWas = ReadNumber(timer);
        if (p.latencyWas > 1 && lower) {
            int fd = open(timer.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 || write(fd, "1\n", 2) != 2) p.lowerErr = errno ? errno : EIO;
            if (fd >= 0) close(fd);
        }
        p.latencyMs = ReadNumber(timer);
    } else if (stat((cls + "/uartclk").c_str(), &st) == 0) {
        p.kind = PortProbe::Kind::BoardUart; // a UART of the serial core: on the board or a card
    }
    return p;
}

GapChoice ChooseGap(const PortProbe& p) {
    auto ends = [](int ticks) {
        return "a frame ends after " + std::to_string(ticks) +
               (ticks == 1 ? " silent tick" : " silent ticks") + " (" + TickMs(ticks) + ")";
    };
    const std::string more = ", more if frames arrive cut";
    switch (p.kind) {
    case PortProbe::Kind::BoardUart: return {1, "a UART on the board: " + ends(1) + more};
    case PortProbe::Kind::Network: {
        // A network serial server sends what it has in packets, a few ms apart.
        return {4, "a network serial server: " + ends(4) + more};
    }
    case PortProbe::Kind::UsbAdapter: {
        const std::string name = "USB adapter" + (p.driver.empty() ? std::string() : " (" + p.driver + ")");
        if (p.latencyMs < 0) {
            // USB hands on received bytes at most once a millisecond.
            return {TicksCovering(1) + 2,
                    name + " without a latency timer: " + ends(TicksCovering(1) + 2) + more};
        }
        const int ticks = TicksCovering(p.latencyMs) + 2;
        std::string why = name + ", latency timer " + std::to_string(p.latencyMs) + " ms";
        if (p.latencyMs > 1 && p.lowerErr)
            why += " (could not set 1 ms: " + std::string(std::strerror(p.lowerErr)) + ")";
        why += ": " + ends(ticks) + more;
        if (p.latencyMs > 1)
            why += "; the package's udev rule /lib/udev/rules.d/60-grindhmi.rules (or the one in the README) "
                   "sets 1 ms for every adapter";
        return {ticks, why};
    }
    default: break;
    }
    return {1, "not a serial port whose delivery is known (a pseudo-terminal?): " + ends(1) + more};
}

TermiosUart::TermiosUart(std::string device, Line line, bool adviseGap)
    : device_(std::move(device)), line_(line), tcp_(device_.rfind("tcp:", 0) == 0), adviseGap_(adviseGap),
      stallMs_(STALL_MS) {
    // The tick reads the queue: it stays in memory when the process may lock it.
    mlock(this, sizeof *this);
    keeper_ = std::thread([this] { Keeper(); });
}

TermiosUart::~TermiosUart() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (keeper_.joinable()) keeper_.join();
    int fd = fd_.exchange(-1);
    if (fd >= 0) close(fd);
}

bool TermiosUart::WaitOpen(int ms) const {
    for (int waited = 0; waited < ms; waited += 10) {
        if (IsOpen()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return IsOpen();
}

int TermiosUart::OpenDevice(std::string& why) {
    if (tcp_) return OpenTcp(device_.substr(4), why);
    int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = OpenFailure(errno);
        return -1;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        why = errno == ENOTTY ? "not a serial port" : "cannot read the line settings: " + Errno(errno);
        close(fd);
        return -1;
    }
    cfmakeraw(&t);
    // 8 data bits, even parity, 1 stop bit, no handshake; errors marked per byte.
    t.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP | IGNBRK | BRKINT | IXON | IXOFF | IXANY);
    t.c_iflag |= INPCK | PARMRK;
    t.c_cflag &= ~tcflag_t(CSIZE | PARODD | CSTOPB | CRTSCTS | HUPCL | CMSPAR);
    t.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1; // with O_NONBLOCK: no data is EAGAIN, 0 bytes is a hang-up
    t.c_cc[VTIME] = 0;
    speed_t speed = line_ == Line::Controller ? B115200 : B9600;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (int e = SetLine(fd, t)) {
        why = "cannot set 8E1 at " + std::string(line_ == Line::Controller ? "115200" : "9600") +
              " baud: " + Errno(e);
        close(fd);
        return -1;
    }
    // The modem control lines stay off, as the display never used them.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    RequestLowLatency(fd);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// The gap this port's delivery needs, from sysfs (a USB adapter's latency
// timer lowered to 1 ms on the way when it can be); said once on stderr.
void TermiosUart::Advise(int fd) {
    if (line_ != Line::Controller) return;
    PortProbe p;
    if (tcp_) {
        p.kind = PortProbe::Kind::Network;
    } else {
        char name[64] = "";
        if (ttyname_r(fd, name, sizeof name) != 0) std::snprintf(name, sizeof name, "%s", device_.c_str());
        p = ProbePort("/sys", BaseName(name), true);
    }
    GapChoice g = ChooseGap(p);
    advice_.store(g.ticks, std::memory_order_relaxed);
    if (!adviseGap_ || g.why == lastGapReport_) return;
    lastGapReport_ = g.why;
    std::fprintf(stderr, "grindhmi: controller port %s: %s\n", device_.c_str(), g.why.c_str());
}

// tcp: nothing for the stall time ends the connection (the tick then finds
// it closed, and it is made again). A peer that stays quiet is said once.
void TermiosUart::WatchStall() {
    if (!tcp_ || line_ != Line::Controller) return;
    int fd = fd_.load();
    if (fd < 0 || broken_.load()) return;
    const int64_t last = lastRx_.load() > openedAt_ ? lastRx_.load() : openedAt_;
    if (lastRx_.load() > openedAt_) stallReported_ = false;
    if (MonotonicNs() - last < int64_t(stallMs_.load()) * 1000000) return;
    stalled_ = true;
    shutdown(fd, SHUT_RDWR);
}

void TermiosUart::Report(const std::string& why) {
    if (why == lastReport_) return;
    lastReport_ = why;
    const bool com = line_ == Line::Controller;
    std::fprintf(stderr, "grindhmi: %s %s: %s; %s, retrying every second\n",
                 com ? "controller port" : "panel port", device_.c_str(), why.c_str(),
                 com ? "the link stays down" : "no panel bytes");
}

void TermiosUart::Keeper() {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mu_);
    clock::time_point next = clock::now();
    // The first attempt is made even when the port is closed at once, so that
    // a port that cannot be opened always says why.
    bool tried = false;
    while (!stop_ || !tried) {
        if (broken_.load()) {
            int fd = fd_.exchange(-1);
            if (fd >= 0) close(fd);
            int e = lostErr_.load();
            broken_.store(false);
            if (stalled_) {
                stalled_ = false;
                if (!stallReported_)
                    std::fprintf(stderr, "grindhmi: %s %s: nothing received for %.1f s; connecting again\n",
                                 line_ == Line::Controller ? "controller port" : "panel port",
                                 device_.c_str(), stallMs_.load() / 1000.0);
                stallReported_ = true;
                next = clock::now(); // at once
            } else {
                Report(e ? "lost: " + Errno(e)
                         : std::string(tcp_ ? "lost: closed by the server" : "lost: hung up"));
                next = clock::now() + std::chrono::seconds(1);
            }
        }
        if (fd_.load() < 0 && clock::now() >= next) {
            lock.unlock();
            std::string why;
            int fd = OpenDevice(why);
            lock.lock();
            tried = true;
            if (fd >= 0) {
                Advise(fd);
                openedAt_ = MonotonicNs();
                fd_.store(fd, std::memory_order_release);
                lastReport_.clear();
            } else {
                Report(why);
                next = clock::now() + std::chrono::seconds(1);
            }
            continue;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(100));
        WatchStall();
    }
}

int TermiosUart::ActiveFd() const {
    if (broken_.load(std::memory_order_acquire)) return -1;
    return fd_.load(std::memory_order_acquire);
}

void TermiosUart::Lost(int err) {
    lostErr_.store(err);
    broken_.store(true, std::memory_order_release);
    cv_.notify_all();
    qlen_ = 0;
    dec_.Reset();
    icountFd_ = -1; // a reopened port counts its overruns afresh
}

void TermiosUart::Refill(int fd) {
    if (!tcp_ && icountOffered_) {
        serial_icounter_struct ic;
        std::memset(&ic, 0, sizeof ic);
        if (ioctl(fd, TIOCGICOUNT, &ic) == 0) {
            uint64_t n = uint64_t(unsigned(ic.overrun)) + uint64_t(unsigned(ic.buf_overrun));
            if (icountFd_ != fd)
                icountFd_ = fd;
            else if (n != overruns_)
                overrunPending_ = true;
            overruns_ = n;
        } else if (NotOffered(errno)) {
            icountOffered_ = false;
        }
    }
    uint8_t raw[512];
    // The panel keeps only its newest byte, as the panel UART's single holding register did.
    const int rounds = line_ == Line::Panel ? 64 : 1;
    for (int r = 0; r < rounds; ++r) {
        ssize_t n = read(fd, raw, sizeof raw);
        if (n == 0) {
            Lost(0);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) Lost(errno);
            return;
        }
        if (tcp_) lastRx_.store(MonotonicNs(), std::memory_order_relaxed);
        for (ssize_t i = 0; i < n; ++i) {
            LineByte out[2];
            int k = 1;
            if (tcp_)
                out[0] = {raw[i], 0};
            else
                k = dec_.Feed(raw[i], out);
            for (int j = 0; j < k; ++j) {
                if (overrunPending_) {
                    out[j].err |= LSR_OVERRUN;
                    overrunPending_ = false;
                }
                if (line_ == Line::Panel) {
                    qhead_ = 0;
                    qlen_ = 0;
                }
                if (qlen_ < QSIZE) q_[(qhead_ + qlen_++) % QSIZE] = out[j];
            }
        }
        if (n < ssize_t(sizeof raw)) return;
    }
}

uint8_t TermiosUart::LineStatus() {
    if (qlen_ == 0) {
        int fd = ActiveFd();
        if (fd < 0) return 0;
        Refill(fd);
        if (qlen_ == 0) return 0;
    }
    return uint8_t(LSR_DATA_READY | q_[qhead_].err);
}

uint8_t TermiosUart::ReadByte() {
    if (qlen_ == 0) return 0;
    uint8_t b = q_[qhead_].b;
    qhead_ = (qhead_ + 1) % QSIZE;
    --qlen_;
    return b;
}

void TermiosUart::WriteByte(uint8_t b) {
    int fd = ActiveFd();
    if (fd < 0) return;
    // A reply byte that finds the transmitter full is dropped: the next follows in 55 ms.
    ssize_t w = tcp_ ? send(fd, &b, 1, MSG_NOSIGNAL) : write(fd, &b, 1);
    if (w < 0 && errno != EAGAIN && errno != EINTR) Lost(errno);
}

void TermiosUart::ClearQueues() {
    qhead_ = 0;
    qlen_ = 0;
    dec_.Reset();
    overrunPending_ = false;
    int fd = ActiveFd();
    if (fd < 0) return;
    if (!tcp_) {
        tcflush(fd, TCIOFLUSH);
        return;
    }
    uint8_t raw[512];
    for (int r = 0; r < 64 && read(fd, raw, sizeof raw) == ssize_t(sizeof raw); ++r) {
    }
}

} // namespace hmi
