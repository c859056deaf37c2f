// SPDX-License-Identifier: MIT
// The machine board: the machine table on its own (payloads good and
// hostile, bounds, staleness), then grindboard as built against a real
// Mosquitto with real displays and light publishers.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "board/board.h"
#include "board/options.h"
#include "broker_fixture.h"
#include "net/sandbox.h"
#include "platform/png.h"
#include "process_fixture.h"
#include "remote_view_fixture.h"

namespace {

using nlohmann::json;
using broker_test::Broker;
using broker_test::Clock;
using Ms = std::chrono::milliseconds;

const std::string kState = R"({"link":"up","mode":27,"mode_name":"P","program":5,"program_name":"Pgm 5",)"
                           R"("step":3,"switch":1,"keys":0,)"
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
    EXPECT_EQ(t["state"]["mode_name"], "P");
    EXPECT_EQ(t["state"]["program_name"], "Pgm 5");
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
        R"J({"link":"up","mode":1,"program":2,"url":"javascript:alert(1)","extra":"<script>","message":{"number":3,"text":"<b>x</b>","kind":"evil"},"mode_name":7,"program_name":")J" +
            std::string(97, 'p') + R"("})");
    const json t = Tile(b, "h");
    EXPECT_EQ(t["url"], nullptr);
    EXPECT_FALSE(t["state"].contains("extra"));
    EXPECT_FALSE(t["state"].contains("mode_name")) << "not a text";
    EXPECT_FALSE(t["state"].contains("program_name")) << "too long";
    EXPECT_EQ(t["state"]["message"], nullptr);
}

// The check of a screen decodes every row: damage that only the zlib stream
// shows (the chunk's CRC made right again) is found as well as a cut or a
// flipped byte.
uint32_t Crc(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The offset of the first chunk of that type (its length field), or 0.
size_t Chunk(const std::vector<uint8_t>& png, const char* type) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t len = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at += 12 + len;
    }
    return 0;
}

void FixCrc(std::vector<uint8_t>& png, size_t at) {
    const size_t len = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    const uint32_t c = Crc(&png[at + 4], len + 4);
    for (int k = 0; k < 4; k++) png[at + 8 + len + size_t(k)] = uint8_t(c >> (24 - 8 * k));
}

TEST(Board, ScreenCheckDecodesEveryRow) {
    const std::vector<uint8_t> good = ScreenPng(7);
    const size_t idat = Chunk(good, "IDAT"), ihdr = Chunk(good, "IHDR");
    ASSERT_GT(idat, 0u);
    auto edited = [&](auto edit) {
        std::vector<uint8_t> p = good;
        edit(p);
        return p;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> png;
        bool valid;
    } cases[] = {
        {"as encoded", good, true},
        {"the deflate block type reserved, CRC right",
         edited([&](std::vector<uint8_t>& p) { p[idat + 10] |= 0x06, FixCrc(p, idat); }), false},
        {"the zlib header wrong, CRC right", edited([&](std::vector<uint8_t>& p) { p[idat + 8] ^= 0x0F, FixCrc(p, idat); }),
         false},
        {"a pixel byte flipped, CRC not", edited([&](std::vector<uint8_t>& p) { p[idat + 40] ^= 0x55; }), false},
        {"too wide, CRC right",
         edited([&](std::vector<uint8_t>& p) { p[ihdr + 10] = 0x02, p[ihdr + 11] = 0x81, FixCrc(p, ihdr); }), false},
        {"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), false},
        {"the image data cut short, CRC right", edited([&](std::vector<uint8_t>& p) {
             const size_t len = size_t(p[idat + 2]) << 8 | p[idat + 3];
             const size_t keep = len / 2;
             p.erase(p.begin() + long(idat + 8 + keep), p.begin() + long(idat + 8 + len));
             p[idat] = p[idat + 1] = 0, p[idat + 2] = uint8_t(keep >> 8), p[idat + 3] = uint8_t(keep);
             FixCrc(p, idat);
         }),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(hmi::ValidPng(c.png.data(), c.png.size(), 640, 480), c.valid) << c.what;
    EXPECT_FALSE(hmi::ValidPng(good.data(), good.size(), 319, 240)); // beyond the bound given
}

// A PNG made here from raw rows (filter byte included), for the cases the
// display's encoder never makes: other colour types, interlacing, a bad
// filter, the data a row short or a byte long.
std::vector<uint8_t> MakePng(uint32_t w, uint32_t h, int depth, int colour, int interlace, const std::vector<uint8_t>& raw,
                             bool plte = true) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        const size_t at = png.size();
        for (int k = 0; k < 4; k++) png.push_back(uint8_t(body.size() >> (24 - 8 * k)));
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        png.resize(png.size() + 4);
        FixCrc(png, at);
    };
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                   uint8_t(h >> 8), uint8_t(h), uint8_t(depth), uint8_t(colour), 0, 0, uint8_t(interlace)});
    if (colour == 3 && plte) chunk("PLTE", std::vector<uint8_t>(48, 0x40));
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, raw.size()));
    z.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

