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
#include "platform/virtual_uart.h"
#include "process_fixture.h"
#include "state/machine_state.h"
#include "state/state_hub.h"

namespace {

using namespace broker_test;
using hmi::MachineState;
using hmi::StateMessage;

// Only the step and the clock reading vary, so samples with different steps are different states,
// and samples with the same step differ in their time alone.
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

// The name becomes the middle level of the topics, as in grindhmi/t1/state, so each publisher in
// these tests takes its own and leaves no retained copy for another. Without a cafile the
// connection is plain; the TLS test sets one afterwards.
hmi::MqttConfig Config(int port, const std::string& name) {
    hmi::MqttConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.name = name;
    return c;
}

// The predicate is tried before the clock is looked at, so it runs at least once even with 0 ms,
// and again after each sleep. A slow predicate can stretch the wait beyond the limit.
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
    // Posted before the publisher exists: it must send the state it finds on connecting, without
    // waiting for a change.
    hub.Post(s);
    hmi::MqttPublisher pub(Config(b.port, "t1"), hub);
    pub.Start();
    ASSERT_TRUE(Wait([&] { return pub.Connected(); }, 5000));
    {
        Subscriber late(b.port, "grindhmi/t1/#"); // after the publication: retained copies
        ASSERT_TRUE(late.Await("grindhmi/t1/state", hmi::StateJson(s), 5000));
        ASSERT_TRUE(late.Await("grindhmi/t1/online", "true", 5000));
        // A broker sets the retain flag on the stored copies it hands to a new subscription and
        // clears it on what it forwards live, so the flag shows that these were kept.
        for (auto& r : late.Got()) EXPECT_TRUE(r.retain) << r.topic;
    }
    EXPECT_TRUE(pub.Stop());
    // This subscriber connects only after Stop has returned, so the false it receives can only be
    // the retained one.
    Subscriber after(b.port, "grindhmi/t1/online");
    EXPECT_TRUE(after.Await("grindhmi/t1/online", "false", 5000));
}

