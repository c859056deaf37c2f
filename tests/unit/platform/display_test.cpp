// SPDX-License-Identifier: MIT
// The display backends: the in-memory display, PNG files, the palette's
// host colours, key routing, the main loop's pace and wake, where the frame
// sits on a screen, the soft keys under a mouse or a finger, and the SDL
// window under SDL's dummy driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "platform/display_factory.h"
#include "platform/display_headless.h"
#include "platform/display_sdl.h"
#include "platform/frame_pace.h"
#include "platform/keys.h"
#include "platform/touch_keys.h"
#include "link/link.h"
#include "platform/palette32.h"
#include "platform/png.h"

using namespace hmi;

namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("grindhmi_display_test_" + name)).string();
}

// A frame buffer holding every palette index, in bands.
void PatternFrame() {
    for (int y = 0; y < SCR_H; ++y)
        for (int x = 0; x < SCR_W; ++x)
            LiveCanvas().px[y * SCR_W + x] = static_cast<uint8_t>((x / 20 + 16 * (y / 15)));
}

TEST(Palette, SixBitIntensitiesScaleRounded) {
    const struct {
        unsigned v;
        uint8_t want;
    } cases[] = {{0, 0},    {1, 4},    {29, 117}, {32, 130}, {40, 162},
                 {48, 194}, {62, 251}, {63, 255}, {200, 255}};
    for (const auto& c : cases) EXPECT_EQ(Intensity8(c.v), c.want) << c.v;
    for (unsigned v = 0; v <= 63; ++v) {
        const int exact2 = static_cast<int>(v * 255 * 2 / 63); // twice the exact value, rounded down
        EXPECT_LE(std::abs(2 * Intensity8(v) - exact2), 1) << v;
    }
}

TEST(Palette, ThirtyTwoBitConversion) {
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    EXPECT_EQ(pal[0], 0xFF000000u);
    EXPECT_EQ(pal[3], 0xFF0075FFu);  // 0, 29, 63
    EXPECT_EQ(pal[14], 0xFFC2C2C2u); // 48, 48, 48
    EXPECT_EQ(pal[15], 0xFFFFFFFFu);
    EXPECT_EQ(pal[200], 0xFF000000u);
    const uint8_t idx[5] = {15, 0, 3, 14, 255};
    uint32_t out[6] = {0, 0, 0, 0, 0, 0x12345678u};
    Convert32(idx, 5, pal, out);
    EXPECT_EQ(out[0], pal[15]);
    EXPECT_EQ(out[2], pal[3]);
    EXPECT_EQ(out[3], pal[14]);
    EXPECT_EQ(out[4], pal[255]);
    EXPECT_EQ(out[5], 0x12345678u);
}

