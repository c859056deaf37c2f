// SPDX-License-Identifier: MIT
// The remote view: its parts (listen addresses, Basic authentication, the
// frame hand-over, the PNG), then grindhmi itself with --http on a loopback
// port the system picks, fed status frames on a pseudo-terminal: every
// endpoint, methods and paths, events after a change, authentication, HTTPS,
// and the bounds (12 event streams, 20 clients that never finish their request,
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
#include "http/origin.h"
#include "http/remote_view.h"
#include "http/request_head.h"
#include "platform/cmdline.h"
#include "platform/png.h"
#include "platform/virtual_uart.h"
#include "remote_view_fixture.h"

using namespace proc_test;
using namespace view_test;
using namespace std::chrono_literals;

namespace {

// A snapshot written on SIGUSR1, read back; empty when none came within 3 s.
hmi::PngImage Snapshot(pid_t pid, const std::string& path) {
    unlink(path.c_str());
    kill(pid, SIGUSR1);
    for (int i = 0; i < 300; ++i) {
        SleepMs(10);
        hmi::PngImage img;
        if (access(path.c_str(), F_OK) == 0 && hmi::ReadPng(path, img) && img.width == 640) return img;
    }
    return {};
}

// ---- the parts ----

TEST(RemoteViewParts, ListenSpecs) {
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
        int port = -1;
        ASSERT_EQ(hmi::ParseListen(c.spec, host, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(RemoteViewParts, BasicAuthorization) {
    const std::string token = hmi::http::BasicToken("service", "s3cr:et");
    EXPECT_EQ(token, "c2VydmljZTpzM2NyOmV0"); // base64 of "service:s3cr:et"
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

// The head check: what passes goes on rebuilt from Host, Authorization,
// Origin and Connection alone; what does not is refused with its status, as early as
// the bytes show it.
TEST(RemoteViewParts, RequestHeads) {
    using hmi::http::HeadCheck;
    std::string ranges = "Range: bytes=0-";
    for (int i = 0; i < 400; ++i) ranges += ",0-";
    const struct {
        std::string in;
        HeadCheck::Verdict verdict;
        int status;       // Refuse
        std::string head; // Ok: what the library gets
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", HeadCheck::Ok, 0, "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"\r\nHEAD /state.json HTTP/1.1\nHost: t\nUser-Agent: x\n\n", HeadCheck::Ok, 0,
         "HEAD /state.json HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"GET /screen.png?frame=7 HTTP/1.1\r\nhost:t\r\nAuthorization:  Basic abc \r\n" + ranges +
             "\r\nIf-Range: x\r\nConnection: Upgrade, close\r\nUpgrade: h2c\r\nContent-Length: 0\r\n\r\n",
         HeadCheck::Ok, 0,
         "GET /screen.png?frame=7 HTTP/1.1\r\nHost: t\r\nAuthorization: Basic abc\r\nConnection: "
         "close\r\n\r\n",
         false},
        {"GET /%2e%2e/x HTTP/1.0\r\n\r\n", HeadCheck::Ok, 0,
         "GET /%2e%2e/x HTTP/1.0\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", HeadCheck::Ok, 0,
         "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        // Origin goes through for the allowed origins' reads; two are refused.
        {"GET /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://scada.example\r\n\r\n", HeadCheck::Ok, 0,
         "GET /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://scada.example\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\nOrigin: https://b.example\r\n\r\n",
         HeadCheck::Refuse, 400, "", false},
        // OPTIONS only as a preflight, with Origin and the method asked for; its two headers go through.
        {"OPTIONS /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\n"
         "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: authorization\r\n"
         "Access-Control-Request-Headers: last-event-id\r\n\r\n",
         HeadCheck::Ok, 0,
         "OPTIONS /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\n"
         "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: authorization, "
         "last-event-id\r\n\r\n",
         true},
        {"GET / HTTP/1.1\r\nHost: t\r\nAccess-Control-Request-Method: GET\r\n\r\n", HeadCheck::Ok, 0,
         "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"OPTIONS /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\n\r\n", HeadCheck::Refuse,
         405, "", false},
        {"OPTIONS /state.json HTTP/1.1\r\nHost: t\r\nAccess-Control-Request-Method: GET\r\n\r\n",
         HeadCheck::Refuse, 405, "", false},
        {"OPTIONS /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\n"
         "Access-Control-Request-Method: GET\r\nContent-Length: 2\r\n\r\nab",
         HeadCheck::Refuse, 405, "", false},
        // Not complete yet, nothing wrong so far.
        {"", HeadCheck::More, 0, "", false},
        {"GE", HeadCheck::More, 0, "", false},
        {"GET / HTTP/1.", HeadCheck::More, 0, "", false},
        {"GET / HTTP/1.1\r\nHost: t\r\n", HeadCheck::More, 0, "", false},
        // Methods, versions, targets.
        {"POST / HTTP/1.1\r\n", HeadCheck::Refuse, 405, "", false},
        {"OPTIONS * HTTP/1.1\r\n", HeadCheck::Refuse, 405, "", false},
        {"get / HTTP/1.1\r\n", HeadCheck::Refuse, 405, "", false},
        {"AVERYLONGMETHODNAMEX", HeadCheck::Refuse, 405, "", false},
        {"GET /\r\n", HeadCheck::Refuse, 505, "", false},
        {"GET / HTTP/2.0\r\n", HeadCheck::Refuse, 505, "", false},
        {"GET / HTTP/1.1 \r\n", HeadCheck::Refuse, 400, "", false},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HeadCheck::Http2, 0, "", false},
        {"\x16\x03\x01\x02\x00\x01", HeadCheck::Refuse, 400, "", false},
        {"GET  / HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET http://t/ HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET /a b HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET /a#b HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET /%zz HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET /\x80 HTTP/1.1\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET /" + std::string(1100, 'a'), HeadCheck::Refuse, 414, "", false},
        {"GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n", HeadCheck::Refuse, 414, "", false},
        // Header lines.
        {"GET / HTTP/1.1\r\n\r\n", HeadCheck::Refuse, 400, "", false}, // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nHost: t\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n", HeadCheck::Refuse, 400,
         "", false},
        {"GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", HeadCheck::Refuse, 400, "",
         false},
        {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nHost : t\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nHost: t\r\n folded\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nHost: t\rX: y\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nHost: t\r\nX: a\x01\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadCheck::Refuse, 400, "", false},
        {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'), HeadCheck::Refuse, 431, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 80));
        const HeadCheck got = hmi::http::CheckHead(c.in.data(), c.in.size());
        ASSERT_EQ(got.verdict, c.verdict) << got.status;
        if (c.verdict == HeadCheck::Refuse) {
            EXPECT_EQ(got.status, c.status);
        }
        if (c.verdict != HeadCheck::Ok) continue;
        EXPECT_EQ(got.head, c.head);
        EXPECT_EQ(got.keepAlive, c.keepAlive);
        const std::string head = c.in.substr(0, got.length);
        EXPECT_TRUE(head.size() == c.in.size() && (head.ends_with("\r\n\r\n") || head.ends_with("\n\n")))
            << "the head's length does not end at its blank line";
    }
    // 41 header lines are one too many; a pipelined request after a head is not looked at.
    std::string many = "GET / HTTP/1.1\r\nHost: t\r\n";
    for (int i = 0; i < 39; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
    EXPECT_EQ(hmi::http::CheckHead(many.data(), many.size()).verdict, HeadCheck::More);
    many += "X-last: y\r\n";
    EXPECT_EQ(hmi::http::CheckHead(many.data(), many.size()).status, 431);
    const std::string two = "GET / HTTP/1.1\r\nHost: t\r\n\r\nPOST / HTTP/1.1\r\n\r\n";
    const HeadCheck first = hmi::http::CheckHead(two.data(), two.size());
    ASSERT_EQ(first.verdict, HeadCheck::Ok);
    EXPECT_EQ(first.length, 27u);
    EXPECT_EQ(hmi::http::CheckHead(two.data() + 27, two.size() - 27).status, 405);
}

// Origins compared as origins: scheme and host in any case, the default
// port the same as none, an IPv6 address as an address; nothing else is one.
TEST(RemoteViewParts, Origins) {
    const struct {
        const char* in;
        const char* out; // nullptr: not an origin
    } cases[] = {
        {"https://scada.example", "https://scada.example"},
        {"HTTPS://Scada.EXAMPLE", "https://scada.example"},
        {"https://scada.example:443", "https://scada.example"},
        {"http://scada.example:80", "http://scada.example"},
        {"http://scada.example:443", "http://scada.example:443"},
        {"https://scada.example:80", "https://scada.example:80"},
        {"http://10.20.0.9:1880", "http://10.20.0.9:1880"},
        {"http://10.20.0.9:01880", "http://10.20.0.9:1880"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]"},
        {"http://[FE80::A]", "http://[fe80::a]"},
        {"http://h:", "http://h"},
        {"https://scada.example.", "https://scada.example."}, // another host name than without the dot
        {"https://scada.example/", nullptr},
        {"https://scada.example/page", nullptr},
        {"https://user@scada.example", nullptr},
        {"https://scada.example:65536", nullptr},
        {"https://scada.example:-1", nullptr},
        {"https://scada.example?x", nullptr},
        {"https://", nullptr},
        {"http://[::1", nullptr},
        {"http://[nothing]", nullptr},
        {"ftp://scada.example", nullptr},
        {"file://", nullptr},
        {"null", nullptr},
        {"scada.example", nullptr},
        {"https://scada_example", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "unchanged";
        const bool ok = hmi::http::SerialiseOrigin(c.in, &out);
        EXPECT_EQ(ok, c.out != nullptr);
        EXPECT_EQ(out, c.out ? c.out : "unchanged");
    }
}

// Per-client bounds: the request rate, and the sign-in back-off with its
// rate-limited report.
TEST(RemoteViewParts, ClientGuards) {
    using hmi::http::GuardClock;
    const auto t0 = GuardClock::now();
    EXPECT_EQ(hmi::http::ClientKey("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(hmi::http::ClientKey("::ffff:10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(hmi::http::ClientKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(hmi::http::ClientKey("2001:db8:1:2:bbbb::9"), "2001:db8:1:2::/64");

    hmi::http::RequestRate rate(10, 20); // 10 a second, bursts of 20
    int allowed = 0;
    for (int i = 0; i < 50; ++i) allowed += rate.Allow("a", t0);
    EXPECT_EQ(allowed, 20);
    EXPECT_TRUE(rate.Allow("b", t0)) << "one client's flood costs another nothing";
    allowed = 0;
    for (int i = 0; i < 50; ++i) allowed += rate.Allow("a", t0 + 1s);
    EXPECT_EQ(allowed, 10);
    hmi::http::RequestRate none(0, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(none.Allow("a", t0));

    hmi::http::SignInGuard g;
    std::string line;
    EXPECT_FALSE(g.Report(t0, line));
    const struct {
        int failures; // in total so far
        int blockedMs;
    } steps[] = {{1, 0},    {2, 0},    {3, 0},     {4, 1000},  {5, 2000},
                 {6, 4000}, {7, 8000}, {8, 16000}, {9, 30000}, {10, 30000}};
    for (const auto& s : steps) {
        g.Failed("a", t0);
        EXPECT_EQ(g.Blocked("a", t0).count(), s.blockedMs) << s.failures;
    }
    EXPECT_EQ(g.Blocked("a", t0 + 30s).count(), 0);
    EXPECT_EQ(g.Blocked("b", t0).count(), 0) << "another client is not shut out";
    ASSERT_TRUE(g.Report(t0, line));
    EXPECT_EQ(line, "remote view: 10 failed sign-ins, the latest from a");
    g.Failed("b", t0 + 1s);
    EXPECT_FALSE(g.Report(t0 + 5s, line)) << "a line at most every 10 s";
    ASSERT_TRUE(g.Report(t0 + 10s, line));
    EXPECT_EQ(line, "remote view: 1 failed sign-in in the last 10 s, the latest from b");
    g.Succeeded("a");
    EXPECT_EQ(g.Blocked("a", t0).count(), 0);
    for (int i = 0; i < 4; ++i) g.Failed("c", t0);
    EXPECT_EQ(g.Blocked("c", t0).count(), 1000);
    g.Failed("c", t0 + 11min); // ten quiet minutes: counted afresh
    EXPECT_EQ(g.Blocked("c", t0 + 11min).count(), 0);
}

TEST(RemoteViewParts, PngInMemoryHasTheSnapshotsPixels) {
    for (int y = 0; y < hmi::SCR_H; ++y)
        for (int x = 0; x < hmi::SCR_W; ++x)
            hmi::LiveCanvas().px[y * hmi::SCR_W + x] = uint8_t(x / 20 + 16 * (y / 15));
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
    EXPECT_TRUE(a.rgb == b.rgb);

    // The view's 320x240 frame, at every compression level (0 stores):
    // the pixels of the same picture written as an RGB file.
    ASSERT_TRUE(hmi::WritePng(dir + "/small.png", hmi::VIDEOBUF, hmi::SCR_W, hmi::SCR_H));
    hmi::PngImage small;
    ASSERT_TRUE(hmi::ReadPng(dir + "/small.png", small));
    for (int level = 0; level <= 9; ++level) {
        ASSERT_TRUE(hmi::EncodeIndexedPng(hmi::VIDEOBUF, hmi::SCR_W, hmi::SCR_H, png, level)) << level;
        f = std::fopen((dir + "/idx.png").c_str(), "wb");
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        hmi::PngImage c;
        ASSERT_TRUE(hmi::ReadPng(dir + "/idx.png", c)) << level;
        EXPECT_EQ(c.width, hmi::SCR_W);
        EXPECT_EQ(c.height, hmi::SCR_H);
        EXPECT_TRUE(c.rgb == small.rgb) << "level " << level;
    }
    EXPECT_FALSE(hmi::EncodeIndexedPng(hmi::VIDEOBUF, hmi::SCR_W, hmi::SCR_H, png, 10));
    EXPECT_TRUE(png.empty());

    // The view's kept encoder: picture after picture of other contents and
    // sizes (noise that hardly compresses, then flat, then a narrow one),
    // each its own pixels, nothing left over from the one before.
    hmi::IndexedPngEncoder kept;
    uint32_t seed = 1;
    const struct {
        int w, h;
        bool noise;
    } pictures[] = {{hmi::SCR_W, hmi::SCR_H, true},
                    {hmi::SCR_W, hmi::SCR_H, false},
                    {7, 3, true},
                    {hmi::SCR_W, hmi::SCR_H, true}};
    for (const auto& p : pictures) {
        std::vector<uint8_t> px(size_t(p.w) * size_t(p.h), 5);
        if (p.noise)
            for (uint8_t& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        ASSERT_TRUE(hmi::WritePng(dir + "/kept.png", px.data(), p.w, p.h));
        hmi::PngImage want, got;
        ASSERT_TRUE(hmi::ReadPng(dir + "/kept.png", want));
        ASSERT_TRUE(kept.Encode(px.data(), p.w, p.h, png));
        ASSERT_TRUE(hmi::DecodePng(png.data(), png.size(), hmi::SCR_W, hmi::SCR_H, got)) << p.w << "x" << p.h;
        EXPECT_EQ(got.width, p.w);
        EXPECT_EQ(got.height, p.h);
        EXPECT_TRUE(got.rgb == want.rgb) << p.w << "x" << p.h << (p.noise ? " noise" : " flat");
    }
    EXPECT_FALSE(kept.Encode(nullptr, hmi::SCR_W, hmi::SCR_H, png));
    EXPECT_TRUE(png.empty());
}

// ---- the running program ----

// The body of a response as a picture.
hmi::PngImage Decode(const std::string& body, const std::string& dir) {
    const std::string path = dir + "/got.png";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    hmi::PngImage img;
    hmi::ReadPng(path, img);
    return img;
}

// A picture as the page shows it: every pixel doubled (the view sends the
// 320x240 frame and the browser scales it up pixel by pixel); an image of
// another size comes back empty.
hmi::PngImage Doubled(const hmi::PngImage& in) {
    hmi::PngImage out;
    if (in.width != hmi::SCR_W || in.height != hmi::SCR_H) return out;
    out.width = 2 * in.width;
    out.height = 2 * in.height;
    out.rgb.resize(size_t(3) * out.width * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.rgb[3 * (size_t(y) * out.width + x)],
                        &in.rgb[3 * (size_t(y / 2) * in.width + x / 2)], 3);
    return out;
}

TEST(RemoteView, RefusesBadOptions) {
    const std::string dir = TempDir();
    const std::vector<std::vector<std::string>> cases = {
        {"--http=localhost:80"},
        {"--http=99999"},
        {"--http=0", "--http-user=a"},
        {"--http=0", "--http-password-file=" + dir + "/pw"},
        {"--http=0", "--http-cert=" + dir + "/c.pem"},
        {"--http-user=a", "--http-password-file=" + dir + "/pw"}, // without --http
        {"--http=0", "--http-user=a:b", "--http-password-file=" + dir + "/pw"},
    }; // files that cannot be read are no refusal: RemoteViewAttack.SecretFilesThatAreNoFiles
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args = {"--demo", "--headless", "--data=" + kData};
        args.insert(args.end(), extra.begin(), extra.end());
        unlink((dir + "/log").c_str()); // the program appends to it
        Program p(args, dir + "/log");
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
    gethostname(host, sizeof host - 1);
    EXPECT_NE(page->body.find("<h1 id=\"machine\">" + std::string(host) + "</h1>"), std::string::npos)
        << "the page is not headed by the machine's name";
    EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page loads nothing from elsewhere";
    EXPECT_EQ(page->body.find("https://"), std::string::npos);

    // The picture is the snapshot's, once the frames have settled.
    const hmi::PngImage snap = Snapshot(v.p->pid, v.snap);
    ASSERT_EQ(snap.width, 640);
    bool same = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !same; SleepMs(100)) {
        auto png = c.Get("/screen.png");
        ASSERT_TRUE(png);
        ASSERT_EQ(png->status, 200);
        EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(png->get_header_value("Cache-Control"), "no-store");
        const hmi::PngImage got = Doubled(Decode(png->body, v.dir));
        ASSERT_EQ(got.width, 640) << "the picture is not the 320x240 frame";
        ASSERT_EQ(got.height, 480);
        same = got.rgb == Snapshot(v.p->pid, v.snap).rgb;
    }
    EXPECT_TRUE(same) << "/screen.png never showed the snapshot's picture";

    auto state = c.Get("/state.json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    const nlohmann::json j = nlohmann::json::parse(state->body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << state->body;

    Socket events(v.port);
    ASSERT_TRUE(events.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(events.ReadUntil("event: frame\n", 5000, &got)) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
    // The same JSON as /state.json, the time of the state aside. A stream
    // that starts while the view has neither may get the first frame before
    // the first state: read on until the state is whole.
    for (std::string more; (got.find("event: state\ndata: ") == std::string::npos ||
                            got.find("\n\n", got.find("event: state\ndata: ")) == std::string::npos) &&
                           got.size() < 65536;) {
        if (!events.ReadUntil("\n\n", 5000, &more)) break;
        got += more;
    }
    const size_t at = got.find("event: state\ndata: ");
    ASSERT_NE(at, std::string::npos) << got;
    const size_t from = at + 19, to = got.find("\n\n", from);
    nlohmann::json e = nlohmann::json::parse(got.substr(from, to - from), nullptr, false), s = j;
    ASSERT_TRUE(e.is_object()) << got;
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
        const httplib::Result rs[] = {c.Post(path, "x", "text/plain"), c.Put(path, "x", "text/plain"),
                                      c.Delete(path), c.Patch(path, "x", "text/plain"), c.Options(path)};
        for (const auto& r : rs) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 405);
            EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
        }
    }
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
    events.ReadUntil("\x01", 300, &drained); // whatever came while the first block settled

    ctl.Set(Block(1)); // another screen
    std::string got;
    ASSERT_TRUE(events.ReadUntil("event: frame\n", 5000, &got)) << "no frame event after the change";
    httplib::Client c = v.Client();
    bool same = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !same; SleepMs(100)) {
        auto png = c.Get("/screen.png");
        ASSERT_TRUE(png);
        same = Doubled(Decode(png->body, v.dir)).rgb == Snapshot(v.p->pid, v.snap).rgb;
    }
    EXPECT_TRUE(same);

    // A state that changes 20 times a second reaches the stream at most 5
    // times a second: in 2 s and the 0.3 s after, 12 events at the most.
    events.ReadUntil("\x01", 300, &drained);
    const auto from = Clock::now();
    for (int k = 0; k < 40; ++k) {
        ctl.Set(Block(uint8_t(k % 2)));
        SleepMs(50);
    }
    got.clear();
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
    chmod((dir + "/pw").c_str(), 0600);
    View v({"--http-user=service", "--http-password-file=" + dir + "/pw"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    EXPECT_EQ(ReadAll(v.log).find("correct horse"), std::string::npos) << "the password is logged";
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    bool first = true; // one wrong password: a few more would shut this client out (the attack tests)
    for (const char* path : {"/", "/screen.png", "/state.json", "/events", "/x"}) {
        SCOPED_TRACE(path);
        httplib::Client none = v.Client();
        auto r = none.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
        EXPECT_EQ(r->body.find("PNG"), std::string::npos);

        if (!first) continue;
        first = false;
        httplib::Client wrong = v.Client();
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

// Framing and cross-origin reads: closed by default; with --http-allow-origin
// only those origins, each echoed alone. /health stays open with
// --http-health-open while everything else asks for the password.
TEST(RemoteView, AllowedOriginsHealthAndIcon) {
    const auto headers = [](httplib::Client& c, const char* path, const std::string& origin) {
        httplib::Headers h;
        if (!origin.empty()) h.emplace("Origin", origin);
        return c.Get(path, h);
    };
    {
        View closed;
        ASSERT_GT(closed.port, 0) << ReadAll(closed.log);
        httplib::Client c = closed.Client();
        auto r = headers(c, "/", "https://scada.example");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
                  std::string::npos);
        r = headers(c, "/favicon.ico", "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml");
        // No link yet: not known to be up.
        r = headers(c, "/health", "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    }
    const std::string dir = TempDir();
    FILE* f = std::fopen((dir + "/pw").c_str(), "w");
    std::fputs("pw\n", f);
    std::fclose(f);
    chmod((dir + "/pw").c_str(), 0600);
    View v({"--http-allow-origin=https://scada.example", "--http-allow-origin=http://10.0.0.5:1880",
            "--http-user=u", "--http-password-file=" + dir + "/pw", "--http-health-open"});
    ASSERT_GT(v.port, 0) << ReadAll(v.log);
    ASSERT_TRUE(v.com.WaitConfigured(20000));
    Controller ctl(v.com);
    httplib::Client c = v.Client();
    c.set_basic_auth("u", "pw");
    auto r = headers(c, "/", "");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_header("X-Frame-Options"));
    EXPECT_NE(r->get_header_value("Content-Security-Policy")
                  .find("frame-ancestors https://scada.example http://10.0.0.5:1880"),
              std::string::npos);
    const struct {
        const char* origin;
        bool allowed;
    } origins[] = {{"https://scada.example", true},
                   {"http://10.0.0.5:1880", true},
                   {"https://scada.example.evil", false},
                   {"http://scada.example", false},
                   {"HTTPS://SCADA.example:443", true}, // the same origin, spelt otherwise; echoed as sent
                   {"https://scada.example/", false},
                   {"null", false}};
    for (const auto& o : origins) {
        SCOPED_TRACE(o.origin);
        r = headers(c, "/state.json", o.origin);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), o.allowed ? o.origin : "");
        EXPECT_EQ(r->get_header_value("Vary"), "Origin");
    }
    // A browser's preflight comes without credentials: answered for the allowed
    // origins' reads only, refused as any other method for everything else.
    httplib::Client anon = v.Client();
    const struct {
        const char* path;
        const char* origin;
        const char* method;
        const char* headers; // Access-Control-Request-Headers; nullptr: none
        bool allowed;
    } preflights[] = {
        {"/state.json", "https://scada.example", "GET", "authorization", true},
        {"/state.json", "HTTPS://Scada.Example:443", "GET", nullptr, true},
        {"/events", "http://10.0.0.5:1880", "GET", "authorization,last-event-id", true},
        {"/screen.png", "https://scada.example", "HEAD", nullptr, true},
        {"/metrics", "https://scada.example", "GET", "Authorization", true},
        {"/health", "https://scada.example", "GET", nullptr, true},
        {"/history/events.json", "https://scada.example", "GET", nullptr, false}, // no --history
        {"/", "https://scada.example", "GET", nullptr, false},
        {"/nothing", "https://scada.example", "GET", nullptr, false},
        {"/state.json", "https://scada.example", "POST", nullptr, false},
        {"/state.json", "https://scada.example", "GET", "authorization, x-plant", false},
        {"/state.json", "https://scada.example.evil", "GET", nullptr, false},
        {"/state.json", "http://scada.example", "GET", nullptr, false},
        {"/state.json", "null", "GET", nullptr, false},
    };
    for (const auto& p : preflights) {
        SCOPED_TRACE(std::string(p.path) + " " + p.origin + " " + p.method);
        httplib::Headers h{{"Origin", p.origin}, {"Access-Control-Request-Method", p.method}};
        if (p.headers) h.emplace("Access-Control-Request-Headers", p.headers);
        r = anon.Options(p.path, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.allowed ? 204 : 405);
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), p.allowed ? p.origin : "");
        EXPECT_EQ(r->get_header_value("Vary"), "Origin");
        if (p.allowed) {
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET, HEAD");
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Authorization, Last-Event-ID");
            EXPECT_EQ(r->get_header_value("Access-Control-Max-Age"), "600");
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Credentials"), "true");
        } else {
            EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
        }
    }
    // /health without the password, once the link is up; /metrics not without it.
    bool up = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !up; SleepMs(50)) {
        r = anon.Get("/health");
        up = r && r->status == 200;
    }
    ASSERT_TRUE(up);
    EXPECT_EQ(nlohmann::json::parse(r->body)["link"], "up");
    r = anon.Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    r = c.Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\ngrindhmi_link_up 1\n"), std::string::npos) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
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

    // 12 event streams at once, from 12 clients; the 13th client's gets 503
    // (each has its fair share) and the other requests are still answered;
    // a stream's place frees when it leaves.
    std::vector<Socket> clients;
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back(v.port, "127.0.0." + std::to_string(2 + i));
        ASSERT_TRUE(clients.back().Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(clients.back().ReadUntil("event: state\n", 5000)) << "client " << i;
    }
    auto answers = [&](const char* path) {
        httplib::Client c = v.Client();
        auto r = c.Get(path);
        return r && r->status == 200;
    };
    {
        Socket extra(v.port, "127.0.0.14");
        ASSERT_TRUE(extra.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
        std::string got;
        EXPECT_TRUE(extra.ReadUntil("HTTP/1.1 503", 5000, &got)) << got;
        EXPECT_TRUE(answers("/state.json"));
        EXPECT_TRUE(answers("/screen.png"));
    }
    clients.pop_back();
    bool answered = false;
    for (auto end = Clock::now() + 5s; Clock::now() < end && !answered; SleepMs(100)) {
        Socket again(v.port, "127.0.0.14");
        answered =
            again.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n") && again.ReadUntil("event: state\n", 2000);
    }
    EXPECT_TRUE(answered) << "the slot of a stream that left was not freed";
    clients.clear();

    // A client that asks for pictures without end and reads none of them, and
    // 20 clients that never finish their request, hold up nobody: /state.json
    // answers, and the reply byte keeps coming (about 18 a second).
    Socket greedy(v.port);
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "GET /screen.png HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_TRUE(greedy.Send(many));
    std::vector<Socket> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.emplace_back(v.port);
        ASSERT_TRUE(stalled.back().Send("GET /screen.png HTTP/1.1\r\nHost: t\r\n"));
    }
    const auto stalledAt = Clock::now();
    SleepMs(300);
    const std::vector<uint8_t> replies = v.com.Read(1500);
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

    // The silent ones are dropped 5 s after they connected, not before.
    for (Socket& s : stalled) {
        const auto waited = Clock::now() - stalledAt;
        ASSERT_TRUE(
            s.ClosedWithin(8000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())))
            << "a silent client was kept";
    }
    EXPECT_GE(Clock::now() - stalledAt, 4500ms) << "silent clients dropped too early";
    // The greedy one has left its replies unread: the server has closed its
    // end, with them still in the buffers.
    pollfd hup = {greedy.fd, POLLRDHUP, 0};
    EXPECT_EQ(poll(&hup, 1, 5000), 1) << "a client that takes nothing was kept";
    EXPECT_TRUE(hup.revents & POLLRDHUP);
}

} // namespace
