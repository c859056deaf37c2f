// The display backends: the in-memory display, PNG files, the palette's
// host colours, key routing and the SDL window under SDL's dummy driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "platform/display_factory.h"
#include "platform/display_headless.h"
#include "platform/display_sdl.h"
#include "platform/keys.h"
#include "platform/palette32.h"
#include "platform/png.h"

using namespace hmi;

namespace {

// The names are the same in every run, so each test passes a name of its own and removes its files
// at its end.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("grindhmi_display_test_" + name)).string();
}

// A frame buffer holding every palette index, in bands.
void PatternFrame() {
    // Steps of 20 pixels across add 0 to 15 and steps of 15 rows down add multiples of 16. The
    // pixel at x = 45, y = 31 gets 2 + 16 * 2 = 34.
    for (int y = 0; y < SCR_H; ++y)
        for (int x = 0; x < SCR_W; ++x)
            VIDEOBUF[y * SCR_W + x] = static_cast<uint8_t>((x / 20 + 16 * (y / 15)));
}

// The expected values are v * 255 / 63 rounded to the nearest: 29 gives 117.4 and so 117, 32 gives
// 129.5 and so 130. An input above 63, such as 200, is held at 255 instead of wrapping in the
// uint8_t.
TEST(Palette, SixBitIntensitiesScaleRounded) {
    const struct {
        unsigned v;
        uint8_t want;
    } cases[] = {{0, 0},    {1, 4},    {29, 117}, {32, 130}, {40, 162},
                 {48, 194}, {62, 251}, {63, 255}, {200, 255}};
    for (const auto& c : cases) EXPECT_EQ(Intensity8(c.v), c.want) << c.v;
    for (unsigned v = 0; v <= 63; ++v) {
        // Doubling keeps half steps in integers: for v = 32, 16320 / 63 gives 259, and 2 * 130 =
        // 260 is 1 away. Where the doubled value is odd, both neighbours pass (129 would too), so
        // the direction of rounding is held by the table above.
        const int exact2 = static_cast<int>(v * 255 * 2 / 63); // twice the exact value, rounded down
        EXPECT_LE(std::abs(2 * Intensity8(v) - exact2), 1) << v;
    }
}

TEST(Palette, ThirtyTwoBitConversion) {
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    EXPECT_EQ(pal[0], 0xFF000000u);
    // The layout is 0xAARRGGBB with alpha always full in these entries: green 29 scales to 117,
    // which is 0x75, and blue 63 to 0xFF.
    EXPECT_EQ(pal[3], 0xFF0075FFu);  // 0, 29, 63
    EXPECT_EQ(pal[14], 0xFFC2C2C2u); // 48, 48, 48
    EXPECT_EQ(pal[15], 0xFFFFFFFFu);
    EXPECT_EQ(pal[200], 0xFF000000u);
    const uint8_t idx[5] = {15, 0, 3, 14, 255};
    // The sixth element is a sentinel: the conversion is asked for five pixels and must leave
    // 0x12345678 in place.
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
    // Equal neighbouring rows are the case where a converter may reuse the row it has just
    // written; the result must still match a pixel by pixel lookup.
    std::memcpy(frame + DISP_W, frame, DISP_W);
    std::memcpy(frame + 2 * DISP_W, frame, DISP_W);
    // The changed pixel is the last of its row, where the pattern had 639 % 16 = 15, so a row
    // comparison that stops early would take row 2 for a repeat and show the wrong colour.
    frame[2 * DISP_W + 639] = 13;
    // The pitch is in bytes, 2800 a row, of which the pixels fill 2560. The other 60 pixels of
    // each row must keep their 0xDEADBEEF.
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
    // With no display set, Refresh still has to bring VIDEORAM up to date from VIDEOBUF, since the
    // first file is written from VIDEORAM.
    SetDisplay(nullptr);
    Refresh();
    const std::string a = TempPath("frame.png"), b = TempPath("doubled.png");
    ASSERT_TRUE(WriteFramePng(a, VIDEORAM));
    // This writer starts from the small buffer and doubles it itself, so equal pixels in both
    // files show that it doubles in the same way as Refresh.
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
    // Three pixels by two rows, so pixel 3 (index 9) opens the second row and its red sits at
    // rgb[9]. An odd width shows up row padding that a 640 pixel frame would hide.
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

    // The file was removed just above, so these calls start without one. A zero width, missing
    // pixels and a directory that does not exist must each come back as false.
    EXPECT_FALSE(WritePng(p, px, 0, 2));
    EXPECT_FALSE(WritePng(p, nullptr, 3, 2));
    EXPECT_FALSE(WritePng("/nonexistent-dir/x.png", px, 3, 2));
    EXPECT_FALSE(ReadPng("/nonexistent-dir/x.png", img));
    const std::string junk = TempPath("junk.png");
    // This file opens and reads without trouble, so the refusal has to come from its contents,
    // unlike the missing path above.
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(ReadPng(junk, img));
    std::filesystem::remove(junk);
}

