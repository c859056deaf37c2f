// SPDX-License-Identifier: MIT
// The flight recorder against the real program: grindhmi --history runs a
// scenario (messages, keys, a link outage, mode changes) and the journal's
// rows are checked against it; grindhistory screen --at is compared with the
// snapshots taken live; the display killed again and again; a full disk, a
// read-only one and a removed directory; the bounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include "history/journal.h"
#include "platform/png.h"
#include "history/reader.h"
#include "history/segment.h"
#include "process_fixture.h"
#include "run_program.h"
#include "scratch_fixture.h"
#include "sim/capture.h"

namespace {

namespace fs = std::filesystem;
using namespace hmi::history;
using proc_test::Program;
using proc_test::SleepMs;

uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

std::string IsoMs(uint64_t ms) {
    time_t s = time_t(ms / 1000);
    tm t;
    gmtime_r(&s, &t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000));
    return b;
}

// Back from IsoMs's form: UTC milliseconds.
int64_t ParseIso(const std::string& s) {
    tm t{};
    int ms = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900, t.tm_mon -= 1;
    return int64_t(timegm(&t)) * 1000 + ms;
}

std::string Slurp(const fs::path& p) {
    return testing_run::ReadAll(p.string());
}

// The last tick each run of DIR recorded, in UTC ms, with every run read
// through from its start (all of them must stay readable).
std::vector<uint64_t> RunEnds(const std::string& dir) {
    std::vector<Run> runs;
    std::string err;
    EXPECT_TRUE(Runs(dir, runs, err)) << err;
    std::vector<uint64_t> ends;
    for (const Run& r : runs) {
        RunCapture cap;
        EXPECT_TRUE(BuildCapture(r.segs, 0, 0, 0, UINT64_MAX, cap, err)) << err;
        hmi::sim::CaptureReader rd;
        hmi::sim::CaptureInfo info;
        EXPECT_TRUE(rd.OpenMemory(cap.bytes.data(), cap.bytes.size(), "run", err) && CheckCapture(rd, info, err))
            << r.segs.front().path << ": " << err;
        ends.push_back(TickToMs(r.originMs, info.lastTick));
    }
    return ends;
}

class HistoryTest : public scratch_test::ScratchTest {
  protected:
    HistoryTest() : ScratchTest("history") {}
    std::string Hist() const { return (dir / "h").string(); }
    std::vector<std::string> Args(const std::string& scenario, double seconds) const {
        std::vector<std::string> a = {"--demo", "--headless", "--data=" GRIND_DATA_BUILD_DIR, "--history=" + Hist()};
        if (!scenario.empty()) a.push_back("--scenario=" + scenario);
        if (seconds > 0) a.push_back("--exit-after=" + std::to_string(seconds));
        return a;
    }
    testing_run::Outcome History(const std::vector<std::string>& args) {
        std::vector<std::string> a = {"--dir=" + Hist()};
        a.insert(a.end(), args.begin(), args.end());
        return testing_run::RunIn(dir.string(), "grindhistory", a);
    }
    std::vector<Event> Journal() {
        hmi::history::Journal j;
        std::string err;
        std::vector<Event> ev;
        EXPECT_TRUE(j.Open(Hist(), false, err)) << err;
        EXPECT_TRUE(j.Events(0, uint64_t(INT64_MAX), {}, ev, err)) << err;
        return ev;
    }
    std::string Log() const { return (dir / "grindhmi.log").string(); }
};

// Messages, a language change, keys, the switch, a link outage and modes.
const char SCENARIO[] = R"(base demo
Mode = 0
Language = 2

step a notice
  MsgNo = 105
  hold 2s

step an error with its parameter
  MsgNo = 14
  MsgParam = 0x0012
  hold 2s

step the A cycle's parameters, in German
  MsgNo = 0
  Language = 1
  Mode = 33
  Program = 1
  hold 2s

step no frames: the link goes down
  link off
  hold 9s

step frames again, manual
  Mode = 0
  hold 2s
)";