// Rows of n bytes each after a filter byte.
std::vector<uint8_t> Rows(size_t rows, size_t n, uint8_t filter = 0) {
    std::vector<uint8_t> raw;
    for (size_t r = 0; r < rows; r++) {
        raw.push_back(filter);
        for (size_t i = 0; i < n; i++) raw.push_back(uint8_t(r * 7 + i));
    }
    return raw;
}

TEST(Board, ScreenCheckAgreesWithLibpng) {
    // 5x3 grey in Adam7: its seven passes are 1x1, 1x1, none, 1x1, 3x1, 2x2 and 5x1 pixels.
    std::vector<uint8_t> adam7;
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {0, 0}, {1, 1}, {3, 1}, {2, 2}, {5, 1}})
        for (int r = 0; r < (w ? h : 0); r++) {
            adam7.push_back(0);
            for (int i = 0; i < w; i++) adam7.push_back(uint8_t(i));
        }
    const struct {
        const char* what;
        std::vector<uint8_t> png;
        bool valid;
    } cases[] = {
        {"palette, 8 bits", MakePng(20, 4, 8, 3, 0, Rows(4, 20)), true},
        {"palette, 4 bits, odd width", MakePng(5, 3, 4, 3, 0, Rows(3, 3)), true},
        {"RGB, 8 bits, filters 1 to 4", MakePng(4, 4, 8, 2, 0, [] {
             std::vector<uint8_t> raw;
             for (uint8_t f = 1; f <= 4; f++) {
                 raw.push_back(f);
                 raw.insert(raw.end(), 12, f);
             }
             return raw;
         }()), true},
        {"RGBA, 16 bits", MakePng(2, 2, 16, 6, 0, Rows(2, 16)), true},
        {"grey, Adam7", MakePng(5, 3, 8, 0, 1, adam7), true},
        {"a filter type 5", MakePng(20, 4, 8, 3, 0, Rows(4, 20, 5)), false},
        {"a row short", MakePng(20, 4, 8, 3, 0, Rows(3, 20)), false},
        {"palette without PLTE", MakePng(20, 4, 8, 3, 0, Rows(4, 20), false), false},
        {"RGB at 4 bits", MakePng(4, 4, 4, 2, 0, Rows(4, 6)), false},
    };
    for (const auto& c : cases) {
        hmi::PngImage image;
        EXPECT_EQ(hmi::ValidPng(c.png.data(), c.png.size(), 640, 480), c.valid) << c.what;
        EXPECT_EQ(hmi::DecodePng(c.png.data(), c.png.size(), 640, 480, image), c.valid) << c.what << " (libpng)";
    }
    // Stricter than libpng, which warns and goes on: image data beyond the rows.
    std::vector<uint8_t> longer = Rows(4, 20);
    longer.push_back(0);
    const std::vector<uint8_t> png = MakePng(20, 4, 8, 3, 0, longer);
    EXPECT_FALSE(hmi::ValidPng(png.data(), png.size(), 640, 480));
}

