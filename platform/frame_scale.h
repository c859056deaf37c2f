// SPDX-License-Identifier: MIT
// The 640x480 frame of palette indices onto a window's 32-bit pixels, scaled
// into its place (platform/touch_keys.h: PlaceFrame), one rectangle at a
// time, so that a present redraws and sends only what changed.
//
//   FrameScaler s;  s.Place(PlaceFrame(w, h, stretch), stretch);
//   int n = ChangedRects(last, frame, rects, 16);
//   for each rect: Rect d = s.Affected(rects[i]); s.Draw(frame, pal, pixels, pitch, d);
//
// Nearest: output pixel (x, y) of the place shows frame pixel
// (x * 640 / w, y * 480 / h), so a whole factor of a doubled frame is the
// 320x240 picture enlarged crisply. Smooth: the output pixel's centre mapped
// back onto the frame, and the four frame pixels around it blended by
// 8-bit weights, horizontally first, then vertically (each channel
// a * (256 - f) + b * f, divided by 256). Each output pixel depends only on
// its own position and the frame, so drawing a rectangle gives exactly the
// pixels a whole redraw would.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/touch_keys.h"

namespace hmi {

struct Rect {
    int x, y, w, h;
};

// Where `cur` differs from `prev` (both 640x480): up to `max` rectangles,
// rows of changes a few rows apart joined into one. 0 when nothing changed.
int ChangedRects(const uint8_t* prev, const uint8_t* cur, Rect* out, int max);

class FrameScaler {
  public:
    void Place(const FramePlace& place, bool smooth);
    const FramePlace& Where() const { return place_; }
    // The output rectangle whose pixels depend on frame rectangle `src`.
    Rect Affected(const Rect& src) const;
    // Output pixels of `dst` (clipped to the place) from the frame, through
    // `pal` (a 32-bit pixel of 8-bit channels for each index).
    void Draw(const uint8_t* frame, const uint32_t* pal, uint8_t* out, int pitch, const Rect& dst);

  private:
    struct Tap {
        int i0, i1; // the two frame pixels blended (the same one for nearest)
        int f;      // the second one's weight, 0 to 255
    };
    static std::vector<Tap> Taps(int n, int src, bool smooth);
    void HRow(const uint8_t* frame, const uint32_t* pal, int sy, int x0, int x1, uint32_t* row) const;

    FramePlace place_{};
    bool smooth_ = false;
    std::vector<Tap> cols_, rows_;
    std::vector<uint32_t> a_, b_; // two rows scaled horizontally
};

} // namespace hmi
