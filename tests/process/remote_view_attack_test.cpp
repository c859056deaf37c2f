// SPDX-License-Identifier: MIT
// The remote view under attack: grindhmi with --http (plain, HTTPS, with a
// password) on loopback, fed status frames on a pseudo-terminal, and a table
// of attacks run against it one after the other. Each row sends its attack
// from a loopback address of its own (127.0.0.N, so that the per-client
// bounds of one row do not touch the next), checks what the view answered,
// and checks that another client is still served meanwhile. Around every
// row the reply bytes are timed; their figures are printed per row.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include "remote_view_fixture.h"

using namespace proc_test;
using namespace view_test;
using namespace std::chrono_literals;

namespace {

int Ms(Clock::duration d) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The reply bytes as they arrive, each with its time, read on a thread of
// its own from the controller's end of the line.
struct ReplyClock {
    Pty& com;
    std::mutex mu;
    std::vector<Clock::time_point> at;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit ReplyClock(Pty& c) : com(c) {
        t = std::thread([this] {
            while (!stop) {
                const std::vector<uint8_t> got = com.Read(20);
                const auto now = Clock::now();
                std::lock_guard<std::mutex> lock(mu);
                for (size_t i = 0; i < got.size(); ++i) at.push_back(now);
            }
        });
    }
    ~ReplyClock() {
        stop = true;
        t.join();
    }
    // Bytes in [from, to) and the longest gap between two of them (or from
    // `from` to the first), in ms.
    std::pair<int, int> Figures(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0, gap = 0;
        Clock::time_point last = from;
        for (auto when : at) {
            if (when < from || when >= to) continue;
            ++n;
            gap = std::max(gap, Ms(when - last));
            last = when;
        }
        gap = std::max(gap, Ms(to - last));
        return {n, gap};
    }
};

// One request on a fresh connection from `from`; the whole answer, or what
// came within ms.
std::string Ask(int port, const std::string& request, const std::string& from = "", int ms = 3000) {
    Socket s(port, from);
    std::string got;
    if (!s.Send(request)) return "";
    s.ReadUntil("\x01\x02never", ms, &got); // until the server closes or ms pass
    return got;
}

std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "Connection: close\r\n\r\n";
}

// Whether another client (from 127.0.0.1) is served now, within 2 s.
bool Served(int port) {
    const auto from = Clock::now();
    const std::string r = Ask(port, Get("/state.json"), "127.0.0.1", 2000);
    return r.rfind("HTTP/1.1 200", 0) == 0 && Clock::now() - from < 2s;
}

// How many of the sockets the server has closed within ms (their unread
// input left alone: POLLRDHUP says so without a read).
size_t ClosedWithin(std::vector<Socket>& socks, int ms) {
    std::vector<bool> closed(socks.size(), false);
    size_t n = 0;
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end && n < socks.size();) {
        std::vector<pollfd> p;
        std::vector<size_t> idx;
        for (size_t i = 0; i < socks.size(); ++i) {
            if (closed[i]) continue;
            p.push_back({socks[i].fd, POLLRDHUP, 0});
            idx.push_back(i);
        }
        if (poll(p.data(), p.size(), 50) <= 0) continue;
        for (size_t k = 0; k < p.size(); ++k) {
            if (p[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                closed[idx[k]] = true;
                ++n;
            }
        }
    }
    return n;
}

// n connections that begin a request and then send one more header line
// every 500 ms (drip) or nothing at all; meanwhile another client is served,
// and every one of them is dropped within the whole-request bound (5 s).
void Loris(int port, const std::string& from, int n, bool drip, const std::string& start) {
    std::vector<Socket> socks;
    socks.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        socks.emplace_back(port, from);
        socks.back().Send(start);
    }
    const auto opened = Clock::now();
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        while (!stop && drip) {
            SleepMs(500);
            for (Socket& s : socks) send(s.fd, "X-d: 1\r\n", 8, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Served(port)) << "another client was not served, probe " << i;
        SleepMs(300);
    }
    EXPECT_EQ(ClosedWithin(socks, 7000 - Ms(Clock::now() - opened)), size_t(n))
        << "connections that never finish their request were kept";
    EXPECT_GE(Clock::now() - opened, 1500ms) << "dropped before they had a chance";
    stop = true;
    dripper.join();
}

