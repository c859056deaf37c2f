// SPDX-License-Identifier: MIT
// What the screen suites share: a writer of text database files, a small
// database in which text n of language l reads "L<l>T<n>", a fixture that
// starts every case from InitScr and a cleared snapshot, and a check that a
// region of the frame is exactly what a given drawing puts there on a fresh
// background.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/gauges.h"
#include "widgets/list.h"
#include "widgets/softkeys.h"
#include "widgets_pixels.h"

namespace scr_test {

namespace fs = std::filesystem;
using Frame = std::vector<uint8_t>;

inline constexpr int LANGS = 3; // languages with texts of their own; the others read language 0's block

// "L<l>T<n>" for every text number n of languages 0 to LANGS - 1.
inline std::string TextOf(int l, int n) {
    return "L" + std::to_string(l) + "T" + std::to_string(n);
}

// TEXTS/INDEX.BIN and TEXTS/TEXT.BIN below dir, the directory made first.
inline void WriteTextDb(const fs::path& dir, const std::vector<uint8_t>& index,
                        const std::vector<uint8_t>& text) {
    fs::create_directories(dir / "TEXTS");
    for (auto [name, data] : {std::pair{"TEXTS/INDEX.BIN", &index}, std::pair{"TEXTS/TEXT.BIN", &text}}) {
        FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data->data(), 1, data->size(), f);
        std::fclose(f);
    }
}

inline void WriteTextFiles(const fs::path& dir) {
    std::vector<uint8_t> index(16384, 0xFF), text(128, 0);
    for (int l = 0; l < LANGS; l++) {
        const int start = int(text.size());
        text[2 * l] = uint8_t(start / 4);
        text[2 * l + 1] = uint8_t(start / 4 >> 8);
        for (int n = 0; n < 512; n++) {
            const int at = int(text.size()) - start, e = 512 * l + n;
            index[2 * e] = uint8_t(at), index[2 * e + 1] = uint8_t(at >> 8);
            const std::string t = TextOf(l, n);
            text.insert(text.end(), t.begin(), t.end());
            text.push_back(0);
        }
        while (text.size() % 4) text.push_back(0);
        const std::string id = "ID" + std::to_string(l); // language identifier
        std::memcpy(&text[64 + 4 * l], id.data(), id.size());
    }
    WriteTextDb(dir, index, text);
}

inline Frame Snap() {
    return Frame(hmi::VIDEOBUF, hmi::VIDEOBUF + sizeof hmi::VIDEOBUF);
}

using widgets_test::Px;

inline int Count(const Frame& f, int l, int t, int r, int b, int color) {
    int n = 0;
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) n += f[y * hmi::SCR_W + x] == color;
    return n;
}

// Region (l, t)-(r, b) of got equals what draw puts there after Background().
// The frame buffer is left holding got again.
inline ::testing::AssertionResult Same(const Frame& got, int l, int t, int r, int b,
                                       const std::function<void()>& draw) {
    hmi::Background();
    draw();
    const Frame want = Snap();
    std::memcpy(hmi::LiveCanvas().px, got.data(), got.size());
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) {
            const int i = y * hmi::SCR_W + x;
            if (got[i] != want[i])
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(got[i])
                                                     << ", expected " << int(want[i]);
        }
    return ::testing::AssertionSuccess();
}

// The pixels in color inside the cell of str at (x, y), and a few columns
// beyond it, are exactly those str puts there.
inline ::testing::AssertionResult TextIs(const Frame& got, int x, int y, const std::string& str,
                                         hmi::Font font, int color) {
    std::memset(hmi::LiveCanvas().px, 255, sizeof hmi::VIDEOBUF);
    hmi::Text(x, y, str.c_str(), font, color);
    const Frame want = Snap();
    std::memcpy(hmi::LiveCanvas().px, got.data(), got.size());
    const int w = hmi::GetTextWidth(str.c_str(), font) + 6, h = hmi::GetTextHeight(str.c_str(), font);
    for (int yy = y; yy < y + h && yy < hmi::SCR_H; yy++)
        for (int xx = x; xx < x + w && xx < hmi::SCR_W; xx++) {
            const int i = yy * hmi::SCR_W + xx;
            if ((got[i] == color) != (want[i] == color))
                return ::testing::AssertionFailure()
                       << "\"" << str << "\" in colour " << color << " at (" << x << ", " << y << "): pixel ("
                       << xx << ", " << yy << ") is " << int(got[i]);
        }
    return ::testing::AssertionSuccess();
}

// The hand-wheel indicator at (x, y): its mode 0 to 3 when the place holds
// exactly what HandWheel draws there, -1 when the place shows no wheel (the
// wheel's yellow rim is missing), -2 when a wheel is there but not exactly.
inline int WheelAt(const Frame& got, int x, int y) {
    const int b = y + 7 + hmi::SYMBOL[0x10].h - 1;
    for (int m = 3; m >= 0; m--)
        if (Same(got, x, y, x + 15, b, [&] { hmi::HandWheel(x, y, m); })) return m;
    if (!widgets_test::GlyphAt(x, y + 7, hmi::SYMBOL, 0x11, 13)) return -1; // Same left got in VIDEOBUF
    return -2;
}
inline int WheelAt(const Frame& got, const hmi::Point& p) {
    return WheelAt(got, p.x, p.y);
}

inline std::string Str(const char* p) {
    return p ? p : "(null)";
}

// The soft keys of the last frame: all eight lines, a null line as "(null)";
// or one key k (0 to 3) as "first|second", a null line as an empty side.
inline std::vector<std::string> Keys() {
    std::vector<std::string> k;
    for (auto& b : hmi::Btns) k.push_back(Str(b[0])), k.push_back(Str(b[1]));
    return k;
}
inline std::string Key(int k) {
    const auto side = [&](int line) { return std::string(hmi::Btns[k][line] ? hmi::Btns[k][line] : ""); };
    return side(0) + "|" + side(1);
}

class ScrTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / ("scr_test." + std::to_string(::getpid())));
        WriteTextFiles(*dir_);
        hmi::SetDataDir(dir_->c_str());
        ASSERT_EQ(hmi::InitLang(), 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        hmi::FreshLiveDisplay();
        hmi::InitScr();
        hmi::DBUF[365] = 2; // texts "L2T<n>"
    }
    // One frame through the dispatcher in mode; the frame it drew.
    static Frame Draw(int mode) {
        hmi::DBUF[256] = uint8_t(mode);
        hmi::Screen();
        return Snap();
    }
    static void Set24(int off, int v) {
        hmi::DBUF[off] = uint8_t(v >> 16), hmi::DBUF[off + 1] = uint8_t(v >> 8),
        hmi::DBUF[off + 2] = uint8_t(v);
    }
    static fs::path* dir_;
};
inline fs::path* ScrTest::dir_ = nullptr;

} // namespace scr_test
