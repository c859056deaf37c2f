// SPDX-License-Identifier: MIT
// The frame buffer, the five primitives, the palette and Refresh.
//
// Every primitive clips to the 320x240 frame, so whatever coordinates arrive
// (from texts, the logo or status-block values) nothing is written outside
// VIDEOBUF. Pixels outside the frame are simply not drawn. The clipping works
// on the ends after they are put in order and never forms a sum or difference
// that could overflow, so any int is safe.
#include "graphics/graphics.h"
#include "graphics/display.h"

#include <atomic>
#include <cstring>

namespace hmi {

static Canvas g_live;
Canvas& LiveCanvas() {
    return g_live;
}
const uint8_t (&VIDEOBUF)[SCR_W * SCR_H] = g_live.px; // constant-initialized: safe before main

// The canvas bound to this thread; null: the live one.
static thread_local Canvas* t_canvas = nullptr;

DrawInto::DrawInto(Canvas& c) : prev_(t_canvas) {
    t_canvas = &c;
}
DrawInto::~DrawInto() {
    t_canvas = prev_;
}

uint8_t* CanvasPixels() {
    return t_canvas ? t_canvas->px : g_live.px;
}

static uint8_t g_videoram[DISP_W * DISP_H]; // written by Refresh alone
const uint8_t (&VIDEORAM)[DISP_W * DISP_H] = g_videoram;

// 6-bit intensities. Pairs (2k, 2k+1) for k = 1 to 6 are the dark and bright
// shade of one hue; 14 is the screen background. Entries 16 to 255 are black.
const RGB PALETTE[256] = {
    {0, 0, 0},    // 0 black: text, inner shadow lines, ticks
    {32, 32, 32}, // 1 dark grey: outer shadow lines, title box drop shadow
    {0, 0, 40},   // 2 dark blue
    {0, 29, 63},  // 3 light blue: soft keys, selection bar, gauge marker
    {0, 40, 0},   // 4 dark green
    {0, 63, 0},   // 5 green: LCD text panel
    {0, 40, 40},  // 6 dark cyan
    {0, 63, 63},  // 7 cyan: plain title box, neutral message line
    {40, 0, 0},   // 8 dark red
    {63, 0, 0},   // 9 red: error message line, limit markers
    {40, 0, 40},  // 10 dark magenta: help pictogram
    {63, 0, 63},  // 11 magenta: help pictogram
    {40, 40, 0},  // 12 dark yellow
    {63, 63, 0},  // 13 yellow: highlighted title box, notices, soft-key text
    {48, 48, 48}, // 14 light grey: screen background
    {63, 63, 63}, // 15 white: light edges, field backgrounds
};

static Display* g_display = nullptr;

// The frame presented last: a frame equal to it is not presented again
// (most frames are; presenting costs far more than comparing).
static uint8_t g_shown[SCR_W * SCR_H];
static bool g_shownValid = false;
static std::atomic<uint32_t> g_frameSeq{0};

void SetDisplay(Display* display) {
    g_display = display;
    g_shownValid = false;
}

int InitGraph() {
    g_shownValid = false;
    if (!g_display) return 0;
    return g_display->Open(PALETTE);
}

void CloseGraph() {
    if (g_display) g_display->Close();
}

// Doubles each byte of a frame row into two display rows: the pair value
// b * 0x0101 has both bytes equal, so storing it is the same on either byte
// order (and the loop vectorises).
static void DoubleRow(const uint8_t* src, uint8_t* dst) {
    for (int x = 0; x < SCR_W; ++x) {
        const uint16_t pair = static_cast<uint16_t>(src[x] * 0x0101u);
        std::memcpy(dst + 2 * x, &pair, 2);
        std::memcpy(dst + DISP_W + 2 * x, &pair, 2);
    }
}

void Refresh() {
    for (int y = 0; y < SCR_H; ++y) DoubleRow(VIDEOBUF + y * SCR_W, g_videoram + 2 * y * DISP_W);
    if (g_shownValid && std::memcmp(g_shown, VIDEOBUF, sizeof g_shown) == 0) return;
    std::memcpy(g_shown, VIDEOBUF, sizeof g_shown);
    g_shownValid = true;
    g_frameSeq.fetch_add(1, std::memory_order_release);
    if (g_display) g_display->Present(VIDEORAM);
}

uint32_t FrameSeq() {
    return g_frameSeq.load(std::memory_order_acquire);
}

// Orders a pair of ends and clips it to 0..limit-1. False when nothing of the
// span lies inside.
static bool ClipSpan(int& lo, int& hi, int limit) {
    if (lo > hi) {
        const int t = lo;
        lo = hi;
        hi = t;
    }
    if (hi < 0 || lo >= limit) return false;
    if (lo < 0) lo = 0;
    if (hi >= limit) hi = limit - 1;
    return true;
}

void ClrScr(int color) {
    FillWin(0, 0, SCR_W - 1, SCR_H - 1, color);
}

void PutPixel(int x, int y, int color) {
    if (x < 0 || x >= SCR_W || y < 0 || y >= SCR_H) return;
    CanvasPixels()[y * SCR_W + x] = static_cast<uint8_t>(color);
}

uint8_t GetPixel(int x, int y) {
    if (x < 0 || x >= SCR_W || y < 0 || y >= SCR_H) return 0;
    return CanvasPixels()[y * SCR_W + x];
}

void HLine(int xs, int xe, int y, int color) {
    if (y < 0 || y >= SCR_H || !ClipSpan(xs, xe, SCR_W)) return;
    std::memset(CanvasPixels() + y * SCR_W + xs, static_cast<uint8_t>(color),
                static_cast<size_t>(xe - xs + 1));
}

void VLine(int x, int ys, int ye, int color) {
    if (x < 0 || x >= SCR_W || !ClipSpan(ys, ye, SCR_H)) return;
    const uint8_t c = static_cast<uint8_t>(color);
    uint8_t* px = CanvasPixels();
    for (int y = ys; y <= ye; ++y) px[y * SCR_W + x] = c;
}

void FillWin(int left, int top, int right, int bottom, int color) {
    if (!ClipSpan(left, right, SCR_W) || !ClipSpan(top, bottom, SCR_H)) return;
    const uint8_t c = static_cast<uint8_t>(color);
    const size_t n = static_cast<size_t>(right - left + 1);
    uint8_t* px = CanvasPixels();
    if (n == SCR_W) { // whole rows are one run of bytes
        std::memset(px + top * SCR_W, c, n * static_cast<size_t>(bottom - top + 1));
        return;
    }
    for (int y = top; y <= bottom; ++y) std::memset(px + y * SCR_W + left, c, n);
}

} // namespace hmi
