// SPDX-License-Identifier: MIT
// Displays of their own: DrawScreen draws a frame into a canvas with a
// display's own memory, so that two displays in one process (a past moment
// beside the live one, two machines) draw independently. The frames are the
// golden cases of tests/golden/cases.txt that a block, the keys, the link
// state and the debug display describe; each picture must equal its
// reviewed golden, on one thread and on several at once, however the
// displays' frames interleave. The ThreadSanitizer build (make tsan-check)
// runs this suite.
#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "core/frame.h"
#include "graphics/graphics.h"
#include "platform/png.h"
#include "platform/safe_file.h"
#include "screens/dispatch.h"
#include "sim/fields.h"
#include "sim/scenario.h"
#include "texts/lang.h"
#include "widgets/frames.h"

namespace {

namespace fs = std::filesystem;
using namespace hmi;

const fs::path kGolden = fs::path(GRIND_SOURCE_DIR) / "tests" / "golden";

// One golden case: the frame, the debug display, the frames drawn in a row.
struct Case {
    std::string name;
    FrameInput frame;
    int lcd = 0;
    long frames = 1;
    PngImage golden;
};

long Number(const std::string& s) {
    return std::stol(s, nullptr, 0);
}

// The case of one line of cases.txt, false for a line this suite cannot
// describe as a frame (a scenario, a capture, a block file, the blink phase).
bool ParseCase(const std::string& line, Case& c) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return false;
    c.name = w[0];
    c.frame = FrameInput{};
    PrimeFrame(c.frame);
    c.frame.linkUp = true;
    c.frame.gen = 1;
    c.frame.received = DBUF_SIZE; // as grindrender: the whole frame received
    for (size_t i = 1; i < w.size(); i++) {
        const std::string& a = w[i];
        if ((a == "--set" || a == "--set24") && i + 1 < w.size()) {
            const std::string& kv = w[++i];
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) return false;
            const std::string key = kv.substr(0, eq);
            if (std::isalpha(static_cast<unsigned char>(key[0]))) {
                // A field by name, written as grindrender writes it (a text without its quotes).
                std::string value = kv.substr(eq + 1), err;
                const sim::NamedField* nf = sim::FindField(key.substr(0, key.find_first_of("[.")));
                if (nf && nf->kind == sim::Kind::Chars && key.find_first_of("[.") == std::string::npos &&
                    (value.empty() || value[0] != '"'))
                    value = '"' + value + '"';
                if (!sim::AssignField(c.frame.block, key, value, true, err)) return false;
                continue;
            }
            const int off = int(Number(key));
            const long v = Number(kv.substr(eq + 1));
            if (a == "--set") {
                c.frame.block[off] = uint8_t(v);
            } else {
                const uint32_t u = uint32_t(v) & 0xFFFFFF;
                c.frame.block[off] = uint8_t(u >> 16), c.frame.block[off + 1] = uint8_t(u >> 8),
                c.frame.block[off + 2] = uint8_t(u);
            }
        } else if (a.rfind("--buttons=", 0) == 0) {
            c.frame.buttons = uint8_t(Number(a.substr(10)));
        } else if (a.rfind("--frames=", 0) == 0) {
            c.frames = Number(a.substr(9));
        } else if (a == "--lcd") {
            c.lcd = 1;
        } else if (a == "--link-down") {
            c.frame.linkUp = false;
        } else {
            return false;
        }
    }
    return ReadPng((kGolden / (c.name + ".png")).string(), c.golden);
}

// "" when canvas, doubled as presented, shows exactly the golden picture.
std::string Differs(const Canvas& canvas, const PngImage& want) {
    if (want.width != DISP_W || want.height != DISP_H) return "golden is not 640x480";
    for (int y = 0; y < DISP_H; y++)
        for (int x = 0; x < DISP_W; x++) {
            const RGB c = PALETTE[canvas.px[(y / 2) * SCR_W + x / 2]];
            const uint8_t* g = &want.rgb[3 * (size_t(y) * DISP_W + x)];
            const auto v = [](uint8_t i) { return uint8_t((i * 255 + 31) / 63); };
            if (v(c.r) != g[0] || v(c.g) != g[1] || v(c.b) != g[2])
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
        }
    return "";
}

