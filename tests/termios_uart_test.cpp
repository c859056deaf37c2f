// The tty port: PARMRK decoding, bytes both ways over a pseudo-terminal, and
// a port whose other end goes away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "platform/termios_uart.h"

using namespace hmi;

namespace {

// Under PARMRK a terminal passes a real 0xFF as two 0xFF bytes, and a byte received with an error
// as 0xFF, 0x00 and the byte. A read may end in the middle of such a group, so the decoder has to
// keep its place between calls; feeding one byte at a time exercises just that.
TEST(ParmrkDecoder, BothMarkedFormsAcrossReads) {
    struct Case {
        std::vector<uint8_t> raw;
        std::vector<std::pair<uint8_t, uint8_t>> want; // byte, error flags
    };
    // In {0xFF, 0x00, 0xFF} the last byte is data, not the start of a new mark. Four 0xFF in a row
    // are two pairs and give two bytes, after which 0x01 is plain again.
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
        // A fresh decoder for each case, so a 0xFF held back at the end of one cannot change the
        // next.
        ParmrkDecoder d;
        std::vector<std::pair<uint8_t, uint8_t>> got;
        for (uint8_t raw : c.raw) {
            // Two places are needed: for 0xFF, 0x37 the first call gives nothing and the second
            // gives both the held 0xFF and the 0x37.
            LineByte out[2];
            int n = d.Feed(raw, out);
            for (int j = 0; j < n; ++j) got.push_back({out[j].b, out[j].err});
        }
        EXPECT_EQ(got, c.want);
    }
}

// Holds the master end and closes it; of the slave it keeps just the name, which the port under
// test opens itself.
struct PtyPair {
    int master = -1;
    std::string slave;
    PtyPair() {
        // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
        // The slave cannot be opened until unlockpt has been called.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into the
        // string at once.
        slave = ptsname(master);
        // Without O_NONBLOCK a read of the master would wait for a byte that may never come, and
        // the retry loops would have no time limit.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~PtyPair() {
        if (master >= 0) close(master);
    }
};

std::vector<uint8_t> Drain(Uart& u) {
    std::vector<uint8_t> got;
    // On a timeout the bytes that did arrive are returned, so the caller's comparison shows what
    // is lacking. The inner loop does not stop at four, so surplus bytes already waiting show up
    // as well.
    for (int tries = 0; tries < 2000 && got.size() < 4; ++tries) { // up to 10 s on a loaded machine
        while (u.LineStatus() & LSR_DATA_READY) got.push_back(u.ReadByte());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
}

// Points the link name at a pseudo-terminal's slave, replacing what it named.
void PointAt(const std::string& link, const std::string& target) {
    // symlink fails if the name exists, so the new link is made beside the old one and renamed
    // over it. The rename replaces it in one step, and the port's retries never find the name
    // absent. A failed ASSERT leaves just this function; the calling test goes on.
    const std::string tmp = link + ".new";
    unlink(tmp.c_str());
    ASSERT_EQ(symlink(target.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(rename(tmp.c_str(), link.c_str()), 0);
}

TEST(TermiosUart, BytesBothWaysThenThePortGoesAwayAndComesBack) {
    // The port is opened by a name that can be pointed at a new device, like
    // the names under /dev/serial/by-id/ when an adapter is plugged in again.
    char dir[] = "/tmp/grindhmi-tty-XXXXXX";
    // mkdtemp writes the final name into its argument, so dir must be a writable array and is the
    // real path from here on.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/port";
    PtyPair p;
    ASSERT_GE(p.master, 0);
    PointAt(link, p.slave);
    TermiosUart u(link, TermiosUart::Line::Controller);
    ASSERT_TRUE(u.WaitOpen(3000));
    // The 0xFF bytes are the hard ones: each has to pass through the marking and come out once,
    // and 0x00 must not be taken for part of a mark. Drain waits for four bytes, the size of this
    // array.
    const uint8_t in[] = {0x00, 0xFF, 0x55, 0xFF};
    ASSERT_EQ(write(p.master, in, sizeof in), ssize_t(sizeof in));
    EXPECT_EQ(Drain(u), std::vector<uint8_t>(in, in + sizeof in));

    u.WriteByte(0x40);
    uint8_t out = 0;
    // The master does not block, so read returns -1 until the byte is there; the loop allows about
    // one second.
    for (int i = 0; i < 200 && read(p.master, &out, 1) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out, 0x40);

    // The other end closes: the line goes silent and the port counts as not open.
    close(p.master);
    // Stops the destructor from closing the same number again, which by then may belong to the
    // master opened for q.
    p.master = -1;
    for (int i = 0; i < 300 && u.IsOpen(); ++i) {
        // The port learns that the other end has gone while its line status is asked for, so the
        // loop has to keep calling this and not merely wait.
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
    // The port was given the link's name, not the slave's, so moving the link is enough for its
    // next attempt to reach the new terminal.
    PointAt(link, q.slave);
    ASSERT_TRUE(u.WaitOpen(20000)) << "the port was not reopened";
    const uint8_t again[] = {0xFF, 0x12, 0xFF, 0xAA};
    ASSERT_EQ(write(q.master, again, sizeof again), ssize_t(sizeof again));
    EXPECT_EQ(Drain(u), std::vector<uint8_t>(again, again + sizeof again));
    // rmdir takes only an empty directory, so the link has to go first.
    unlink(link.c_str());
    rmdir(dir);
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
    // The port object lives just for its inner block, so it is destroyed right after construction.
    // The text is read after that, and the exact match also catches a message printed twice. The
    // two kinds of line end the message differently.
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
    // The order matters: had the port looked after two bytes, it would rightly have kept 0x22. So
    // the test waits until the three are queued before its first LineStatus call.
    ASSERT_EQ(write(p.master, in, sizeof in), 3);
    // All three wait in the line's input queue before the port looks.
    int peek = open(p.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // This second descriptor on the slave just asks for the queue length through TIOCINQ, which
    // takes no bytes away from the port.
    ASSERT_GE(peek, 0);
    int waiting = 0;
    for (int i = 0; i < 2000 && waiting < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ioctl(peek, TIOCINQ, &waiting), 0);
    }
    close(peek);
    ASSERT_EQ(waiting, 3);
    // One status call takes in the whole queue. 0x83 is left, and after it is read nothing is
    // ready, so 0x11 and 0x22 were dropped and not merely delayed.
    ASSERT_NE(u.LineStatus() & LSR_DATA_READY, 0);
    EXPECT_EQ(u.ReadByte(), 0x83);
    EXPECT_EQ(u.LineStatus() & LSR_DATA_READY, 0);
}

} // namespace
