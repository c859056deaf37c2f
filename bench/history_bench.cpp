// SPDX-License-Identifier: MIT
// How fast grindhistory answers on a full history: a directory made to hold
// 30 days as the recorder keeps them, then each question asked REPEATS times
// as a separate grindhistory run, min/median/max of the wall time.
//
//   history_bench --grindhistory=BIN --capture=FILE [--dir=DIR] [--repeats=N]
//                 [--events-per-day=N] [--grindhmi=BIN]
//
// FILE is a capture of a minute or more of a running display (grindhistory
// export of a --history run): its records, repeated, make one hour-long
// segment with a sync point a minute, as the recorder writes them; the 720
// segments of 30 days are that file under the names of 720 hourly runs (the
// reader's work for a moment is one segment read and one or two minutes
// replayed, the same in one long run). The journal gets 30 days of events
// (default 30000 a day: messages, steps, keys) and of trend rows (one a
// second, as the recorder keeps them at most).
//
// With --grindhmi, the same questions through the remote view's /history:
// `grindhmi --demo --headless --http=127.0.0.1:0 --history=DIR` (its own
// recording going on beside them) serves the directory, and each endpoint is
// asked REPEATS times over one kept-alive connection, wall time from the
// request to the last byte of the answer: screen.png, events.json and .csv
// of a day, trend.json of 24 h and of 5 minutes, and a capture of 10 minutes.
//
// Goals: the screen at a moment 100 ms, a day's events 200 ms, a 24 h trend 200 ms.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <httplib.h>
#include "history/journal.h"
#include "history/segment.h"
#include "sim/capture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace hmi::history;

constexpr uint64_t HOUR_MS = 3600000, DAY_MS = 24 * HOUR_MS;
constexpr uint64_t SYNC_TICKS = 69905;

std::string Arg(int argc, char** argv, const char* name, const std::string& def) {
    const std::string p = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], p.c_str(), p.size()) == 0) return argv[i] + p.size();
    return def;
}

std::string Iso(uint64_t ms) {
    time_t s = time_t(ms / 1000);
    tm t;
    gmtime_r(&s, &t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000));
    return b;
}

double RunMs(const std::string& bin, const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int st = -1;
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "history_bench: %s", bin.c_str());
        for (const auto& a : args) std::fprintf(stderr, " %s", a.c_str());
        std::fprintf(stderr, ": failed\n");
        std::exit(1);
    }
    return ms;
}

void Report(const char* what, std::vector<double> v, double goal) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s min %7.1f  median %7.1f  max %7.1f ms  (goal %.0f ms: %s)\n", what, v.front(), v[v.size() / 2],
                v.back(), goal, v.back() <= goal ? "met" : v[v.size() / 2] <= goal ? "median met, max not" : "not met");
}