TEST(Headless, KeepsTheNewestFrameAndSnapshotsIt) {
    auto d = MakeDisplay(true, false, false);
    // The display must be set before InitGraph, which opens whichever one is current.
    SetDisplay(d.get());
    ASSERT_EQ(InitGraph(), 0);
    auto* h = static_cast<HeadlessDisplay*>(d.get());
    EXPECT_TRUE(h->IsOpen());
    EXPECT_EQ(h->Palette(), PALETTE);
    // The first frame differs from the second, so a display that kept the older one would fail the
    // comparison below.
    std::memset(VIDEOBUF, 9, sizeof VIDEOBUF);
    Refresh();
    PatternFrame();
    Refresh();
    EXPECT_EQ(h->Frames(), 2);
    EXPECT_EQ(0, std::memcmp(h->Frame(), VIDEORAM, sizeof VIDEORAM));
    // The snapshot is the headless frame even when VIDEORAM changes later.
    std::memset(VIDEORAM, 0, sizeof VIDEORAM);
    const std::string p = TempPath("snap.png");
    ASSERT_TRUE(WriteSnapshot(p));
    PngImage img;
    ASSERT_TRUE(ReadPng(p, img));
    // VIDEORAM has just been cleared, so a nonzero index in the last pixel shows that the display
    // holds a copy of its own.
    const uint8_t idx = h->Frame()[479 * 640 + 639];
    EXPECT_NE(idx, 0);
    EXPECT_EQ(img.rgb[3 * (479 * 640 + 639)], Intensity8(PALETTE[idx].r));
    EXPECT_EQ(img.rgb[3 * (479 * 640 + 639) + 2], Intensity8(PALETTE[idx].b));
    CloseGraph();
    EXPECT_FALSE(h->IsOpen());
    // SetDisplay was given a bare pointer while d owns the object, so it is taken back before d is
    // reset; otherwise the next drawing call could reach a destroyed display.
    SetDisplay(nullptr);
    d.reset();
    // Without a headless display the snapshot is VIDEORAM.
    std::memset(VIDEORAM, 15, sizeof VIDEORAM);
    ASSERT_TRUE(WriteSnapshot(p));
    ASSERT_TRUE(ReadPng(p, img));
    EXPECT_EQ(img.rgb[0], 255);
    std::filesystem::remove(p);
}

TEST(Headless, PacesItselfAtAboutSixtyFramesASecond) {
    static uint8_t frame[DISP_W * DISP_H];
    HeadlessDisplay paced(true), unpaced(false);
    paced.Open(PALETTE);
    unpaced.Open(PALETTE);
    using clock = std::chrono::steady_clock;
    // Only lower bounds: a loaded machine can make either slower, never faster.
    auto t0 = clock::now();
    // Twelve frames at 60 a second have eleven gaps between them, about 183 ms, so the bound of
    // 180 ms holds even if the first frame goes out without a wait.
    for (int i = 0; i < 12; ++i) paced.Present(frame);
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(180));
    // 200 paced frames would take 3.3 s.
    t0 = clock::now();
    for (int i = 0; i < 200; ++i) unpaced.Present(frame);
    EXPECT_EQ(unpaced.Frames(), 200);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(3));
}

// ---- keys ------------------------------------------------------------------

TEST(Keys, RoutedAsTheConsoleAndTheKeyboardHookSawThem) {
    // In the expected columns -1 means that nothing is delivered. The hook gets scan codes, with
    // 0x80 added on release (0x3B becomes 0xBB); extended is the code that follows a 0 in the
    // console queue; ch is a plain character. F1 and F4 go to both hook and console when pressed,
    // F5 and above to the console alone.
    const struct {
        SDL_Keycode sym;
        uint16_t mod;
        bool down;
        int hook, extended, ch;
    } cases[] = {
        {SDLK_F1, 0, true, 0x3B, 0x3B, -1}, {SDLK_F1, 0, false, 0xBB, -1, -1},
        {SDLK_F4, 0, true, 0x3E, 0x3E, -1}, {SDLK_F4, 0, false, 0xBE, -1, -1},
        {SDLK_F5, 0, true, -1, 0x3F, -1},   {SDLK_F6, 0, true, -1, 0x40, -1},
        {SDLK_F6, 0, false, -1, -1, -1},    {SDLK_F10, 0, true, -1, 0x44, -1},
        {SDLK_ESCAPE, 0, true, -1, -1, 27}, {SDLK_ESCAPE, 0, false, -1, -1, -1},
        {SDLK_1, 0, true, -1, -1, '1'},     {SDLK_8, 0, true, -1, -1, '8'},
        {SDLK_KP_5, 0, true, -1, -1, '5'},  {SDLK_KP_0, 0, true, -1, -1, '0'},
        {SDLK_5, 0, false, -1, -1, -1},     {SDLK_a, KMOD_LSHIFT, true, -1, -1, 'A'},
        {SDLK_a, 0, true, -1, -1, 'a'},     {SDLK_UP, 0, true, -1, 0x48, -1},
        {SDLK_RETURN, 0, true, -1, -1, 13}, {SDLK_LSHIFT, KMOD_LSHIFT, true, -1, -1, -1},
    };
    for (const auto& c : cases) {
        const KeyRoute r = RouteKey(c.sym, c.mod, c.down);
        EXPECT_EQ(r.hook, c.hook) << SDL_GetKeyName(c.sym) << (c.down ? " down" : " up");
        EXPECT_EQ(r.extended, c.extended) << SDL_GetKeyName(c.sym) << (c.down ? " down" : " up");
        EXPECT_EQ(r.ch, c.ch) << SDL_GetKeyName(c.sym) << (c.down ? " down" : " up");
    }
}