// A state's active list goes to the page checked entry by entry and bounded;
// what the tile does not show (the axis column, unknown fields) is not kept.
TEST(Board, ActiveListCheckedAndBounded) {
    hmi::board::Board b({});
    std::string entries;
    const char* good[] = {
        R"({"number":14,"text":"X drive fault","kind":"error","source":"controller","since":"2026-05-01T12:34:56.789Z"})",
        R"({"number":99,"text":"Alert","kind":"error","source":"alert","since":"2026-05-01T12:30:00.000Z"})",
        R"({"number":122,"text":"Touch","kind":"notice","source":"screen","since":"later"})",
    };
    const char* bad[] = {
        R"({"number":300,"text":"x","kind":"error","source":"controller"})",
        R"({"number":1,"text":"x","kind":"evil","source":"controller"})",
        R"({"number":1,"text":"x","kind":"error","source":"<script>"})",
        R"("just text")",
    };
    for (const char* e : good) entries += std::string(entries.empty() ? "" : ",") + e;
    for (const char* e : bad) entries += std::string(",") + e;
    Put(b, "grindhmi/a/state",
        R"({"link":"up","mode":27,"program":5,"axis":{"x":1,"shown":["x"]},"extra":[1,2],"active":[)" + entries + "]}");
    const json s = Tile(b, "a")["state"];
    ASSERT_EQ(s["active"].size(), 3u) << s.dump();
    EXPECT_EQ(s["active"][0]["source"], "controller");
    EXPECT_EQ(s["active"][0]["since"], "2026-05-01T12:34:56.789Z");
    EXPECT_EQ(s["active"][1]["kind"], "error");
    EXPECT_FALSE(s["active"][2].contains("since")); // not a time
    EXPECT_FALSE(s.contains("axis"));
    EXPECT_FALSE(s.contains("extra"));
    EXPECT_TRUE(Tile(b, "a")["problems"].empty());
    // A display that sends more than could be active is cut to the bound.
    std::string many = "[";
    for (int i = 0; i < 100; i++) many += std::string(i ? "," : "") + good[0];
    Put(b, "grindhmi/a/state", R"({"link":"up","mode":27,"program":5,"active":)" + many + "]}");
    EXPECT_EQ(Tile(b, "a")["state"]["active"].size(), hmi::board::Limits{}.active);
    Put(b, "grindhmi/a/state", R"({"link":"up","mode":27,"program":5,"active":{"number":1}})");
    EXPECT_FALSE(Tile(b, "a")["state"].contains("active"));
}

// Streams see machines leave: by empty payloads that clear all a machine
// held, or by the forget bound.
std::vector<std::string> Removed(const std::string& events) {
    std::vector<std::string> out;
    const std::string head = "event: removed\ndata: ";
    for (size_t at = events.find(head); at != std::string::npos; at = events.find(head, at + 1))
        out.push_back(json::parse(events.substr(at + head.size(), events.find('\n', at + head.size()) - at - head.size()))["name"]);
    return out;
}

TEST(Board, EmptyPayloadsClearWhatTheyHeldAndANameLeftWithNothingLeaves) {
    hmi::board::Board b({});
    const std::vector<uint8_t> png = ScreenPng(4);
    Put(b, "grindhmi/g/online", "true", true);
    Put(b, "grindhmi/g/state", kState, true);
    b.Receive("grindhmi/g/screen", png.data(), png.size(), true);
    Put(b, "grindhmi/g/message", R"({"number":14,"text":"X drive fault","kind":"error"})");
    Put(b, "grindhmi/other/online", "true");
    uint64_t cursor = 0;
    std::string out;
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    EXPECT_NE(out.find("event: synced"), std::string::npos);

    Put(b, "grindhmi/g/state", "", true);
    EXPECT_EQ(Tile(b, "g")["state"], nullptr);
    EXPECT_EQ(Tile(b, "g")["online"], true);
    Put(b, "grindhmi/g/screen", "", true);
    EXPECT_EQ(Tile(b, "g")["screen"], 0);
    EXPECT_EQ(b.Screen("g"), nullptr);
    Put(b, "grindhmi/g/message", "");
    EXPECT_TRUE(Tile(b, "g")["messages"].empty());
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    EXPECT_TRUE(Removed(out).empty());
    Put(b, "grindhmi/g/online", "", true); // the last thing it held
    EXPECT_EQ(Tile(b, "g"), nullptr);
    EXPECT_EQ(b.Machines(), 1u);
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    EXPECT_EQ(Removed(out), std::vector<std::string>{"g"});
    // Clearing what is not there makes no tile, and counts nothing as ignored.
    Put(b, "grindhmi/never/state", "", true);
    EXPECT_EQ(b.Machines(), 1u);
    EXPECT_EQ(b.Ignored(), 0u);
    // Back with news: a tile again, and no longer told as removed.
    Put(b, "grindhmi/g/online", "true");
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    EXPECT_TRUE(Removed(out).empty());
    EXPECT_EQ(Tile(b, "g")["online"], true);
}