TEST_F(HistoryTest, JournalHoldsWhatTheScenarioDid) {
    Put("s.scn", SCENARIO);
    const uint64_t t0 = NowMs();
    {
        Program p(Args((dir / "s.scn").string(), 19.5), Log());
        SleepMs(1000);
        p.Line("press 5");
        SleepMs(1500);
        p.Line("down F1");
        SleepMs(800);
        p.Line("up F1");
        ASSERT_EQ(p.Wait(30000), 0) << Slurp(Log());
    }
    const uint64_t t1 = NowMs();
    const std::vector<Event> ev = Journal();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front().kind, "start");
    EXPECT_EQ(ev.back().kind, "stop");
    EXPECT_EQ(ev.back().detail, "clean");
    std::vector<const Event*> msgs, links, modes, keys, switches, langs;
    for (const Event& e : ev) {
        EXPECT_GE(e.timeMs, t0 - 50) << e.kind;
        EXPECT_LE(e.timeMs, t1) << e.kind;
        if (e.kind == "message") msgs.push_back(&e);
        if (e.kind == "link") links.push_back(&e);
        if (e.kind == "mode") modes.push_back(&e);
        if (e.kind == "keys") keys.push_back(&e);
        if (e.kind == "switch") switches.push_back(&e);
        if (e.kind == "language") langs.push_back(&e);
    }
    // The message line: 105 (a notice) for 2 s, 14 (an error, its parameter
    // filled in) for 2 s, then the link-down text until the frames return.
    ASSERT_EQ(msgs.size(), 3u);
    const struct {
        int number;
        const char* kind;
        long ms; // how long it stood; 0: not checked
    } want[] = {{105, "notice", 2000}, {14, "error", 2000}, {98, "error", 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msgs[i]->number, want[i].number);
        EXPECT_EQ(msgs[i]->detail, want[i].kind);
        EXPECT_FALSE(msgs[i]->text.empty());
        ASSERT_TRUE(msgs[i]->endMs.has_value());
        if (want[i].ms) {
            EXPECT_NEAR(double(*msgs[i]->endMs - msgs[i]->timeMs), double(want[i].ms), 300);
        }
    }
    EXPECT_NE(msgs[1]->text.find("12"), std::string::npos) << msgs[1]->text;
    // The link-down text clears when the link comes up again.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0]->detail, "up");
    EXPECT_EQ(links[1]->detail, "down");
    EXPECT_NE(links[1]->text.find("nothing received for 6.9 s"), std::string::npos) << links[1]->text;
    EXPECT_EQ(links[2]->detail, "up");
    EXPECT_NEAR(double(msgs[2]->timeMs), double(links[1]->timeMs), 300);
    EXPECT_NEAR(double(*msgs[2]->endMs), double(links[2]->timeMs), 300);
    // Down about 7 s after the frames stopped (6 s into the scenario).
    EXPECT_NEAR(double(links[1]->timeMs - links[0]->timeMs), 6000 + 6900, 800);
    // Modes in order: the A cycle's, then manual again.
    std::vector<int64_t> m;
    for (const Event* e : modes) m.push_back(*e->number);
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], 33);
    EXPECT_EQ(m.back(), 0);
    ASSERT_GE(langs.size(), 2u);
    EXPECT_EQ(*langs[0]->number, 2);
    EXPECT_EQ(*langs[1]->number, 1);
    // The operator's actions as the reply byte carried them.
    std::vector<std::string> k;
    for (const Event* e : keys) k.push_back(e->text);
    EXPECT_EQ(k, (std::vector<std::string>{"none", "F1", "none"}));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_NEAR(double(keys[2]->timeMs - keys[1]->timeMs), 800, 200);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(*switches[0]->number, 1);
    EXPECT_EQ(*switches[1]->number, 5);

    // The same through grindhistory, filtered and as CSV.
    const auto r = History({"events", "--kind=message", "--format=csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t rows = 0;
    for (size_t at = 0; (at = r.out.find(",message,", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 3u) << r.out;
    EXPECT_NE(r.out.find(",message,105,notice,"), std::string::npos) << r.out;
}

// The moments to compare: each the seconds into SHOWN at which a snapshot is taken.
const char SHOWN[] = R"(base demo
Mode = 0
Language = 2

step X follows the controller
  XPos = 10.000mm
  MsgNo = 105
  hold 2s

step X held while the controller's moves on
  AxisSel = 1
  XPos = 20.000mm
  MsgNo = 14
  hold 2s

step the A cycle's dwell, its reversal point blinking
  AxisSel = 0
  MsgNo = 0
  Program = 1
  PgmCycle = 9
  Mode = 32
  OpFlags = 0x80
  AutStav = 4
  TchStav = 1
  RevFlags = 0x30
  DwellLeft = 1
  XPos = 43.000mm
  ZPos = 120.000mm
  GaugeRef = 120.000mm
  hold 2s

step no frames: the link-down text
  link off
  hold 9s

step frames again
  Mode = 0
  MsgNo = 0
  hold 3s
)";

TEST_F(HistoryTest, ScreenAtAMomentIsTheLiveSnapshot) {
    Put("s.scn", SHOWN);
    // A message; X held with another message; the blinking reversal point
    // in both phases, the bar graph animating; the link still up on the last
    // block, then down; back (the cycle's flags still set: animated).
    // From 4.6 s on the bar graph's arrows and wheel move (a step of the
    // animation clock every 16.7 ms): the pictures compared whole show them.
    const double moments[] = {1.0, 3.0, 4.6, 4.9, 5.2, 8.0, 14.0, 16.7}; // seconds into the scenario
    std::vector<uint64_t> when, written;
    {
        std::vector<std::string> a = Args((dir / "s.scn").string(), 18.0);
        a.push_back("--snapshot=" + (dir / "live.png").string());
        const auto start = std::chrono::steady_clock::now();
        Program p(a, Log());
        SleepMs(300); // started
        for (size_t i = 0; i < std::size(moments); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(long(moments[i] * 1000)));
            when.push_back(NowMs());
            kill(p.pid, SIGUSR1);
            // Written on the display's next pass, renamed into place whole:
            // on a busy machine that may take more than a moment.
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 !fs::exists(dir / "live.png") && std::chrono::steady_clock::now() < end;)
                SleepMs(20);
            ASSERT_TRUE(fs::exists(dir / "live.png")) << i;
            struct stat st;
            ASSERT_EQ(stat((dir / "live.png").c_str(), &st), 0);
            written.push_back(uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec / 1000000));
            fs::rename(dir / "live.png", dir / ("live" + std::to_string(i) + ".png"));
        }
        ASSERT_EQ(p.Wait(30000), 0) << Slurp(Log());
    }
    std::set<std::string> distinct;
    for (size_t i = 0; i < when.size(); ++i) {
        SCOPED_TRACE("moment " + std::to_string(moments[i]) + " s");
        const fs::path livePath = dir / ("live" + std::to_string(i) + ".png");
        const std::string live = Slurp(livePath);
        distinct.insert(live);
        // The snapshot is the frame drawn last before it was written: the
        // main loop takes it before it draws the frame due then, so it may be
        // the picture of a little before the signal (a frame period on a quiet
        // machine, more on a loaded one or under the sanitizers), and it is
        // at the latest that of the file's time. The animation's step at a
        // moment is known within a millisecond or so (the tick's wake-up
        // against the monotonic clock): the search over the moments around
        // the signal, 5 ms apart, holds the steps either side of a boundary.
        const int span = int(written[i] > when[i] ? std::min<uint64_t>(written[i] - when[i], 1000) : 0) + 20;
        bool same = false;
        for (int d = 0; d <= span + 100 && !same; d += 5) {
            const int at = d <= span ? d : span - d; // forward first, then back up to 100 ms
            const auto r = History({"screen", "--at=" + IsoMs(uint64_t(int64_t(when[i]) + at)), "--data=" GRIND_DATA_BUILD_DIR, "at.png"});
            ASSERT_EQ(r.status, 0) << r.err;
            // The whole picture, the bar graph's travelling arrows and wheel
            // included: the sync point gives their phases and the clock's start.
            same = Slurp(dir / "at.png") == live;
        }
        EXPECT_TRUE(same);
    }
    // Held X, the messages, the blink phases, the link-down text: pictures
    // that differ, not one picture compared again and again.
    EXPECT_GE(distinct.size(), 6u);

    // A history written before the sync points carried the animation (their
    // frames 20 bytes, not 40) reads as before: the same sync points, the
    // animation not known, the pictures drawn (a still one the same as shown).
    const fs::path old = dir / "old";
    fs::copy(Hist(), old, fs::copy_options::recursive);
    std::vector<SegmentInfo> segs, olds;
    std::string err;
    ASSERT_TRUE(ListSegments(Hist(), segs, err)) << err;
    ASSERT_TRUE(ListSegments(old.string(), olds, err)) << err;
    ASSERT_EQ(segs.size(), olds.size());
    for (size_t k = 0; k < segs.size(); ++k) {
        std::vector<uint8_t> f, o;
        ASSERT_TRUE(ReadWhole(segs[k].path, f, err)) << err;
        std::vector<SyncPoint> sync, oldSync;
        uint32_t flags = 0, oldFlags = 0;
        ASSERT_TRUE(ReadSyncPoints(f, sync, flags));
        for (size_t j = 0; j < sync.size(); ++j) {
            const size_t at = size_t(sync[j].offset), end = j + 1 < sync.size() ? size_t(sync[j + 1].offset) : f.size();
            ASSERT_EQ(f[at + 4], 40) << "a sync point's frame of this version";
            // The display's clock starts just before its first tick.
            EXPECT_TRUE(sync[j].phases.known);
            EXPECT_LT(std::abs(sync[j].phases.clockNs), int64_t(1000000000)) << sync[j].phases.clockNs;
            o.insert(o.end(), f.begin() + long(at), f.begin() + long(at + 28));
            o[o.size() - 24] = 20;
            o.insert(o.end(), f.begin() + long(at + 48), f.begin() + long(end));
        }
        ASSERT_TRUE(ReadSyncPoints(o, oldSync, oldFlags));
        ASSERT_EQ(oldSync.size(), sync.size());
        EXPECT_EQ(oldFlags, flags);
        for (size_t j = 0; j < sync.size(); ++j) {
            EXPECT_EQ(oldSync[j].prevTick, sync[j].prevTick);
            EXPECT_EQ(oldSync[j].offset, sync[j].offset - 20 * j);
            EXPECT_FALSE(oldSync[j].phases.known);
        }
        std::ofstream(olds[k].path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(o.data()), long(o.size()));
    }
    for (size_t i : {size_t(1), size_t(6)}) {
        const auto r = testing_run::RunIn(dir.string(), "grindhistory",
                                          {"--dir=" + old.string(), "screen", "--at=" + IsoMs(when[i]),
                                           "--data=" GRIND_DATA_BUILD_DIR, "old.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (i == 1) {
            EXPECT_EQ(Slurp(dir / "old.png"), Slurp(dir / "live1.png"));
        }
    }
}