// The process that serves the view: the display's network side
// (grindhmi-net, its child) where there is one, else the display itself.
pid_t ViewProcess(pid_t display) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadAll(e.path().string() + "/stat"); // PID (COMM) STATE PPID ...
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(grindhmi-net)") == std::string::npos) continue;
        if (std::atoi(stat.c_str() + close + 4) == display) return std::atoi(e.path().filename().c_str());
    }
    return display;
}

// The time the threads of a process have waited for a CPU in all, in ns
// (from each thread's schedstat; 0 where the kernel keeps none). Threads
// that ended meanwhile take their part with them: a difference of two of
// these never counts more waiting than there was.
uint64_t CpuWaitNs(pid_t pid) {
    uint64_t sum = 0;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        unsigned long long run = 0, wait = 0;
        if (std::sscanf(ReadAll(t.path().string() + "/schedstat").c_str(), "%llu %llu", &run, &wait) == 2)
            sum += wait;
    }
    return sum;
}

struct Row {
    const char* name;
    std::function<void(int port, const std::string& from)> run;
};

// Runs the rows against a view, each from 127.0.0.(first + i), timing the
// reply bytes around each; served says whether another client is served.
void RunRows(View& v, const std::vector<Row>& rows, int first, const std::function<bool()>& served) {
    ReplyClock replies(v.com);
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string from = "127.0.0." + std::to_string(first + i++);
        const auto start = Clock::now();
        r.run(v.port, from);
        const auto end = Clock::now();
        EXPECT_TRUE(served()) << "the view no longer answers after the attack";
        const auto [n, gap] = replies.Figures(start, end);
        const double expected = Ms(end - start) / 54.925;
        std::printf("%-44s %6d ms  %4d reply bytes (%.0f due), longest gap %d ms\n", r.name, Ms(end - start),
                    n, expected, gap);
        EXPECT_GE(n, int(expected * 0.8) - 2) << "the reply byte lost its pace";
    }
    EXPECT_EQ(kill(v.p->pid, 0), 0) << "the display died";
}