TEST(Board, ForgottenWhenOfflineOrWithoutOnlineStateBeyondTheBound) {
    hmi::board::Config cfg;
    cfg.limits.forget = std::chrono::hours(1);
    hmi::board::Board b(cfg);
    Put(b, "grindhmi/off/online", "false");
    Put(b, "grindhmi/quiet/state", kState); // never said whether it is online
    Put(b, "grindhmi/on/online", "true");   // connected, standing still
    Put(b, "grindhmi/old/online", "false", true);
    Put(b, "grindhmi/old/state", R"({"link":"down","mode":0,"program":1,"time":"2026-01-01T00:00:00.000Z"})", true);
    uint64_t cursor = 0;
    std::string out;
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    const auto now = hmi::board::SysClock::now();
    b.Sweep(now); // a retained state a year old: forgotten at once
    EXPECT_EQ(Tile(b, "old"), nullptr);
    EXPECT_EQ(b.Machines(), 3u);
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    EXPECT_EQ(Removed(out), std::vector<std::string>{"old"});
    b.Sweep(now + std::chrono::minutes(59));
    EXPECT_EQ(b.Machines(), 3u);
    b.Sweep(now + std::chrono::minutes(61));
    EXPECT_EQ(b.Machines(), 1u);
    EXPECT_EQ(Tile(b, "on")["stale"], true); // grey, but kept
    ASSERT_TRUE(b.Changes(cursor, out, Ms(0)));
    std::vector<std::string> gone = Removed(out);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"off", "quiet"}));
    // Never, with 0.
    cfg.limits.forget = std::chrono::seconds(0);
    hmi::board::Board keep(cfg);
    Put(keep, "grindhmi/off/online", "false");
    keep.Sweep(now + std::chrono::hours(24 * 400));
    EXPECT_EQ(keep.Machines(), 1u);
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
    cfg.limits.forget = std::chrono::seconds(0); // never: the retained state below is older than any bound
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
        {"--mqtt=h", "--forget=4s"},                    // below the bound
        {"--mqtt=h", "--forget=367d"},                  // beyond it
        {"--mqtt=h", "--forget=7w"},                    // no such unit
        {"--mqtt=h", "--forget=d"},                     //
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
                          "--stale=60", "--max-machines=200", "--forget=12h"};
    ASSERT_EQ(hmi::board::ParseOptions(int(std::size(good)), good, o).exit, -1);
    EXPECT_EQ(o.prefix, "plant/hall2");
    EXPECT_EQ(o.links["m1"], "http://10.0.0.7:8080/");
    EXPECT_EQ(o.limits.stale.count(), 60);
    EXPECT_EQ(o.limits.machines, 200u);
    EXPECT_EQ(o.limits.forget.count(), 12 * 3600);
    for (const auto& [v, secs] : std::vector<std::pair<std::string, long>>{{"90m", 5400}, {"5", 5}, {"never", 0}, {"0", 0}, {"366d", 366L * 86400}}) {
        const std::string arg = "--forget=" + v;
        const char* argv[] = {"grindboard", "--mqtt=h", arg.c_str()};
        ASSERT_EQ(hmi::board::ParseOptions(3, argv, o).exit, -1) << v;
        EXPECT_EQ(o.limits.forget.count(), secs) << v;
    }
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
                const std::string head = "the board at http";
                const size_t at = t.find(head);
                const size_t colon = at == std::string::npos ? at : t.find("://127.0.0.1:", at);
                if (colon != std::string::npos) port = std::atoi(t.c_str() + colon + 13);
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
    // Taken before the huge state below replaces it as the retained one, which
    // a board subscribing later would never be handed.
    ASSERT_TRUE(Until([&] { return board.Tile("ok")["state"]["mode"] == 27; }, 5000)) << board.Get().dump();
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