// The display serving DIR over HTTP; its port, 0 when it did not come up.
int StartView(const std::string& bin, const std::string& dir, const std::string& data, const std::string& log,
              pid_t& pid) {
    std::vector<std::string> args = {bin, "--demo", "--headless", "--http=127.0.0.1:0", "--history=" + dir,
                                     "--history-days=3650"};
    if (!data.empty()) args.push_back("--data=" + data);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 0;
    const std::regex re("remote view at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(log);
        std::stringstream text;
        text << f.rdbuf();
        std::smatch m;
        const std::string t = text.str();
        if (std::regex_search(t, m, re)) return std::stoi(m[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// One GET, to its last byte; exits when it does not answer 200.
double GetMs(httplib::Client& c, const std::string& target) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.Get(target);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r || r->status != 200 || r->body.empty()) {
        std::fprintf(stderr, "history_bench: GET %s: %s\n", target.c_str(),
                     r ? (std::to_string(r->status) + " " + r->body).c_str() : "no answer");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const std::string bin = Arg(argc, argv, "grindhistory", "build/bin/grindhistory");
    const std::string capture = Arg(argc, argv, "capture", "");
    const std::string dir = Arg(argc, argv, "dir", "/tmp/history_bench");
    const std::string data = Arg(argc, argv, "data", "");
    const int repeats = std::stoi(Arg(argc, argv, "repeats", "5"));
    const long perDay = std::stol(Arg(argc, argv, "events-per-day", "30000"));
    const std::string grindhmi = Arg(argc, argv, "grindhmi", "");
    if (capture.empty()) {
        std::fprintf(stderr, "usage: history_bench --grindhistory=BIN --capture=FILE [--dir=DIR] [--repeats=N]\n");
        return 2;
    }
    // The records of the capture, without its header.
    std::vector<uint8_t> cap;
    std::string err;
    if (!ReadWhole(capture, cap, err) || cap.size() <= size_t(hmi::sim::CAP_HEADER)) {
        std::fprintf(stderr, "history_bench: %s\n", err.empty() ? "capture too short" : err.c_str());
        return 1;
    }
    hmi::sim::CaptureInfo info;
    if (!hmi::sim::CheckCapture(capture, info, err)) {
        std::fprintf(stderr, "history_bench: %s\n", err.c_str());
        return 1;
    }
    const std::vector<uint8_t> recs(cap.begin() + hmi::sim::CAP_HEADER, cap.end());
    const uint64_t capTicks = TicksIn(recs.data(), recs.size());

    fs::remove_all(dir);
    fs::create_directories(dir);
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    const uint64_t first = now - 30 * DAY_MS;
    const auto t0 = std::chrono::steady_clock::now();
    // One hour-long segment, copies of the capture one after the other.
    std::string one;
    {
        SegmentWriter w;
        if (!w.Open(dir, {first, 0}, 0, err)) {
            std::fprintf(stderr, "history_bench: %s\n", err.c_str());
            return 1;
        }
        uint64_t tick = 0, sync = 0;
        w.Sync(0);
        const uint64_t hourTicks = MsToTick(0, HOUR_MS);
        while (tick < hourTicks) {
            if (tick - sync >= SYNC_TICKS) {
                w.Sync(tick);
                sync = tick;
            }
            w.Add(recs.data(), recs.size());
            tick += capTicks;
        }
        w.Close();
        one = w.Path();
    }
    const uint64_t segBytes = fs::file_size(one);
    for (int h = 1; h < 30 * 24; ++h)
        fs::copy_file(one, dir + "/" + SegmentFile({first + uint64_t(h) * HOUR_MS, 0}));
    // The journal.
    {
        Journal j;
        if (!j.Open(dir, true, err)) {
            std::fprintf(stderr, "history_bench: %s\n", err.c_str());
            return 1;
        }
        const char* kinds[] = {"message", "step", "keys", "switch", "mode"};
        j.Begin();
        const uint64_t events = uint64_t(perDay) * 30;
        for (uint64_t i = 0; i < events; ++i) {
            Event e;
            e.timeMs = first + i * (30 * DAY_MS) / events;
            e.kind = kinds[i % 5];
            e.number = int64_t(i % 97);
            if (e.kind == "message") {
                e.text = "Spark-out running";
                e.detail = "notice";
                e.endMs = e.timeMs + 1500;
            }
            j.Add(e);
        }
        for (uint64_t t = first; t < now; t += 1000) {
            TrendRow r;
            r.timeMs = t;
            r.x = double((t / 1000) % 50000) / 1000;
            r.z = 150.0 + double((t / 7000) % 100) / 10;
            r.a = 50.0;
            r.override_ = 100;
            j.AddTrend(r);
        }
        if (!j.Commit()) {
            std::fprintf(stderr, "history_bench: %s\n", j.Error().c_str());
            return 1;
        }
    }
    const double made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t total = 0;
    for (const auto& f : fs::directory_iterator(dir)) total += f.file_size();
    std::printf("history of 30 days in %s: %d segments of %llu bytes (one hour of the capture's %llu ticks repeated), "
                "%ld events a day, a trend row a second; %.1f MiB; made in %.0f s\n",
                dir.c_str(), 30 * 24, static_cast<unsigned long long>(segBytes),
                static_cast<unsigned long long>(capTicks), perDay, double(total) / 1048576, made);

    std::vector<double> screen, events, trend, fine;
    const std::string d = "--dir=" + dir;
    for (int i = 0; i < repeats; ++i) {
        // Moments spread over the 30 days, each some minutes into its hour.
        const uint64_t at = first + uint64_t(i * 7 + 3) * DAY_MS / 8 + 37 * 60000 + uint64_t(i) * 13789;
        std::vector<std::string> a = {d, "screen", "--at=" + Iso(at), dir + "/at.png"};
        if (!data.empty()) a.insert(a.begin() + 1, "--data=" + data);
        screen.push_back(RunMs(bin, a));
        const uint64_t day = first + uint64_t((i * 5 + 1) % 29) * DAY_MS;
        events.push_back(RunMs(bin, {d, "events", "--since=" + Iso(day), "--until=" + Iso(day + DAY_MS)}));
        trend.push_back(RunMs(bin, {d, "trend", "--from=" + Iso(day), "--to=" + Iso(day + DAY_MS)}));
        // Five minutes: every frame's values, the line replayed.
        std::vector<std::string> f = {d, "trend", "--from=" + Iso(at - 150000), "--to=" + Iso(at + 150000)};
        if (!data.empty()) f.insert(f.begin() + 1, "--data=" + data);
        fine.push_back(RunMs(bin, f));
    }
    Report("screen --at (a moment of 30 days)", screen, 100);
    Report("events of a day (table)", events, 200);
    Report("trend of 24 h (csv)", trend, 200);
    Report("trend of 5 min (every frame)", fine, 200);

    if (!grindhmi.empty()) {
        const std::string log = dir + ".log";
        pid_t pid = 0;
        const int port = StartView(grindhmi, dir, data, log, pid);
        if (!port) {
            std::fprintf(stderr, "history_bench: the remote view did not come up (%s)\n", log.c_str());
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
            return 1;
        }
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        c.set_read_timeout(30);
        std::vector<double> png, json, csv, tr, tr10, exports;
        for (int i = 0; i < repeats; ++i) {
            const uint64_t at = first + uint64_t(i * 7 + 3) * DAY_MS / 8 + 37 * 60000 + uint64_t(i) * 13789;
            const uint64_t day = first + uint64_t((i * 5 + 1) % 29) * DAY_MS;
            const std::string range = Iso(day) + "&until=" + Iso(day + DAY_MS);
            png.push_back(GetMs(c, "/history/screen.png?at=" + Iso(at)));
            json.push_back(GetMs(c, "/history/events.json?since=" + range));
            csv.push_back(GetMs(c, "/history/events.csv?since=" + range));
            tr.push_back(GetMs(c, "/history/trend.json?from=" + Iso(day) + "&to=" + Iso(day + DAY_MS)));
            tr10.push_back(GetMs(c, "/history/trend.json?from=" + Iso(at - 150000) + "&to=" + Iso(at + 150000)));
            exports.push_back(GetMs(c, "/history/capture?from=" + Iso(at - 300000) + "&to=" + Iso(at + 300000)));
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        fs::remove(log);
        Report("GET screen.png?at= (30 days)", png, 100);
        Report("GET events.json, a day", json, 200);
        Report("GET events.csv, a day", csv, 200);
        Report("GET trend.json, 24 h", tr, 200);
        Report("GET trend.json, 5 min", tr10, 200);
        std::sort(exports.begin(), exports.end());
        std::printf("%-34s min %7.1f  median %7.1f  max %7.1f ms  (no goal)\n", "GET capture, 10 minutes",
                    exports.front(), exports[exports.size() / 2], exports.back());
    }
    fs::remove_all(dir);
    return 0;
}