// ---- the SDL window under the dummy video driver -----------------------------

TEST(Sdl, OpensPresentsAndRoutesKeyEventsUnderTheDummyDriver) {
    // SDL reads the driver names when its video and audio start, so they must be in the
    // environment before InitGraph.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    while (KeyWaiting()) ReadKey();
    auto d = MakeDisplay(false, false);
    SetDisplay(d.get());
    const int rc = InitGraph();
    if (rc != 0) {
        // GTEST_SKIP returns from the test and d is destroyed with it, so the display is detached
        // first.
        SetDisplay(nullptr);
        GTEST_SKIP() << "no SDL dummy video here (InitGraph " << rc << ")";
    }
    PatternFrame();
    Refresh();
    // The window shows the frame in the palette's colours.
    std::vector<uint32_t> shown(DISP_W * DISP_H);
    ASSERT_TRUE(static_cast<SdlDisplay*>(d.get())->ReadBack(shown.data())) << SDL_GetError();
    {
        uint32_t pal[256];
        Palette32(PALETTE, pal);
        int wrong = 0;
        // Alpha is forced to full on the pixels read back, so only the colours are compared.
        for (int i = 0; i < DISP_W * DISP_H; ++i) wrong += (shown[i] | 0xFF000000u) != pal[VIDEORAM[i]];
        EXPECT_EQ(wrong, 0);
    }
    // F6 pressed twice (a repeat) and released, then digit 3: the console
    // queue gets 0 0x40 twice, then '3'.
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F6;
    SDL_PushEvent(&e);
    // A held key arrives as further key-down events with repeat set, and these must queue codes
    // just as the first press does. The release queues nothing.
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.repeat = 0;
    SDL_PushEvent(&e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_3;
    SDL_PushEvent(&e);
    // Pushed events wait in SDL's own queue until Refresh handles them, so the console queue is
    // read only after this call.
    Refresh();
    std::vector<int> got;
    while (KeyWaiting() && got.size() < 10) got.push_back(ReadKey());
    EXPECT_EQ(got, (std::vector<int>{0, 0x40, 0, 0x40, '3'}));
    // In kiosk mode closing the window, Esc and F6 do nothing.
    SetKiosk(true);
    // The four rounds push a quit request, a window close, Esc and F6, in that order.
    for (int k = 0; k < 4; ++k) {
        std::memset(&e, 0, sizeof e);
        e.type = k == 0 ? SDL_QUIT : k == 1 ? SDL_WINDOWEVENT : SDL_KEYDOWN;
        if (k == 1) e.window.event = SDL_WINDOWEVENT_CLOSE;
        if (k >= 2) e.key.keysym.sym = k == 2 ? SDLK_ESCAPE : SDLK_F6;
        SDL_PushEvent(&e);
    }
    Refresh();
    EXPECT_FALSE(KeyWaiting());
    // Kiosk mode outlasts the loop, and left on it would swallow the quit request pushed next.
    SetKiosk(false);
    // Closing the window is Esc for the main loop.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    Refresh();
    got.clear();
    while (KeyWaiting() && got.size() < 10) got.push_back(ReadKey());
    EXPECT_FALSE(got.empty());
    if (!got.empty()) {
        // Only the last code is compared, so others may come before the Esc.
        EXPECT_EQ(got.back(), 27);
    }
    CloseGraph();
    SetDisplay(nullptr);
}

TEST(Sdl, FullScreenUnderTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlDisplay d(true);
    const int rc = d.Open(PALETTE);
    // A result of 1 is taken as no video here and skips the test. Both 0 and 4 are accepted after
    // that, but a frame is presented only after 0.
    if (rc == 1) GTEST_SKIP() << "no SDL dummy video here";
    EXPECT_TRUE(rc == 0 || rc == 4) << rc;
    static uint8_t frame[DISP_W * DISP_H];
    if (rc == 0) d.Present(frame);
    d.Close();
    d.Close(); // closing twice is harmless
}

} // namespace
