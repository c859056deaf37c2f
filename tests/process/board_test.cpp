// SPDX-License-Identifier: MIT
// The machine board: the machine table on its own (payloads good and
// hostile, bounds, staleness), then grindboard as built against a real
// Mosquitto with real displays and light publishers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include "board/board.h"
#include "board/options.h"
#include "broker_fixture.h"
#include "net/sandbox.h"
#include "platform/png.h"
#include "process_fixture.h"

namespace {

using nlohmann::json;
using broker_test::Broker;
using broker_test::Clock;
using Ms = std::chrono::milliseconds;

const std::string kState = R"({"link":"up","mode":27,"program":5,"step":3,"switch":1,"keys":0,)"
                           R"("message":{"number":14,"text":"X drive fault","kind":"error"},)"
                           R"("time":"2026-05-01T12:34:56.789Z"})";

std::vector<uint8_t> ScreenPng(uint8_t colour) {
    std::vector<uint8_t> frame(320 * 240, 0), png;
    for (int i = 0; i < 320 * 40; i++) frame[size_t(i)] = colour;
    EXPECT_TRUE(hmi::EncodeScreenPng(frame.data(), png));
    return png;
}

json Machines(hmi::board::Board& b) {
    return json::parse(b.MachinesJson());
}

json Tile(hmi::board::Board& b, const std::string& name) {
    for (const json& m : Machines(b))
        if (m["name"] == name) return m;
    return nullptr;
}

void Put(hmi::board::Board& b, const std::string& topic, const std::string& payload, bool retained = false) {
    b.Receive(topic, payload.data(), payload.size(), retained);
}

// --- the machine table ------------------------------------------------------

TEST(Board, GoodPayloadsMakeATile) {
    hmi::board::Board b({});
    Put(b, "grindhmi/g1/online", "true");
    Put(b, "grindhmi/g1/state", kState);
    Put(b, "grindhmi/g1/message", R"({"number":14,"text":"X drive fault","kind":"error","time":"x"})");
    const std::vector<uint8_t> png = ScreenPng(3);
    b.Receive("grindhmi/g1/screen", png.data(), png.size(), false);
    const json t = Tile(b, "g1");
    EXPECT_EQ(t["online"], true);
    EXPECT_EQ(t["state"]["mode"], 27);
    EXPECT_EQ(t["state"]["message"]["kind"], "error");
    EXPECT_EQ(t["messages"].size(), 1u);
    EXPECT_EQ(t["screen"], 1);
    EXPECT_TRUE(t["problems"].empty()) << t.dump();
    ASSERT_NE(b.Screen("g1"), nullptr);
    EXPECT_EQ(*b.Screen("g1"), png); // served as published
    // An empty retained payload clears what it held.
    Put(b, "grindhmi/g1/screen", "", true);
    EXPECT_EQ(b.Screen("g1"), nullptr);
    EXPECT_EQ(Tile(b, "g1")["screen"], 0);
}

TEST(Board, HostilePayloadsMarkTheTileBrokenAndKeepTheLastGoodValue) {
    hmi::board::Config cfg;
    hmi::board::Board b(cfg);
    Put(b, "grindhmi/h/state", kState);
    const std::vector<uint8_t> good = ScreenPng(5);
    b.Receive("grindhmi/h/screen", good.data(), good.size(), false);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0xFF; // the checksum no longer holds
    const struct {
        const char* topic;
        std::string payload;
        const char* problem; // the start of what the tile says
    } cases[] = {
        {"state", "not json", "state: not a JSON object"},
        {"state", "[1,2,3]", "state: not a JSON object"},
        {"state", R"({"link":7,"mode":"x"})", "state: not a machine state"},
        {"state", std::string(20000, '{'), "state: too large"},
        {"state", std::string(5000, '[') + std::string(5000, ']'), "state: not a JSON object"},
        {"online", "yes", "online: neither true nor false"},
        {"message", "{\"number\":1}", "message: not a message event"},
        {"message", std::string(5000, 'x'), "message: too large"},
        {"screen", "GIF89a", "screen: not a PNG"},
        {"screen", std::string(cut.begin(), cut.end()), "screen: not a PNG"},
        {"screen", std::string(flipped.begin(), flipped.end()), "screen: not a PNG"},
        {"screen", std::string(200 << 10, '\x89'), "screen: too large"},
    };
    for (const auto& c : cases) {
        Put(b, std::string("grindhmi/h/") + c.topic, c.payload);
        const json t = Tile(b, "h");
        ASSERT_EQ(t["problems"].size(), 1u) << c.topic << ": " << c.payload.substr(0, 40);
        EXPECT_EQ(t["problems"][0].get<std::string>().rfind(c.problem, 0), 0u) << t["problems"][0];
        // The state stays the last good one (or what could be kept of a wrong one); a bad screen is not served.
        EXPECT_TRUE(t["state"].is_object());
        if (std::string(c.topic) == "screen") {
            EXPECT_EQ(b.Screen("h"), nullptr);
        }
        // A good payload on that topic mends it.
        if (std::string(c.topic) == "state") Put(b, "grindhmi/h/state", kState);
        if (std::string(c.topic) == "online") Put(b, "grindhmi/h/online", "false");
        if (std::string(c.topic) == "message") Put(b, "grindhmi/h/message", R"({"number":2,"text":"t","kind":"notice"})");
        if (std::string(c.topic) == "screen") b.Receive("grindhmi/h/screen", good.data(), good.size(), false);
        EXPECT_TRUE(Tile(b, "h")["problems"].empty()) << c.topic;
    }
    // What a state may not carry into the page is left out.
    Put(b, "grindhmi/h/state",
        R"J({"link":"up","mode":1,"program":2,"url":"javascript:alert(1)","extra":"<script>","message":{"number":3,"text":"<b>x</b>","kind":"evil"}})J");
    const json t = Tile(b, "h");
    EXPECT_EQ(t["url"], nullptr);
    EXPECT_FALSE(t["state"].contains("extra"));
    EXPECT_EQ(t["state"]["message"], nullptr);
}

TEST(Board, OddTopicsAndTooManyMachinesAreIgnoredWithinBounds) {
    hmi::board::Config cfg;
    cfg.limits.machines = 50;
    hmi::board::Board b(cfg);
    const std::string odd[] = {
        "grindhmi/\x01" "ctl/state", "grindhmi//state", "grindhmi/" + std::string(65, 'n') + "/state",
        "grindhmi/a\xC2\x85" "b/state", "grindhmi/bad\xFF/state", "grindhmi/m/state/extra", "grindhmi/m/other",
        "other/m/state", "grindhmi",
    };
    for (const std::string& t : odd) Put(b, t, kState);
    EXPECT_EQ(b.Machines(), 0u);
    EXPECT_EQ(b.Ignored(), std::size(odd));
    // Names that are odd but printable stand as they are (the page shows them as text).
    Put(b, "grindhmi/<img src=x>/state", kState);
    Put(b, "grindhmi/Schleifmaschine \xC3\xBC/state", kState);
    EXPECT_EQ(b.Machines(), 2u);
    // Ten thousand names: the board holds its bound and counts the rest.
    for (int i = 0; i < 10000; i++) Put(b, "grindhmi/n" + std::to_string(i) + "/state", kState);
    EXPECT_EQ(b.Machines(), 50u);
    EXPECT_EQ(b.Ignored(), std::size(odd) + 10000 - 48);
}

TEST(Board, StaleAfterTheBoundUnlessOffline) {
    hmi::board::Config cfg;
    cfg.limits.stale = std::chrono::seconds(1);
    hmi::board::Board b(cfg);
    Put(b, "grindhmi/old/state", kState, true); // retained from 2026: only as new as it says
    Put(b, "grindhmi/new/state", kState);       // live: news now
    Put(b, "grindhmi/gone/online", "false");
    // A time the clock cannot hold is no time (it once overflowed): the retained state stays undated.
    Put(b, "grindhmi/far/state", R"({"link":"up","mode":0,"program":1,"time":"4052-05-01T12:34:56.789Z"})", true);
    EXPECT_EQ(Tile(b, "far")["last"], nullptr);
    b.Sweep();
    EXPECT_EQ(Tile(b, "old")["stale"], true);
    EXPECT_EQ(Tile(b, "new")["stale"], false);
    EXPECT_EQ(Tile(b, "gone")["stale"], false); // offline says more than stale
    std::this_thread::sleep_for(Ms(1100));
    b.Sweep();
    EXPECT_EQ(Tile(b, "new")["stale"], true);
    Put(b, "grindhmi/new/online", "true");
    EXPECT_EQ(Tile(b, "new")["stale"], false);
}

TEST(Board, EventStreamSendsEachChangedMachineOnceCoalesced) {
    hmi::board::Board b({});
    Put(b, "grindhmi/a/state", kState);
    Put(b, "grindhmi/b/state", kState);
    uint64_t cursor = 0;
    std::string out;
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0))); // the first: everything
    EXPECT_NE(out.find("event: board\n"), std::string::npos);
    EXPECT_NE(out.find("\"name\":\"a\""), std::string::npos);
    EXPECT_NE(out.find("\"name\":\"b\""), std::string::npos);
    for (int i = 0; i < 10; i++) Put(b, "grindhmi/a/online", i % 2 ? "true" : "false");
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    size_t n = 0;
    for (size_t at = out.find("event: machine"); at != std::string::npos; at = out.find("event: machine", at + 1)) n++;
    EXPECT_EQ(n, 1u) << out; // ten changes of one machine: its newest, once
    EXPECT_NE(out.find("\"online\":true"), std::string::npos);
    // Nothing new: the wait ends empty; a stopped board ends the stream.
    ASSERT_TRUE(b.Changes(cursor, out, Ms(20)));
    EXPECT_TRUE(out.empty());
    b.Stop();
    EXPECT_FALSE(b.Changes(cursor, out, Ms(20)));
}