// The standard way to take a machine off a broker, its retained messages
// cleared by empty ones, takes it off the board, and off a board started
// later; one offline for longer than --forget leaves; one online stays.
TEST(BoardBroker, ClearedMachinesLeaveAndOfflineOnesAreForgotten) {
    REQUIRE_MOSQUITTO();
    Lib lib;
    Broker broker;
    ASSERT_TRUE(broker.Start());
    BoardProgram board({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0", "--forget=5s"});
    ASSERT_GT(board.port, 0) << ReadAll(board.log);
    const std::vector<uint8_t> png = ScreenPng(2);
    Pub gone(broker.port, "gone"), off(broker.port, "off"), on(broker.port, "on");
    gone.Send("grindhmi/gone/online", "true");
    gone.Send("grindhmi/gone/state", kState);
    gone.Send("grindhmi/gone/screen", std::string(png.begin(), png.end()));
    off.Send("grindhmi/off/online", "false");
    on.Send("grindhmi/on/online", "true");
    ASSERT_TRUE(Until([&] { return board.Get().size() == 3 && board.Tile("gone")["screen"] != 0; }, 10000))
        << board.Get().dump();
    const auto offSince = Clock::now();

    for (const char* t : {"state", "screen", "online"}) gone.Send(std::string("grindhmi/gone/") + t, "");
    EXPECT_TRUE(Until([&] { return board.Tile("gone").is_null(); }, 5000)) << board.Tile("gone").dump();
    EXPECT_TRUE(Until([&] { return board.Tile("off").is_null(); }, 10000));
    EXPECT_GE(Clock::now() - offSince, std::chrono::seconds(4));
    EXPECT_FALSE(board.Tile("on").is_null()); // online: kept however quiet

    BoardProgram later({"--mqtt=127.0.0.1:" + std::to_string(broker.port), "--http=127.0.0.1:0"});
    ASSERT_GT(later.port, 0) << ReadAll(later.log);
    ASSERT_TRUE(Until([&] { return later.Get().size() >= 2; }, 10000)) << later.Get().dump();
    std::this_thread::sleep_for(Ms(300));
    EXPECT_TRUE(later.Tile("gone").is_null()) << later.Get().dump();
    EXPECT_FALSE(later.Tile("off").is_null()); // its retained "false" is still at the broker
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

// The certificate and key are read from their files: the page comes over
// HTTPS, and a key that others may read is refused before anything is served.
TEST(BoardBroker, HttpsFromTheCertificateFiles) {
    REQUIRE_MOSQUITTO();
    Broker broker;
    ASSERT_TRUE(broker.Start());
    const std::string dir = view_test::TempDir();
    view_test::MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
    const std::string mqtt = "--mqtt=127.0.0.1:" + std::to_string(broker.port);
    {
        BoardProgram board({mqtt, "--http=127.0.0.1:0", "--http-cert=" + dir + "/cert.pem",
                            "--http-key=" + dir + "/key.pem"});
        ASSERT_GT(board.port, 0) << ReadAll(board.log);
        EXPECT_NE(ReadAll(board.log).find("the board at https://"), std::string::npos) << ReadAll(board.log);
        httplib::SSLClient c("127.0.0.1", board.port);
        c.enable_server_certificate_verification(false);
        auto r = c.Get("/machines.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        httplib::Client plain("127.0.0.1", board.port);
        plain.set_read_timeout(5, 0);
        EXPECT_FALSE(plain.Get("/machines.json")); // no plain HTTP beside it
    }
    chmod((dir + "/key.pem").c_str(), 0644);
    BoardProgram open(
        {mqtt, "--http=127.0.0.1:0", "--http-cert=" + dir + "/cert.pem", "--http-key=" + dir + "/key.pem"});
    EXPECT_EQ(open.port, 0);
    EXPECT_FALSE(open.Alive());
    EXPECT_NE(ReadAll(open.log).find("--http-key: "), std::string::npos) << ReadAll(open.log);
    std::filesystem::remove_all(dir);
}

} // namespace
