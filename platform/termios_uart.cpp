#include "platform/termios_uart.h"
#include <fcntl.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Asks the driver for low latency, and a USB adapter for its shortest latency
// timer; neither is offered everywhere, and neither is an error when missing.
void RequestLowLatency(int fd, const std::string& device) {
    serial_struct ss;
    std::memset(&ss, 0, sizeof ss);
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &ss);
    }
    char real[PATH_MAX];
    if (!realpath(device.c_str(), real)) return;
    const char* name = std::strrchr(real, '/');
    name = name ? name + 1 : real;
    std::string timer = std::string("/sys/bus/usb-serial/devices/") + name + "/latency_timer";
    int t = open(timer.c_str(), O_WRONLY | O_CLOEXEC);
    if (t < 0) return;
    ssize_t w = write(t, "1\n", 2);
    (void)w;
    close(t);
}

int OpenTcp(const std::string& spec, std::string& why) {
    // spec is HOST:PORT after "tcp:"; the port follows the last colon.
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
        why = "not of the form tcp:HOST:PORT";
        return -1;
    }
    std::string host = spec.substr(0, colon), port = spec.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
    }
    return fd;
}

} // namespace

TermiosUart::TermiosUart(std::string device, Line line)
    : device_(std::move(device)), line_(line), tcp_(device_.rfind("tcp:", 0) == 0) {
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
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        why = "cannot set 8E1 at " + std::string(line_ == Line::Controller ? "115200" : "9600") +
              " baud: " + Errno(errno);
        close(fd);
        return -1;
    }
    // The modem control lines stay off, as the display never used them.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    RequestLowLatency(fd, device_);
    tcflush(fd, TCIOFLUSH);
    return fd;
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
            Report(e ? "lost: " + Errno(e)
                     : std::string(tcp_ ? "lost: closed by the server" : "lost: hung up"));
            next = clock::now() + std::chrono::seconds(1);
        }
        if (fd_.load() < 0 && clock::now() >= next) {
            lock.unlock();
            std::string why;
            int fd = OpenDevice(why);
            lock.lock();
            tried = true;
            if (fd >= 0) {
                fd_.store(fd, std::memory_order_release);
                lastReport_.clear();
            } else {
                Report(why);
                next = clock::now() + std::chrono::seconds(1);
            }
            continue;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(100));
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
    if (!tcp_ && icountOffered_ && line_ == Line::Controller) {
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
