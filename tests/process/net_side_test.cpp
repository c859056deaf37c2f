// SPDX-License-Identifier: MIT
// The network side in its own process: the channel between the display and
// grindhmi-net, what the child gives up, and the real programs on a
// pseudo-terminal while the child is killed, stopped, flooded and fed a
// huge packet by its broker, with the reply bytes timed meanwhile.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sched.h>
#include <sstream>
#include <thread>
#include "net/channel.h"
#include "net/line_limiter.h"
#include "net/liveness.h"
#include "net/sandbox.h"
#include "net/supervisor.h"
#include "platform/virtual_uart.h"
#include "process_fixture.h"

namespace {

using namespace std::chrono_literals;
using proc_test::Clock;
using proc_test::Program;
using proc_test::Pty;
using proc_test::SleepMs;

const std::string kData = GRIND_DATA_BUILD_DIR;
constexpr double kReplyMs = 65536.0 * 1000.0 / 1193182.0; // 54.925 ms

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string TempDir() {
    char tmpl[] = "/tmp/grindhmi-net-XXXXXX";
    return mkdtemp(tmpl);
}

hmi::MachineState SampleState(int x) {
    hmi::MachineState s;
    s.linkUp = true;
    s.mode = 3;
    s.program = 12;
    s.override = 95;
    s.x = x / 1000.0;
    s.z = -2.5;
    s.message = hmi::StateMessage{417, "Tür offen\nzweite Zeile", true};
    // The axis column on a screen that shows only Z, and two messages at once.
    s.axis = hmi::AxisState{true, 0.61725, -2.5, true, 1.25, 0.002, 95, true, true, hmi::SHOWS_Z};
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225000000));
    s.active = {hmi::ActiveMessage{hmi::MessageSource::Alert, {99, "Alarm", true}, t},
                hmi::ActiveMessage{hmi::MessageSource::Controller, *s.message, t + std::chrono::seconds(3)}};
    s.selector = 4;
    s.keys = 5;
    s.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));
    return s;
}

TEST(NetChannel, StateFrameAndEventsCrossWhole) {
    hmi::net::ChannelWriter w;
    std::string why;
    ASSERT_TRUE(w.Create(&why)) << why;
    hmi::net::ChannelReader r;
    ASSERT_TRUE(r.Map(w.ReadOnlyFd(), &why)) << why;
    EXPECT_EQ(r.DisplayPid(), getpid());

    uint64_t frameGen = 0, stateGen = 0, version = 0;
    std::vector<uint8_t> frame(hmi::net::kFrameBytes), got(hmi::net::kFrameBytes);
    hmi::MachineState s;
    EXPECT_FALSE(r.Frame(got.data(), &frameGen)) << "a frame before the first was written";
    EXPECT_FALSE(r.State(s, &stateGen, &version));

    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
    w.Frame(frame.data());
    ASSERT_TRUE(r.Frame(got.data(), &frameGen));
    EXPECT_EQ(got, frame);
    EXPECT_FALSE(r.Frame(got.data(), &frameGen)) << "the same frame taken twice";
    w.Frame(frame.data()); // unchanged: not written again
    EXPECT_FALSE(r.Frame(got.data(), &frameGen));

    const hmi::MachineState sent = SampleState(61725);
    w.State(sent, 9);
    ASSERT_TRUE(r.State(s, &stateGen, &version));
    EXPECT_EQ(version, 9u);
    EXPECT_TRUE(hmi::SameExceptTime(s, sent));
    EXPECT_EQ(s.time, sent.time);
    hmi::MachineState none;
    none.time = sent.time;
    w.State(none, 10);
    ASSERT_TRUE(r.State(s, &stateGen, &version));
    EXPECT_TRUE(hmi::SameExceptTime(s, none)) << "an absent value came back present";

    // A text longer than the channel holds is cut at a character's start.
    std::string longText;
    while (longText.size() < 600) longText += "äöü";
    hmi::MachineState big = sent;
    big.message->text = longText;
    w.State(big, 11);
    ASSERT_TRUE(r.State(s, &stateGen, &version));
    ASSERT_TRUE(s.message);
    EXPECT_LT(s.message->text.size(), size_t(hmi::net::kTextBytes));
    EXPECT_EQ(longText.compare(0, s.message->text.size(), s.message->text), 0);
    EXPECT_EQ(s.message->text.size() % 2, 0u) << "a character cut in half";

    // Events: in order; those the ring overwrote before they were read are counted.
    uint64_t cursor = 0, lost = 0;
    for (uint64_t seq = 1; seq <= 3; ++seq)
        w.Event(hmi::MessageEvent{seq, hmi::StateMessage{int(seq), "m", false}, sent.time});
    auto ev = r.EventsAfter(cursor, lost);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(ev[2].seq, 3u);
    EXPECT_EQ(ev[2].message.number, 3);
    for (uint64_t seq = 4; seq <= 4 + hmi::net::kEventRing + 9; ++seq)
        w.Event(hmi::MessageEvent{seq, hmi::StateMessage{int(seq), "m", false}, sent.time});
    ev = r.EventsAfter(cursor, lost);
    EXPECT_EQ(ev.size(), size_t(hmi::net::kEventRing));
    EXPECT_EQ(lost, 10u);
    EXPECT_EQ(ev.back().seq, 4u + hmi::net::kEventRing + 9);

    // A cleared event keeps its source and the time it appeared.
    const auto since = sent.time - std::chrono::milliseconds(2500);
    w.Event(hmi::MessageEvent{100, {7, "c", true}, sent.time, true, hmi::MessageSource::Alert, since});
    ev = r.EventsAfter(cursor, lost);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_TRUE(ev[0].cleared);
    EXPECT_EQ(ev[0].source, hmi::MessageSource::Alert);
    EXPECT_EQ(ev[0].since, since);

    // The display's figures: none before the first, then the newest whole.
    hmi::LinkFigures f{};
    EXPECT_FALSE(r.Figures(f));
    f.settled = 1;
    f.framesTaken = 12345;
    f.badChecks = 3;
    f.upMs = 987654;
    w.Figures(f);
    hmi::LinkFigures back{};
    ASSERT_TRUE(r.Figures(back));
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);

    w.Closing();
    EXPECT_TRUE(r.Closing());
}