// A burst of changes goes out as at most five states a second, the newest
// last; a change of the time alone sends nothing.
TEST(MqttPublisher, CoalescesAndIgnoresTimeAlone) {
    REQUIRE_MOSQUITTO();
    Broker b;
    ASSERT_TRUE(b.Start());
    // Subscribed before the publisher starts, so that each state sent is counted and not just the
    // retained newest.
    Subscriber sub(b.port, "grindhmi/t2/state");
    hmi::StateHub hub;
    hub.Post(Sample(0));
    hmi::MqttPublisher pub(Config(b.port, "t2"), hub);
    pub.Start();
    // The state of step 0 has to be out before the clock starts; it is the one taken off again in
    // the burst count below.
    ASSERT_TRUE(sub.AwaitCount("grindhmi/t2/state", 1, 5000));

    const auto start = Clock::now();
    // A hundred changes 10 ms apart take a second or a little more, far faster than the publisher
    // may send.
    for (int i = 1; i <= 100; i++) {
        hub.Post(Sample(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const MachineState last = Sample(100);
    hub.Post(last);
    ASSERT_TRUE(sub.Await("grindhmi/t2/state", hmi::StateJson(last), 3000));
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t burst = sub.On("grindhmi/t2/state").size() - 1;
    // The bound follows the measured time, since sleeps run long on a busy machine: 1.2 s allows
    // 1.2 * 5 + 1 = 7 states, the one extra being a send right at the start.
    EXPECT_LE(double(burst), secs * 5 + 1) << burst << " states in " << secs << " s";
    EXPECT_GE(burst, 3u); // and not only the last one: changes show while they happen

    for (int i = 0; i < 60; i++) {
        MachineState again = last;
        again.time = std::chrono::system_clock::now();
        hub.Post(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // At five states a second the send interval is 200 ms, so a state held back by the rate limit
    // would be out by now and would spoil the count.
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

    MachineState s = Sample(0);
    // The four are posted without a pause, so the publisher may never see number 100 as the
    // current message and has to take it from what the hub has kept. The empty one in between is
    // no event itself, but makes the next message a new one, hence three events from four posts.
    for (auto m : {std::optional<StateMessage>{{14, "X drive fault, code AB", true}},
                   std::optional<StateMessage>{}, std::optional<StateMessage>{{100, "Press GO", false}},
                   std::optional<StateMessage>{{14, "X drive fault, code AB", true}}}) {
        s.message = m;
        hub.Post(s);
    }
    ASSERT_TRUE(sub.AwaitCount("grindhmi/t3/message", 3, 5000));
    // Leaves time for a fourth event, which would be wrong, to arrive before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = sub.On("grindhmi/t3/message");
    ASSERT_EQ(got.size(), 3u);
    const int want[] = {14, 100, 14};
    for (int i = 0; i < 3; i++) {
        const auto j = nlohmann::json::parse(got[size_t(i)].payload);
        EXPECT_EQ(j["number"], want[i]);
        EXPECT_EQ(j["kind"], want[i] == 14 ? "error" : "notice");
        EXPECT_FALSE(got[size_t(i)].retain);
        // A broker delivers at the lower of the publication's and the subscription's QoS, so a 1
        // here rules out that the publisher sent at QoS 0.
        EXPECT_EQ(got[size_t(i)].qos, 1);
    }
    EXPECT_EQ(pub.Dropped(), 0u);

    // More events than are kept, before the publisher reads any of them.
    pub.Stop();
    // A hub of its own that nobody reads while it is filled, so the overflow does not depend on
    // thread timing.
    hmi::StateHub hub2;
    for (int i = 0; i < 100; i++) {
        // Each number is used once, from 100 to 199, so every post is a new message and the
        // numbers tell which ones survived.
        s.message = StateMessage{100 + i, "N", false};
        hub2.Post(s);
    }
    Subscriber sub2(b.port, "grindhmi/t4/message");
    hmi::MqttPublisher pub2(Config(b.port, "t4"), hub2);
    pub2.Start();
    ASSERT_TRUE(sub2.AwaitCount("grindhmi/t4/message", hmi::StateHub::RING, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto kept = sub2.On("grindhmi/t4/message");
    EXPECT_EQ(kept.size(), hmi::StateHub::RING);
    // The oldest go first: if RING were 32, numbers 168 to 199 would be kept and 68 counted as
    // dropped. The count includes messages posted before the publisher was even made.
    EXPECT_EQ(nlohmann::json::parse(kept.front().payload)["number"], 100 + 100 - int(hmi::StateHub::RING));
    EXPECT_EQ(nlohmann::json::parse(kept.back().payload)["number"], 199);
    EXPECT_EQ(pub2.Dropped(), 100 - hmi::StateHub::RING);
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
    // With -nodes the keys are written without a passphrase, so neither openssl nor the broker
    // stops to ask for one.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};
    // Puts the shared key options between the command and the caller's arguments, and returns the
    // exit status of openssl, 0 for success.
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
    // Without -x509 this gives a signing request instead of a self-signed certificate; the x509
    // command below signs it with the first authority.
    ASSERT_EQ(req({"-subj", "/CN=127.0.0.1", "-keyout", d + "/srv.key", "-out", d + "/srv.csr"}), 0);
    // The broker is reached by address, so the certificate must carry that address as an IP
    // alternative name. The temporary stream is closed at the end of the statement, so the file is
    // complete before openssl reads it.
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_EQ(broker_test::Run({ssl, "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey",
                                d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf",
                                "-out", d + "/srv.pem"}),
              0);
    const int tlsPort = FreePort();
    // The TLS listener comes on top of the plain one at b.port. Both serve the same topics, so a
    // plain subscriber can watch what the TLS publisher gets through.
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
        // A refusal gives no event to wait for, so the test allows far more time than a loopback
        // connection takes. Connected() tells of this moment only; the empty topic checked below
        // covers the whole time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(wrong.Connected());
    }
    EXPECT_TRUE(sub.On("grindhmi/tls/state").empty());
    // Only the authority changes from the refused attempt to this one, so the certificate check
    // alone makes the difference.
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
    // Starts at -1 to show that ParseBroker itself writes the 0, which stands for no port given.
    // MqttConfigFrom then picks the port: 1883, or 8883 when there is a cafile.
    int port = -1;
    EXPECT_TRUE(hmi::ParseBroker("127.0.0.1", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(hmi::ParseBroker("broker.plant:1884", host, port));
    EXPECT_EQ(host, "broker.plant");
    EXPECT_EQ(port, 1884);
    // An IPv6 address has colons of its own, so brackets mark where it ends and the port begins;
    // they are not part of the host.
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
    // Creates the file and leaves it empty: MqttConfigFrom accepts it all the same, so the
    // contents are not judged at this stage.
    close(mkstemp(ca));
    o.cafile = ca;
    ASSERT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    EXPECT_EQ(cfg.port, 8883); // TLS
    // Cleared along with the file, so that the refusals below have no cause but their own.
    o.cafile.clear();
    unlink(ca);
    // The name has to be a single topic level, so the separator and the MQTT wildcards are
    // refused, and so is a space.
    for (const char* bad : {"a/b", "a+", "#", "with space"}) {
        o.name = bad;
        EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)) << bad;
    }
    o.name = "m";

    char pw[] = "/tmp/grindhmi-pw-XXXXXX";
    const int fd = mkstemp(pw);
    // 7 bytes for the first line and 8 for the second. Only the first line is the password,
    // without its newline.
    ASSERT_EQ(write(fd, "s3cret\nignored\n", 15), 15);
    close(fd);
    o.passwordFile = pw;
    // mkstemp has made the file with mode 0600, so the missing user is the only reason to refuse
    // it.
    EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)); // no user
    o.user = "hmi";
    chmod(pw, 0600);
    ASSERT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    EXPECT_EQ(cfg.password, "s3cret");
    chmod(pw, 0640); // readable by its group: allowed
    EXPECT_TRUE(hmi::MqttConfigFrom(o, cfg, err)) << err;
    // One mode for each kind of refusal: 0604 can be read by others, 0620 can be written by the
    // group, and 0644 is the common default.
    for (mode_t m : {0644, 0604, 0620}) {
        chmod(pw, m);
        EXPECT_FALSE(hmi::MqttConfigFrom(o, cfg, err)) << std::oct << m;
        // The message may end up in a log, so it must not quote the password.
        EXPECT_EQ(err.find("s3cret"), std::string::npos);
    }
    unlink(pw);
}

// --- grindhmi itself -------------------------------------------------------

std::string ReadAll(const std::string& path) {
    // A file that is missing or still empty gives an empty string and no error, so callers can
    // poll a log before anything is in it.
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

// Runs grindhmi without a window for as long as the object lives, with its output in a temporary
// log. The caller's arguments follow the common ones.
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
        // The process has to end first; only then is its log removed.
        p.reset();
        unlink(log.c_str());
    }
    // Searches the whole log from the start of the program, so a line written before the call
    // counts too. To tell a repeated line from a single one, use Occurrences.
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
    // SIGKILL leaves the display no chance to publish anything, so the false has to come from the
    // broker, as the will left with it on connecting.
    kill(d.p->pid, SIGKILL);
    EXPECT_TRUE(sub.Await("grindhmi/w/online", "false", 10000));
}

// The display starts before its broker, which then goes away and comes back:
// each change of the connection is one line, retries included.
TEST(MqttDisplay, BrokerLateThenLostThenBack) {
    REQUIRE_MOSQUITTO();
    Broker b;
    // The broker object already has its port but nothing listens there yet, which is why the log
    // is expected to say that the connection was refused.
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
    // A new subscriber, because the first one was connected to the broker that has just been
    // stopped.
    Subscriber again(b.port, "grindhmi/late/#");
    EXPECT_TRUE(again.AwaitCount("grindhmi/late/state", 1, 10000)) << ReadAll(d.log);

    const std::string log = ReadAll(d.log);
    // One line stands for all failed attempts, both those before the first start and any made
    // after the loss. The two connected lines are the late start and the return.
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
    // The files differ from the right one in one respect each, wrong in its text and open in its
    // mode, so each failed run has a single cause.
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
        Display d("auth", {"--demo", BrokerArg(b.port), "--mqtt-user=hmi", "--mqtt-password-file=" + open});
        // The readable password file ends the program with status 2, whereas a wrong password, as
        // above, is only logged.
        EXPECT_EQ(d.p->Wait(5000), 2);
        EXPECT_TRUE(d.LogHas("is open to others", 100)) << ReadAll(d.log);
    }
    // This broker asks everyone for a login, the test's own subscriber included.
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
    // Feeding waits until the display has set up its end of the line.
    ASSERT_TRUE(com.WaitConfigured(10000));

    std::atomic<bool> feed{true};
    std::atomic<int> x{0};
    // From here until the join only EXPECT is used: a failing ASSERT would return from the test,
    // and destroying a thread that is still joinable ends the whole program.
    std::thread feeder([&] {
        std::vector<uint8_t> block(hmi::DBUF_SIZE, 0);
        block[hmi::fld::Mode.off] = 0; // manual screen: X in the axis column
        while (feed.load()) {
            // X goes out as three bytes, high byte first, in thousandths: the 30th frame has v =
            // 300, sent as 00 01 2C and published as 0.3. It changes with each frame, so every
            // frame is a new state to publish.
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
    // The 200 ms read just before takes away replies that piled up during the wait for the link,
    // so only those sent during the stall are counted.
    const auto t0 = Clock::now();
    const size_t replies = com.Read(3000).size();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // 18.2 a second; a display held up by the broker would send few or none.
    EXPECT_GE(double(replies), secs * 18.2 * 0.8) << replies << " reply bytes in " << secs << " s";
    // Over exactly 3 s the nominal count is 54.6, which makes 44 to 66 bytes acceptable.
    EXPECT_LE(double(replies), secs * 18.2 * 1.2 + 1);
    // mkstemp created this file, so it must go before the signal; otherwise the check for its
    // existence would pass without a new frame.
    unlink(snap);
    kill(d.p->pid, SIGUSR1); // the main loop writes it on its next pass
    EXPECT_TRUE(Wait([&] { return access(snap, F_OK) == 0; }, 2000))
        << "no frame while the broker is stalled";

    b.Resume();
    feed.store(false);
    feeder.join();
    // Read after the join, when no more frames can follow, so this is the last position the
    // controller sent.
    const int lastX = x.load() * 10;
    EXPECT_TRUE(sub.Until(
        [&] {
            for (auto& r : sub.Got()) {
                const auto j = nlohmann::json::parse(r.payload);
                // Being const, j must not be indexed with a missing key, so states without an x
                // are passed over first. Comparing exactly works because the division and the
                // parsed decimal text both round to the same nearest double.
                if (j.contains("x") && j["x"] == lastX / 1000.0) return true;
            }
            return false;
        },
        30000))
        << lastX << "\n"
        << ReadAll(d.log);
    unlink(snap);
}

} // namespace
