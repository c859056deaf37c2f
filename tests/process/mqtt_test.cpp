// SPDX-License-Identifier: MIT
// The MQTT publisher against a real Mosquitto on a free loopback port: the
// publisher class fed by a hub of the test's own, and grindhmi itself for
// the will, a broker that starts late or goes away, authentication and a
// stalled broker under a live controller line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include "broker_fixture.h"
#include "core/status_block.h"
#include "mqtt/mqtt.h"
#include "mqtt/publisher.h"
#include "platform/png.h"
#include "platform/virtual_uart.h"
#include "process_fixture.h"
#include "state/machine_state.h"
#include "state/state_hub.h"

namespace {

using namespace broker_test;
using hmi::MachineState;
using hmi::StateMessage;

MachineState Sample(int step) {
    MachineState s;
    s.linkUp = true;
    s.mode = 27;
    s.step = step;
    s.x = 12.345;
    s.z = -0.5;
    s.time = std::chrono::system_clock::now();
    return s;
}

hmi::MqttConfig Config(int port, const std::string& name) {
    hmi::MqttConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.name = name;
    return c;
}

bool Wait(const std::function<bool()>& pred, int ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); !pred();) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(MqttPublisher, RetainedStateAndOnlineThenFalseOnStop) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    hmi::StateHub hub;
    const MachineState s = Sample(3);
    hub.Post(s);
    hmi::MqttPublisher pub(Config(b.port, "t1"), hub);
    pub.Start();
    ASSERT_TRUE(Wait([&] { return pub.Connected(); }, 5000));
    {
        Subscriber late(b.port, "grindhmi/t1/#"); // after the publication: retained copies
        ASSERT_TRUE(late.Await("grindhmi/t1/state", hmi::StateJson(s), 5000));
        ASSERT_TRUE(late.Await("grindhmi/t1/online", "true", 5000));
        for (auto& r : late.Got()) EXPECT_TRUE(r.retain) << r.topic;
    }
    EXPECT_TRUE(pub.Stop());
    Subscriber after(b.port, "grindhmi/t1/online");
    EXPECT_TRUE(after.Await("grindhmi/t1/online", "false", 5000));
}