TEST(NetChannel, TheChildsDescriptorCannotWriteOrResize) {
    hmi::net::ChannelWriter w;
    std::string why;
    ASSERT_TRUE(w.Create(&why)) << why;
    const int fd = w.ReadOnlyFd();
    EXPECT_EQ(mmap(nullptr, sizeof(hmi::net::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    void* ro = mmap(nullptr, sizeof(hmi::net::Shared), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(ro, MAP_FAILED);
    EXPECT_NE(mprotect(ro, sizeof(hmi::net::Shared), PROT_READ | PROT_WRITE), 0);
    munmap(ro, sizeof(hmi::net::Shared));
    EXPECT_NE(ftruncate(fd, 4096), 0);
    EXPECT_LT(write(fd, "x", 1), 0);
    // Nor when reopened for writing: the seals hold for every descriptor.
    const int rw = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR);
    if (rw >= 0) {
        EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0), MAP_FAILED);
        EXPECT_NE(ftruncate(rw, 4096), 0);
        close(rw);
    }
    // A descriptor that is not the channel is refused.
    hmi::net::ChannelReader r;
    const int other = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(r.Map(other, &why));
    close(other);
}

// The child sleeps on the hand-over counter through its read-only mapping,
// in a process of its own as grindhmi-net does, and the display's wake
// reaches it; a wake with nobody asleep, or with the sleeper stopped,
// returns at once, and a stale count never sleeps.
TEST(NetChannel, TheChildSleepsOnTheReadOnlyMappingUntilTheDisplayWakesIt) {
    hmi::net::ChannelWriter w;
    std::string why;
    ASSERT_TRUE(w.Create(&why)) << why;
    hmi::net::ChannelReader here;
    ASSERT_TRUE(here.Map(w.ReadOnlyFd(), &why)) << why;
    const uint32_t before = here.News();
    w.Wake(); // nobody asleep
    EXPECT_EQ(here.News(), before + 1);
    here.WaitForNews(before, std::chrono::seconds(30)); // stale: back at once, or the test times out
    here.WaitForNews(here.News(), std::chrono::milliseconds(20)); // nothing new: back after its timeout

    int ready[2], result[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(result), 0);
    std::vector<uint8_t> frame(hmi::net::kFrameBytes, 3);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        hmi::net::ChannelReader r;
        std::string e;
        if (!r.Map(w.ReadOnlyFd(), &e)) _exit(2);
        const uint32_t seen = r.News();
        if (write(ready[1], "r", 1) != 1) _exit(3);
        r.WaitForNews(seen, std::chrono::seconds(20));
        std::vector<uint8_t> got(hmi::net::kFrameBytes);
        uint64_t gen = 0;
        const char verdict = r.News() != seen && r.Frame(got.data(), &gen) && got == frame ? 'w' : 't';
        if (write(result[1], &verdict, 1) != 1) _exit(4);
        r.WaitForNews(r.News(), std::chrono::seconds(20)); // asleep again, to be stopped
        _exit(0);
    }
    close(ready[1]);
    close(result[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Asleep in the kernel on the word, not spinning.
    auto asleep = [pid] {
        std::string state;
        for (int i = 0; i < 500 && state != "S"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::istringstream st(ReadAll("/proc/" + std::to_string(pid) + "/stat"));
            std::string f;
            for (int k = 0; k < 3 && st >> f;) k++, state = f; // the third field: the state
        }
        return state == "S";
    };
    EXPECT_TRUE(asleep());
    w.Frame(frame.data());
    w.Wake();
    // Woken by the news, not by its 20 s timeout.
    pollfd pfd{result[0], POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1) << "the sleeper did not wake";
    ASSERT_EQ(read(result[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');
    // Stopped in its sleep, it changes nothing for the display's wakes.
    EXPECT_TRUE(asleep());
    kill(pid, SIGSTOP);
    const uint32_t n0 = here.News();
    for (int i = 0; i < 1000; ++i) w.Wake();
    EXPECT_EQ(here.News(), n0 + 1000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    close(ready[0]);
    close(result[0]);

    // The closing wakes it too.
    const uint32_t n = here.News();
    w.Closing();
    EXPECT_NE(here.News(), n);
}

// What the confined process may and may not do, tried in a forked child
// after Confine and Seal: the errno of each attempt (0: it worked).
TEST(NetSandbox, RefusesWhatTheNetworkSideNeverNeeds) {
    const std::string dir = TempDir();
    const std::string existing = dir + "/readable";
    std::ofstream(existing) << "x";
    struct Case {
        const char* what;
        int expected; // errno, 0 for success
    };
    // Landlock's part only where the kernel has it (Debian's kernels do).
    const bool landlock = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
    std::vector<Case> cases = {
        {"execve", EPERM},          {"open for writing", EPERM}, {"open to create", EPERM},
        {"open for reading", 0},    {"kill the parent", EPERM},  {"signal itself", 0},
        {"local socket", EPERM},    {"IPv4 socket", 0},          {"IPv6 socket", 0},
        {"ptrace the parent", EPERM}, {"renice the parent", EPERM}, {"new user namespace", EPERM},
        {"a thread", 0},            {"raise a limit", EPERM},
        {"256 MiB allocation", hmi::net::kMemoryLimited ? ENOMEM : 0},
        {"unlink", EPERM},          {"rename", EPERM},
        // Landlock: a granted file and the system's configuration may be
        // read; a terminal device and any other file may not.
        {"a file not granted", EACCES}, {"/etc/hostname", 0}, {"a terminal", EACCES},
    };
    if (!landlock) {
        std::printf("Landlock is not enabled in this kernel: its cases are left out\n");
        cases.resize(cases.size() - 3);
    }
    const std::string secret = dir + "/secret";
    std::ofstream(secret) << "s";
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        hmi::net::Confine();
        std::string why;
        if (landlock && !hmi::net::Restrict({existing}, &why)) _exit(5);
        if (!hmi::net::Seal(&why)) _exit(3);
        auto res = [](bool ok) { return ok ? 0 : errno; };
        std::vector<int> got;
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        got.push_back(res(execve("/bin/true", argv, environ) == 0));
        got.push_back(res(open(existing.c_str(), O_WRONLY) >= 0));
        got.push_back(res(open((dir + "/new").c_str(), O_RDONLY | O_CREAT, 0600) >= 0));
        got.push_back(res(open(existing.c_str(), O_RDONLY) >= 0));
        got.push_back(res(kill(parent, 0) == 0));
        got.push_back(res(kill(getpid(), 0) == 0));
        got.push_back(res(socket(AF_UNIX, SOCK_STREAM, 0) >= 0));
        got.push_back(res(socket(AF_INET, SOCK_STREAM, 0) >= 0));
        got.push_back(res(socket(AF_INET6, SOCK_DGRAM, 0) >= 0));
        got.push_back(res(ptrace(PTRACE_ATTACH, parent, nullptr, nullptr) == 0));
        got.push_back(res(setpriority(PRIO_PROCESS, id_t(parent), 19) == 0));
        got.push_back(res(unshare(CLONE_NEWUSER) == 0));
        std::atomic<bool> ran{false};
        std::thread([&] { ran = true; }).join();
        got.push_back(ran ? 0 : EAGAIN);
        rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_cur > 16 ? rl.rlim_cur - 1 : rl.rlim_cur;
        got.push_back(res(setrlimit(RLIMIT_NOFILE, &rl) == 0));
        void* big = malloc(256u << 20);
        got.push_back(big ? 0 : ENOMEM);
        got.push_back(res(unlink(existing.c_str()) == 0));
        got.push_back(res(rename(existing.c_str(), (dir + "/moved").c_str()) == 0));
        if (landlock) {
            got.push_back(res(open(secret.c_str(), O_RDONLY) >= 0));
            got.push_back(res(open("/etc/hostname", O_RDONLY) >= 0));
            got.push_back(res(open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) >= 0));
        }
        if (write(p[1], got.data(), got.size() * sizeof(int)) < 0) _exit(4);
        _exit(0);
    }
    close(p[1]);
    std::vector<int> got(cases.size(), -1);
    size_t off = 0;
    for (ssize_t n; off < got.size() * sizeof(int) &&
                    (n = read(p[0], reinterpret_cast<char*>(got.data()) + off, got.size() * sizeof(int) - off)) > 0;)
        off += size_t(n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the confined child failed: " << status;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].what << ": " << std::strerror(got[i]);
    EXPECT_EQ(access((dir + "/new").c_str(), F_OK), -1);
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// The child's own lines: a burst, then one a second, each cut, the rest
// counted; and an output that takes nothing holds the limiter up never.
TEST(NetLineLimiter, ABurstThenOneASecondAndNeverBlocked) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    std::thread relay([&] { hmi::net::LineLimiter::Relay(in[0], out[1]); });
    const std::string longLine(2000, 'x');
    for (int i = 0; i < 1000; ++i) {
        const std::string l = (i == 0 ? longLine : "line " + std::to_string(i)) + "\n";
        ASSERT_EQ(write(in[1], l.data(), l.size()), ssize_t(l.size()));
    }
    SleepMs(1200); // a token comes back: the count of the dropped goes first
    ASSERT_EQ(write(in[1], "last\n", 5), 5);
    SleepMs(200);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    std::vector<std::string> lines;
    std::istringstream ls(got);
    for (std::string l; std::getline(ls, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 21u) << got.substr(0, 300);
    EXPECT_LE(lines.size(), 23u) << "more than the burst went through";
    EXPECT_EQ(lines[0], std::string(hmi::net::LineLimiter::LINE, 'x')) << "the long line was not cut";
    EXPECT_EQ(lines[19], "line 19");
    EXPECT_NE(got.find("grindhmi-net: 980 lines of its own dropped"), std::string::npos) << got.substr(0, 400);

    // The display's side full: lines are dropped, the limiter reads on.
    while (write(out[1], buf, sizeof buf) > 0) {
    }
    // Twice what the pipe into the limiter holds: it all goes in only while the limiter reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const std::string more(4096, '\n');
    size_t written = 0;
    for (auto end = Clock::now() + 3s; written < 2 * 65536 && Clock::now() < end;) {
        const ssize_t n = write(in[1], more.data(), more.size());
        if (n > 0)
            written += size_t(n);
        else
            SleepMs(1);
    }
    EXPECT_GE(written, 2u * 65536) << "the limiter waited for a full output";
    close(in[1]);
    relay.join();
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

// The watch's judgement, one look a second: a child that beats, or that
// cannot run because the machine gives it no CPU, is well; one that is
// stopped, or that could run and stays silent (blocked, spinning), is not.
TEST(NetLiveness, StoppedSilentAndStarvedTold) {
    using hmi::net::ThreadSample;
    using hmi::net::Watchdog;
    const uint64_t tick = uint64_t(sysconf(_SC_CLK_TCK));
    struct Step {
        char state;
        bool beat;
        double waitedS; // of the second, how long it waited for a CPU (-1: no schedstat)
        uint64_t ticks; // CPU time it got this second
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, Step>> phases; // seconds of each step, in order
        int endsAt;                               // the look that ends it (1 the first), 0 never
        Watchdog::Verdict verdict;
    };
    const Step beats{'S', true, 0, 0}, blocked{'S', false, 0, 0}, starved{'R', false, 1.0, 0},
        spinning{'R', false, 0, tick}, throttled{'R', false, 0.5, tick / 2}, stopped{'T', false, 0, 0},
        traced{'t', false, 0, 0}, spinningOld{'R', false, -1, tick}, starvedOld{'R', false, -1, 0};
    using V = Watchdog::Verdict;
    const Case cases[] = {
        {"beating", {{60, beats}}, 0, V::Well},
        {"blocked", {{60, blocked}}, 15, V::Silent},
        {"spinning", {{60, spinning}}, 15, V::Silent},
        {"starved for a minute, then beating", {{60, starved}, {5, beats}}, 0, V::Well},
        {"held to half a CPU while spinning", {{60, throttled}}, 30, V::Silent},
        {"silent 10 s, a beat, silent 10 s", {{10, blocked}, {1, beats}, {10, blocked}}, 0, V::Well},
        {"starved, then blocked", {{20, starved}, {20, blocked}}, 35, V::Silent},
        {"stopped", {{20, stopped}}, 6, V::Stopped},
        {"stopped by a tracer", {{20, traced}}, 6, V::Stopped},
        {"stopped 4 s, then beating again", {{4, stopped}, {20, beats}}, 0, V::Well},
        {"without schedstat: spinning", {{60, spinningOld}}, 15, V::Silent},
        {"without schedstat: starved", {{60, starvedOld}}, 0, V::Well},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog dog;
        auto now = hmi::net::LiveClock::time_point{} + 1000s;
        ThreadSample s{true, 'S', true, 0, 0};
        dog.Start(now, s);
        int look = 0, endedAt = 0;
        V verdict = V::Well;
        for (const auto& [seconds, step] : c.phases) {
            for (int i = 0; i < seconds && endedAt == 0; ++i) {
                now += 1s;
                s.state = step.state;
                s.haveDelay = step.waitedS >= 0;
                if (s.haveDelay) s.runDelayNs += uint64_t(step.waitedS * 1e9);
                s.cpuTicks += step.ticks;
                ++look;
                verdict = dog.Check(now, s, step.beat);
                if (verdict != V::Well) endedAt = look;
            }
        }
        EXPECT_EQ(endedAt, c.endsAt);
        EXPECT_EQ(verdict, c.verdict);
    }
}

// Standard error into a file for a while (the supervisor's lines).
struct CaptureStderr {
    std::string path;
    int saved = -1;
    explicit CaptureStderr(const std::string& file) : path(file) {
        std::fflush(stderr);
        saved = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CaptureStderr() {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// The supervisor itself, with children that are no network side: one that
// beats lives on; one that blocks, one that spins and one that is stopped
// are ended and started again, with one line for the condition however
// often it comes again.
TEST(NetSide, StoppedHungAndSpinningChildrenAreEndedAndStartedAgain) {
    const std::string dir = TempDir();
    struct Case {
        const char* name;
        const char* script; // run with the network side's arguments, which it ignores
        bool stop;          // SIGSTOPped once it runs
        const char* line;   // what the supervisor says; empty: nothing, it lives on
    };
    const Case cases[] = {
        {"beats", "while :; do printf . >&4; sleep 0.3; done", false, ""},
        {"blocks", "exec sleep 600", false, "gave no sign of life for 3 s in which it could run (hung or spinning)"},
        {"spins", "while :; do :; done", false,
         "gave no sign of life for 3 s in which it could run (hung or spinning)"},
        {"stopped", "while :; do printf . >&4; sleep 0.3; done", true, "was stopped (a signal or a debugger) for 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = dir + "/" + c.name + ".sh";
        {
            std::ofstream f(program);
            f << "#!/bin/sh\n" << c.script << "\n";
        }
        chmod(program.c_str(), 0755);
        const std::string log = dir + "/" + c.name + ".log";
        hmi::net::Config cfg;
        cfg.http.listen = "127.0.0.1:0";
        std::vector<pid_t> children;
        {
            CaptureStderr capture(log);
            hmi::net::NetSide side;
            side.SetWatch({2000, 3000});
            side.Start(cfg, program);
            // Each child it started: the first at once, the second after the
            // watch's 3 s and the back-off's 1 s, the third 2 s after the
            // second ended. Each look at the clock and each second of silence
            // needs CPU time, which a busy machine may give out slowly: a
            // third child within 60 s, or 6 s for the one that should live on.
            const bool lives = *c.line == '\0';
            for (auto end = Clock::now() + (lives ? 6s : 60s); Clock::now() < end && children.size() < 3;
                 SleepMs(50)) {
                const pid_t pid = side.Child();
                if (pid <= 0 || (!children.empty() && children.back() == pid)) continue;
                children.push_back(pid);
                if (c.stop) {
                    SleepMs(200);
                    kill(pid, SIGSTOP);
                }
            }
            side.Stop();
        }
        const std::string text = ReadAll(log);
        if (*c.line == '\0') {
            EXPECT_EQ(children.size(), 1u) << text;
            EXPECT_EQ(text.find("the network side (grindhmi-net)"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(children.size(), 3u) << "not ended and started again twice: " << text;
        EXPECT_EQ(Count(text, std::string("the network side (grindhmi-net) ") + c.line + "; ended it; starting it again in 1 s"), 1u)
            << text;
        EXPECT_EQ(Count(text, "the network side (grindhmi-net)"), 1u) << "said more than once: " << text;
        // Reaped, each one: no longer a child of this process, alive or a zombie
        // (a signal to the number could reach another process that took it since).
        for (pid_t pid : children) {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            EXPECT_TRUE(r < 0 && errno == ECHILD) << "a child outlived its supervisor: " << r;
        }
    }
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The display's child: the grindhmi-net among its children.
pid_t NetChild(pid_t display) {
    // The children of the thread that started it: every task is looked at.
    std::string dir = "/proc/" + std::to_string(display) + "/task";
    DIR* d = opendir(dir.c_str());
    pid_t found = -1;
    for (dirent* e; d && (e = readdir(d)) && found < 0;) {
        if (e->d_name[0] == '.') continue;
        std::ifstream c(dir + "/" + e->d_name + "/children");
        for (pid_t pid; c >> pid;) {
            const std::string comm = ReadAll("/proc/" + std::to_string(pid) + "/comm");
            if (comm.rfind("grindhmi-net", 0) == 0) found = pid;
        }
    }
    if (d) closedir(d);
    return found;
}

// A field of /proc/PID/status, as text.
std::string Status(pid_t pid, const std::string& field) {
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            const size_t at = line.find_first_not_of(" \t", field.size() + 1);
            return at == std::string::npos ? "" : line.substr(at);
        }
    return "";
}

long KiB(const std::string& s) {
    return s.empty() ? -1 : std::stol(s);
}

// The calling thread's time waiting for a CPU, in all, in ns (0 where the
// kernel keeps no schedstat).
uint64_t OwnCpuWaitNs() {
    unsigned long long run = 0, wait = 0;
    if (std::sscanf(ReadAll("/proc/thread-self/schedstat").c_str(), "%llu %llu", &run, &wait) != 2) return 0;
    return wait;
}

// The controller: a frame every 20 ms with X moving, and the time of every reply byte.
struct Line {
    Pty& com;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<Clock::time_point> replies;
    std::vector<uint64_t> readerWaited; // the reader's time waiting for a CPU, in all, when each came
    std::thread feeder, reader;
    explicit Line(Pty& c) : com(c) {
        feeder = std::thread([this] {
            std::vector<uint8_t> block(1024, 0);
            for (int x = 0; !stop; ++x) {
                const int v = x * 10;
                block[262] = uint8_t(v >> 16), block[263] = uint8_t(v >> 8), block[264] = uint8_t(v);
                com.Send(hmi::MakeFrame(block.data()));
                SleepMs(20);
            }
        });
        reader = std::thread([this] {
            while (!stop) {
                pollfd p = {com.master, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const auto now = Clock::now();
                uint8_t buf[64];
                const ssize_t n = read(com.master, buf, sizeof buf);
                std::lock_guard<std::mutex> lock(mu);
                const uint64_t waited = OwnCpuWaitNs();
                for (ssize_t i = 0; i < n; ++i) {
                    replies.push_back(now);
                    readerWaited.push_back(waited);
                }
            }
        });
    }
    ~Line() {
        stop = true;
        feeder.join();
        reader.join();
    }
    size_t Mark() {
        std::lock_guard<std::mutex> lock(mu);
        return replies.size();
    }
    // The reply bytes since a mark: their count, mean gap and the largest gap, in ms.
    struct Gaps {
        size_t bytes = 0;
        double mean = 0, max = 0;
    };
    Gaps Since(size_t mark) {
        std::lock_guard<std::mutex> lock(mu);
        Gaps g;
        g.bytes = replies.size() - mark;
        if (g.bytes < 2) return g;
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        g.mean = ms(replies.back() - replies[mark]) / double(g.bytes - 1);
        // A gap is the display's less the time this reader waited for a CPU
        // meanwhile (a busy machine's, not the display's: the byte was there).
        for (size_t i = mark + 1; i < replies.size(); ++i)
            g.max = std::max(g.max, ms(replies[i] - replies[i - 1]) -
                                        double(readerWaited[i] - readerWaited[i - 1]) / 1e6);
        return g;
    }
};

// The reply bytes of a phase of about `ms`: the pace held. The mean is the
// controller's figure and holds to 1 ms; a single gap is timed by this test's
// own thread on a shared machine, so it is held to a looser bound that still
// shows a display that waited for anything.
void ExpectPace(Line& line, size_t mark, const char* phase) {
    const Line::Gaps g = line.Since(mark);
    SCOPED_TRACE(phase);
    EXPECT_GE(g.bytes, 30u);
    EXPECT_NEAR(g.mean, kReplyMs, 1.0);
    EXPECT_LT(g.max, kReplyMs + 25.0);
    std::printf("[ %s ] %zu reply bytes, mean gap %.3f ms, largest %.3f ms\n", phase, g.bytes, g.mean, g.max);
}

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

struct Display {
    Pty com;
    std::string dir = TempDir();
    std::string log = dir + "/log";
    std::unique_ptr<Program> p;
    explicit Display(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--headless", "--port=" + com.slave, "--data=" + kData};
        args.insert(args.end(), extra.begin(), extra.end());
        p = std::make_unique<Program>(args, log);
    }
    ~Display() {
        p.reset();
        std::string rm = "rm -rf " + dir;
        (void)!system(rm.c_str());
    }
    // The port of the n-th "remote view at" line (1 the first), 0 when it did not come within ms.
    int ViewPort(size_t n, int ms) {
        const std::regex re("remote view at http://127\\.0\\.0\\.1:([0-9]+)/");
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end; SleepMs(20)) {
            const std::string text = ReadAll(log);
            size_t seen = 0;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
                if (++seen == n) return std::stoi((*it)[1]);
        }
        return 0;
    }
    bool LogHas(const std::string& what, int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end; SleepMs(20))
            if (ReadAll(log).find(what) != std::string::npos) return true;
        return false;
    }
};

// One GET over a fresh connection: the status, 0 when there was no answer within 3 s.
int Get(int port, const std::string& path, std::string* body = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string all;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
            char buf[4096];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, size_t(n));
        }
    }
    close(fd);
    if (all.rfind("HTTP/1.1 ", 0) != 0) return 0;
    if (body) *body = all.substr(all.find("\r\n\r\n") + 4);
    return std::stoi(all.substr(9, 3));
}

double StateX(int port) {
    std::string body;
    if (Get(port, "/state.json", &body) != 200) return -1;
    const size_t at = body.find("\"x\":");
    return at == std::string::npos ? -1 : std::stod(body.substr(at + 4));
}

TEST(NetSide, ChildKilledStoppedAndFloodedLeavesTheDisplayAlone) {
    Display d({"--http=127.0.0.1:0"});
    const int port = d.ViewPort(1, 20000);
    ASSERT_GT(port, 0) << ReadAll(d.log);
    ASSERT_TRUE(d.com.WaitConfigured(20000));
    Line line(d.com);
    const pid_t child = NetChild(d.p->pid);
    ASSERT_GT(child, 0) << "no grindhmi-net under the display";

    // What the child holds: no new privileges, the filter, the lowest
    // priority, the memory limit, and no descriptor of the display's.
    EXPECT_EQ(Status(child, "NoNewPrivs"), "1");
    EXPECT_EQ(Status(child, "Seccomp"), "2");
    std::istringstream stat(ReadAll("/proc/" + std::to_string(child) + "/stat").substr(
        ReadAll("/proc/" + std::to_string(child) + "/stat").rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; stat >> f;) fields.push_back(f);
    ASSERT_GT(fields.size(), 40u);
    EXPECT_EQ(fields[19 - 3], "19") << "nice";      // the fields after the name start at 3
    EXPECT_EQ(fields[41 - 3], "5") << "SCHED_IDLE"; // policy
    if (hmi::net::kMemoryLimited) {
        EXPECT_NE(ReadAll("/proc/" + std::to_string(child) + "/limits").find("Max data size             134217728"),
                  std::string::npos);
    }
    const std::string fdDir = "/proc/" + std::to_string(child) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    ASSERT_NE(fds, nullptr);
    for (dirent* e; (e = readdir(fds));) {
        if (e->d_name[0] == '.') continue;
        char target[512] = "";
        readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        const std::string t = target;
        EXPECT_TRUE(t.rfind("socket:", 0) == 0 || t.rfind("pipe:", 0) == 0 || t == "/dev/null" ||
                    t.rfind("anon_inode:", 0) == 0 || t == d.log)
            << "the network side holds " << t << " as descriptor " << e->d_name;
    }
    closedir(fds);
    // Everything it asked for was granted: it says nothing about itself.
    EXPECT_EQ(ReadAll(d.log).find("grindhmi-net:"), std::string::npos) << ReadAll(d.log);

    SleepMs(500);
    size_t mark = line.Mark();
    SleepMs(2500);
    ExpectPace(line, mark, "undisturbed");

    // Once the display has said why the child ended: the n-th view serves,
    // the reply bytes kept their pace across the restart (three seconds of
    // them from mark), and the display's frames reach the new child: X has
    // moved on from x. Its pid, port and X; port 0 when it did not come.
    struct Next {
        pid_t pid = -1;
        int port = 0;
        double x = -1;
    };
    auto startedAgain = [&](const std::string& said, size_t n, pid_t before, double x, size_t from,
                            const char* phase) {
        Next next;
        if (!d.LogHas(said, 8000)) {
            ADD_FAILURE() << "not said: " << said << "\n" << ReadAll(d.log);
            return next;
        }
        next.port = d.ViewPort(n, 8000);
        if (next.port == 0) {
            ADD_FAILURE() << "no view number " << n << "\n" << ReadAll(d.log);
            return next;
        }
        while (line.Mark() < from + 55) SleepMs(50);
        ExpectPace(line, from, phase);
        next.pid = NetChild(d.p->pid);
        EXPECT_GT(next.pid, 0);
        EXPECT_NE(next.pid, before);
        for (auto end = Clock::now() + 5s; Clock::now() < end && next.x <= x; SleepMs(100))
            next.x = StateX(next.port);
        EXPECT_GT(next.x, x) << "the display's frames did not reach the new network side";
        return next;
    };

    // Stopped: the view answers nobody, the display goes on; after 5 s
    // stopped the display ends it and starts another, which serves.
    const double x1 = StateX(port);
    EXPECT_GT(x1, 0) << "no state before the stop";
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    mark = line.Mark();
    SleepMs(3000);
    ExpectPace(line, mark, "network side stopped");
    const Next second =
        startedAgain("the network side (grindhmi-net) was stopped (a signal or a debugger) for 5 s; ended it", 2,
                     child, x1, line.Mark(), "network side ended after its stop and started again");
    ASSERT_GT(second.port, 0);

    // Flooded by wrk at 16 and 200 connections.
    const std::string wrk = FindProgram("wrk");
    if (!wrk.empty()) {
        for (int conns : {16, 200}) {
            const std::string cmd = wrk + " -t2 -c" + std::to_string(conns) + " -d3s http://127.0.0.1:" +
                                    std::to_string(second.port) + "/state.json > " + d.dir + "/wrk.txt 2>&1";
            mark = line.Mark();
            std::thread flood([&] { (void)!system(cmd.c_str()); });
            SleepMs(3000);
            flood.join();
            ExpectPace(line, mark, conns == 16 ? "wrk, 16 connections" : "wrk, 200 connections");
            EXPECT_NE(ReadAll(d.dir + "/wrk.txt").find("Requests/sec"), std::string::npos) << ReadAll(d.dir + "/wrk.txt");
        }
    } else {
        std::printf("wrk not installed: the flood was not run\n");
    }

    // Killed: the display says so once and starts it again; the new one serves.
    mark = line.Mark();
    SleepMs(200);
    ASSERT_EQ(kill(second.pid, SIGKILL), 0);
    const Next again = startedAgain("the network side (grindhmi-net) killed by signal 9", 3, second.pid, second.x,
                                    mark, "network side killed and restarted");
    ASSERT_GT(again.port, 0);
    const std::string log = ReadAll(d.log);
    EXPECT_EQ(Count(log, "the network side (grindhmi-net)"), 2u) << log;

    // The display ends its child with itself.
    kill(d.p->pid, SIGTERM);
    EXPECT_EQ(d.p->Wait(10000), 0);
    SleepMs(100);
    EXPECT_NE(kill(again.pid, 0), 0) << "grindhmi-net outlived the display";
}

// A view whose port is taken, and a network side that cannot be started at
// all: a line each, and the display runs on, link and reply bytes as ever.
TEST(NetSide, TakenPortAndMissingProgramAreWarningsNotFailures) {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // not held by the display
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    listen(taken, 1);
    const int port = ntohs(a.sin_port);
    {
        Display d({"--http=127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(d.com.WaitConfigured(20000)) << ReadAll(d.log);
        Line line(d.com);
        ASSERT_TRUE(d.LogHas("grindhmi: --http: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": Address already in use; retrying",
                             5000))
            << ReadAll(d.log);
        const size_t mark = line.Mark();
        SleepMs(2500);
        close(taken); // the port comes free: the view starts at its next try
        EXPECT_EQ(d.ViewPort(1, 8000), port) << ReadAll(d.log);
        ExpectPace(line, mark, "port taken, then free");
        EXPECT_EQ(Count(ReadAll(d.log), "cannot listen"), 1u) << ReadAll(d.log);
        EXPECT_EQ(Get(port, "/state.json"), 200);
        EXPECT_EQ(d.p->Wait(0), -1) << "the display ended";
    }

    // A copy of grindhmi with no grindhmi-net beside it.
    const std::string dir = TempDir();
    const std::string copy = dir + "/grindhmi";
    ASSERT_EQ(system(("cp " + proc_test::kBinary + " " + copy).c_str()), 0);
    Pty com;
    const std::string log = dir + "/log";
    std::vector<std::string> args = {"--headless", "--port=" + com.slave, "--data=" + kData, "--http=127.0.0.1:0"};
    std::vector<char*> argv = {const_cast<char*>(copy.c_str())};
    for (auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, copy.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_TRUE(com.WaitConfigured(20000));
    {
        Line line(com);
        SleepMs(300);
        const size_t mark = line.Mark();
        SleepMs(3500); // two more attempts meanwhile
        ExpectPace(line, mark, "no network side to start");
    }
    const std::string text = ReadAll(log);
    EXPECT_EQ(Count(text, "cannot start " + dir + "/grindhmi-net: No such file or directory"), 1u) << text;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// A broker that announces a 256 MiB PUBLISH: the child's allocation fails
// within its memory limit, it drops the connection and tries again; the
// display and its reply bytes never notice.
TEST(NetSide, HugePacketFromTheBrokerCostsOnlyTheChild) {
    if (!hmi::net::kMemoryLimited) GTEST_SKIP() << "a sanitizer build: the network side has no memory limit";
    const int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    listen(srv, 4);
    const int brokerPort = ntohs(a.sin_port);
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::atomic<uint64_t> sent{0};
    std::thread broker([&] {
        while (!stop) {
            pollfd p = {srv, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(srv, nullptr, nullptr);
            if (c < 0) continue;
            connections++;
            char buf[512];
            pollfd q = {c, POLLIN, 0};
            if (poll(&q, 1, 2000) == 1 && recv(c, buf, sizeof buf, 0) > 0) { // CONNECT
                const uint8_t connack[] = {0x20, 0x02, 0x00, 0x00};
                // PUBLISH, QoS 0, the largest remaining length there is (256 MiB less
                // one byte, four bytes of varint), then the topic and zeros.
                const uint8_t head[] = {0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 't'};
                send(c, connack, sizeof connack, MSG_NOSIGNAL);
                send(c, head, sizeof head, MSG_NOSIGNAL);
                std::vector<char> zeros(64 << 10, 0);
                for (auto end = Clock::now() + 4s; !stop && Clock::now() < end;) {
                    pollfd w = {c, POLLOUT, 0};
                    if (poll(&w, 1, 50) <= 0) continue;
                    const ssize_t n = send(c, zeros.data(), zeros.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n < 0 && errno != EAGAIN) break;
                    if (n > 0) sent += uint64_t(n);
                }
            }
            close(c);
        }
    });

    Display d({"--mqtt=127.0.0.1:" + std::to_string(brokerPort), "--mqtt-name=huge"});
    ASSERT_TRUE(d.com.WaitConfigured(20000));
    Line line(d.com);
    pid_t child = -1;
    for (auto end = Clock::now() + 5s; Clock::now() < end && child < 0; SleepMs(50)) child = NetChild(d.p->pid);
    ASSERT_GT(child, 0);
    SleepMs(300);
    const size_t mark = line.Mark();
    long childPeak = 0, displayPeak = 0;
    for (auto end = Clock::now() + 6s; Clock::now() < end; SleepMs(100)) {
        childPeak = std::max(childPeak, KiB(Status(child, "VmHWM")));
        displayPeak = std::max(displayPeak, KiB(Status(d.p->pid, "VmHWM")));
    }
    ExpectPace(line, mark, "broker announcing 256 MiB");
    stop = true;
    broker.join();
    close(srv);
    EXPECT_GE(connections.load(), 2) << "the child did not drop the connection and try again";
    EXPECT_GT(childPeak, 0);
    EXPECT_LT(childPeak, 160L * 1024) << "the child's memory grew past its limit";
    EXPECT_LT(displayPeak, 200L * 1024);
    std::printf("child peak %ld KiB, display peak %ld KiB, %llu bytes of the packet sent, %d connections\n",
                childPeak, displayPeak, (unsigned long long)sent.load(), connections.load());
    EXPECT_TRUE(d.LogHas("grindhmi: mqtt: connection to 127.0.0.1:" + std::to_string(brokerPort) +
                         " lost: Out of memory", 100))
        << ReadAll(d.log);
}

} // namespace