TEST(Palette, WholeFrameConversionWithRepeatedRowsAndPadding) {
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    // Rows 0 and 1 equal, row 2 different from row 1 in one pixel only, the rest
    // a pattern; output rows padded to 700 pixels.
    static uint8_t frame[DISP_W * DISP_H];
    for (int i = 0; i < DISP_W * DISP_H; ++i) frame[i] = static_cast<uint8_t>((i % DISP_W + i / DISP_W) % 16);
    std::memcpy(frame + DISP_W, frame, DISP_W);
    std::memcpy(frame + 2 * DISP_W, frame, DISP_W);
    frame[2 * DISP_W + 639] = 13;
    constexpr int pitch = 700 * 4;
    std::vector<uint32_t> out(700 * DISP_H, 0xDEADBEEFu);
    ConvertFrame32(frame, pal, reinterpret_cast<uint8_t*>(out.data()), pitch);
    int wrong = 0, padding = 0;
    for (int y = 0; y < DISP_H; ++y) {
        for (int x = 0; x < DISP_W; ++x) wrong += out[y * 700 + x] != pal[frame[y * DISP_W + x]];
        for (int x = DISP_W; x < 700; ++x) padding += out[y * 700 + x] != 0xDEADBEEFu;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(padding, 0);
}

TEST(Png, FrameRoundTripInThePalettesColours) {
    PatternFrame();
    SetDisplay(nullptr);
    Refresh();
    const std::string a = TempPath("frame.png"), b = TempPath("doubled.png");
    ASSERT_TRUE(WriteFramePng(a, VIDEORAM));
    ASSERT_TRUE(WriteDoubledPng(b, VIDEOBUF));
    PngImage ia, ib;
    ASSERT_TRUE(ReadPng(a, ia));
    ASSERT_TRUE(ReadPng(b, ib));
    ASSERT_EQ(ia.width, 640);
    ASSERT_EQ(ia.height, 480);
    ASSERT_EQ(ia.rgb.size(), 640u * 480u * 3u);
    EXPECT_TRUE(ia.rgb == ib.rgb);
    int wrong = 0;
    for (int i = 0; i < DISP_W * DISP_H; ++i) {
        const RGB& c = PALETTE[VIDEORAM[i]];
        wrong += ia.rgb[3 * i] != Intensity8(c.r) || ia.rgb[3 * i + 1] != Intensity8(c.g) ||
                 ia.rgb[3 * i + 2] != Intensity8(c.b);
    }
    EXPECT_EQ(wrong, 0);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

TEST(Png, OddSizesAndFailures) {
    const uint8_t px[6] = {0, 15, 3, 9, 13, 14};
    const std::string p = TempPath("small.png");
    ASSERT_TRUE(WritePng(p, px, 3, 2));
    PngImage img;
    ASSERT_TRUE(ReadPng(p, img));
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.rgb[3 * 1], 255); // white
    EXPECT_EQ(img.rgb[3 * 3], 255); // red
    EXPECT_EQ(img.rgb[3 * 3 + 1], 0);
    EXPECT_EQ(img.rgb[3 * 5 + 2], 194); // light grey
    std::filesystem::remove(p);

    EXPECT_FALSE(WritePng(p, px, 0, 2));
    EXPECT_FALSE(WritePng(p, nullptr, 3, 2));
    EXPECT_FALSE(WritePng("/nonexistent-dir/x.png", px, 3, 2));
    EXPECT_FALSE(ReadPng("/nonexistent-dir/x.png", img));
    const std::string junk = TempPath("junk.png");
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(ReadPng(junk, img));
    std::filesystem::remove(junk);
}

TEST(Headless, KeepsTheNewestFrameAndSnapshotsIt) {
    auto d = MakeDisplay(true, false, false);
    SetDisplay(d.get());
    ASSERT_EQ(InitGraph(), 0);
    auto* h = static_cast<HeadlessDisplay*>(d.get());
    EXPECT_TRUE(h->IsOpen());
    EXPECT_EQ(h->Palette(), PALETTE);
    std::memset(LiveCanvas().px, 9, sizeof VIDEOBUF);
    Refresh();
    PatternFrame();
    Refresh();
    EXPECT_EQ(h->Frames(), 2);
    EXPECT_EQ(0, std::memcmp(h->Frame(), VIDEORAM, sizeof VIDEORAM));
    // The snapshot is the headless frame even when VIDEORAM changes later.
    SetDisplay(nullptr);
    std::memset(LiveCanvas().px, 0, sizeof VIDEOBUF);
    Refresh();
    ASSERT_EQ(VIDEORAM[479 * 640 + 639], 0);
    SetDisplay(d.get());
    const std::string p = TempPath("snap.png");
    ASSERT_TRUE(WriteSnapshot(p));
    PngImage img;
    ASSERT_TRUE(ReadPng(p, img));
    const uint8_t idx = h->Frame()[479 * 640 + 639];
    EXPECT_NE(idx, 0);
    EXPECT_EQ(img.rgb[3 * (479 * 640 + 639)], Intensity8(PALETTE[idx].r));
    EXPECT_EQ(img.rgb[3 * (479 * 640 + 639) + 2], Intensity8(PALETTE[idx].b));
    CloseGraph();
    EXPECT_FALSE(h->IsOpen());
    SetDisplay(nullptr);
    d.reset();
    // Without a headless display the snapshot is VIDEORAM.
    std::memset(LiveCanvas().px, 15, sizeof VIDEOBUF);
    Refresh();
    ASSERT_TRUE(WriteSnapshot(p));
    ASSERT_TRUE(ReadPng(p, img));
    EXPECT_EQ(img.rgb[0], 255);
    std::filesystem::remove(p);
}

TEST(Headless, PresentsOnlyAChangedFrame) {
    HeadlessDisplay h;
    SetDisplay(&h);
    ASSERT_EQ(InitGraph(), 0);
    const uint32_t seq = FrameSeq();
    PatternFrame();
    Refresh();
    Refresh(); // the same picture: not presented again
    EXPECT_EQ(h.Frames(), 1);
    EXPECT_EQ(FrameSeq(), seq + 1);
    LiveCanvas().px[SCR_W * SCR_H - 1] ^= 1;
    Refresh();
    EXPECT_EQ(h.Frames(), 2);
    EXPECT_EQ(FrameSeq(), seq + 2);
    EXPECT_EQ(h.Frame()[DISP_W * DISP_H - 1], VIDEOBUF[SCR_W * SCR_H - 1]);
    // A display opened afresh gets the picture again.
    ASSERT_EQ(InitGraph(), 0);
    Refresh();
    EXPECT_EQ(h.Frames(), 1);
    CloseGraph();
    SetDisplay(nullptr);
}

// ---- the main loop's pace and wake -----------------------------------------

TEST(FramePace, PassesKeepTheirCadenceAndNeverComeCloserThanAPeriod) {
    using std::chrono::milliseconds;
    const std::chrono::nanoseconds P = FRAME_PERIOD;
    const FrameTime t0 = FrameTime{} + std::chrono::hours(1);
    FramePace pace;
    EXPECT_TRUE(pace.Ready(t0)); // the first pass at once
    pace.Passed(t0);
    EXPECT_FALSE(pace.Ready(t0 + P - milliseconds(1)));
    EXPECT_EQ(pace.Next(), t0 + P);
    // Passes woken a little late stay on the slots t0 + k P.
    pace.Passed(t0 + P + milliseconds(2));
    EXPECT_EQ(pace.Next(), t0 + 2 * P);
    pace.Passed(t0 + 2 * P + milliseconds(9));
    EXPECT_EQ(pace.Next(), t0 + 3 * P);
    // After an idle spell the next pass is one period after the one that ended it.
    const FrameTime idle = t0 + 100 * P + milliseconds(5);
    EXPECT_TRUE(pace.Ready(idle));
    pace.Passed(idle);
    EXPECT_EQ(pace.Next(), idle + P);
}

TEST(FramePace, WakeMainEndsTheWaitAndIsNotLost) {
    using std::chrono::milliseconds;
    while (WaitForWake(std::chrono::steady_clock::now())) {
    }
    EXPECT_FALSE(WaitForWake(std::chrono::steady_clock::now() + milliseconds(5)));
    WakeMain(); // before the wait: still seen
    EXPECT_TRUE(WaitForWake(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_FALSE(WaitForWake(std::chrono::steady_clock::now()));
    std::thread t([] {
        std::this_thread::sleep_for(milliseconds(20));
        PostKey({Key::Char, true, '5'}); // keys wake the loop
    });
    EXPECT_TRUE(WaitForWake(FrameTime::max()));
    t.join();
    ASSERT_TRUE(KeyWaiting());
    KeyEvent e;
    ASSERT_TRUE(NextKey(e));
    EXPECT_EQ(e, (KeyEvent{Key::Char, true, '5'}));
}

// ---- where the frame sits, and the soft keys under a pointer ----------------

TEST(Placement, WholeFactorsCentredOrStretchedToTheHeight) {
    const struct {
        int w, h;
        bool stretch;
        FramePlace want;
    } cases[] = {
        {640, 480, false, {0, 0, 640, 480}},       {1024, 768, false, {32, 24, 960, 720}},
        {1280, 1024, false, {0, 32, 1280, 960}},   {1920, 1080, false, {320, 60, 1280, 960}},
        {800, 600, false, {80, 60, 640, 480}},     {1366, 768, false, {203, 24, 960, 720}},
        {3840, 2160, false, {480, 0, 2880, 2160}}, {320, 240, false, {0, 0, 320, 240}},
        {639, 479, false, {159, 119, 320, 240}},   {1920, 1080, true, {240, 0, 1440, 1080}},
        {1024, 768, true, {0, 0, 1024, 768}},      {1280, 1024, true, {0, 32, 1280, 960}},
        {1366, 768, true, {171, 0, 1024, 768}},
    };
    for (const auto& c : cases) {
        const FramePlace p = PlaceFrame(c.w, c.h, c.stretch);
        EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h << (c.stretch ? " stretched" : "");
        EXPECT_EQ(p.y, c.want.y) << c.w << "x" << c.h << (c.stretch ? " stretched" : "");
        EXPECT_EQ(p.w, c.want.w) << c.w << "x" << c.h << (c.stretch ? " stretched" : "");
        EXPECT_EQ(p.h, c.want.h) << c.w << "x" << c.h << (c.stretch ? " stretched" : "");
    }
}

// The output point at the middle of frame pixel (fx, fy).
std::pair<int, int> At(const FramePlace& p, int fx, int fy) {
    return {p.x + int((fx * 2 + 1) * (long long)p.w / (2 * SCR_W)),
            p.y + int((fy * 2 + 1) * (long long)p.h / (2 * SCR_H))};
}

TEST(Placement, SoftKeyTabsThroughEveryScale) {
    // Frame pixels on and just off each tab (columns 272 to 316, rows 60k + 14 to 60k + 45).
    for (const FramePlace& p :
         {PlaceFrame(640, 480, false), PlaceFrame(1024, 768, false), PlaceFrame(1920, 1080, false),
          PlaceFrame(1920, 1080, true), PlaceFrame(1366, 768, true), PlaceFrame(320, 240, false)}) {
        const std::string where = std::to_string(p.w) + "x" + std::to_string(p.h);
        for (int k = 0; k < 4; ++k) {
            const int top = 60 * k + 14, bottom = top + 31;
            for (auto [fx, fy] : {std::pair{272, top}, {316, bottom}, {294, top + 15}}) {
                auto [x, y] = At(p, fx, fy);
                EXPECT_EQ(SoftKeyAt(p, x, y), k) << where << " frame " << fx << "," << fy;
            }
            for (auto [fx, fy] :
                 {std::pair{271, top + 10}, {317, top + 10}, {294, top - 1}, {294, bottom + 1}}) {
                auto [x, y] = At(p, fx, fy);
                EXPECT_EQ(SoftKeyAt(p, x, y), -1) << where << " frame " << fx << "," << fy;
            }
        }
        // Outside the frame (the black border) is no key.
        EXPECT_EQ(SoftKeyAt(p, p.x + p.w, p.y + 30 * p.h / SCR_H), -1) << where;
        EXPECT_EQ(SoftKeyAt(p, p.x - 1, p.y + 30 * p.h / SCR_H), -1) << where;
    }
}

// The soft keys' state once the posted key events are taken, bit k for F(k+1).
int g_held = 0;
int HeldBits() {
    for (KeyEvent e; NextKey(e);)
        if (const int k = SoftKeyOf(e.key); k >= 0) g_held = e.down ? g_held | 1 << k : g_held & ~(1 << k);
    return g_held;
}
void ReleaseAll() {
    HeldBits();
    g_held = 0;
}

TEST(SoftKeyHolds, PointersAndKeysHoldTogether) {
    ReleaseAll();
    SoftKeyHolds h;
    const SoftKeyHolds::Pointer mouse{-1, 0}, f1{7, 1}, f2{7, 2};
    h.Press(mouse, 0);
    EXPECT_EQ(HeldBits(), 0b0001);
    h.Press(f1, 2);
    h.Press(f2, 3); // several fingers, several keys
    EXPECT_EQ(HeldBits(), 0b1101);
    h.Move(f2, 3); // moving within the tab keeps it
    EXPECT_EQ(HeldBits(), 0b1101);
    h.Move(f2, -1); // leaving the tab lets go
    EXPECT_EQ(HeldBits(), 0b0101);
    h.Move(f2, 3); // coming back holds nothing
    EXPECT_EQ(HeldBits(), 0b0101);
    h.Release(f2);
    // The keyboard and a finger on the same key: held until both let go.
    h.Keyboard(2, true);
    h.Keyboard(2, true); // a repeat
    h.Release(f1);
    EXPECT_EQ(HeldBits(), 0b0101);
    h.Keyboard(2, false);
    EXPECT_EQ(HeldBits(), 0b0001);
    h.Press(f1, -1); // a press beside the keys holds nothing
    EXPECT_EQ(HeldBits(), 0b0001);
    h.Move(f1, 1); // nor does sliding onto one
    EXPECT_EQ(HeldBits(), 0b0001);
    h.Keyboard(1, true);
    h.ReleasePointers(); // focus lost: the pointers' holds end, the key's stays
    EXPECT_EQ(HeldBits(), 0b0010);
    h.Keyboard(1, false);
    EXPECT_EQ(HeldBits(), 0);
}

// ---- keys ------------------------------------------------------------------

TEST(Keys, WindowKeysBecomeKeyEvents) {
    using K = Key;
    const struct {
        SDL_Keycode sym;
        uint16_t mod;
        bool down;
        KeyEvent want;
    } cases[] = {
        {SDLK_F1, 0, true, {K::F1, true, 0}},          {SDLK_F1, 0, false, {K::F1, false, 0}},
        {SDLK_F4, 0, true, {K::F4, true, 0}},          {SDLK_F4, 0, false, {K::F4, false, 0}},
        {SDLK_F5, 0, true, {K::F5, true, 0}},          {SDLK_F6, 0, true, {K::F6, true, 0}},
        {SDLK_F6, 0, false, {K::F6, false, 0}},        {SDLK_F10, 0, true, {K::F10, true, 0}},
        {SDLK_ESCAPE, 0, true, {K::Esc, true, 0}},     {SDLK_ESCAPE, 0, false, {K::Esc, false, 0}},
        {SDLK_1, 0, true, {K::Char, true, '1'}},       {SDLK_8, 0, true, {K::Char, true, '8'}},
        {SDLK_KP_5, 0, true, {K::Char, true, '5'}},    {SDLK_KP_0, 0, true, {K::Char, true, '0'}},
        {SDLK_5, 0, false, {K::Char, false, '5'}},     {SDLK_a, KMOD_LSHIFT, true, {K::Char, true, 'A'}},
        {SDLK_a, 0, true, {K::Char, true, 'a'}},       {SDLK_UP, 0, true, {K::Up, true, 0}},
        {SDLK_RETURN, 0, true, {K::Enter, true, 0}},   {SDLK_KP_ENTER, 0, true, {K::Enter, true, 0}},
        {SDLK_PRINTSCREEN, 0, true, {K::Print, true, 0}}, {SDLK_LSHIFT, KMOD_LSHIFT, true, {K::None, true, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyOf(c.sym, c.mod, c.down), c.want) << SDL_GetKeyName(c.sym) << (c.down ? " down" : " up");
}

// ---- the SDL window under the dummy video driver -----------------------------

TEST(Sdl, OpensPresentsAndRoutesKeyEventsUnderTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (KeyEvent e; NextKey(e);) {
    }
    auto d = MakeDisplay(false, false);
    SetDisplay(d.get());
    const int rc = InitGraph();
    if (rc != 0) {
        SetDisplay(nullptr);
        GTEST_SKIP() << "no SDL dummy video here (InitGraph " << rc << ")";
    }
    auto* sdl = static_cast<SdlDisplay*>(d.get());
    EXPECT_FALSE(sdl->Path().empty());
    PatternFrame();
    Refresh();
    // The window shows the frame in the palette's colours.
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(sdl->ReadBack(shown, w, h)) << SDL_GetError();
    ASSERT_EQ(w, DISP_W);
    ASSERT_EQ(h, DISP_H);
    {
        uint32_t pal[256];
        Palette32(PALETTE, pal);
        int wrong = 0;
        for (int i = 0; i < DISP_W * DISP_H; ++i) wrong += (shown[i] | 0xFF000000u) != pal[VIDEORAM[i]];
        EXPECT_EQ(wrong, 0);
    }
    // F6 pressed twice (a repeat) and released, then digit 3 and Print
    // Screen, its repeat dropped: one key event each, in order.
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F6;
    SDL_PushEvent(&e);
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.repeat = 0;
    SDL_PushEvent(&e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_3;
    SDL_PushEvent(&e);
    e.key.keysym.sym = SDLK_PRINTSCREEN;
    SDL_PushEvent(&e);
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    EXPECT_TRUE(sdl->Pump());
    std::vector<KeyEvent> got;
    for (KeyEvent k; got.size() < 10 && NextKey(k);) got.push_back(k);
    EXPECT_EQ(got, (std::vector<KeyEvent>{{Key::F6, true, 0},
                                          {Key::F6, true, 0},
                                          {Key::F6, false, 0},
                                          {Key::Char, true, '3'},
                                          {Key::Print, true, 0}}));
    // In kiosk mode closing the window, Esc and F6 do nothing.
    SetKiosk(true);
    for (int k = 0; k < 4; ++k) {
        std::memset(&e, 0, sizeof e);
        e.type = k == 0 ? SDL_QUIT : k == 1 ? SDL_WINDOWEVENT : SDL_KEYDOWN;
        if (k == 1) e.window.event = SDL_WINDOWEVENT_CLOSE;
        if (k >= 2) e.key.keysym.sym = k == 2 ? SDLK_ESCAPE : SDLK_F6;
        SDL_PushEvent(&e);
    }
    Refresh();
    EXPECT_FALSE(KeyWaiting());
    SetKiosk(false);
    EXPECT_FALSE(QuitRequested());
    // Closing the window ends the main loop.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    WaitMain(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(QuitRequested());
    CloseGraph();
    SetDisplay(nullptr);
}

TEST(Sdl, FullScreenUnderTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlDisplay d(true);
    const int rc = d.Open(PALETTE);
    if (rc == 1) GTEST_SKIP() << "no SDL dummy video here";
    EXPECT_TRUE(rc == 0 || rc == 4) << rc;
    static uint8_t frame[DISP_W * DISP_H];
    if (rc == 0) d.Present(frame);
    d.Close();
    d.Close(); // closing twice is harmless
}

// Full screen on the dummy driver's 1024x768 screen: factor 3, centred, crisp.
TEST(Sdl, FullScreenByTheLargestWholeFactorUnderTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlDisplay d(true);
    const int rc = d.Open(PALETTE);
    if (rc != 0) GTEST_SKIP() << "no SDL dummy full screen here (" << rc << ")";
    PatternFrame();
    Refresh(); // fills VIDEORAM
    d.Present(VIDEORAM);
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    ASSERT_TRUE(d.ReadBack(out, w, h)) << SDL_GetError();
    const FramePlace p = PlaceFrame(w, h, false);
    const int k = p.w / SCR_W;
    ASSERT_GE(k, 1);
    EXPECT_EQ(p.h, SCR_H * k);
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    int wrong = 0, border = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t px = out[size_t(y) * w + x] | 0xFF000000u;
            if (x < p.x || y < p.y || x >= p.x + p.w || y >= p.y + p.h)
                border += px != 0xFF000000u;
            else
                wrong += px != pal[VIDEOBUF[((y - p.y) / k) * SCR_W + (x - p.x) / k]];
        }
    EXPECT_EQ(wrong, 0) << w << "x" << h << " at factor " << k;
    EXPECT_EQ(border, 0);
    d.Close();
}

// A present sends only the rectangles that changed; what the window shows
// then must be what a whole redraw of the same frame gives, crisp or
// smooth, at sizes whose factor is whole and not. Changes land anywhere,
// edges and single pixels included, several at once.
TEST(Sdl, ChangedRectanglesShowWhatAWholeRedrawShows) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const struct {
        int w, h;
        bool stretch;
    } sizes[] = {{640, 480, false}, {960, 720, false}, {1000, 600, false}, {1000, 600, true}, {1440, 1080, true},
                 {333, 250, true}};
    for (const auto& sz : sizes) {
        SdlDisplay d(false, sz.stretch);
        if (d.Open(PALETTE) != 0) GTEST_SKIP() << "no SDL dummy video here";
        SDL_SetWindowSize(d.Window(), sz.w, sz.h);
        d.Pump();
        const std::string where =
            std::to_string(sz.w) + "x" + std::to_string(sz.h) + (sz.stretch ? " stretched" : "");
        static uint8_t frame[DISP_W * DISP_H];
        for (int i = 0; i < DISP_W * DISP_H; ++i) frame[i] = uint8_t((i / DISP_W / 7 + i % DISP_W / 5) % 16);
        d.Present(frame);
        unsigned seed = 7;
        auto rnd = [&seed](int n) { return int((seed = seed * 1103515245u + 12345u) >> 8) % n; };
        for (int round = 0; round < 12; ++round) {
            const int count = 1 + round % 4;
            for (int k = 0; k < count; ++k) {
                // A rectangle, a pixel or a stripe at an edge.
                const int x0 = round == 3 ? DISP_W - 1 : rnd(DISP_W), y0 = round == 5 ? 0 : rnd(DISP_H);
                const int w = k == 0 && round % 2 ? 1 : 1 + rnd(40), h = k == 0 && round % 2 ? 1 : 1 + rnd(30);
                for (int y = y0; y < std::min(y0 + h, DISP_H); ++y)
                    for (int x = x0; x < std::min(x0 + w, DISP_W); ++x)
                        frame[y * DISP_W + x] = uint8_t(rnd(256));
            }
            d.Present(frame);
            std::vector<uint32_t> partial, whole;
            int w = 0, h = 0;
            ASSERT_TRUE(d.ReadBack(partial, w, h)) << where;
            ASSERT_EQ(w, sz.w) << where;
            d.Present(nullptr); // everything again from the same frame
            ASSERT_TRUE(d.ReadBack(whole, w, h)) << where;
            int wrong = 0, first = -1;
            for (size_t i = 0; i < whole.size(); ++i)
                if (partial[i] != whole[i] && wrong++ == 0) first = int(i);
            ASSERT_EQ(wrong, 0) << where << ", round " << round << ": first at (" << first % w << ", "
                                << first / w << ")";
        }
        d.Close();
    }
}

// Mouse and fingers on the soft-key tabs, through the window's scale, as SDL
// events; the window is resized between rounds and stretched in the last.
TEST(Sdl, MouseAndTouchHoldTheSoftKeysThroughTheWindowsScale) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ReleaseAll();
    const struct {
        int w, h;
        bool stretch;
    } sizes[] = {
        {640, 480, false}, {960, 720, false}, {1000, 600, false}, {1000, 600, true}, {400, 300, false}};
    for (const auto& sz : sizes) {
        SdlDisplay d(false, sz.stretch);
        if (d.Open(PALETTE) != 0) GTEST_SKIP() << "no SDL dummy video here";
        SDL_SetWindowSize(d.Window(), sz.w, sz.h);
        d.Pump();
        int ww = 0, wh = 0;
        SDL_GetWindowSize(d.Window(), &ww, &wh);
        ASSERT_EQ(ww, sz.w);
        ASSERT_EQ(wh, sz.h);
        const std::string where =
            std::to_string(sz.w) + "x" + std::to_string(sz.h) + (sz.stretch ? " stretched" : "");
        const FramePlace p = PlaceFrame(sz.w, sz.h, sz.stretch);
        auto send = [](SDL_Event e) { SDL_PushEvent(&e); };
        SDL_Event e;
        // The mouse on F2's tab, moved within it, then off it (F2 lets go), released.
        auto [x, y] = At(p, 290, 60 + 14 + 16);
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x, e.button.y = y;
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0b0010) << where;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEMOTION;
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = At(p, 310, 80).first, e.motion.y = At(p, 310, 80).second;
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0b0010) << where;
        e.motion.x = At(p, 250, 80).first;
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0) << where;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0) << where;
        // Two fingers on F1 and F4, with F3 held on the keyboard; SDL's mouse
        // events made from touches count once, as fingers.
        std::memset(&e, 0, sizeof e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_F3;
        send(e);
        auto finger = [&](Uint32 type, SDL_FingerID id, int fx, int fy) {
            SDL_Event f;
            std::memset(&f, 0, sizeof f);
            f.type = type;
            f.tfinger.touchId = 1;
            f.tfinger.fingerId = id;
            auto [px, py] = At(p, fx, fy);
            f.tfinger.x = (float(px) + 0.5f) / float(sz.w);
            f.tfinger.y = (float(py) + 0.5f) / float(sz.h);
            send(f);
        };
        finger(SDL_FINGERDOWN, 10, 280, 20);
        finger(SDL_FINGERDOWN, 11, 300, 200);
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.which = SDL_TOUCH_MOUSEID;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = At(p, 290, 140).first, e.button.y = At(p, 290, 140).second; // would be F3
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0b1101) << where;
        finger(SDL_FINGERUP, 10, 280, 20);
        std::memset(&e, 0, sizeof e);
        e.type = SDL_KEYUP;
        e.key.keysym.sym = SDLK_F3;
        send(e);
        d.Pump();
        EXPECT_EQ(HeldBits(), 0b1000) << where;
        finger(SDL_FINGERMOTION, 11, 300, 240 - 10); // off the tab, below it
        d.Pump();
        EXPECT_EQ(HeldBits(), 0) << where;
        d.Close();
    }
}

// In panel mode the soft keys are the panel's: pointers hold nothing.
TEST(Sdl, PointersHoldNothingInPanelMode) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ReleaseAll();
    SdlDisplay d(false);
    if (d.Open(PALETTE) != 0) GTEST_SKIP() << "no SDL dummy video here";
    SetPanelKeys(true);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 590, e.button.y = 60;
    SDL_PushEvent(&e);
    d.Pump();
    EXPECT_EQ(HeldBits(), 0);
    SetPanelKeys(false);
    SDL_PushEvent(&e);
    d.Pump();
    EXPECT_EQ(HeldBits(), 1);
    d.Close(); // the hold ends with the window
    EXPECT_EQ(HeldBits(), 0);
}

} // namespace