TEST(BoardOptions, RefusedBeforeAnythingStarts) {
    const std::vector<std::vector<const char*>> bad = {
        {},                                             // no broker
        {"--mqtt=h", "--mqtt-prefix=a/+"},              // a wildcard
        {"--mqtt=h", "--mqtt-prefix=a//b"},             // an empty level
        {"--mqtt=h", "--link=m=javascript:alert(1)"},   // not http(s)
        {"--mqtt=h", "--link=nourl"},                   //
        {"--mqtt=h", "--http=localhost:80"},            // not numeric
        {"--mqtt=h", "--http-user=u"},                  // without its password file
        {"--mqtt=h", "--http-cert=c"},                  // without its key
        {"--mqtt=h", "--stale=1"},                      // below the bound
        {"--mqtt=h", "stray"},                          // a word
    };
    for (const auto& args : bad) {
        std::vector<const char*> argv = {"grindboard"};
        argv.insert(argv.end(), args.begin(), args.end());
        hmi::board::Options o;
        const hmi::cli::Result r = hmi::board::ParseOptions(int(argv.size()), argv.data(), o);
        EXPECT_EQ(r.exit, 2) << (args.empty() ? "(none)" : args.back());
    }
    hmi::board::Options o;
    const char* good[] = {"grindboard", "--mqtt=[::1]:1884", "--mqtt-prefix=plant/hall2", "--link=m1=http://10.0.0.7:8080/",
                          "--stale=60", "--max-machines=200"};
    ASSERT_EQ(hmi::board::ParseOptions(int(std::size(good)), good, o).exit, -1);
    EXPECT_EQ(o.prefix, "plant/hall2");
    EXPECT_EQ(o.links["m1"], "http://10.0.0.7:8080/");
    EXPECT_EQ(o.limits.stale.count(), 60);
    EXPECT_EQ(o.limits.machines, 200u);
}

