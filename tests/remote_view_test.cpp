// The remote view: its parts (listen addresses, Basic authentication, the
// frame hand-over, the PNG), then grindhmi itself with --http on a loopback
// port the system picks, fed status frames on a pseudo-terminal: every
// endpoint, methods and paths, events after a change, authentication, HTTPS,
// and the bounds (16 clients, 20 clients that never finish their request,
// an oversized head, silent clients dropped) while the reply byte keeps coming.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <fstream>
#include "core/status_block.h"
#include "graphics/graphics.h"
#include "http/frame_feed.h"
#include "http/remote_view.h"
#include "platform/options.h"
#include "platform/png.h"
#include "platform/virtual_uart.h"
#include "process_fixture.h"

using namespace proc_test;
using namespace std::chrono_literals;

namespace {

// mkdtemp fills in the X's inside tmpl and returns that same buffer, so the result has to be
// copied into a string before the function ends. When no directory can be made, the caller gets
// /tmp itself.
std::string TempDir() {
    char tmpl[] = "/tmp/grindhmi-view-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// A file that does not exist gives an empty string, not an error. The View constructor relies on
// this: it polls the log, perhaps before the program has created it.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The data files of the build tree.
const std::string kData = GRIND_DATA_BUILD_DIR;

// A snapshot written on SIGUSR1, read back; empty when none came within 3 s.
hmi::PngImage Snapshot(pid_t pid, const std::string& path) {
    // An earlier call may have left a picture at the same path. Without removing it first, the
    // loop would return that old one at once.
    unlink(path.c_str());
    kill(pid, SIGUSR1);
    for (int i = 0; i < 300; ++i) {
        SleepMs(10);
        hmi::PngImage img;
        // A file that exists but does not decode yet, or is not 640 wide, counts as not there, and
        // the loop tries again 10 ms later.
        if (access(path.c_str(), F_OK) == 0 && hmi::ReadPng(path, img) && img.width == 640) return img;
    }
    return {};
}

// ---- the parts ----

TEST(RemoteViewParts, ListenSpecs) {
    // A bare port means loopback. An IPv6 host needs brackets, because in "::1:8080" nothing tells
    // the last colon of the address from the one before the port. Host and port matter only in the
    // rows with ok set.
    const struct {
        const char* spec;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080},
        {"[::1]:80", true, "::1", 80},
        {"0", true, "127.0.0.1", 0},
        {"65535", true, "127.0.0.1", 65535},
        {"65536", false, "", 0},
        {"", false, "", 0},
        {"abc", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":8080", false, "", 0},
        {"::1:8080", false, "", 0},
        {"[::1]8080", false, "", 0},
        {"8080x", false, "", 0},
        {"-1", false, "", 0},
        {"1234567", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::string host;
        // Starts at -1, a value no row expects, so the row "0" passes only if ParseListen really
        // stored the 0.
        int port = -1;
        ASSERT_EQ(hmi::ParseListen(c.spec, host, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// The password contains a colon: the pair is joined as user, colon, password, so a colon further
// on belongs to the password.
TEST(RemoteViewParts, BasicAuthorization) {
    const std::string token = hmi::http::BasicToken("service", "s3cr:et");
    EXPECT_EQ(token, "c2VydmljZTpzM2NyOmV0"); // base64 of "service:s3cr:et"
    // The scheme name matches in upper or lower case, and extra spaces around the token are
    // tolerated, but the token itself has to match exactly. The last row has the right length and
    // differs in its final character only: it decodes to "service:s3cr:eT", a capital T in place
    // of the t.
    const struct {
        std::string header;
        bool ok;
    } cases[] = {
        {"Basic " + token, true},
        {"basic " + token, true},
        {"BASIC  " + token + " ", true},
        {"", false},
        {"Basic", false},
        {"Basic ", false},
        {"Bearer " + token, false},
        {token, false},
        {"Basic " + token + "x", false},
        {"Basic " + token.substr(1), false},
        {"Basic c2VydmljZTpzM2NyOmVU", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(hmi::http::BasicAuthorized(c.header, token), c.ok);
    }
    EXPECT_FALSE(hmi::http::BasicAuthorized("Basic ", "")); // no token configured never matches
}

// The password is the first line without its line end, be it LF, CR LF or none; spaces inside it
// stay. An empty first line is refused even when a later line has text, and so is a file that does
// not exist.
TEST(RemoteViewParts, PasswordFile) {
    const std::string dir = TempDir();
    const struct {
        const char* content;
        bool ok;
        const char* password;
    } cases[] = {
        {"pw\n", true, "pw"}, {"pw\r\nsecond\n", true, "pw"}, {"p w", true, "p w"}, {"\nlater\n", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir + "/pw";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(c.content, f);
        std::fclose(f);
        std::string pw, error;
        ASSERT_EQ(hmi::http::ReadPasswordFile(path, pw, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(pw, c.password);
        } else {
            // Only the file "\nlater\n" can trip this check: it is refused, and the message must
            // not quote the text found in it.
            EXPECT_EQ(error.find("later"), std::string::npos) << "the error shows the file's content";
        }
    }
    std::string pw, error;
    EXPECT_FALSE(hmi::http::ReadPasswordFile(dir + "/none", pw, &error));
}

// Offered() counts the frames handed over and is never reset here, so the expected values add up
// through the test: 0 unwatched, 1 after the first watched frame, 4 after three changes, 5 after
// watching anew.
TEST(RemoteViewParts, FeedHandsOverChangedFramesOnlyWhileWatched) {
    static hmi::http::FrameFeed feed; // 300 KB: not on the stack
    static uint8_t frame[hmi::http::FrameFeed::kBytes], got[hmi::http::FrameFeed::kBytes];
    std::memset(frame, 1, sizeof frame);
    feed.Offer(frame); // nobody watches: nothing handed over
    EXPECT_EQ(feed.Offered(), 0u);
    EXPECT_FALSE(feed.Take(got, 1ms));

    feed.SetWatched(true);
    feed.Offer(frame); // the first offer once watched goes over whatever it holds
    feed.Offer(frame); // unchanged: not again
    EXPECT_EQ(feed.Offered(), 1u);
    ASSERT_TRUE(feed.Take(got, 1ms));
    EXPECT_EQ(got[0], 1);
    EXPECT_FALSE(feed.Take(got, 1ms)) << "a frame is taken once";

    for (int v = 2; v <= 4; ++v) { // frames the view had no time for: only the newest counts
        // Index 76799 is the last pixel of a 320 x 240 frame, so a comparison that stopped short
        // of the end would miss the change. All three offers count, 1 + 3 = 4, yet the single Take
        // that follows yields only the value 4.
        frame[76799] = uint8_t(v);
        feed.Offer(frame);
    }
    EXPECT_EQ(feed.Offered(), 4u);
    ASSERT_TRUE(feed.Take(got, 1ms));
    EXPECT_EQ(got[76799], 4);
    EXPECT_FALSE(feed.Take(got, 1ms));

    feed.SetWatched(false);
    feed.SetWatched(true);
    feed.Offer(frame); // watched anew: handed over again although unchanged
    EXPECT_EQ(feed.Offered(), 5u);

    // A waiting view wakes for a frame offered from another thread.
    std::thread main([&] {
        // The pause gives the test thread time to take the frame already on offer and to be
        // waiting in the second Take when this one arrives. The 5 s there is only an upper bound
        // for a wake that never comes.
        SleepMs(50);
        frame[0] = 9;
        feed.Offer(frame);
    });
    ASSERT_TRUE(feed.Take(got, 1ms));    // the one offered above
    EXPECT_TRUE(feed.Take(got, 5000ms)); // the one from the thread
    EXPECT_EQ(got[0], 9);
    main.join();
}

TEST(RemoteViewParts, PngInMemoryHasTheSnapshotsPixels) {
    // Paints 16 x 16 tiles of 20 x 15 pixels, so all 256 colour numbers occur. The bottom right
    // pixel, x 319 and y 239, gets 15 + 16 * 15 = 255.
    for (int y = 0; y < hmi::SCR_H; ++y)
        for (int x = 0; x < hmi::SCR_W; ++x)
            hmi::VIDEOBUF[y * hmi::SCR_W + x] = uint8_t(x / 20 + 16 * (y / 15));
    const std::string dir = TempDir();
    std::vector<uint8_t> png;
    ASSERT_TRUE(hmi::EncodeDoubledPng(hmi::VIDEOBUF, png));
    FILE* f = std::fopen((dir + "/mem.png").c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    ASSERT_TRUE(hmi::WriteDoubledPng(dir + "/file.png", hmi::VIDEOBUF));
    hmi::PngImage a, b;
    ASSERT_TRUE(hmi::ReadPng(dir + "/mem.png", a));
    ASSERT_TRUE(hmi::ReadPng(dir + "/file.png", b));
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    // Compares the decoded pixels, not the files' bytes, so the two writers may compress
    // differently.
    EXPECT_TRUE(a.rgb == b.rgb);
}

// ---- the running program ----

// A plain blocking TCP connection to the program, every wait bounded.
struct Socket {
    // Is -1 when connecting failed or the socket was moved from. Send then returns false, and the
    // two waits run out their time and return false, since poll ignores a negative descriptor.
    int fd = -1;
    explicit Socket(int port) {
        // SOCK_CLOEXEC keeps the descriptor out of programs started later. One that inherited it
        // would hold the connection open after the test closes its end.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    // The tests keep sockets in a vector, which moves them when it grows. The source gives up its
    // descriptor, or its destructor would close the connection under the new owner.
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
    bool Send(const std::string& s) {
        // With MSG_NOSIGNAL, writing to a connection the server has closed makes this false
        // instead of ending the test with SIGPIPE. A partial send counts as a failure too.
        return fd >= 0 && send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // Reads until `want` has arrived (true), or the end, or ms passed.
    bool ReadUntil(const std::string& want, int ms, std::string* got = nullptr) {
        // Starts empty on each call. Bytes that arrive in the same read after the wanted text end
        // up in got, but the next call does not see them again.
        std::string all;
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            all.append(buf, size_t(n));
            // Searches everything gathered so far, not just the new piece, so text split over two
            // reads is still found.
            if (all.find(want) != std::string::npos) break;
        }
        if (got) *got = all;
        return all.find(want) != std::string::npos;
    }
    // Whether the other side closed within ms (everything it sent is dropped).
    bool ClosedWithin(int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            // Zero is an orderly end and a negative result an error such as a reset; both count as
            // closed.
            if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }
};

// A status block that is zero everywhere but in its mode byte, so two blocks made here differ only
// in the mode.
std::vector<uint8_t> Block(uint8_t mode) {
    std::vector<uint8_t> b(hmi::DBUF_SIZE, 0);
    b[hmi::fld::Mode.off] = mode;
    return b;
}

// The controller: sends the current block every 50 ms until it ends.
struct Controller {
    // Only a reference: the Pty has to outlive this object. The tests ensure it by declaring the
    // Controller after the View that owns the Pty, since locals are destroyed in reverse order.
    Pty& com;
    std::vector<uint8_t> block = Block(0);
    std::mutex mu;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit Controller(Pty& c) : com(c) {
        // Started in the constructor's body, when the block, the mutex and the stop flag already
        // exist; the thread uses all three at once.
        t = std::thread([this] {
            while (!stop) {
                std::vector<uint8_t> f;
                {
                    // Held only while the frame is built. Sending and sleeping happen outside the
                    // lock, so Set never waits for the pseudo-terminal.
                    std::lock_guard<std::mutex> lock(mu);
                    f = hmi::MakeFrame(block.data());
                }
                com.Send(f);
                SleepMs(50);
            }
        });
    }
    ~Controller() {
        // The thread looks at the flag once per round, so the join waits for the current send and
        // its 50 ms sleep to end. The flag may already have been set by a test.
        stop = true;
        t.join();
    }
    // Takes effect with the next frame the thread builds, normally within about 50 ms; nothing is
    // sent from here.
    void Set(const std::vector<uint8_t>& b) {
        std::lock_guard<std::mutex> lock(mu);
        block = b;
    }
};

// grindhmi --headless on a pseudo-terminal with --http on a port the system picks.
struct View {
    // The order of the members matters. The program's arguments need the slave's name, snap and
    // log are built from dir, and p comes after com, so the program goes away before the
    // pseudo-terminal does.
    Pty com;
    std::string dir = TempDir();
    std::string snap = dir + "/snap.png";
    std::string log = dir + "/log";
    std::unique_ptr<Program> p;
    int port = 0;
    std::string scheme = "http";
    explicit View(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--headless", "--port=" + com.slave, "--data=" + kData,
                                         "--snapshot=" + snap, "--http=127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        p = std::make_unique<Program>(args, log);
        // The slash after the port is part of the pattern. If the log is read while the line is
        // half written, say up to ":451" of ":45123/", nothing matches and the next round reads it
        // whole.
        const std::regex re("remote view at (https?)://127\\.0\\.0\\.1:([0-9]+)/");
        // Ends as soon as the port is known. If the line has not appeared after 20 s, port stays
        // 0, which the tests check first, showing the log.
        for (auto end = Clock::now() + 20s; Clock::now() < end && port == 0; SleepMs(20)) {
            std::smatch m;
            const std::string text = ReadAll(log);
            if (std::regex_search(text, m, re)) {
                scheme = m[1];
                port = std::stoi(m[2]);
            }
        }
    }
    httplib::Client Client() {
        // Each call makes a new client, so credentials set on one do not reach another. The
        // timeouts are in seconds and keep a test from hanging on a server that does not answer.
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        return c;
    }
};

// The body of a response as a picture.
hmi::PngImage Decode(const std::string& body, const std::string& dir) {
    // ReadPng reads from a path, so the body goes through a file, which the next call overwrites.
    const std::string path = dir + "/got.png";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    hmi::PngImage img;
    hmi::ReadPng(path, img);
    return img;
}

TEST(RemoteView, RefusesBadOptions) {
    const std::string dir = TempDir();
    // Covers hosts and ports that do not parse, a user without a password file and the reverse, a
    // certificate without its key, files that do not exist, login options without --http, and a
    // colon in the user name.
    const std::vector<std::vector<std::string>> cases = {
        {"--http=localhost:80"},
        {"--http=99999"},
        {"--http=0", "--http-user=a"},
        {"--http=0", "--http-password-file=" + dir + "/pw"},
        {"--http=0", "--http-user=a", "--http-password-file=" + dir + "/missing"},
        {"--http=0", "--http-cert=" + dir + "/c.pem"},
        {"--http-user=a", "--http-password-file=" + dir + "/pw"}, // without --http
        {"--http=0", "--http-user=a:b", "--http-password-file=" + dir + "/pw"},
        {"--http=0", "--http-cert=" + dir + "/missing.pem", "--http-key=" + dir + "/missing.pem"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args = {"--demo", "--headless", "--data=" + kData};
        args.insert(args.end(), extra.begin(), extra.end());
        unlink((dir + "/log").c_str()); // the program appends to it
        Program p(args, dir + "/log");
        // Each refusal has to look the same to the caller: exit status 2 and a single log line
        // that starts with "grindhmi: " and mentions http.
        EXPECT_EQ(p.Wait(20000), 2);
        const std::string log = ReadAll(dir + "/log");
        EXPECT_EQ(log.rfind("grindhmi: ", 0), 0u) << log;
        EXPECT_NE(log.find("http"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST(RemoteView, EndpointsMethodsAndPaths) {
    View v;
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    httplib::Client c = v.Client();

    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("new EventSource(\"events\")"), std::string::npos);
    EXPECT_NE(page->body.find("image-rendering: pixelated"), std::string::npos);
    char host[256] = "";
    // The buffer is zeroed and its last byte held back, so the name ends in a null even if
    // gethostname cuts it short.
    gethostname(host, sizeof host - 1);
    EXPECT_NE(page->body.find("<h1 id=\"machine\">" + std::string(host) + "</h1>"), std::string::npos)
        << "the page is not headed by the machine's name";
    EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page loads nothing from elsewhere";
    EXPECT_EQ(page->body.find("https://"), std::string::npos);

    // The picture is the snapshot's, once the frames have settled.
    const hmi::PngImage snap = Snapshot(v.p->pid, v.snap);
    ASSERT_EQ(snap.width, 640);
    bool same = false;
    // The served picture and the snapshot are taken one after the other, and the screen may be
    // redrawn in between. One mismatch therefore proves nothing; the pair is fetched anew until it
    // agrees or 10 s have passed.
    for (auto end = Clock::now() + 10s; Clock::now() < end && !same; SleepMs(100)) {
        auto png = c.Get("/screen.png");
        ASSERT_TRUE(png);
        ASSERT_EQ(png->status, 200);
        EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(png->get_header_value("Cache-Control"), "no-store");
        const hmi::PngImage got = Decode(png->body, v.dir);
        ASSERT_EQ(got.width, 640);
        ASSERT_EQ(got.height, 480);
        same = got.rgb == Snapshot(v.p->pid, v.snap).rgb;
    }
    EXPECT_TRUE(same) << "/screen.png never showed the snapshot's picture";

    auto state = c.Get("/state.json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    // With false as the last argument, bad JSON gives a discarded value instead of an exception.
    // That value is not an object, so the next check fails and shows the body.
    const nlohmann::json j = nlohmann::json::parse(state->body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << state->body;

    // The event stream stays open, so an ordinary Get would wait for an end that does not come. A
    // raw socket reads as far as the test needs.
    Socket events(v.port);
    ASSERT_TRUE(events.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(events.ReadUntil("event: frame\n", 5000, &got)) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
    // The same JSON as /state.json, the time of the state aside.
    const size_t at = got.find("event: state\ndata: ");
    ASSERT_NE(at, std::string::npos) << got;
    // 19 is the length of the text just found: 12 for "event: state", 1 for the line end and 6 for
    // "data: ". The JSON runs from there to the blank line that ends the event.
    const size_t from = at + 19, to = got.find("\n\n", from);
    nlohmann::json e = nlohmann::json::parse(got.substr(from, to - from), nullptr, false), s = j;
    ASSERT_TRUE(e.is_object()) << got;
    // Checked before erasing, because erasing a key that is absent would pass unnoticed.
    EXPECT_TRUE(e.contains("time") && s.contains("time"));
    e.erase("time");
    s.erase("time");
    EXPECT_EQ(e, s);

    auto head = c.Head("/state.json");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());

    for (const char* path : {"/", "/screen.png", "/state.json", "/events"}) {
        SCOPED_TRACE(path);
        // Five methods on each of four paths. All of them must be refused with 405 and an Allow
        // header, also on /events, where a reply that never ended would stall the test.
        const httplib::Result rs[] = {c.Post(path, "x", "text/plain"), c.Put(path, "x", "text/plain"),
                                      c.Delete(path), c.Patch(path, "x", "text/plain"), c.Options(path)};
        for (const auto& r : rs) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 405);
            EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
        }
    }
    // Paths match exactly: another case, a trailing slash or a doubled one is a different path.
    // The climbing ones, plain and percent-encoded, must not reach the file system either; "root:"
    // would show that /etc/passwd had been served.
    for (const char* path : {"/x", "/index.html", "/screen.png/", "/../../etc/passwd", "/%2e%2e/etc/passwd",
                             "//state.json", "/events/x", "/STATE.JSON"}) {
        SCOPED_TRACE(path);
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("root:"), std::string::npos);
    }
    // A query is not part of the path: the page asks for screen.png?frame=N.
    auto q = c.Get("/screen.png?frame=7");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->status, 200);
}

TEST(RemoteView, EventsFollowAChangeOfTheBlock) {
    View v;
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    Socket events(v.port);
    ASSERT_TRUE(events.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(events.ReadUntil("event: frame\n", 5000));
    SleepMs(500);
    std::string drained;
    // The byte 1 is not expected in the stream, so this call reads and discards for the full 300
    // ms. Without it, a frame event left over from the first block could pass for the one the
    // change below should cause.
    events.ReadUntil("\x01", 300, &drained); // whatever came while the first block settled

    ctl.Set(Block(1)); // another screen
    std::string got;
    ASSERT_TRUE(events.ReadUntil("event: frame\n", 5000, &got)) << "no frame event after the change";
    httplib::Client c = v.Client();
    bool same = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !same; SleepMs(100)) {
        auto png = c.Get("/screen.png");
        ASSERT_TRUE(png);
        same = Decode(png->body, v.dir).rgb == Snapshot(v.p->pid, v.snap).rgb;
    }
    EXPECT_TRUE(same);

    // A state that changes 20 times a second reaches the stream at most 5
    // times a second: in 2 s and the 0.3 s after, 12 events at the most.
    events.ReadUntil("\x01", 300, &drained);
    const auto from = Clock::now();
    // Switches between mode 0 and 1 every 50 ms, 40 times, which takes at least 2 s. The events
    // sent meanwhile wait in the socket's buffer until the read below.
    for (int k = 0; k < 40; ++k) {
        ctl.Set(Block(uint8_t(k % 2)));
        SleepMs(50);
    }
    got.clear();
    // Reads for what is left of 2300 ms since the start. If the loop took 2040 ms, that is 260 ms.
    // At 5 events a second, 2.3 s allow 11.5, hence the limit of 12.
    events.ReadUntil(
        "\x01",
        int(2300 - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count()), &got);
    int states = 0;
    for (size_t at = 0; (at = got.find("event: state\n", at)) != std::string::npos; ++at) ++states;
    EXPECT_GE(states, 2) << got;
    EXPECT_LE(states, 12) << got;

    // The link going down is a change of state: a state event says so.
    ctl.stop = true;
    got.clear();
    EXPECT_TRUE(events.ReadUntil("event: state\n", 10000, &got)) << got;
}

TEST(RemoteView, BasicAuthentication) {
    const std::string dir = TempDir();
    FILE* f = std::fopen((dir + "/pw").c_str(), "w");
    std::fputs("correct horse\n", f);
    std::fclose(f);
    View v({"--http-user=service", "--http-password-file=" + dir + "/pw"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    EXPECT_EQ(ReadAll(v.log).find("correct horse"), std::string::npos) << "the password is logged";
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    // The unknown path /x is in the list because it too must answer 401, not 404: who has not
    // logged in does not learn which paths exist.
    for (const char* path : {"/", "/screen.png", "/state.json", "/events", "/x"}) {
        SCOPED_TRACE(path);
        httplib::Client none = v.Client();
        auto r = none.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
        EXPECT_EQ(r->body.find("PNG"), std::string::npos);

        httplib::Client wrong = v.Client();
        // Same length as the real password and wrong only in the last letter, so comparing a
        // prefix or the length would not be enough.
        wrong.set_basic_auth("service", "correct horsf");
        r = wrong.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    httplib::Client right = v.Client();
    right.set_basic_auth("service", "correct horse");
    for (const char* path : {"/", "/screen.png", "/state.json"}) {
        auto r = right.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
    }
    Socket events(v.port);
    ASSERT_TRUE(events.Send("GET /events HTTP/1.1\r\nHost: t\r\nAuthorization: Basic " +
                            hmi::http::BasicToken("service", "correct horse") + "\r\n\r\n"));
    EXPECT_TRUE(events.ReadUntil("event: state\n", 5000));
}

// A self-signed certificate for 127.0.0.1 with its key, written as PEM.
void MakeCertificate(const std::string& cert, const std::string& key) {
    EVP_PKEY* pk = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The field counts from zero: 2 stands for X.509 version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from a minute ago, so it already holds when the program loads it, and for one hour
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pk);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // The issuer is the certificate's own subject, which makes it self-signed. The name belongs to
    // x and is not freed separately.
    X509_set_issuer_name(x, name);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would make it invalid.
    X509_sign(x, pk, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pk, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    // X509_set_pubkey took a reference of its own, so the one from EVP_EC_gen still has to be
    // released here.
    EVP_PKEY_free(pk);
}

TEST(RemoteView, Https) {
    signal(SIGPIPE, SIG_IGN); // the test's TLS client writes its goodbye to closed connections
    const std::string dir = TempDir();
    MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
    View v({"--http-cert=" + dir + "/cert.pem", "--http-key=" + dir + "/key.pem"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    EXPECT_EQ(v.scheme, "https");
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    httplib::SSLClient c("127.0.0.1", v.port);
    c.set_ca_cert_path((dir + "/cert.pem").c_str());
    c.enable_server_certificate_verification(false); // the name is not checked; the channel is
    c.set_read_timeout(10);
    for (const char* path : {"/", "/screen.png", "/state.json"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
    }
    auto r = c.Post("/state.json", "x", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    // Plain HTTP on the TLS port gets no reply, and the port keeps serving.
    Socket plain(v.port);
    // The send succeeds because TCP accepts the bytes; it is the TLS handshake that cannot start
    // with them. The request that follows through the TLS client shows that the failed one did no
    // lasting harm.
    ASSERT_TRUE(plain.Send("GET /state.json HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string got;
    EXPECT_FALSE(plain.ReadUntil("HTTP/1.1 200", 2000, &got));
    r = c.Get("/state.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(RemoteView, BoundsHoldWhileTheReplyByteKeepsItsPace) {
    View v;
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);

    // 16 clients at once; the 17th gets 503; a slot frees when one leaves.
    std::vector<Socket> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back(v.port);
        ASSERT_TRUE(clients.back().Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
        // Waiting for the first event makes sure this client is being served before the next
        // connects. All 16 slots are thus really taken when the 17th arrives.
        ASSERT_TRUE(clients.back().ReadUntil("event: state\n", 5000)) << "client " << i;
    }
    {
        Socket extra(v.port);
        ASSERT_TRUE(extra.Send("GET /state.json HTTP/1.1\r\nHost: t\r\n\r\n"));
        std::string got;
        EXPECT_TRUE(extra.ReadUntil("HTTP/1.1 503", 5000, &got)) << got;
        EXPECT_TRUE(extra.ClosedWithin(2000));
    }
    // Destroying the socket closes the connection. The server may need a moment to notice, so the
    // loop below keeps asking for up to 5 s.
    clients.pop_back();
    bool answered = false;
    for (auto end = Clock::now() + 5s; Clock::now() < end && !answered; SleepMs(100)) {
        httplib::Client c = v.Client();
        auto r = c.Get("/state.json");
        answered = r && r->status == 200;
    }
    EXPECT_TRUE(answered) << "the slot of a client that left was not freed";
    clients.clear();

    // A client that asks for pictures without end and reads none of them, and
    // 20 clients that never finish their request, hold up nobody: /state.json
    // answers, and the reply byte keeps coming (about 18 a second).
    Socket greedy(v.port);
    std::string many;
    // Each request is 37 bytes, so 74,000 bytes go out in one send. As nobody reads the pictures,
    // the replies back up until the server can write no more to this client.
    for (int i = 0; i < 2000; ++i) many += "GET /screen.png HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_TRUE(greedy.Send(many));
    std::vector<Socket> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.emplace_back(v.port);
        // The blank line that would end the head is missing. These are 20, more than the 16 slots,
        // so /state.json can answer below only if unfinished requests do not use the slots up.
        ASSERT_TRUE(stalled.back().Send("GET /screen.png HTTP/1.1\r\nHost: t\r\n"));
    }
    const auto stalledAt = Clock::now();
    SleepMs(300);
    const std::vector<uint8_t> replies = v.com.Read(1500);
    // At about 18 a second, 1.5 s would bring about 27 replies. The limit of 8 leaves room for a
    // busy machine and still catches a stall.
    EXPECT_GE(replies.size(), 8u) << "the reply byte lost its pace";
    for (int i = 0; i < 3; ++i) {
        httplib::Client c = v.Client();
        auto r = c.Get("/state.json");
        ASSERT_TRUE(r) << "no answer while 20 clients stall";
        EXPECT_EQ(r->status, 200);
    }

    // A request head over 8 KiB gets 431.
    Socket big(v.port);
    ASSERT_TRUE(
        big.Send("GET /state.json HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(big.ReadUntil("HTTP/1.1 431", 5000, &got)) << got.substr(0, 200);

    // The silent ones are dropped after 10 s, not before.
    for (Socket& s : stalled) {
        const auto waited = Clock::now() - stalledAt;
        // The deadline is shared, 15 s after stalledAt for all 20, not 15 s for each. If the first
        // closes at 10.1 s, the second has 4.9 s left.
        ASSERT_TRUE(s.ClosedWithin(
            15000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())))
            << "a silent client was kept";
    }
    // Half a second short of the 10 s, because stalledAt was taken only after the last client had
    // sent its part; the clocks of the earlier ones started before it.
    EXPECT_GE(Clock::now() - stalledAt, 9500ms) << "silent clients dropped too early";
    // The greedy one has taken nothing for 10 s by now: the server has closed
    // its end, with its replies still unread in the buffers.
    pollfd hup = {greedy.fd, POLLRDHUP, 0};
    EXPECT_EQ(poll(&hup, 1, 5000), 1) << "a client that takes nothing was kept";
    // poll also reports errors nobody asked for, so its return of 1 alone does not prove an
    // orderly close.
    EXPECT_TRUE(hup.revents & POLLRDHUP);
}

} // namespace