// X moving in steps of two frames each: a short range's trend has every
// value the axis column showed, in order (the journal keeps a row a second).
const char STEPS[] = R"(base demo
Mode = 0
Language = 2

step X at 10
  XPos = 10.000mm
  hold 1500ms

step X at 10.1
  XPos = 10.100mm
  hold 300ms

step X at 10.2
  XPos = 10.200mm
  hold 300ms

step X at 10.3
  XPos = 10.300mm
  hold 300ms

step X at 10.4
  XPos = 10.400mm
  hold 2s
)";

TEST_F(HistoryTest, AShortTrendHasEveryValueShown) {
    Put("s.scn", STEPS);
    const uint64_t t0 = NowMs();
    {
        Program p(Args((dir / "s.scn").string(), 5.5), Log());
        ASSERT_EQ(p.Wait(20000), 0) << Slurp(Log());
    }
    const auto r = History({"trend", "--field=x", "--from=" + IsoMs(t0 + 500), "--to=" + IsoMs(t0 + 5000),
                            "--data=" GRIND_DATA_BUILD_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> xs;
    std::vector<uint64_t> at;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,x");
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        xs.push_back(line.substr(comma + 1));
        at.push_back(uint64_t(ParseIso(line.substr(0, comma))));
    }
    EXPECT_EQ(xs, (std::vector<std::string>{"10", "10.1", "10.2", "10.3", "10.4"})) << r.out;
    // Each stood for its two frames, some 300 ms.
    for (size_t i = 2; i + 1 < at.size(); ++i) EXPECT_NEAR(double(at[i] - at[i - 1]), 300, 160) << i;
}

TEST_F(HistoryTest, CommandLineErrorsAreOneLineAndStatusTwo) {
    Put("s.scn", SCENARIO);
    {
        Program p(Args((dir / "s.scn").string(), 2), Log());
        ASSERT_EQ(p.Wait(20000), 0);
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"events", "--since=2027-02-30T10:00"}, "is not a time"},
        {{"events", "--since=yesterday"}, "is not a time"},
        {{"events", "--since=-1h", "--until=-2h"}, "an empty range"},
        {{"events", "--kind=alarm"}, "no kind of event"},
        {{"screen", "--at=1999-01-01T00:00Z", "x.png"}, "nothing was recorded then"},
        {{"screen", "--at=-1d", "x.png"}, "nothing was recorded then"},
        {{"screen", "--at=now", "x.png"}, "nothing was recorded at"},
        {{"trend", "--from=-1m", "--to=-2m"}, "an empty range"},
        {{"export", "--from=1999-01-01T00:00Z", "--to=1999-01-02T00:00Z", "x.cap"}, "nothing was recorded"},
        {{"--dir=/nonexistent/h", "events"}, "no history"},
        {{"frobnicate"}, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto r = History(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(HistoryTest, ExportIsACaptureTheToolsReplay) {
    Put("s.scn", SHOWN);
    const uint64_t t0 = NowMs();
    {
        Program p(Args((dir / "s.scn").string(), 5), Log());
        ASSERT_EQ(p.Wait(20000), 0);
    }
    const auto r = History({"export", "--from=" + IsoMs(t0 - 60000), "--to=" + IsoMs(t0 + 3000), "out.cap"});
    ASSERT_EQ(r.status, 0) << r.err;
    hmi::sim::CaptureInfo info;
    std::string err;
    ASSERT_TRUE(hmi::sim::CheckCapture((dir / "out.cap").string(), info, err)) << err;
    EXPECT_GT(info.replies, 30u); // one every 64 ticks: some 55 ms
    EXPECT_NEAR(double(info.lastTick), 3.0 * 1165, 0.5 * 1165);
    // grindrender draws from it (at 2.5 s: the held X and message 14).
    const auto g = testing_run::RunIn(dir.string(), "grindrender",
                                      {"--data=" GRIND_DATA_BUILD_DIR, "--capture=out.cap", "--at=2912", "r.png"});
    ASSERT_EQ(g.status, 0) << g.err;
}

} // namespace

namespace {

// Killed at any moment, the display's history opens again on the next
// start and goes on; every run before stays readable to within 2 s of its end.
TEST_F(HistoryTest, KilledAgainAndAgainLosesAtMostTwoSeconds) {
    const int runs = 5;
    std::vector<uint64_t> killed;
    for (int i = 0; i < runs; ++i) {
        Program p(Args("", 0), Log());
        SleepMs(1500 + 700 * i + (i % 2) * 333); // into the recording, not on a second's boundary
        killed.push_back(NowMs());
        kill(p.pid, SIGKILL);
        p.Wait(5000);
    }
    {
        Program p(Args("", 2), Log());
        ASSERT_EQ(p.Wait(20000), 0);
    }
    const std::vector<uint64_t> ends = RunEnds(Hist());
    ASSERT_EQ(ends.size(), size_t(runs + 1));
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(ends[size_t(i)], killed[size_t(i)]);
        EXPECT_GE(ends[size_t(i)] + 2000, killed[size_t(i)]);
    }
    // The journal says so: an unclean stop for each killed run, near its end.
    std::vector<const Event*> stops;
    const std::vector<Event> ev = Journal();
    for (const Event& e : ev)
        if (e.kind == "stop") stops.push_back(&e);
    ASSERT_EQ(stops.size(), size_t(runs + 1));
    for (int i = 0; i < runs; ++i) {
        EXPECT_EQ(stops[size_t(i)]->detail, "unclean");
        EXPECT_NEAR(double(stops[size_t(i)]->timeMs), double(killed[size_t(i)]), 2000);
    }
    EXPECT_EQ(stops.back()->detail, "clean");
    // A moment a second before a kill shows a picture.
    const auto r = History({"screen", "--at=" + IsoMs(killed[2] - 1500), "--data=" GRIND_DATA_BUILD_DIR, "k.png"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A display with its --record capture beside the history: the reply bytes'
// cadence (one every 64 ticks, every one there) says the display went on.
void ExpectRepliesEvery64Ticks(const std::string& cap) {
    hmi::sim::CaptureReader r;
    std::string err;
    ASSERT_TRUE(r.Open(cap, err)) << err;
    hmi::sim::CapEvent e;
    uint64_t last = 0, n = 0;
    while (r.Next(e, err)) {
        if (e.type != hmi::sim::CAP_TX) continue;
        if (n) {
            EXPECT_EQ(e.tick - last, 64u) << "reply " << n;
        }
        last = e.tick;
        ++n;
    }
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_GT(n, 100u);
}

class HistoryDiskTest : public HistoryTest {
  protected:
    void SetUp() override {
        HistoryTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root; skipped";
        mnt = dir / "mnt";
        fs::create_directories(mnt);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno) << "; skipped";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(mnt.c_str(), MNT_DETACH);
        HistoryTest::TearDown();
    }
    std::string Hist() const { return (mnt / "h").string(); }
    // Lines of the log that say `what`.
    int Lines(const std::string& what) {
        const std::string log = Slurp(Log());
        int n = 0;
        for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    }
    fs::path mnt;
    bool mounted = false;
};

std::vector<std::string> DiskArgs(const std::string& hist, const fs::path& dir, double secs) {
    return {"--demo", "--headless", "--data=" GRIND_DATA_BUILD_DIR, "--history=" + hist,
            "--record=" + (dir / "line.cap").string(), "--exit-after=" + std::to_string(secs)};
}

TEST_F(HistoryDiskTest, AFullDiskStopsTheRecordingNotTheDisplay) {
    fs::create_directories(Hist());
    {
        // Fill what is left.
        std::ofstream fill(mnt / "fill", std::ios::binary);
        std::string k(4096, 'x');
        while (fill.write(k.data(), k.size()) && fill.flush()) {
        }
    }
    Program p(DiskArgs(Hist(), dir, 9), Log());
    SleepMs(4500);
    fs::remove(mnt / "fill"); // room again
    ASSERT_EQ(p.Wait(30000), 0) << Slurp(Log());
    const uint64_t ended = NowMs();
    ExpectRepliesEvery64Ticks((dir / "line.cap").string());
    // One line when it could not write, one when it could again; none per frame.
    EXPECT_GE(Lines("No space left on device"), 1) << Slurp(Log());
    EXPECT_LE(Lines("grindhmi: history"), 4) << Slurp(Log());
    EXPECT_GE(Lines("again"), 1) << Slurp(Log());
    // What came after is recorded and readable.
    const std::vector<uint64_t> ends = RunEnds(Hist());
    ASSERT_FALSE(ends.empty());
    EXPECT_GE(ends.back() + 2500, ended);
}

TEST_F(HistoryDiskTest, AReadOnlyDiskAndARemovedDirectory) {
    // The kernel remounts a file system read-only that has files open for
    // writing only on an error of its own; the display here starts on one
    // that is read-only already, and sees it made writable.
    fs::create_directories(Hist());
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    Program p(DiskArgs(Hist(), dir, 10), Log());
    SleepMs(3000);
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    SleepMs(3500);
    fs::remove_all(Hist()); // removed under it
    ASSERT_EQ(p.Wait(30000), 0) << Slurp(Log());
    const uint64_t ended = NowMs();
    ExpectRepliesEvery64Ticks((dir / "line.cap").string());
    EXPECT_GE(Lines("Read-only file system"), 1) << Slurp(Log());
    EXPECT_LE(Lines("grindhmi: history"), 8) << Slurp(Log());
    // The directory is made again and the rest of the run is in it.
    EXPECT_TRUE(fs::exists(Hist() + "/journal.db"));
    const std::vector<uint64_t> ends = RunEnds(Hist());
    ASSERT_FALSE(ends.empty());
    EXPECT_GE(ends.back() + 2500, ended);
}

// The bounds: segments older than the days and the oldest beyond the size
// go first; the journal keeps as many days.
// The packaged service's state directory is a symbolic link (systemd's
// DynamicUser= keeps it under /var/lib/private): the journal opens through
// it, for writing and reading; a link at the journal's own name is refused.
TEST_F(HistoryTest, JournalOpensThroughALinkedDirectoryNotAtALinkedName) {
    const fs::path real = dir / "private", linked = dir / "state";
    fs::create_directories(real / "history");
    fs::create_directory_symlink(real, linked);
    const std::string hist = (linked / "history").string();
    {
        hmi::history::Journal j;
        std::string err;
        ASSERT_TRUE(j.Open(hist, true, err)) << err;
        j.Begin();
        Event e;
        e.timeMs = NowMs(), e.kind = "mode", e.number = 7;
        j.Add(e);
        ASSERT_TRUE(j.Commit());
    }
    hmi::history::Journal r;
    std::string err;
    std::vector<Event> ev;
    ASSERT_TRUE(r.Open(hist, false, err)) << err;
    ASSERT_TRUE(r.Events(0, uint64_t(INT64_MAX), {}, ev, err)) << err;
    EXPECT_TRUE(std::any_of(ev.begin(), ev.end(), [](const Event& x) { return x.kind == "mode"; }));
    fs::create_directories(dir / "other");
    fs::create_symlink(real / "history" / "journal.db", dir / "other" / "journal.db");
    hmi::history::Journal planted;
    EXPECT_FALSE(planted.Open((dir / "other").string(), true, err));
}

TEST_F(HistoryTest, TheBoundsAreKept) {
    fs::create_directories(Hist());
    const uint64_t now = NowMs(), day = 86400000;
    const struct {
        uint64_t ageMs;
        size_t bytes;
        bool kept;
    } segs[] = {{40 * day, 10000, false}, {3 * day, 700000, false}, {2 * day, 500000, true}, {3600000, 100000, true}};
    std::vector<fs::path> paths;
    for (const auto& s : segs) {
        const fs::path p = fs::path(Hist()) / SegmentFile({now - s.ageMs, 0});
        std::ofstream(p, std::ios::binary) << std::string(s.bytes, 'z');
        // Its end, as the file's time: an hour after it began.
        const timespec t[2] = {{time_t((now - s.ageMs) / 1000 + 3600), 0}, {time_t((now - s.ageMs) / 1000 + 3600), 0}};
        utimensat(AT_FDCWD, p.c_str(), t, 0);
        paths.push_back(p);
    }
    {
        hmi::history::Journal j;
        std::string err;
        ASSERT_TRUE(j.Open(Hist(), true, err)) << err;
        j.Begin();
        Event old;
        old.timeMs = now - 40 * day, old.kind = "mode", old.number = 7;
        j.Add(old);
        Event recent = old;
        recent.timeMs = now - 2 * day, recent.number = 8;
        j.Add(recent);
        ASSERT_TRUE(j.Commit());
    }
    {
        std::vector<std::string> a = Args("", 2);
        a.push_back("--history-max=1M");
        a.push_back("--history-days=30");
        Program p(a, Log());
        ASSERT_EQ(p.Wait(20000), 0);
    }
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), segs[i].kept) << i;
    std::vector<int64_t> modes;
    for (const Event& e : Journal())
        if (e.kind == "mode") modes.push_back(*e.number);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front(), 8);
    uint64_t total = 0;
    for (const auto& f : fs::directory_iterator(Hist())) total += f.file_size();
    EXPECT_LE(total, uint64_t(1) << 20);
}

// --history-max holds the journal and the line together, oldest first: a
// journal far over the bound loses its oldest rows, a segment goes only when
// it begins before every row left, and what stays is newer than what went.
TEST_F(HistoryTest, TheJournalIsBoundedWithTheLineOldestFirst) {
    fs::create_directories(Hist());
    const uint64_t now = NowMs(), hour = 3600000;
    // Two segments: one begun 50 hours ago, one an hour ago.
    const struct {
        uint64_t ageMs;
        size_t bytes;
    } segs[] = {{50 * hour, 200000}, {hour, 100000}};
    std::vector<fs::path> paths;
    for (const auto& sg : segs) {
        const fs::path p = fs::path(Hist()) / SegmentFile({now - sg.ageMs, 0});
        std::ofstream(p, std::ios::binary) << std::string(sg.bytes, 'z');
        const time_t end = time_t((now - sg.ageMs) / 1000 + 3600);
        const timespec t[2] = {{end, 0}, {end, 0}};
        utimensat(AT_FDCWD, p.c_str(), t, 0);
        paths.push_back(p);
    }
    // A journal of 4 days, a row every 20 s: some 2 MB.
    std::vector<uint64_t> rows;
    {
        hmi::history::Journal j;
        std::string err;
        ASSERT_TRUE(j.Open(Hist(), true, err)) << err;
        ASSERT_TRUE(j.Begin());
        for (uint64_t t = now - 96 * hour; t < now - 60000; t += 20000) {
            Event e;
            e.timeMs = t, e.kind = "message", e.number = 105, e.detail = "notice";
            e.text = std::string(100, 'm');
            ASSERT_NE(j.Add(e), 0);
            rows.push_back(t);
        }
        ASSERT_TRUE(j.Commit());
        ASSERT_GT(j.Bytes(), uint64_t(2) << 20);
    }
    {
        std::vector<std::string> a = Args("", 2);
        a.push_back("--history-max=1M");
        Program p(a, Log());
        ASSERT_EQ(p.Wait(20000), 0) << Slurp(Log());
    }
    uint64_t total = 0;
    for (const auto& f : fs::directory_iterator(Hist())) total += f.file_size();
    EXPECT_LE(total, uint64_t(1) << 20);
    std::set<uint64_t> kept;
    for (const Event& e : Journal())
        if (e.kind == "message") kept.insert(e.timeMs);
    ASSERT_FALSE(kept.empty());
    // Everything that went is older than everything that stayed.
    uint64_t newestGone = 0, oldestKept = *kept.begin();
    for (uint64_t t : rows)
        if (!kept.count(t)) newestGone = std::max(newestGone, t);
    for (size_t i = 0; i < paths.size(); ++i) {
        const uint64_t start = now - segs[i].ageMs;
        if (fs::exists(paths[i]))
            oldestKept = std::min(oldestKept, start);
        else
            newestGone = std::max(newestGone, start);
    }
    EXPECT_GT(newestGone, 0u);
    EXPECT_LT(newestGone, oldestKept);
    // The journal went down to what fits, not to nothing: the last hours stay.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](uint64_t t) { return t >= now - 3 * hour; }),
              std::count_if(kept.begin(), kept.end(), [&](uint64_t t) { return t >= now - 3 * hour; }));
    EXPECT_TRUE(fs::exists(paths[1]));
}

} // namespace