// --- grindboard against a real broker ----------------------------------------

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Until(const std::function<bool()>& pred, int ms) {
    for (auto end = Clock::now() + Ms(ms);; std::this_thread::sleep_for(Ms(20))) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
    }
}

// grindboard as built, its standard error in a file; the page's port from its first line.
struct BoardProgram {
    pid_t pid = -1;
    std::string log;
    int port = 0;
    explicit BoardProgram(std::vector<std::string> args) {
        char tmpl[] = "/tmp/grindboard-log-XXXXXX";
        close(mkstemp(tmpl));
        log = tmpl;
        const std::string bin = GRIND_BINARY_DIR "/bin/grindboard";
        args.insert(args.begin(), bin);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_APPEND, 0);
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        Until(
            [&] {
                const std::string t = ReadAll(log);
                const size_t at = t.find("the board at http://127.0.0.1:");
                if (at != std::string::npos) port = std::atoi(t.c_str() + at + 30);
                return port > 0 || waitpid(pid, nullptr, WNOHANG) != 0;
            },
            10000);
    }
    ~BoardProgram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(log.c_str());
    }
    bool Alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    json Get() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(5, 0);
        auto r = c.Get("/machines.json");
        if (!r || r->status != 200) return json::array();
        return json::parse(r->body, nullptr, false);
    }
    json Tile(const std::string& name) {
        for (const json& m : Get())
            if (m.is_object() && m["name"] == name) return m;
        return nullptr;
    }
    long RssKiB() {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
};