TEST(RemoteViewAttack, PlainHttp) {
    signal(SIGPIPE, SIG_IGN);
    View v;
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    // The view has a picture before the rows begin.
    std::string first;
    for (auto end = Clock::now() + 5s; Clock::now() < end && first.rfind("HTTP/1.1 200", 0) != 0; SleepMs(100))
        first = Ask(v.port, Get("/screen.png"));
    ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first.substr(0, 200);

    std::string ranges = "Range: bytes=0-";
    for (int i = 0; i < 400; ++i) ranges += ",0-";
    const std::vector<Row> rows = {
        {"Range of 400 ranges: the whole picture",
         [&](int port, const std::string& from) {
             for (const std::string& range :
                  {ranges, std::string("Range: bytes=99999999-"), std::string("Range: bytes=0-0")}) {
                 const std::string r = Ask(port, Get("/screen.png", range + "\r\n"), from);
                 EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r.substr(0, 100);
                 EXPECT_EQ(r.find("Content-Range"), std::string::npos);
                 // The whole picture: as long as it says, and a PNG from its first byte.
                 const size_t cl = r.find("Content-Length: "), body = r.find("\r\n\r\n");
                 ASSERT_TRUE(cl != std::string::npos && body != std::string::npos) << r.substr(0, 300);
                 EXPECT_EQ(r.size() - body - 4, std::stoul(r.substr(cl + 16)));
                 EXPECT_EQ(r.compare(body + 4, 4, "\x89PNG"), 0);
             }
         }},
        {"slowloris, 100 dripping connections",
         [](int port, const std::string& from) {
             Loris(port, from, 100, true, "GET / HTTP/1.1\r\nHost: t\r\n");
         }},
        {"slowloris, 1000 dripping connections",
         [](int port, const std::string& from) {
             Loris(port, from, 1000, true, "GET / HTTP/1.1\r\nHost: t\r\n");
         }},
        {"64 silent half-heads",
         [](int port, const std::string& from) {
             Loris(port, from, 64, false, "GET /screen.png HTTP/1.1\r\nHo");
         }},
        {"64 KiB URL: 414 before it is read whole",
         [](int port, const std::string& from) {
             Socket s(port, from);
             ASSERT_TRUE(s.Send("GET /" + std::string(2000, 'a')));
             std::string got;
             EXPECT_TRUE(s.ReadUntil("HTTP/1.1 414 URI Too Long", 2000, &got)) << got;
             send(s.fd, std::string(62 * 1024, 'a').data(), 62 * 1024, MSG_NOSIGNAL); // the rest is dropped
             EXPECT_TRUE(s.ClosedWithin(2000));
         }},
        {"header floods: 431",
         [](int port, const std::string& from) {
             std::string many;
             for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
             for (const std::string& extra :
                  {many, "X: " + std::string(6000, 'a') + "\r\n",
                   "X: " + std::string(7000, 'a') + "\r\nY: " + std::string(7000, 'b') + "\r\n"}) {
                 const std::string r = Ask(port, Get("/", extra), from);
                 EXPECT_EQ(r.rfind("HTTP/1.1 431", 0), 0u) << r.substr(0, 100);
             }
         }},
        {"pipelining: answered in order, a bad one ends it",
         [](int port, const std::string& from) {
             std::string reqs;
             for (int i = 0; i < 20; ++i) reqs += "GET /state.json HTTP/1.1\r\nHost: t\r\n\r\n";
             reqs += "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\nHost: "
                     "t\r\n\r\n";
             const std::string r = Ask(port, reqs, from);
             size_t oks = 0, at = 0;
             for (; (at = r.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
                 if (oks < 20) {
                     EXPECT_EQ(r.compare(at, 12, "HTTP/1.1 200"), 0) << "reply " << oks;
                 }
                 ++oks;
             }
             EXPECT_EQ(oks, 21u) << "20 answers and the refusal, nothing after it";
             EXPECT_NE(r.rfind("HTTP/1.1 405"), std::string::npos);
             EXPECT_EQ(r.find("<!DOCTYPE"), std::string::npos)
                 << "the request after the refused one was answered";
         }},
        {"every method",
         [](int port, const std::string& from) {
             for (const char* m : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT",
                                   "PROPFIND", "MKCOL", "get", "G\x01T", "PRI"}) {
                 SCOPED_TRACE(m);
                 const std::string r = Ask(
                     port, std::string(m) + " /state.json HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nab",
                     from);
                 const bool token = std::string(m).find('\x01') == std::string::npos;
                 EXPECT_EQ(r.rfind(token ? "HTTP/1.1 405" : "HTTP/1.1 400", 0), 0u) << r.substr(0, 100);
                 if (token) {
                     EXPECT_NE(r.find("Allow: GET, HEAD\r\n"), std::string::npos);
                 }
             }
             EXPECT_EQ(Ask(port, Get("/state.json"), from).rfind("HTTP/1.1 200", 0), 0u);
             const std::string head =
                 Ask(port, "HEAD /state.json HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", from);
             EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
             EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "a HEAD answer with a body";
         }},
        {"HTTP/0.9 and HTTP/2 prior knowledge",
         [](int port, const std::string& from) {
             const auto t0 = Clock::now();
             const std::string r = Ask(port, "GET /\r\n", from, 3000);
             EXPECT_EQ(r.rfind("HTTP/1.1 505", 0), 0u) << r;
             EXPECT_LT(Clock::now() - t0, 1s) << "it waited for more";
             const std::string h2 =
                 Ask(port, std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0", 33), from);
             // An empty SETTINGS, then GOAWAY with HTTP_1_1_REQUIRED, then the end.
             EXPECT_EQ(h2, std::string("\0\0\0\4\0\0\0\0\0\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\x0d", 26));
         }},
        {"1000 connections at once, each refused: threads bounded",
         [&](int port, const std::string& from) {
             std::atomic<bool> stop{false};
             std::atomic<int> most{0};
             std::thread count([&] {
                 const std::string status = "/proc/" + std::to_string(ViewProcess(v.p->pid)) + "/status";
                 while (!stop) {
                     const std::string st = ReadAll(status);
                     const size_t at = st.find("Threads:");
                     if (at != std::string::npos)
                         most = std::max(most.load(), std::atoi(st.c_str() + at + 8));
                     SleepMs(5);
                 }
             });
             std::vector<Socket> socks;
             for (int i = 0; i < 1000; ++i) {
                 socks.emplace_back(port, from);
                 socks.back().Send("POST /state.json HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" +
                                   std::string(1000, 'x'));
             }
             EXPECT_TRUE(Served(port));
             EXPECT_EQ(ClosedWithin(socks, 5000), socks.size());
             stop = true;
             count.join();
             std::printf("  threads of the view's process at the most: %d\n", most.load());
             // Its own few, 64 waiting, 16 answering, 32 reading what a refused one still sends.
             EXPECT_LT(most.load(), 140);
         }},
        {"a request flood from one client: 429",
         [](int port, const std::string& from) {
             // Pipelined 50 at a time, each batch's answers read before the
             // next is sent (a client that reads none is dropped for that).
             std::string batch;
             for (int i = 0; i < 50; ++i) batch += "GET /state.json HTTP/1.1\r\nHost: t\r\n\r\n";
             int ok = 0, limited = 0, sent = 0;
             const auto t0 = Clock::now();
             for (int k = 0; k < 2; ++k) {
                 Socket s(port, from);
                 std::string r;
                 size_t answers = 0;
                 for (int b = 0; b < 20 && s.Send(batch); ++b) {
                     sent += 50;
                     for (auto end = Clock::now() + 3s;
                          answers < size_t(50 * (b + 1)) && Clock::now() < end;) {
                         pollfd p = {s.fd, POLLIN, 0};
                         if (poll(&p, 1, 50) <= 0) continue;
                         char buf[65536];
                         const ssize_t n = recv(s.fd, buf, sizeof buf, 0);
                         if (n <= 0) break;
                         r.append(buf, size_t(n));
                         answers = 0;
                         for (size_t at = 0; (at = r.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
                             ++answers;
                     }
                     if (r.find("HTTP/1.1 429") != std::string::npos) break;
                 }
                 for (size_t at = 0; (at = r.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
                     ok += r.compare(at, 12, "HTTP/1.1 200") == 0;
                     limited += r.compare(at, 12, "HTTP/1.1 429") == 0;
                 }
                 EXPECT_TRUE(s.ClosedWithin(2000)) << "a 429 ends the connection";
                 EXPECT_TRUE(Served(port));
             }
             const int took = Ms(Clock::now() - t0);
             std::printf("  %d requests in %d ms: %d answered, %d refused 429\n", sent, took, ok, limited);
             EXPECT_LE(ok, 400 + 200 * (took + 999) / 1000) << "more than the bucket and its refill";
             EXPECT_GE(ok, 390);
             EXPECT_EQ(limited, 2) << "each connection ends with its first 429";
         }},
        {"16 event streams from two clients that never read: shared out",
         [&](int port, const std::string& from) {
             std::vector<Socket> streams;
             for (int i = 0; i < 16; ++i) {
                 streams.emplace_back(port, i < 8 ? from : "127.0.0.99");
                 streams.back().Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
                 SleepMs(20); // in this order
             }
             SleepMs(300);
             // Others are served: the state, the picture, and an event stream
             // of their own, for which the client with the most gives one up.
             EXPECT_TRUE(Served(port));
             EXPECT_EQ(Ask(port, Get("/screen.png"), "127.0.0.1").rfind("HTTP/1.1 200", 0), 0u);
             Socket other(port, "127.0.0.1");
             ASSERT_TRUE(other.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
             std::string got;
             EXPECT_TRUE(other.ReadUntil("event: state\n", 3000, &got)) << got;
             // The first client took 8, the second 4, and then two more for
             // which the first gave up two (6 and 6 of the 12); its last two got
             // 503 and, sending nothing more, are dropped like any idle
             // connection; and one of the 6 made room for the newcomer.
             EXPECT_EQ(ClosedWithin(streams, 7000), 5u);
             EXPECT_EQ(ClosedWithin(streams, 500), 5u) << "a stream was dropped although its client is there";
         }},
    };
    RunRows(v, rows, 10, [&] { return Served(v.port); });
}

// Runs openssl s_client against the port with the given options: whether
// the handshake succeeded.
bool Handshakes(int port, const std::string& options) {
    const std::string cmd = "timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                            options + " </dev/null >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(RemoteViewAttack, Https) {
    signal(SIGPIPE, SIG_IGN);
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    const std::string dir = TempDir();
    MakeCertificate(dir + "/cert.pem", dir + "/key.pem",
                    true); // RSA: so that RSA key exchange could be offered
    View v({"--http-cert=" + dir + "/cert.pem", "--http-key=" + dir + "/key.pem"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    auto served = [&] {
        httplib::SSLClient c("127.0.0.1", v.port);
        c.enable_server_certificate_verification(false);
        c.set_connection_timeout(2);
        c.set_read_timeout(2);
        auto r = c.Get("/state.json");
        return r && r->status == 200;
    };
    const std::vector<Row> rows = {
        {"TLS 1.0 and 1.1 refused",
         [&](int port, const std::string&) {
             EXPECT_FALSE(Handshakes(port, "-tls1 -cipher DEFAULT@SECLEVEL=0"));
             EXPECT_FALSE(Handshakes(port, "-tls1_1 -cipher DEFAULT@SECLEVEL=0"));
             EXPECT_TRUE(Handshakes(port, "-tls1_2"));
             EXPECT_TRUE(Handshakes(port, "-tls1_3"));
         }},
        {"weak suites refused, forward-secret AEAD taken",
         [&](int port, const std::string&) {
             // Each of these handshakes with a server that allows it (checked
             // by hand against openssl s_server with ALL:@SECLEVEL=0).
             for (const char* weak :
                  {"AES128-SHA", "AES256-GCM-SHA384", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA256"}) {
                 SCOPED_TRACE(weak);
                 EXPECT_FALSE(Handshakes(port, std::string("-tls1_2 -cipher ") + weak));
             }
             for (const char* good : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384",
                                      "ECDHE-RSA-CHACHA20-POLY1305"}) {
                 SCOPED_TRACE(good);
                 EXPECT_TRUE(Handshakes(port, std::string("-tls1_2 -cipher ") + good));
             }
         }},
        {"64 dripping TLS handshakes",
         [&](int port, const std::string& from) {
             std::vector<Socket> socks;
             for (int i = 0; i < 64; ++i) {
                 socks.emplace_back(port, from);
                 socks.back().Send(
                     std::string("\x16\x03\x01\x02\x00\x01", 6)); // a ClientHello of 512 bytes, begun
             }
             const auto opened = Clock::now();
             std::atomic<bool> stop{false};
             std::thread dripper([&] {
                 while (!stop) {
                     SleepMs(500);
                     for (Socket& s : socks) send(s.fd, "\0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                 }
             });
             for (int i = 0; i < 3; ++i) EXPECT_TRUE(served()) << "probe " << i;
             EXPECT_EQ(ClosedWithin(socks, 7000 - Ms(Clock::now() - opened)), socks.size());
             stop = true;
             dripper.join();
         }},
    };
    RunRows(v, rows, 40, served);
}

TEST(RemoteViewAttack, BasicAuthBruteForce) {
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = TempDir();
    { std::ofstream(dir + "/pw") << "correct horse\n"; }
    chmod((dir + "/pw").c_str(), 0600);
    View v({"--http-user=service", "--http-password-file=" + dir + "/pw"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    const std::string right =
        "Authorization: Basic " + hmi::http::BasicToken("service", "correct horse") + "\r\n";
    const std::vector<Row> rows = {
        {"Basic-auth brute force: failures slowed per client",
         [&](int port, const std::string& from) {
             // An answer's lateness leaves out the time the view's threads
             // waited for a CPU meanwhile: it runs at the lowest priority, and
             // on a busy machine that wait is the machine's, not the view's.
             const pid_t view = ViewProcess(v.p->pid);
             int checked = 0, blocked = 0, slowest = 0, starved = 0;
             const auto t0 = Clock::now();
             for (int i = 0; i < 60; ++i) {
                 const uint64_t waited = CpuWaitNs(view);
                 const auto a = Clock::now();
                 const std::string guess = "Authorization: Basic " +
                                           hmi::http::BasicToken("service", "guess" + std::to_string(i)) +
                                           "\r\n";
                 const std::string r = Ask(port, Get("/state.json", guess), from);
                 const uint64_t after = CpuWaitNs(view);
                 const int wait = after > waited ? int((after - waited) / 1000000) : 0;
                 starved += wait;
                 slowest = std::max(slowest, Ms(Clock::now() - a) - wait);
                 checked += r.rfind("HTTP/1.1 401", 0) == 0;
                 if (r.rfind("HTTP/1.1 429", 0) == 0) {
                     ++blocked;
                     EXPECT_NE(r.find("Retry-After: "), std::string::npos);
                 }
             }
             const int took = Ms(Clock::now() - t0);
             std::printf("  60 guesses in %d ms: %d looked at, %d shut out, slowest answer %d ms "
                         "(the view's threads waited %d ms for a CPU in all)\n",
                         took, checked, blocked, slowest, starved);
             EXPECT_EQ(checked + blocked, 60);
             // 3 free, then shut out 1 s, 2 s, 4 s ...: in a few seconds only a few more are looked at.
             EXPECT_LE(checked, 3 + 1 + took / 1000);
             EXPECT_LT(slowest, 1000) << "a failure was answered late: it held its connection";
             // While shut out, even the right password from there waits; from elsewhere it is let in.
             EXPECT_EQ(Ask(port, Get("/state.json", right), from).rfind("HTTP/1.1 429", 0), 0u);
             EXPECT_EQ(Ask(port, Get("/state.json", right), "127.0.0.1").rfind("HTTP/1.1 200", 0), 0u);
             // The failures are logged in few lines: the first comes with the
             // view's next pass, on a thread that may have to wait for a CPU.
             for (auto end = Clock::now() + 10s;
                  Clock::now() < end && ReadAll(v.log).find("failed sign-in") == std::string::npos;)
                 SleepMs(50);
             const std::string log = ReadAll(v.log);
             size_t lines = 0;
             for (size_t at = 0; (at = log.find("failed sign-in", at)) != std::string::npos; ++at) ++lines;
             EXPECT_GE(lines, 1u) << log;
             EXPECT_LE(lines, size_t(1 + took / 10000 + 1)) << log;
             EXPECT_EQ(log.find("guess"), std::string::npos) << "a guess was logged";
         }},
    };
    RunRows(v, rows, 60, [&] {
        return Ask(v.port, Get("/state.json", right), "127.0.0.1").rfind("HTTP/1.1 200", 0) == 0;
    });
}

// A FIFO, a device, a file open to others or none at all as a secret file:
// never a hang and never a stop of the display; one line, and the feature waits.
TEST(RemoteViewAttack, SecretFilesThatAreNoFiles) {
    const std::string dir = TempDir();
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
    { std::ofstream(dir + "/pw") << "pw\n"; }
    chmod((dir + "/pw").c_str(), 0644);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--http=0", "--http-user=a", "--http-password-file=" + dir + "/fifo"},
         "a FIFO, not a regular file"},
        {{"--http=0", "--http-user=a", "--http-password-file=/dev/zero"}, "a device, not a regular file"},
        {{"--http=0", "--http-user=a", "--http-password-file=" + dir + "/pw"}, "is open to others"},
        {{"--http=0", "--http-cert=" + dir + "/cert.pem", "--http-key=" + dir + "/fifo"},
         "a FIFO, not a regular file"},
        {{"--http=0", "--http-cert=" + dir + "/cert.pem", "--http-key=/dev/zero"},
         "a device, not a regular file"},
        {{"--http=0", "--http-cert=" + dir + "/cert.pem", "--http-key=" + dir + "/cert.pem"},
         "is open to others"},
        {{"--http=0", "--http-cert=" + dir + "/fifo", "--http-key=" + dir + "/key.pem"},
         "a FIFO, not a regular file"},
        {{"--mqtt=127.0.0.1:1", "--mqtt-user=a", "--mqtt-password-file=" + dir + "/fifo"},
         "a FIFO, not a regular file"},
        {{"--http=0", "--http-user=a", "--http-password-file=" + dir + "/missing"}, "No such file"},
        {{"--http=0", "--http-cert=" + dir + "/missing.pem", "--http-key=" + dir + "/key.pem"},
         "No such file"},
    };
    // Each is refused as a secret, but only its feature waits for it: the
    // display draws on, the feature says why once and does not start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--demo", "--headless", "--data=" + kData,
                                         "--snapshot=" + dir + "/s.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        unlink((dir + "/log").c_str());
        unlink((dir + "/s.png").c_str());
        Program p(args, dir + "/log");
        for (auto end = Clock::now() + 5s; Clock::now() < end; SleepMs(50))
            if (ReadAll(dir + "/log").find(c.says) != std::string::npos) break;
        SleepMs(2500); // two more tries
        EXPECT_EQ(p.Wait(0), -1) << "the display ended";
        kill(p.pid, SIGUSR1);
        for (auto end = Clock::now() + 5s; Clock::now() < end && access((dir + "/s.png").c_str(), F_OK) != 0;)
            SleepMs(50);
        EXPECT_EQ(access((dir + "/s.png").c_str(), F_OK), 0) << "no picture from the display";
        const std::string log = ReadAll(dir + "/log");
        size_t says = 0;
        for (size_t at = log.find(c.says); at != std::string::npos; at = log.find(c.says, at + 1)) ++says;
        EXPECT_EQ(says, 1u) << log;
        EXPECT_NE(log.find("waits for it, tried again every 1 s doubling to 30 s"), std::string::npos) << log;
        EXPECT_EQ(log.find("remote view at"), std::string::npos) << log;
    }
}

} // namespace