// The picture a fresh display shows of case c after its frames.
void DrawCase(const Case& c, Canvas& canvas) {
    ScreenMemory mem;
    mem.lcdOn = c.lcd;
    for (long k = 0; k < c.frames; k++) DrawScreen(c.frame, canvas, mem);
}

class TwoDisplays : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string data = GRIND_DATA_BUILD_DIR;
        SetDataDir(data.c_str());
        ASSERT_EQ(InitLang(), 0);
        uint64_t size;
        const char* why = "";
        const int fd = OpenDataFile((data + "/LOGO/LOGO.BIN").c_str(), &size, &why);
        ASSERT_GE(fd, 0) << why;
        uint8_t logoFile[LOGO_BYTES] = {};
        const long logoRead = ReadDataAt(fd, logoFile, sizeof logoFile, 0);
        SetLogo(logoFile, logoRead > 0 ? size_t(logoRead) : 0);
        CloseDataFile(fd);
        cases_ = new std::vector<Case>;
        std::ifstream in(kGolden / "cases.txt");
        for (std::string line; std::getline(in, line);) {
            Case c;
            bool ok = false;
            try {
                ok = ParseCase(line, c);
            } catch (const std::exception&) { // a number this suite cannot read: not a case of it
            }
            if (ok) cases_->push_back(std::move(c));
        }
    }
    static void TearDownTestSuite() { delete cases_; }
    static std::vector<Case>* cases_;
};
std::vector<Case>* TwoDisplays::cases_ = nullptr;

TEST_F(TwoDisplays, EachFrameDrawsItsGoldenPicture) {
    ASSERT_GE(cases_->size(), 40u); // most cases are frames of this kind
    auto canvas = std::make_unique<Canvas>();
    for (const Case& c : *cases_) {
        DrawCase(c, *canvas);
        EXPECT_EQ(Differs(*canvas, c.golden), "") << c.name;
    }
}

// The live display keeps its picture and memory while another draws.
TEST_F(TwoDisplays, AnotherDisplayLeavesTheLiveOneAlone) {
    InitScr();
    DBUF[fld::Mode.off] = 7;
    Screen();
    const std::vector<uint8_t> live(VIDEOBUF, VIDEOBUF + sizeof VIDEOBUF);
    const int pos = LiveScreen().pos[POS_PGMLIST];
    auto canvas = std::make_unique<Canvas>();
    for (const Case& c : *cases_) DrawCase(c, *canvas);
    EXPECT_EQ(std::memcmp(live.data(), VIDEOBUF, live.size()), 0);
    EXPECT_EQ(LiveScreen().pos[POS_PGMLIST], pos);
    EXPECT_EQ(DBUF[fld::Mode.off], 7);
}

// Two (and four) threads, each a display of its own drawing the cases in its
// own order at the same time: the bar-graph animations, the languages, the
// help texts and the list positions of one never reach another.
TEST_F(TwoDisplays, ThreadsDrawDifferentFramesAtOnce) {
    const size_t n = cases_->size();
    for (int threads : {2, 4}) {
        std::vector<std::vector<std::string>> faults(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] {
                auto canvas = std::make_unique<Canvas>();
                for (int round = 0; round < 3; round++)
                    for (size_t k = 0; k < n; k++) {
                        const Case& c = (*cases_)[(k * (2 * t + 1) + size_t(7 * t)) % n];
                        DrawCase(c, *canvas);
                        const std::string d = Differs(*canvas, c.golden);
                        if (!d.empty()) faults[t].push_back(c.name + ": " + d);
                    }
            });
        for (auto& th : pool) th.join();
        for (int t = 0; t < threads; t++)
            EXPECT_TRUE(faults[t].empty()) << threads << " threads, thread " << t << ": " << faults[t][0];
    }
}

} // namespace