// A light publisher: one client with a will, as a display has.
struct Pub {
    mosquitto* m;
    explicit Pub(int port, const std::string& name) {
        m = mosquitto_new(("pub-" + name).c_str(), true, nullptr);
        const std::string will = "grindhmi/" + name + "/online";
        mosquitto_will_set(m, will.c_str(), 5, "false", 1, true);
        EXPECT_EQ(mosquitto_connect(m, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
        mosquitto_loop_start(m);
    }
    ~Pub() {
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    void Send(const std::string& topic, const std::string& payload, bool retain = true) {
        mosquitto_publish(m, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
    }
};

struct Lib {
    Lib() { mosquitto_lib_init(); }
    ~Lib() { mosquitto_lib_cleanup(); }
};

TEST(BoardBroker, DisplaysAppearGoOfflineByTheirWillAndComeBack) {
    REQUIRE_MOSQUITTO();
    Broker broker;
    ASSERT_TRUE(broker.Start());
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0"});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    const std::vector<std::string> display = {"--headless", "--demo", "--data=" GRIND_DATA_BUILD_DIR,
                                              "--mqtt=127.0.0.1:" + std::to_string(broker.port),
                                              "--mqtt-name=grinder-1"};
    auto d = std::make_unique<proc_test::Program>(display);
    ASSERT_TRUE(Until([&] {
        const json t = board.Tile("grinder-1");
        return t.is_object() && t["online"] == true && t["state"].is_object() && t["state"]["link"] == "up";
    }, 15000)) << board.Get().dump() << ReadAll(board.log);
    kill(d->pid, SIGKILL); // no clean end: the broker says it, by the display's will
    ASSERT_TRUE(Until([&] { return board.Tile("grinder-1")["online"] == false; }, 15000)) << board.Get().dump();
    EXPECT_TRUE(board.Tile("grinder-1")["state"].is_object()); // the last state stays on the tile
    d = std::make_unique<proc_test::Program>(display);
    EXPECT_TRUE(Until([&] { return board.Tile("grinder-1")["online"] == true; }, 15000));
    EXPECT_TRUE(board.Alive());
}

TEST(BoardBroker, FiftyPublishersAndAStaleOneFollowedLive) {
    REQUIRE_MOSQUITTO();
    Lib lib;
    Broker broker;
    ASSERT_TRUE(broker.Start());
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0", "--stale=5"});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    std::vector<std::unique_ptr<Pub>> pubs;
    const std::vector<uint8_t> png = ScreenPng(9);
    for (int i = 0; i < 50; i++) {
        const std::string n = "m" + std::to_string(i);
        pubs.push_back(std::make_unique<Pub>(broker.port, n));
        pubs.back()->Send("grindhmi/" + n + "/online", "true");
        pubs.back()->Send("grindhmi/" + n + "/state", kState, false);
        pubs.back()->Send("grindhmi/" + n + "/screen", std::string(png.begin(), png.end()));
    }
    ASSERT_TRUE(Until([&] {
        const json all = board.Get();
        if (all.size() != 50) return false;
        for (const json& m : all)
            if (m["online"] != true || m["screen"] == 0) return false;
        return true;
    }, 15000)) << board.Get().size();
    // The screen as published, byte for byte.
    httplib::Client c("127.0.0.1", board.port);
    auto r = c.Get("/machine/m7/screen.png");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_EQ(r->body, std::string(png.begin(), png.end()));
    EXPECT_EQ(c.Get("/machine/nobody/screen.png")->status, 404);
    EXPECT_EQ(c.Post("/machines.json", "", "text/plain")->status, 405);

    // The event stream follows a change without a new request.
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        httplib::Client s("127.0.0.1", board.port);
        s.set_read_timeout(10, 0);
        std::string got;
        s.Get("/events", [&](const char* data, size_t n) {
            got.append(data, n);
            if (got.find("\"program\":77") != std::string::npos) seen.store(true);
            return !seen.load();
        });
    });
    std::this_thread::sleep_for(Ms(300));
    pubs[3]->Send("grindhmi/m3/state", R"({"link":"up","mode":0,"program":77})", false);
    EXPECT_TRUE(Until([&] { return seen.load(); }, 5000));
    reader.join();

    // A machine that goes quiet turns stale; the others still speak.
    const auto quietSince = Clock::now();
    EXPECT_TRUE(Until([&] {
        for (int i = 0; i < 50; i++)
            if (i != 11) pubs[size_t(i)]->Send("grindhmi/m" + std::to_string(i) + "/online", "true");
        return board.Tile("m11")["stale"] == true;
    }, 15000));
    EXPECT_GE(Clock::now() - quietSince, std::chrono::seconds(4));
    EXPECT_EQ(board.Tile("m12")["stale"], false);
}

TEST(BoardBroker, HostileTrafficNeverCrashesNorGrowsTheBoard) {
    REQUIRE_MOSQUITTO();
    Lib lib;
    Broker broker;
    ASSERT_TRUE(broker.Start());
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0",
                        "--max-machines=100"});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    Pub evil(broker.port, "evil");
    evil.Send("grindhmi/ok/state", kState);
    // Payloads beyond any bound: the broker never hands the board a packet above what it announced.
    const std::string huge(8 << 20, 'x');
    evil.Send("grindhmi/ok/screen", huge);
    evil.Send("grindhmi/ok/state", huge);
    evil.Send("grindhmi/\x01\x02/state", kState);
    evil.Send("grindhmi/quote\"back\\slash/state", "{\"link\":\"up\",\"mode\":1,\"program\":1,\"x\":1e999}");
    // Many names with large screens that are no PNG.
    const std::string junk(120 << 10, '\x89');
    for (int i = 0; i < 400; i++) evil.Send("grindhmi/j" + std::to_string(i) + "/screen", junk);
    ASSERT_TRUE(Until([&] { return board.Get().size() == 100; }, 15000)) << board.Get().size();
    const json quote = board.Tile("quote\"back\\slash");
    ASSERT_TRUE(quote.is_object()) << board.Get().dump().substr(0, 300);
    const json junkTile = board.Tile("j5");
    ASSERT_TRUE(junkTile.is_object());
    EXPECT_EQ(junkTile["screen"], 0);
    EXPECT_EQ(junkTile["problems"][0], "screen: not a PNG of at most 640x480");
    EXPECT_EQ(board.Tile("ok")["state"]["mode"], 27);
    // The 8 MiB ones never reached it: the broker keeps to the packet size the board announced.
    EXPECT_TRUE(board.Tile("ok")["problems"].empty()) << board.Tile("ok").dump();
    EXPECT_TRUE(board.Alive());
    // A sanitizer build's shadow memory is resident too: the bound is the plain build's.
    if (hmi::net::kMemoryLimited) {
        EXPECT_LT(board.RssKiB(), 100 * 1024);
    }
    // Still serving, still following.
    evil.Send("grindhmi/ok/online", "true");
    EXPECT_TRUE(Until([&] { return board.Tile("ok")["online"] == true; }, 5000));
}

