// SPDX-License-Identifier: MIT
// The remote view's /history against the real program: grindhmi --history
// --http runs a scenario, and every endpoint's answer, served by the network
// side from the history directory, is compared with what grindhistory reads
// from the same directory: the events, the trend, the screens of a table of
// moments (pixel for pixel) and the capture. Then the queries that must be
// refused, and the view without --history.
#include <gtest/gtest.h>
#include <httplib.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>
#include "history/journal.h"
#include "platform/png.h"
#include "process_fixture.h"
#include "run_program.h"
#include "scratch_fixture.h"

namespace {

namespace fs = std::filesystem;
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

// A notice, an error, the link down and up again.
const char SCENARIO[] = R"(base demo
Mode = 0

step a notice
  MsgNo = 105
  hold 2s

step an error
  MsgNo = 14
  MsgParam = 0x0012
  hold 2s

step no frames: the link goes down
  MsgNo = 0
  link off
  hold 8s

step frames again
  Mode = 0
  hold 60s
)";

class HistoryViewTest : public scratch_test::ScratchTest {
  protected:
    HistoryViewTest() : ScratchTest("history_view") {}

    // Starts the display; port 0 when the view did not come up.
    int Start(bool history, std::unique_ptr<Program>& p) {
        Put("s.scn", SCENARIO);
        std::vector<std::string> a = {"--demo", "--headless", "--data=" GRIND_DATA_BUILD_DIR,
                                      "--scenario=" + (dir / "s.scn").string(), "--exit-after=60",
                                      "--http=127.0.0.1:0"};
        if (history) a.push_back("--history=" + Hist());
        p = std::make_unique<Program>(a, Log());
        const std::regex re("remote view at http://127\\.0\\.0\\.1:([0-9]+)/");
        for (int i = 0; i < 1000; ++i, SleepMs(20)) {
            std::smatch m;
            const std::string text = testing_run::ReadAll(Log());
            if (std::regex_search(text, m, re)) return std::stoi(m[1]);
        }
        return 0;
    }
    std::string Hist() const { return (dir / "h").string(); }
    std::string Log() const { return (dir / "grindhmi.log").string(); }
    testing_run::Outcome History(std::vector<std::string> args) {
        args.insert(args.begin(), "--dir=" + Hist());
        return testing_run::RunIn(dir.string(), "grindhistory", args);
    }
    httplib::Result Get(int port, const std::string& target) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(20);
        return c.Get(target);
    }
    static std::string Q(const std::string& s) { return httplib::detail::encode_query_param(s); }
};