// A burst of changes goes out as at most five states a second, the newest
// last; a change of the time alone sends nothing.
TEST(MqttPublisher, CoalescesAndIgnoresTimeAlone) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/t2/state");
    hmi::StateHub hub;
    hub.Post(Sample(0));
    hmi::MqttPublisher pub(Config(b.port, "t2"), hub);
    pub.Start();
    ASSERT_TRUE(sub.AwaitCount("grindhmi/t2/state", 1, 5000));

    const auto start = Clock::now();
    for (int i = 1; i <= 100; i++) {
        hub.Post(Sample(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const MachineState last = Sample(100);
    hub.Post(last);
    ASSERT_TRUE(sub.Await("grindhmi/t2/state", hmi::StateJson(last), 3000));
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t burst = sub.On("grindhmi/t2/state").size() - 1;
    EXPECT_LE(double(burst), secs * 5 + 1) << burst << " states in " << secs << " s";
    EXPECT_GE(burst, 3u); // and not only the last one: changes show while they happen

    for (int i = 0; i < 60; i++) {
        MachineState again = last;
        again.time = std::chrono::system_clock::now();
        hub.Post(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sub.On("grindhmi/t2/state").size(), burst + 1);
}

// Every new message is an event at QoS 1, not retained, also those that came
// and went between two states; what the bounded queue could not hold is counted.
TEST(MqttPublisher, MessageEventsEveryOneOrCounted) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/t3/message");
    hmi::StateHub hub;
    hmi::MqttPublisher pub(Config(b.port, "t3"), hub);
    pub.Start();
    ASSERT_TRUE(Wait([&] { return pub.Connected(); }, 5000));

    // A message appears, clears, another appears and clears, the first again.
    MachineState s = Sample(0);
    using hmi::ActiveMessage;
    using hmi::MessageSource;
    const ActiveMessage fault{MessageSource::Controller, {14, "X drive fault, code AB", true}, {}};
    const ActiveMessage go{MessageSource::Controller, {100, "Press GO", false}, {}};
    for (const auto& active :
         {std::vector<ActiveMessage>{fault}, std::vector<ActiveMessage>{}, {go}, {fault}}) {
        s.active = active;
        hub.Post(s);
        s.time += std::chrono::milliseconds(250);
    }
    ASSERT_TRUE(sub.AwaitCount("grindhmi/t3/message", 5, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = sub.On("grindhmi/t3/message");
    ASSERT_EQ(got.size(), 5u);
    const struct {
        int number;
        const char* event;
        int durationMs; // -1: none
    } want[] = {{14, "appeared", -1},
                {14, "cleared", 250},
                {100, "appeared", -1},
                {100, "cleared", 250},
                {14, "appeared", -1}};
    for (int i = 0; i < 5; i++) {
        const auto j = nlohmann::json::parse(got[size_t(i)].payload);
        EXPECT_EQ(j["number"], want[i].number);
        EXPECT_EQ(j["event"], want[i].event);
        EXPECT_EQ(j["source"], "controller");
        EXPECT_EQ(j["kind"], want[i].number == 14 ? "error" : "notice");
        EXPECT_EQ(j.contains("duration_ms"), want[i].durationMs >= 0);
        if (want[i].durationMs >= 0) {
            EXPECT_EQ(j["duration_ms"], want[i].durationMs);
        }
        EXPECT_FALSE(got[size_t(i)].retain);
        EXPECT_EQ(got[size_t(i)].qos, 1);
    }
    EXPECT_EQ(pub.Dropped(), 0u);

    // More events than are kept, before the publisher reads any of them: a
    // new message on each post, so each post after the first clears one too.
    pub.Stop();
    hmi::StateHub hub2;
    for (int i = 0; i < 100; i++) {
        s.active = {ActiveMessage{MessageSource::Controller, {100 + i, "N", false}, {}}};
        hub2.Post(s);
    }
    Subscriber sub2(b.port, "grindhmi/t4/message");
    hmi::MqttPublisher pub2(Config(b.port, "t4"), hub2);
    pub2.Start();
    ASSERT_TRUE(sub2.AwaitCount("grindhmi/t4/message", hmi::StateHub::RING, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto kept = sub2.On("grindhmi/t4/message");
    EXPECT_EQ(kept.size(), hmi::StateHub::RING);
    EXPECT_EQ(nlohmann::json::parse(kept.back().payload)["number"], 199);
    EXPECT_EQ(nlohmann::json::parse(kept.back().payload)["event"], "appeared");
    EXPECT_EQ(pub2.Dropped(), 199 - hmi::StateHub::RING);
}

// TLS: the broker's certificate, for 127.0.0.1, is verified against the
// certificate authority given; one from another authority is refused.
TEST(MqttPublisher, TlsVerifiesTheBroker) {
    REQUIRE_MOSQUITTO();
    if (FindProgram("openssl").empty())
        GTEST_SKIP() << "openssl is not installed: no certificates to test TLS with";
    char tmpl[] = "/tmp/grindhmi-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string d = tmpl, ssl = FindProgram("openssl");
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};
    auto req = [&](std::vector<std::string> args) {
        std::vector<std::string> cmd = {ssl, "req"};
        cmd.insert(cmd.end(), ec.begin(), ec.end());
        cmd.insert(cmd.end(), args.begin(), args.end());
        return broker_test::Run(cmd);
    };
    ASSERT_EQ(req({"-x509", "-days", "2", "-subj", "/CN=grindhmi test CA", "-keyout", d + "/ca.key", "-out",
                   d + "/ca.pem"}),
              0);
    ASSERT_EQ(req({"-x509", "-days", "2", "-subj", "/CN=other CA", "-keyout", d + "/other.key", "-out",
                   d + "/other.pem"}),
              0);
    ASSERT_EQ(req({"-subj", "/CN=127.0.0.1", "-keyout", d + "/srv.key", "-out", d + "/srv.csr"}), 0);
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_EQ(broker_test::Run({ssl, "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey",
                                d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf",
                                "-out", d + "/srv.pem"}),
              0);
    const int tlsPort = FreePort();
    Broker b({}, "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncertfile " + d + "/srv.pem\nkeyfile " +
                     d + "/srv.key\n");
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(Wait([&] { return Accepts(tlsPort); }, 5000));
    Subscriber sub(b.port, "grindhmi/tls/state"); // on the plain listener

    hmi::StateHub hub;
    hub.Post(Sample(1));
    hmi::MqttConfig cfg = Config(tlsPort, "tls");
    cfg.cafile = d + "/other.pem";
    {
        hmi::MqttPublisher wrong(cfg, hub);
        wrong.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(wrong.Connected());
    }
    EXPECT_TRUE(sub.On("grindhmi/tls/state").empty());
    cfg.cafile = d + "/ca.pem";
    hmi::MqttPublisher right(cfg, hub);
    right.Start();
    EXPECT_TRUE(sub.AwaitCount("grindhmi/tls/state", 1, 5000));
    EXPECT_TRUE(right.Connected());
    right.Stop();
    broker_test::Run({"/bin/rm", "-rf", d});
}

TEST(MqttOptions, BrokerNamePasswordFile) {
    std::string host;
    int port = -1;
    EXPECT_TRUE(hmi::ParseBroker("127.0.0.1", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(hmi::ParseBroker("broker.plant:1884", host, port));
    EXPECT_EQ(host, "broker.plant");
    EXPECT_EQ(port, 1884);
    EXPECT_TRUE(hmi::ParseBroker("[::1]:8883", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 8883);
    for (const char* bad : {"", ":1883", "h:", "h:0", "h:65536", "h:12x", "[::1", "a b"})
        EXPECT_FALSE(hmi::ParseBroker(bad, host, port)) << bad;

    hmi::MqttOptions o;
    hmi::MqttConfig cfg;
    std::string err;
    o.broker = "10.0.0.5";
    o.name = "grinder-7";
    ASSERT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    EXPECT_EQ(cfg.port, 1883);
    char ca[] = "/tmp/grindhmi-ca-XXXXXX";
    close(mkstemp(ca));
    o.cafile = ca;
    ASSERT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    EXPECT_EQ(cfg.port, 8883); // TLS
    o.cafile.clear();
    unlink(ca);
    for (const char* bad : {"a/b", "a+", "#", "with space"}) {
        o.name = bad;
        EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)) << bad;
    }
    o.name = "m";

    char pw[] = "/tmp/grindhmi-pw-XXXXXX";
    const int fd = mkstemp(pw);
    ASSERT_EQ(write(fd, "s3cret\nignored\n", 15), 15);
    close(fd);
    o.passwordFile = pw;
    EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)); // no user
    o.user = "hmi";
    chmod(pw, 0600);
    ASSERT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    EXPECT_EQ(cfg.password, "s3cret");
    chmod(pw, 0640); // readable by its group: allowed
    EXPECT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    for (mode_t m : {0644, 0604, 0620}) {
        chmod(pw, m);
        EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)) << std::oct << m;
        EXPECT_EQ(err.find("s3cret"), std::string::npos);
    }
    unlink(pw);
}

// --- grindhmi itself -------------------------------------------------------

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct Display {
    std::string log;
    std::unique_ptr<proc_test::Program> p;
    Display(const std::string& name, std::vector<std::string> args) {
        char tmpl[] = "/tmp/grindhmi-mqtt-log-XXXXXX";
        close(mkstemp(tmpl));
        log = tmpl;
        args.insert(args.begin(), {"--headless", "--data=" GRIND_DATA_BUILD_DIR, "--mqtt-name=" + name});
        p = std::make_unique<proc_test::Program>(args, log);
    }
    ~Display() {
        p.reset();
        unlink(log.c_str());
    }
    bool LogHas(const std::string& what, int ms) {
        return Wait([&] { return ReadAll(log).find(what) != std::string::npos; }, ms);
    }
};

std::string BrokerArg(int port) {
    return "--mqtt=127.0.0.1:" + std::to_string(port);
}

TEST(MqttDisplay, WillOnAKilledDisplay) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/w/#");
    Display d("w", {"--demo", BrokerArg(b.port)});
    ASSERT_TRUE(sub.Await("grindhmi/w/online", "true", 10000)) << ReadAll(d.log);
    ASSERT_TRUE(sub.Until(
        [&] {
            for (auto& r : sub.Got())
                if (r.topic == "grindhmi/w/state" && r.payload.find("\"link\":\"up\"") != std::string::npos)
                    return true;
            return false;
        },
        10000));
    kill(d.p->pid, SIGKILL);
    EXPECT_TRUE(sub.Await("grindhmi/w/online", "false", 10000));
}

// The display starts before its broker, which then goes away and comes back:
// each change of the connection is one line, retries included.
TEST(MqttDisplay, BrokerLateThenLostThenBack) {
    REQUIRE_MOSQUITTO();
    Broker b;
    Display d("late", {"--demo", BrokerArg(b.port)});
    const std::string where = "127.0.0.1:" + std::to_string(b.port);
    ASSERT_TRUE(d.LogHas("cannot connect to " + where + ": Connection refused", 5000)) << ReadAll(d.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // two more attempts fail meanwhile
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/late/#");
    ASSERT_TRUE(sub.AwaitCount("grindhmi/late/state", 1, 10000)) << ReadAll(d.log);
    EXPECT_TRUE(sub.Await("grindhmi/late/online", "true", 1000));

    b.Stop();
    ASSERT_TRUE(d.LogHas("connection to " + where + " lost", 5000)) << ReadAll(d.log);
    ASSERT_TRUE(b.Start());
    Subscriber again(b.port, "grindhmi/late/#");
    EXPECT_TRUE(again.AwaitCount("grindhmi/late/state", 1, 10000)) << ReadAll(d.log);

    const std::string log = ReadAll(d.log);
    EXPECT_EQ(Occurrences(log, "grindhmi: mqtt: cannot connect"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "grindhmi: mqtt: connected to " + where), 2u) << log;
    EXPECT_EQ(Occurrences(log, "grindhmi: mqtt: connection to " + where + " lost"), 1u) << log;
}

TEST(MqttDisplay, AuthenticationRefusedAndAccepted) {
    REQUIRE_MOSQUITTO();
    Broker b({std::pair<std::string, std::string>{"hmi", "s3cret"}});
    ASSERT_TRUE(b.Start());
    char dir[] = "/tmp/grindhmi-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string wrong = std::string(dir) + "/wrong", right = std::string(dir) + "/right",
                      open = std::string(dir) + "/open";
    for (auto [path, text, mode] :
         {std::tuple{wrong, "guess\n", 0600}, {right, "s3cret\n", 0600}, {open, "s3cret\n", 0644}}) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode_t(mode));
    }
    {
        Display d("auth", {"--demo", BrokerArg(b.port), "--mqtt-user=hmi", "--mqtt-password-file=" + wrong});
        EXPECT_TRUE(d.LogHas("refused the connection: Connection Refused: not authorised\n", 5000))
            << ReadAll(d.log);
    }
    {
        // Never used, and no stop of the display: MQTT waits for the file to be closed to others.
        Display d("auth", {"--demo", BrokerArg(b.port), "--mqtt-user=hmi", "--mqtt-password-file=" + open});
        EXPECT_TRUE(d.LogHas("is open to others", 5000)) << ReadAll(d.log);
        EXPECT_EQ(d.p->Wait(1000), -1) << ReadAll(d.log);
        EXPECT_EQ(ReadAll(d.log).find("connected to"), std::string::npos) << ReadAll(d.log);
    }
    Subscriber sub(b.port, "grindhmi/auth/#", "hmi", "s3cret");
    Display d("auth", {"--demo", BrokerArg(b.port), "--mqtt-user=hmi", "--mqtt-password-file=" + right});
    EXPECT_TRUE(sub.AwaitCount("grindhmi/auth/state", 1, 10000)) << ReadAll(d.log);
    EXPECT_EQ(ReadAll(d.log).find("s3cret"), std::string::npos);
    broker_test::Run({"/bin/rm", "-rf", dir});
}