TEST(BoardBroker, BrokerAwayAtStartThenThere) {
    REQUIRE_MOSQUITTO();
    Broker broker;
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0"});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    httplib::Client c("127.0.0.1", board.port);
    auto page = c.Get("/");
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("<title>Machines</title>"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(Until([&] { return ReadAll(board.log).find("connected to") != std::string::npos; }, 10000))
        << ReadAll(board.log);
    const std::string log = ReadAll(board.log);
    EXPECT_EQ(log.find("cannot connect"), log.rfind("cannot connect")) << log; // one line, not one per retry
}

TEST(BoardBroker, PasswordAskedAndOnlyRead) {
    REQUIRE_MOSQUITTO();
    Broker broker;
    ASSERT_TRUE(broker.Start());
    char pw[] = "/tmp/grindboard-pw-XXXXXX";
    const int fd = mkstemp(pw);
    ASSERT_EQ(write(fd, "s3cret\n", 7), 7);
    close(fd);
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0", "--http-user=shift",
                        "--http-password-file=" + std::string(pw)});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    httplib::Client c("127.0.0.1", board.port);
    for (const char* path : {"/", "/machines.json", "/events", "/machine/m/screen.png"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;
    }
    c.set_basic_auth("shift", "wrong");
    EXPECT_EQ(c.Get("/machines.json")->status, 401);
    c.set_basic_auth("shift", "s3cret");
    EXPECT_EQ(c.Get("/machines.json")->status, 200);
    EXPECT_EQ(c.Delete("/machines.json")->status, 405);
    EXPECT_EQ(c.Get("/elsewhere")->status, 404);
    EXPECT_EQ(ReadAll(board.log).find("s3cret"), std::string::npos);
    unlink(pw);
}

} // namespace