TEST_F(HistoryViewTest, EndpointsAnswerWhatGrindhistoryReads) {
    std::unique_ptr<Program> p;
    const uint64_t t0 = NowMs();
    const int port = Start(true, p);
    ASSERT_NE(port, 0) << testing_run::ReadAll(Log());
    // The scenario's first 12 s, and time for the journal to have them.
    SleepMs(15000);
    const std::string from = IsoMs(t0), to = IsoMs(t0 + 14000);

    // The live page links the history page; the page and its chart library are served.
    auto live = Get(port, "/");
    ASSERT_TRUE(live);
    EXPECT_NE(live->body.find("href=\"history\""), std::string::npos);
    auto page = Get(port, "/history");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("history/dygraph.js"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    auto js = Get(port, "/history/dygraph.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_NE(js->body.find("Dygraph"), std::string::npos);

    // Events and the trend: the same text as grindhistory's for the same range.
    struct Same {
        std::string target;
        std::vector<std::string> args;
    } same[] = {
        {"/history/events.json?since=" + Q(from) + "&until=" + Q(to),
         {"events", "--since=" + from, "--until=" + to, "--format=json"}},
        {"/history/events.csv?since=" + Q(from) + "&until=" + Q(to),
         {"events", "--since=" + from, "--until=" + to, "--format=csv"}},
        {"/history/events.json?since=" + Q(from) + "&until=" + Q(to) + "&kind=message,link",
         {"events", "--since=" + from, "--until=" + to, "--kind=message,link", "--format=json"}},
        {"/history/trend.json?fields=x,z,override&from=" + Q(from) + "&to=" + Q(to),
         {"trend", "--field=x,z,override", "--from=" + from, "--to=" + to, "--format=json"}},
    };
    for (const Same& s : same) {
        auto r = Get(port, s.target);
        ASSERT_TRUE(r) << s.target;
        const auto h = History(s.args);
        ASSERT_EQ(h.status, 0) << h.err;
        EXPECT_EQ(r->status, 200) << s.target << ": " << r->body;
        EXPECT_EQ(r->body, h.out) << s.target;
    }
    auto messages = Get(port, "/history/events.json?since=" + Q(from) + "&until=" + Q(to) + "&kind=message");
    ASSERT_TRUE(messages);
    EXPECT_NE(messages->body.find("\"number\": 105"), std::string::npos) << messages->body;
    EXPECT_NE(messages->body.find("\"number\": 14"), std::string::npos) << messages->body;
    // The text search keeps the rows whose text holds it, in any case.
    auto link = Get(port, "/history/events.json?since=" + Q(from) + "&until=" + Q(to) + "&kind=link&q=FIRST%20GOOD");
    ASSERT_TRUE(link);
    EXPECT_NE(link->body.find("first good frame"), std::string::npos) << link->body;
    auto none = Get(port, "/history/events.json?since=" + Q(from) + "&until=" + Q(to) + "&q=no%20such%20text");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body, "[]\n");

    // The screens of the notice, the error, the link down and up again: pixel
    // for pixel grindhistory screen's.
    for (const uint64_t at : {1500u, 3500u, 9000u, 13500u}) {
        const std::string when = IsoMs(t0 + at);
        auto r = Get(port, "/history/screen.png?at=" + Q(when));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << when << ": " << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        Put("web.png", r->body);
        const auto h = History({"screen", "--at=" + when, "--data=" GRIND_DATA_BUILD_DIR, "tool.png"});
        ASSERT_EQ(h.status, 0) << h.err;
        hmi::PngImage web, tool;
        ASSERT_TRUE(hmi::ReadPng((dir / "web.png").string(), web));
        ASSERT_TRUE(hmi::ReadPng((dir / "tool.png").string(), tool));
        EXPECT_EQ(web.width, 640);
        EXPECT_EQ(web.height, 480);
        EXPECT_TRUE(web.rgb == tool.rgb) << "the screen at +" << at << " ms differs";
    }

    // The capture: the bytes grindhistory export writes.
    const std::string cf = IsoMs(t0 + 2000), ct = IsoMs(t0 + 6000);
    auto cap = Get(port, "/history/capture?from=" + Q(cf) + "&to=" + Q(ct));
    ASSERT_TRUE(cap);
    ASSERT_EQ(cap->status, 200) << cap->body;
    const auto h = History({"export", "--from=" + cf, "--to=" + ct, "out.cap"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(cap->body == Read(dir / "out.cap")) << "the capture differs from grindhistory export's";

    // Refused: each with 400 and a reason, or 404/405 where that is what it is.
    const std::string range = "since=" + Q(from) + "&until=" + Q(to);
    struct Bad {
        std::string target;
        int status;
        std::string says;
    } bad[] = {
        {"/history/events.json?" + range + "&limit=5", 400, "unknown parameter"},
        {"/history/events.json?a%0A%00b%C3%A9=1", 400, "unknown parameter a??b??\n"}, // quoted on one line
        {"/history/events.json?since=-1h&since=-2h", 400, "twice"},
        {"/history/events.json?since=yesterday", 400, "is not a time"},
        {"/history/events.json?since=2027-02-31T00:00Z", 400, "is not a time"},
        {"/history/events.json?since=now&until=-1h", 400, "empty range"},
        {"/history/events.json?since=-40d", 400, "longer than"},
        {"/history/events.json?kind=messages", 400, "no kind"},
        {"/history/events.json?q=" + std::string(65, 'a'), 400, "too long"},
        {"/history/trend.json?fields=x,y", 400, "none of"},
        {"/history/trend.json?fields=x,x", 400, "twice"},
        {"/history/trend.json?from=-2d", 400, "longer than"},
        {"/history/screen.png", 400, "wants at="},
        {"/history/screen.png?at=1999-01-01T00:00Z", 404, "nothing was recorded"},
        {"/history/capture?from=-31m&to=now", 400, "longer than"},
        {"/history/capture?from=-1m", 400, "wants from=TIME and to=TIME"},
        {"/history?x=1", 400, "no parameters"},
        {"/history/journal.db", 404, "Not found"},
        {"/history/../history", 404, ""},
    };
    for (const Bad& b : bad) {
        auto r = Get(port, b.target);
        ASSERT_TRUE(r) << b.target;
        EXPECT_EQ(r->status, b.status) << b.target << ": " << r->body;
        EXPECT_NE(r->body.find(b.says), std::string::npos) << b.target << ": " << r->body;
    }
    httplib::Client c("127.0.0.1", port);
    auto post = c.Post("/history/capture?from=-1m&to=now", "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

// The largest answers the limits let through: a trend of 25 h at a row a
// second and events of a month, from a journal that holds them. The network
// side's memory is bounded (a document of a day's trend rows built whole did
// not fit and ended it); each answer comes, whole or cut at its limit.
TEST_F(HistoryViewTest, TheLargestAnswersFitTheNetworkSide) {
    fs::create_directories(Hist());
    const uint64_t now = NowMs(), day = 86400000;
    {
        hmi::history::Journal j;
        std::string err;
        ASSERT_TRUE(j.Open(Hist(), true, err)) << err;
        ASSERT_TRUE(j.Begin());
        for (uint64_t t = now - day - 3600000; t < now; t += 1000) {
            hmi::history::TrendRow r;
            r.timeMs = t;
            r.x = double(t % 100000) / 1000, r.z = double(t % 7000) / 100, r.a = 50, r.override_ = 100;
            ASSERT_TRUE(j.AddTrend(r));
        }
        for (uint64_t t = now - 30 * day; t < now; t += 6000) {
            hmi::history::Event e;
            e.timeMs = t, e.kind = "message", e.number = 105, e.detail = "notice", e.text = "Spark-out running";
            ASSERT_NE(j.Add(e), 0);
        }
        ASSERT_TRUE(j.Commit());
    }
    std::unique_ptr<Program> p;
    const int port = Start(true, p);
    ASSERT_NE(port, 0) << testing_run::ReadAll(Log());
    // The longest trend the view gives, 25 h, twice.
    for (int i = 0; i < 2; ++i) {
        auto trend = Get(port, "/history/trend.json?from=" + Q(IsoMs(now - day - 3600000)) + "&to=" + Q(IsoMs(now)));
        ASSERT_TRUE(trend) << testing_run::ReadAll(Log());
        EXPECT_EQ(trend->status, 200);
        size_t rows = 0;
        for (size_t at = 0; (at = trend->body.find("\"time\"", at)) != std::string::npos; ++at) ++rows;
        EXPECT_EQ(rows, 90000u);
    }
    auto events = Get(port, "/history/events.json?since=-31d&until=now&kind=message");
    ASSERT_TRUE(events) << testing_run::ReadAll(Log());
    EXPECT_EQ(events->status, 200);
    EXPECT_EQ(events->get_header_value("X-Truncated"), "5000");
    auto search = Get(port, "/history/events.csv?since=-31d&until=now&q=spark");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->status, 200);
    EXPECT_EQ(search->get_header_value("X-Truncated"), "5000");
    EXPECT_EQ(testing_run::ReadAll(Log()).find("network side"), std::string::npos) << testing_run::ReadAll(Log());
}

TEST_F(HistoryViewTest, WithoutHistoryThereIsNone) {
    std::unique_ptr<Program> p;
    const int port = Start(false, p);
    ASSERT_NE(port, 0) << testing_run::ReadAll(Log());
    auto live = Get(port, "/");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, 200);
    EXPECT_EQ(live->body.find("href=\"history\""), std::string::npos);
    EXPECT_EQ(live->body.find("{{HISTORY}}"), std::string::npos);
    for (const char* t : {"/history", "/history/events.json", "/history/screen.png?at=-1s"}) {
        auto r = Get(port, t);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << t;
    }
}

} // namespace