// A broker that stops answering (SIGSTOP) costs the display nothing: the
// reply bytes keep their pace, frames keep being drawn, and once the broker
// runs again the newest state reaches it.
TEST(MqttDisplay, StalledBrokerLeavesTheDisplayAlone) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/stall/state");
    proc_test::Pty com;
    char snap[] = "/tmp/grindhmi-stall-XXXXXX";
    close(mkstemp(snap));
    Display d("stall", {"--port=" + com.slave, "--snapshot=" + std::string(snap), BrokerArg(b.port)});
    ASSERT_TRUE(com.WaitConfigured(10000));

    std::atomic<bool> feed{true};
    std::atomic<int> x{0};
    std::thread feeder([&] {
        std::vector<uint8_t> block(hmi::DBUF_SIZE, 0);
        block[hmi::fld::Mode.off] = 0; // manual screen: X in the axis column
        while (feed.load()) {
            const int v = ++x * 10;
            const int x0 = hmi::fld::XPos.off;
            block[x0] = uint8_t(v >> 16), block[x0 + 1] = uint8_t(v >> 8), block[x0 + 2] = uint8_t(v);
            com.Send(hmi::MakeFrame(block.data()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_TRUE(sub.Until(
        [&] {
            for (auto& r : sub.Got())
                if (r.payload.find("\"link\":\"up\"") != std::string::npos) return true;
            return false;
        },
        10000))
        << ReadAll(d.log);

    b.Pause();
    (void)com.Read(200);
    const auto t0 = Clock::now();
    const size_t replies = com.Read(3000).size();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // 18.2 a second; a display held up by the broker would send few or none.
    EXPECT_GE(double(replies), secs * 18.2 * 0.8) << replies << " reply bytes in " << secs << " s";
    EXPECT_LE(double(replies), secs * 18.2 * 1.2 + 1);
    unlink(snap);
    kill(d.p->pid, SIGUSR1); // the main loop writes it on its next pass
    EXPECT_TRUE(Wait([&] { return access(snap, F_OK) == 0; }, 2000))
        << "no frame while the broker is stalled";

    b.Resume();
    feed.store(false);
    feeder.join();
    const int lastX = x.load() * 10;
    EXPECT_TRUE(sub.Until(
        [&] {
            for (auto& r : sub.Got()) {
                const auto j = nlohmann::json::parse(r.payload);
                if (j.contains("x") && j["x"] == lastX / 1000.0) return true;
            }
            return false;
        },
        30000))
        << lastX << "\n"
        << ReadAll(d.log);
    unlink(snap);
}

// The picture: the newest at most once an interval, one in flight, never the
// same PNG twice; nothing without the switch.
TEST(MqttPublisher, ScreenAtMostOnceAnIntervalTheNewestLast) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    hmi::StateHub hub;
    hub.Post(Sample(1));
    hmi::MqttConfig cfg = Config(b.port, "sc");
    cfg.screen = true;
    cfg.screenInterval = std::chrono::milliseconds(300);
    hmi::MqttPublisher pub(cfg, hub);
    hmi::MqttConfig plainCfg = Config(b.port, "plain");
    hmi::MqttPublisher plain(plainCfg, hub);
    Subscriber sub(b.port, "grindhmi/+/screen", "", "", b.Pid());
    pub.Start();
    plain.Start();
    ASSERT_TRUE(Wait([&] { return pub.Connected() && plain.Connected(); }, 5000));
    std::vector<uint8_t> frame(320 * 240, 0);
    const auto t0 = Clock::now();
    int n = 0;
    for (; Clock::now() - t0 < std::chrono::seconds(2); n++) { // a new picture every 10 ms
        frame[size_t(n) % frame.size()] = uint8_t(n % 15 + 1);
        pub.OfferScreen(frame.data());
        plain.OfferScreen(frame.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<uint8_t> last;
    ASSERT_TRUE(hmi::EncodeScreenPng(frame.data(), last));
    ASSERT_TRUE(sub.Await("grindhmi/sc/screen", std::string(last.begin(), last.end()), 3000));
    const auto got = sub.On("grindhmi/sc/screen");
    EXPECT_GE(got.size(), 4u);
    EXPECT_LE(got.size(), 2000u / 300 + 2) << n << " pictures offered";
    // Two pictures at least an interval apart as they arrive, but for what
    // the broker and the subscriber's thread waited for a CPU before the
    // earlier one came (since the one before it): on a busy machine that
    // one may come late and the next on time.
    for (size_t i = 1; i < got.size(); i++) {
        const uint64_t before = i >= 2 ? got[i - 2].relayWaitNs : sub.SubscribedWaitNs();
        const auto late = std::chrono::nanoseconds(got[i - 1].relayWaitNs - before);
        EXPECT_GE(got[i].at - got[i - 1].at + late, std::chrono::milliseconds(250))
            << i << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(got[i].at - got[i - 1].at).count() << " ms apart, the relays waited " << late.count() / 1000000
            << " ms before the first";
    }
    hmi::PngImage img;
    EXPECT_TRUE(hmi::DecodePng(reinterpret_cast<const uint8_t*>(got[0].payload.data()), got[0].payload.size(),
                               320, 240, img));
    EXPECT_EQ(img.width, 320);
    // The same picture again sends nothing.
    const size_t before = sub.On("grindhmi/sc/screen").size();
    for (int i = 0; i < 50; i++) {
        pub.OfferScreen(frame.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sub.On("grindhmi/sc/screen").size(), before);
    EXPECT_TRUE(sub.On("grindhmi/plain/screen").empty());
    // Retained: a late subscriber gets the newest.
    Subscriber late(b.port, "grindhmi/sc/screen");
    EXPECT_TRUE(late.Await("grindhmi/sc/screen", std::string(last.begin(), last.end()), 3000));
}

// grindhmi --mqtt-screen: the picture on the broker is the display's own.
TEST(MqttDisplay, ScreenIsTheSnapshot) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/pic/screen");
    char snap[] = "/tmp/grindhmi-mqtt-snap-XXXXXX.png";
    close(mkstemps(snap, 4));
    Display d("pic", {"--demo", BrokerArg(b.port), "--mqtt-screen", "--mqtt-screen-rate=0.5",
                      "--snapshot=" + std::string(snap)});
    ASSERT_TRUE(sub.AwaitCount("grindhmi/pic/screen", 1, 10000)) << ReadAll(d.log);
    // The demo's picture settles after its start; compare the newest with a snapshot taken now.
    bool same = false;
    for (auto end = Clock::now() + std::chrono::seconds(10); !same && Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        unlink(snap);
        kill(d.p->pid, SIGUSR1);
        if (!Wait([&] { return access(snap, F_OK) == 0; }, 3000)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hmi::PngImage full, small;
        const std::string png = sub.On("grindhmi/pic/screen").back().payload;
        if (!hmi::ReadPng(snap, full) ||
            !hmi::DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 320, 240, small))
            continue;
        ASSERT_EQ(full.width, 640);
        ASSERT_EQ(small.width, 320);
        same = true;
        for (int y = 0; same && y < 240; y++)
            for (int x = 0; same && x < 320; x++)
                same = std::equal(&small.rgb[size_t(y * 320 + x) * 3], &small.rgb[size_t(y * 320 + x) * 3 + 3],
                                  &full.rgb[size_t(2 * y * 640 + 2 * x) * 3]);
    }
    EXPECT_TRUE(same);
    unlink(snap);
}

} // namespace

namespace {

// The states received on topic, parsed.
std::vector<nlohmann::json> States(Subscriber& sub, const std::string& topic) {
    std::vector<nlohmann::json> out;
    for (const auto& r : sub.On(topic)) out.push_back(nlohmann::json::parse(r.payload));
    return out;
}

} // namespace

// With a controller there from the start, no state says the link is down
// (the start is no link failure); the topics are under --mqtt-topic; a
// clean end leaves the retained state at link down beside online false.
TEST(MqttDisplay, OwnPrefixNoFalseLinkDownAndACleanEndLeavesLinkDown) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    const std::string prefix = "plant/hall2/g7";
    Subscriber sub(b.port, prefix + "/#");
    Display d("pfx", {"--demo", BrokerArg(b.port), "--mqtt-topic=" + prefix});
    ASSERT_TRUE(sub.AwaitCount(prefix + "/state", 1, 10000)) << ReadAll(d.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the demo's first second
    EXPECT_TRUE(d.LogHas("publishing " + prefix + "/#", 1000)) << ReadAll(d.log);
    for (const auto& s : States(sub, prefix + "/state")) {
        EXPECT_EQ(s["link"], "up") << s.dump();
        EXPECT_TRUE(s["active"].is_array()) << s.dump();
        EXPECT_TRUE(s["axis"].is_object()) << s.dump();
    }
    EXPECT_TRUE(sub.On("grindhmi/pfx/state").empty());

    kill(d.p->pid, SIGTERM);
    ASSERT_EQ(d.p->Wait(10000), 0) << ReadAll(d.log);
    Subscriber after(b.port, prefix + "/#");
    ASSERT_TRUE(after.Await(prefix + "/online", "false", 5000));
    ASSERT_TRUE(after.AwaitCount(prefix + "/state", 1, 5000));
    const auto last = nlohmann::json::parse(after.On(prefix + "/state").back().payload);
    EXPECT_EQ(last["link"], "down") << last.dump();
    EXPECT_TRUE(after.On(prefix + "/state").back().retain);
}

// --mqtt-url: the address the plant reaches the remote view by, in every state.
TEST(MqttDisplay, UrlOfTheRemoteViewInTheState) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/urled/state");
    Display d("urled", {"--demo", BrokerArg(b.port), "--http=127.0.0.1:0", "--mqtt-url=https://grinder-7.plant:8443/view?x=1&y=%20"});
    ASSERT_TRUE(sub.AwaitCount("grindhmi/urled/state", 1, 10000)) << ReadAll(d.log);
    for (const auto& s : States(sub, "grindhmi/urled/state")) {
        EXPECT_EQ(s["url"], "https://grinder-7.plant:8443/view?x=1&y=%20") << s.dump();
        EXPECT_EQ(s["mode"].is_number(), true);
    }
    for (const std::string& url : std::vector<std::string>{"http://10.0.0.7:8080/", "https://h", "http://[::1]:8080/x"})
        EXPECT_TRUE(hmi::ValidViewUrl(url)) << url;
    for (const std::string& url : std::vector<std::string>{"", "ftp://h/", "http://", "https:///path", "http://h/a b", "http://h/\"",
                                  "http://h/<", "http://h/\\", "http://h/\x01", "javascript:alert(1)",
                                  "http://" + std::string(600, 'h')})
        EXPECT_FALSE(hmi::ValidViewUrl(url)) << url;
}

// A controller line that stays silent: nothing is published about the link
// until the watchdog's time has passed, then the link is down, with the
// link's message active and its event.
TEST(MqttDisplay, ASilentLinkIsDownOnlyAfterItsFirstChance) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Subscriber sub(b.port, "grindhmi/quiet/#");
    proc_test::Pty com;
    const auto start = Clock::now();
    Display d("quiet", {"--port=" + com.slave, BrokerArg(b.port)});
    ASSERT_TRUE(sub.Await("grindhmi/quiet/online", "true", 10000)) << ReadAll(d.log);
    ASSERT_TRUE(sub.AwaitCount("grindhmi/quiet/state", 1, 15000)) << ReadAll(d.log);
    const double firstS = std::chrono::duration<double>(Clock::now() - start).count();
    const double watchdogS = double(hmi::WDOG_TICKS) * 1024 / 1193182;
    EXPECT_GE(firstS, watchdogS - 0.2) << "a state before the link had its chance";
    const auto s = States(sub, "grindhmi/quiet/state").front();
    EXPECT_EQ(s["link"], "down");
    ASSERT_EQ(s["active"].size(), 1u) << s.dump();
    EXPECT_EQ(s["active"][0]["source"], "link");
    ASSERT_TRUE(sub.AwaitCount("grindhmi/quiet/message", 1, 3000));
    const auto e = nlohmann::json::parse(sub.On("grindhmi/quiet/message").front().payload);
    EXPECT_EQ(e["event"], "appeared");
    EXPECT_EQ(e["source"], "link");
}

// Two displays given one name take the client id from each other at the
// broker in turn: each says so once, with the reason, instead of a line
// for every loss.
TEST(MqttDisplay, TwoDisplaysWithOneNameAreToldWhy) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    Display one("twin", {"--demo", BrokerArg(b.port)});
    Display two("twin", {"--demo", BrokerArg(b.port)});
    const std::string why = "another client is probably connecting with the same client id grindhmi-twin";
    ASSERT_TRUE(Wait(
        [&] {
            return ReadAll(one.log).find(why) != std::string::npos ||
                   ReadAll(two.log).find(why) != std::string::npos;
        },
        30000))
        << ReadAll(one.log) << ReadAll(two.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    for (Display* d : {&one, &two}) EXPECT_LE(Occurrences(ReadAll(d->log), why), 1u) << ReadAll(d->log);
}

// The default name: the host name, unless it is one every installation
// gets, then with six hex digits of the machine id.
TEST(MqttOptions, DefaultNameTellsClonesApart) {
    char tmpl[] = "/tmp/grindhmi-machine-id-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const std::string id = "3f9a1c0d5e6b47a8b9c0d1e2f3a4b5c6\n";
    ASSERT_EQ(write(fd, id.data(), id.size()), ssize_t(id.size()));
    close(fd);
    const struct {
        const char* host;
        const char* file;
        const char* want;
    } cases[] = {
        {"grinder-7", tmpl, "grinder-7"},        {"debian", tmpl, "debian-3f9a1c"},
        {"localhost", tmpl, "localhost-3f9a1c"}, {"RaspberryPi", tmpl, "RaspberryPi-3f9a1c"},
        {"", tmpl, "grindhmi-3f9a1c"},           {"debian", "/nonexistent/machine-id", "debian"},
    };
    for (const auto& c : cases) EXPECT_EQ(hmi::DefaultMqttName(c.host, c.file), c.want) << c.host;
    unlink(tmpl);
}
