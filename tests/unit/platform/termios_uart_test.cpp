// SPDX-License-Identifier: MIT
// The tty port: PARMRK decoding, bytes both ways over a pseudo-terminal, and
// a port whose other end goes away.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "platform/termios_uart.h"

using namespace hmi;

namespace {

TEST(ParmrkDecoder, BothMarkedFormsAcrossReads) {
    struct Case {
        std::vector<uint8_t> raw;
        std::vector<std::pair<uint8_t, uint8_t>> want; // byte, error flags
    };
    const Case cases[] = {
        {{0x12, 0xAA}, {{0x12, 0}, {0xAA, 0}}},
        {{0xFF, 0xFF}, {{0xFF, 0}}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {{0xFF, 0}, {0xFF, 0}, {0x01, 0}}},
        {{0xFF, 0x00, 0x41, 0x42}, {{0x41, LSR_PARITY}, {0x42, 0}}},
        {{0xFF, 0x00, 0xFF}, {{0xFF, LSR_PARITY}}},
        {{0xFF, 0x00, 0x00}, {{0x00, LSR_PARITY}}}, // a break
        {{0xFF, 0x37}, {{0xFF, 0}, {0x37, 0}}},     // no marking: passed on as it came
    };
    for (const Case& c : cases) {
        ParmrkDecoder d;
        std::vector<std::pair<uint8_t, uint8_t>> got;
        for (uint8_t raw : c.raw) {
            LineByte out[2];
            int n = d.Feed(raw, out);
            for (int j = 0; j < n; ++j) got.push_back({out[j].b, out[j].err});
        }
        EXPECT_EQ(got, c.want);
    }
}

struct PtyPair {
    int master = -1;
    std::string slave;
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~PtyPair() {
        if (master >= 0) close(master);
    }
};

std::vector<uint8_t> Drain(Uart& u) {
    std::vector<uint8_t> got;
    for (int tries = 0; tries < 2000 && got.size() < 4; ++tries) { // up to 10 s on a loaded machine
        while (u.LineStatus() & LSR_DATA_READY) got.push_back(u.ReadByte());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
}

// Points the link name at a pseudo-terminal's slave, replacing what it named.
void PointAt(const std::string& link, const std::string& target) {
    const std::string tmp = link + ".new";
    unlink(tmp.c_str());
    ASSERT_EQ(symlink(target.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(rename(tmp.c_str(), link.c_str()), 0);
}

TEST(TermiosUart, BytesBothWaysThenThePortGoesAwayAndComesBack) {
    // The port is opened by a name that can be pointed at a new device, like
    // the names under /dev/serial/by-id/ when an adapter is plugged in again.
    char dir[] = "/tmp/grindhmi-tty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/port";
    PtyPair p;
    ASSERT_GE(p.master, 0);
    PointAt(link, p.slave);
    TermiosUart u(link, TermiosUart::Line::Controller);
    ASSERT_TRUE(u.WaitOpen(3000));
    const uint8_t in[] = {0x00, 0xFF, 0x55, 0xFF};
    ASSERT_EQ(write(p.master, in, sizeof in), ssize_t(sizeof in));
    EXPECT_EQ(Drain(u), std::vector<uint8_t>(in, in + sizeof in));

    u.WriteByte(0x40);
    uint8_t out = 0;
    for (int i = 0; i < 200 && read(p.master, &out, 1) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out, 0x40);

    // The other end closes: the line goes silent and the port counts as not open.
    close(p.master);
    p.master = -1;
    for (int i = 0; i < 300 && u.IsOpen(); ++i) {
        u.LineStatus();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(u.IsOpen());
    EXPECT_EQ(u.LineStatus(), 0);
    u.WriteByte(0x00); // harmless while down

    // A device under the same name again: reopened within about a second,
    // and the bytes flow as before.
    PtyPair q;
    ASSERT_GE(q.master, 0);
    PointAt(link, q.slave);
    ASSERT_TRUE(u.WaitOpen(20000)) << "the port was not reopened";
    const uint8_t again[] = {0xFF, 0x12, 0xFF, 0xAA};
    ASSERT_EQ(write(q.master, again, sizeof again), ssize_t(sizeof again));
    EXPECT_EQ(Drain(u), std::vector<uint8_t>(again, again + sizeof again));
    unlink(link.c_str());
    rmdir(dir);
}

// Only a pseudo-terminal's slave side, and only a line that took all but the
// parity bit, may go without parity: anything else dropped is still refused.
TEST(TermiosUart, ALineWithoutParityOnlyOnAPseudoTerminal) {
    termios want{};
    cfmakeraw(&want);
    want.c_iflag |= INPCK | PARMRK;
    want.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
    want.c_cc[VMIN] = 1;
    cfsetispeed(&want, B115200);
    cfsetospeed(&want, B115200);
    termios noParity = want;
    noParity.c_cflag &= ~tcflag_t(PARENB);
    const struct {
        const char* what;
        void (*change)(termios&);
        bool ok;
    } cases[] = {
        {"only the parity bit dropped", [](termios&) {}, true},
        {"parity kept", [](termios& t) { t.c_cflag |= PARENB; }, false},
        {"another speed",
         [](termios& t) {
             cfsetospeed(&t, B9600);
             cfsetispeed(&t, B9600);
         },
         false},
        {"7 data bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7; }, false},
        {"no parity marking", [](termios& t) { t.c_iflag &= ~tcflag_t(PARMRK); }, false},
        {"handshake on", [](termios& t) { t.c_cflag |= CRTSCTS; }, false},
        {"echo on", [](termios& t) { t.c_lflag |= ECHO; }, false},
        {"another VMIN", [](termios& t) { t.c_cc[VMIN] = 0; }, false},
    };
    for (const auto& c : cases) {
        termios got = noParity;
        c.change(got);
        EXPECT_EQ(OnlyParityDropped(want, got), c.ok) << c.what;
    }
    EXPECT_FALSE(OnlyParityDropped(noParity, noParity)) << "no parity was asked for";

    PtyPair p;
    ASSERT_GE(p.master, 0);
    int slave = open(p.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(IsPtySlave(slave));
    EXPECT_FALSE(IsPtySlave(p.master));
    int null = open("/dev/null", O_RDWR);
    EXPECT_FALSE(IsPtySlave(null));
    // Set twice: the C library may report the dropped parity bit as EINVAL the
    // second time; the slave side takes it either way.
    tcsetattr(slave, TCSANOW, &want);
    EXPECT_EQ(SetLine(slave, want), 0);
    // A tty that is not a pseudo-terminal's slave and drops the parity bit is
    // refused, whatever tcsetattr said: the master side stands in for one.
    EXPECT_EQ(SetLine(p.master, want), EOPNOTSUPP);
    termios fresh = want;
    fresh.c_cc[VMIN] = 0; // a change that is taken, so tcsetattr reports success
    EXPECT_EQ(SetLine(p.master, fresh), EOPNOTSUPP);
    close(null);
    close(slave);
}

TEST(TermiosUart, APortThatCannotBeOpenedSaysWhyEvenWhenClosedAtOnce) {
    const struct {
        TermiosUart::Line line;
        const char* want;
    } cases[] = {
        {TermiosUart::Line::Controller,
         "grindhmi: controller port /nonexistent/tty: cannot open: no such device (is the adapter plugged "
         "in?); the link stays down, retrying every second\n"},
        {TermiosUart::Line::Panel,
         "grindhmi: panel port /nonexistent/tty: cannot open: no such device (is the adapter plugged in?); "
         "no panel bytes, retrying every second\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        { TermiosUart u("/nonexistent/tty", c.line); }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.want);
    }
}

TEST(TermiosUart, PanelKeepsOnlyTheNewestByte) {
    PtyPair p;
    TermiosUart u(p.slave, TermiosUart::Line::Panel);
    ASSERT_TRUE(u.WaitOpen(3000));
    const uint8_t in[] = {0x11, 0x22, 0x83};
    ASSERT_EQ(write(p.master, in, sizeof in), 3);
    // All three wait in the line's input queue before the port looks.
    int peek = open(p.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peek, 0);
    int waiting = 0;
    for (int i = 0; i < 2000 && waiting < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ioctl(peek, TIOCINQ, &waiting), 0);
    }
    close(peek);
    ASSERT_EQ(waiting, 3);
    ASSERT_NE(u.LineStatus() & LSR_DATA_READY, 0);
    EXPECT_EQ(u.ReadByte(), 0x83);
    EXPECT_EQ(u.LineStatus() & LSR_DATA_READY, 0);
}

} // namespace

namespace {

TEST(PortSpec, TcpPortsOutsideTheirRangeAreRefused) {
    const struct {
        const char* spec;
        bool ok;
    } cases[] = {
        {"/dev/ttyUSB0", true},
        {"tcp:127.0.0.1:4001", true},
        {"tcp:[::1]:1", true},
        {"tcp:host:65535", true},
        {"tcp:127.0.0.1:99999", false},
        {"tcp:host:0", false},
        {"tcp:host:65536", false},
        {"tcp:host:-1", false},
        {"tcp:host:40x", false},
        {"tcp:host:", false},
        {"tcp::4001", false},
        {"tcp:host", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(ValidPortSpec(c.spec, &why), c.ok) << c.spec;
        EXPECT_EQ(why.empty(), c.ok) << c.spec << ": " << why;
    }
}

// A sysfs tree in a temporary directory: a UART on the board and an FTDI
// adapter whose latency timer stands at 16 ms.
struct FakeSys {
    std::string root;
    FakeSys() {
        char tmpl[] = "/tmp/grindhmi-sys-XXXXXX";
        root = mkdtemp(tmpl);
        Run("mkdir -p R/class/tty/ttyS0 R/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0 "
            "R/bus/usb-serial/drivers/ftdi_sio "
            "R/class/tty/ttyUSB0 R/devices/pci0/usb1/1-2/1-2:1.0 R/bus/usb/drivers/cdc_acm "
            "R/class/tty/ttyACM0 && "
            "echo 1843200 > R/class/tty/ttyS0/uartclk && "
            "echo 16 > R/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer && "
            "ln -s ../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0 R/class/tty/ttyUSB0/device && "
            "ln -s ../../../../../../bus/usb-serial/drivers/ftdi_sio "
            "R/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/driver && "
            "ln -s ../../../devices/pci0/usb1/1-2/1-2:1.0 R/class/tty/ttyACM0/device && "
            "ln -s ../../../../../bus/usb/drivers/cdc_acm R/devices/pci0/usb1/1-2/1-2:1.0/driver");
    }
    ~FakeSys() { std::filesystem::remove_all(root); }
    // "R/" in cmd stands for the root; the search goes on after each root put
    // in, which may itself end in R.
    void Run(std::string cmd) {
        for (size_t at = 0; (at = cmd.find("R/", at)) != std::string::npos; at += root.size())
            cmd.replace(at, 1, root);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
};

TEST(PortProbe, KindAndLatencyFromSysfs) {
    FakeSys sys;
    PortProbe uart = ProbePort(sys.root, "ttyS0", true);
    EXPECT_EQ(uart.kind, PortProbe::Kind::BoardUart);
    PortProbe acm = ProbePort(sys.root, "ttyACM0", true);
    EXPECT_EQ(acm.kind, PortProbe::Kind::UsbAdapter);
    EXPECT_EQ(acm.driver, "cdc_acm");
    EXPECT_EQ(acm.latencyMs, -1);
    PortProbe asIs = ProbePort(sys.root, "ttyUSB0", false);
    EXPECT_EQ(asIs.kind, PortProbe::Kind::UsbAdapter);
    EXPECT_EQ(asIs.driver, "ftdi_sio");
    EXPECT_EQ(asIs.latencyMs, 16);
    PortProbe lowered = ProbePort(sys.root, "ttyUSB0", true);
    EXPECT_EQ(lowered.latencyWas, 16);
    EXPECT_EQ(lowered.latencyMs, 1);
    EXPECT_EQ(ProbePort(sys.root, "3", true).kind, PortProbe::Kind::Unknown); // /dev/pts/3
}

TEST(PortProbe, GapChosenFromWhatIsInForce) {
    using K = PortProbe::Kind;
    const struct {
        PortProbe probe;
        int ticks;
        const char* says;
    } cases[] = {
        {{K::BoardUart, "", -1, -1, 0}, 1, "a UART on the board: a frame ends after 1 silent tick (0.9 ms)"},
        {{K::UsbAdapter, "ftdi_sio", 1, 16, 0},
         4,
         "USB adapter (ftdi_sio), latency timer 1 ms: a frame ends after 4 silent ticks (3.4 ms)"},
        {{K::UsbAdapter, "ftdi_sio", 16, 16, EACCES},
         21,
         "latency timer 16 ms (could not set 1 ms: Permission denied): a frame ends after 21 silent ticks"},
        {{K::UsbAdapter, "ftdi_sio", 16, 16, EACCES}, 21, "udev rule /lib/udev/rules.d/60-grindhmi.rules"},
        {{K::UsbAdapter, "cdc_acm", -1, -1, 0}, 4, "USB adapter (cdc_acm) without a latency timer"},
        {{K::Network, "", -1, -1, 0}, 4, "a network serial server"},
        {{K::Unknown, "", -1, -1, 0},
         1,
         "a frame ends after 1 silent tick (0.9 ms), more if frames arrive cut"},
    };
    for (const auto& c : cases) {
        GapChoice g = ChooseGap(c.probe);
        EXPECT_EQ(g.ticks, c.ticks) << g.why;
        EXPECT_NE(g.why.find(c.says), std::string::npos) << g.why;
    }
    EXPECT_EQ(ChooseGap({K::UsbAdapter, "ftdi_sio", 1, 16, 0}).why.find("udev"), std::string::npos);
}

// A listener that accepts and then never sends, never closes: the port gives
// the connection up after the stall time, says so once, and connects again.
TEST(TermiosUart, StalledTcpPeerIsLeftAndConnectedAgain) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string spec = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    ::testing::internal::CaptureStderr();
    int accepted[3] = {-1, -1, -1};
    {
        TermiosUart u(spec, TermiosUart::Line::Controller);
        u.SetStallMs(600);
        std::atomic<bool> stop{false};
        std::thread tick([&] { // the tick's part: it finds the connection ended
            while (!stop.load()) {
                while (u.LineStatus() & LSR_DATA_READY) u.ReadByte();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        pollfd p = {ls, POLLIN, 0};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(poll(&p, 1, 10000), 1) << "connection " << k + 1 << " not made";
            accepted[k] = accept(ls, nullptr, nullptr);
            if (k == 0) { // bytes at first, then nothing
                const uint8_t b[] = {1, 2, 3};
                ASSERT_EQ(write(accepted[0], b, 3), 3);
            }
        }
        stop.store(true);
        tick.join();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (int fd : accepted) close(fd);
    close(ls);
    const std::string line =
        "grindhmi: controller port " + spec + ": nothing received for 0.6 s; connecting again\n";
    EXPECT_EQ(err, line) << "one line, not one per connection";
}

} // namespace