#include "graphics/graphics.h"
#include "history/history.h"
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"
#include "sim/scenario.h"
#include "tools/render.h"

namespace {

// X held for longer than the replay's minute before the moment: the
// picture must still show the X of the block before the hold. The line is
// recorded in this process, the scenario's 200 s run through as fast as the
// ticks go, by the recorder itself.
const char HELD_LONG[] = R"(base demo
Mode = 0
Language = 2

step X follows the controller
  XPos = 10.000mm
  hold 2s

step X held for minutes while the controller's moves on
  AxisSel = 1
  XPos = 20.000mm
  hold 200s
)";

TEST_F(HistoryTest, XHeldSinceLongBeforeTheMomentIsShown) {
    hmi::sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(hmi::sim::ParseScenario(HELD_LONG, "held.scn", sc, err)) << err;
    hmi::sim::ScenarioSource src(std::move(sc));
    static hmi::VirtualUart uart;
    ASSERT_TRUE(hmi::history::Prepare({Hist(), uint64_t(1) << 30, 30, 0}));
    hmi::AttachLink(hmi::history::Tap(&uart), nullptr, nullptr);
    hmi::InitInt();
    hmi::history::Start();
    std::vector<hmi::LineByte> scratch;
    const uint64_t ticks = MsToTick(0, 195000);
    for (uint64_t i = 0; i < ticks; ++i) hmi::sim::RunTick(src, uart, scratch);
    hmi::history::Stop();
    hmi::AttachLink(nullptr, nullptr, nullptr);
    EXPECT_EQ(hmi::history::Count().dropped, 0u);

    std::vector<hmi::history::Run> runs;
    ASSERT_TRUE(hmi::history::Runs(Hist(), runs, err)) << err;
    ASSERT_EQ(runs.size(), 1u);
    const uint64_t ms = TickToMs(runs[0].originMs, MsToTick(0, 180000)); // 178 s into the hold
    const uint64_t tick = MsToTick(runs[0].originMs, ms);
    std::string note;
    ASSERT_TRUE(hmi::sim::LoadDisplayData(GRIND_DATA_BUILD_DIR, err, note)) << err;
    // What the display showed: the line replayed from the run's start.
    RunCapture whole;
    ASSERT_TRUE(BuildCapture(runs[0].segs, 0, 0, 0, tick, whole, err)) << err;
    hmi::sim::CaptureReader rd;
    ASSERT_TRUE(rd.OpenMemory(whole.bytes.data(), whole.bytes.size(), "run", err)) << err;
    bool held = true;
    ASSERT_TRUE(hmi::sim::ReplayCaptureTo(rd, tick, err, &held)) << err;
    EXPECT_FALSE(held);
    ASSERT_TRUE(hmi::WriteFramePng((dir / "shown.png").string(), hmi::VIDEORAM));
    // A minute back only, the hold had begun already: the X shown is not in it.
    Moment m;
    ASSERT_TRUE(Locate(Hist(), ms, WARM_TICKS, m, err)) << err;
    ASSERT_GT(m.prevTick, MsToTick(0, 60000));
    RunCapture near;
    ASSERT_TRUE(MomentCapture(m, m.tick, near, err)) << err;
    hmi::sim::CaptureReader rn;
    ASSERT_TRUE(rn.OpenMemory(near.bytes.data(), near.bytes.size(), "minute", err)) << err;
    ASSERT_TRUE(hmi::sim::ReplayCaptureTo(rn, tick, err, &held)) << err;
    EXPECT_TRUE(held);

    // grindhistory goes back as far as it must.
    const auto r = History({"screen", "--at=" + IsoMs(ms), "--data=" GRIND_DATA_BUILD_DIR, "at.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Slurp(dir / "at.png") == Slurp(dir / "shown.png"));
}

} // namespace

#include "core/frame.h"
#include "core/status_block.h"

namespace {

// A mode, program, step or language that stood for one frame only is in the
// journal, however soon the next frame followed it: the frames are handed to
// the history thread, not looked at now and then.
TEST_F(HistoryTest, AChangeThatLastedOneFrameIsJournalled) {
    const struct {
        uint8_t mode, program, step, language;
    } frames[] = {
        {0, 0, 0, 2}, {0, 0, 0, 2},  {33, 1, 0, 2}, // the A cycle's mode and program for one frame
        {0, 0, 0, 2}, {0, 0, 7, 2},                 // a step for one frame
        {0, 0, 0, 2}, {0, 0, 0, 1},  {0, 0, 0, 2},  // German for one frame
        {0, 0, 0, 200},                             // a language byte above 16 reads as 0
    };
    ASSERT_TRUE(hmi::history::Prepare({Hist(), uint64_t(1) << 30, 30, 0}));
    const uint64_t t0 = NowMs();
    hmi::history::Start();
    hmi::FrameInput f;
    for (const auto& fr : frames) {
        f.block[hmi::fld::Mode.off] = fr.mode;
        f.block[hmi::fld::Program.off] = fr.program;
        f.block[hmi::fld::CycleStep.off] = fr.step;
        f.block[hmi::fld::Language.off] = fr.language;
        hmi::history::NoteFrame(f);
    }
    hmi::history::Stop();
    const uint64_t t1 = NowMs();
    EXPECT_EQ(hmi::history::Count().framesDropped, 0u);
    std::map<std::string, std::vector<int64_t>> got;
    uint64_t last = 0;
    for (const Event& e : Journal()) {
        if (e.kind != "mode" && e.kind != "program" && e.kind != "step" && e.kind != "language") continue;
        got[e.kind].push_back(*e.number);
        EXPECT_GE(e.timeMs, t0);
        EXPECT_LE(e.timeMs, t1);
        EXPECT_GE(e.timeMs, last) << e.kind;
        last = e.timeMs;
    }
    EXPECT_EQ(got["mode"], (std::vector<int64_t>{0, 33, 0}));
    EXPECT_EQ(got["program"], (std::vector<int64_t>{0, 1, 0}));
    EXPECT_EQ(got["step"], (std::vector<int64_t>{0, 7, 0}));
    EXPECT_EQ(got["language"], (std::vector<int64_t>{2, 1, 2, 0}));
}

} // namespace
