// SPDX-License-Identifier: MIT
#include "platform/frame_scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include "graphics/graphics.h"

namespace hmi {

// Fills out from top to bottom with rectangles that cover every differing pixel, and returns how
// many. max must be at least 1, because the first changed row is stored without a check.
int ChangedRects(const uint8_t* prev, const uint8_t* cur, Rect* out, int max) {
    // Rows with no change between two changed ones cost less to send again
    // than a rectangle of their own does.
    constexpr int kJoin = 8;
    int n = 0, lastRow = -1000;
    for (int y = 0; y < DISP_H; ++y) {
        const uint8_t* a = prev + y * DISP_W;
        const uint8_t* b = cur + y * DISP_W;
        if (std::memcmp(a, b, DISP_W) == 0) continue;
        // Neither scan needs a bound, since memcmp has just found a difference in this row.
        int l = 0, r = DISP_W - 1;
        while (a[l] == b[l]) ++l;
        while (a[r] == b[r]) --r;
        // Changed rows 10 and 18 share a rectangle, while 10 and 19 get two. Once out is full, the
        // last rectangle grows over whatever else changed, so nothing is lost, only sent
        // needlessly.
        if (n > 0 && (y - lastRow <= kJoin || n == max)) {
            Rect& m = out[n - 1];
            const int x0 = std::min(m.x, l), x1 = std::max(m.x + m.w - 1, r);
            m = {x0, m.y, x1 - x0 + 1, y - m.y + 1};
        } else {
            out[n++] = {l, y, r - l + 1, 1};
        }
        lastRow = y;
    }
    return n;
}

std::vector<FrameScaler::Tap> FrameScaler::Taps(int n, int src, bool smooth) {
    std::vector<Tap> t(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        if (!smooth) {
            const int s = int(int64_t(i) * src / n);
            t[size_t(i)] = {s, s, 0};
            continue;
        }
        // The centre of output pixel i on the frame, in 1/256 of a pixel.
        int64_t pos = ((2 * int64_t(i) + 1) * src - n) * 256 / (2 * int64_t(n));
        // The first centres can lie left of the frame when enlarging: 640 to 960 gives -42 for i =
        // 0, held at 0. For i = 1 it gives 128, an even mix of pixels 0 and 1.
        if (pos < 0) pos = 0;
        int i0 = int(pos >> 8), f = int(pos & 255);
        // The last pixel has no right neighbour, so it is taken unmixed and i1 stays inside the
        // frame.
        if (i0 >= src - 1) i0 = src - 1, f = 0;
        t[size_t(i)] = {i0, f ? i0 + 1 : i0, f};
    }
    return t;
}

// Must run before Affected and Draw, which index these tables and row buffers by the place's size.
void FrameScaler::Place(const FramePlace& place, bool smooth) {
    place_ = place;
    smooth_ = smooth;
    cols_ = Taps(place.w, DISP_W, smooth);
    rows_ = Taps(place.h, DISP_H, smooth);
    a_.assign(size_t(place.w > 0 ? place.w : 0), 0);
    b_.assign(a_.size(), 0);
}

// Finds the output pixels that read any pixel of src. When smooth, that includes neighbours that
// only mix it in, which would otherwise keep stale colour.
Rect FrameScaler::Affected(const Rect& src) const {
    auto span = [](const std::vector<Tap>& taps, int s0, int s1, int& lo, int& hi) {
        lo = int(taps.size()), hi = -1;
        for (int i = 0; i < int(taps.size()); ++i) {
            const Tap& t = taps[size_t(i)];
            if (t.i1 >= s0 && t.i0 <= s1) lo = std::min(lo, i), hi = std::max(hi, i);
        }
    };
    int x0, x1, y0, y1;
    span(cols_, src.x, src.x + src.w - 1, x0, x1);
    span(rows_, src.y, src.y + src.h - 1, y0, y1);
    if (x1 < x0 || y1 < y0) return {place_.x, place_.y, 0, 0};
    return {place_.x + x0, place_.y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Each of the four 8-bit channels, two at a time in 16-bit lanes.
static inline uint32_t Blend(uint32_t a, uint32_t b, int f) {
    if (f == 0) return a;
    const uint32_t g = 256 - uint32_t(f), h = uint32_t(f);
    // The weights add up to 256, so a lane reaches at most 255 * 256 and never spills into the
    // next.
    const uint32_t lo = (((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * h) >> 8) & 0xFF00FFu;
    // These channels were shifted down first, so the product already lies in their final place.
    const uint32_t hi = (((a >> 8) & 0xFF00FFu) * g + ((b >> 8) & 0xFF00FFu) * h) & 0xFF00FF00u;
    return lo | hi;
}

void FrameScaler::HRow(const uint8_t* frame, const uint32_t* pal, int sy, int x0, int x1, uint32_t* row) const {
    const uint8_t* s = frame + sy * DISP_W;
    if (!smooth_) {
        for (int x = x0; x <= x1; ++x) row[x] = pal[s[cols_[size_t(x)].i0]];
        return;
    }
    for (int x = x0; x <= x1; ++x) {
        const Tap& t = cols_[size_t(x)];
        row[x] = Blend(pal[s[t.i0]], pal[s[t.i1]], t.f);
    }
}

void FrameScaler::Draw(const uint8_t* frame, const uint32_t* pal, uint8_t* out, int pitch, const Rect& dst) {
    // In the place's own coordinates, clipped to it.
    const int x0 = std::max(dst.x - place_.x, 0), x1 = std::min(dst.x + dst.w - place_.x, place_.w) - 1;
    const int y0 = std::max(dst.y - place_.y, 0), y1 = std::min(dst.y + dst.h - place_.y, place_.h) - 1;
    if (x1 < x0 || y1 < y0) return;
    const size_t bytes = size_t(x1 - x0 + 1) * 4;
    // Forgotten between calls, as the frame, palette and column range may differ.
    int rowA = -1, rowB = -1; // the frame rows now in a_ and b_
    uint8_t* prevOut = nullptr;
    Tap prev{-1, -1, -1};
    for (int y = y0; y <= y1; ++y) {
        const Tap& t = rows_[size_t(y)];
        uint8_t* o = out + ptrdiff_t(place_.y + y) * pitch + ptrdiff_t(place_.x + x0) * 4;
        if (prevOut && t.i0 == prev.i0 && t.i1 == prev.i1 && t.f == prev.f) {
            std::memcpy(o, prevOut, bytes); // the same blend as the row above
            prevOut = o;
            continue;
        }
        if (rowA != t.i0) {
            // Going down, the lower row often becomes the upper: at 480 to 720, output row 1 mixes
            // frame rows 0 and 1, and row 2 starts from 1, already in b_.
            if (rowB == t.i0) {
                std::swap(a_, b_);
                std::swap(rowA, rowB);
            } else {
                HRow(frame, pal, t.i0, x0, x1, a_.data());
                rowA = t.i0;
            }
        }
        uint32_t* d = reinterpret_cast<uint32_t*>(o);
        if (t.f == 0) {
            std::memcpy(d, a_.data() + x0, bytes);
        } else {
            if (rowB != t.i1) {
                HRow(frame, pal, t.i1, x0, x1, b_.data());
                rowB = t.i1;
            }
            for (int x = x0; x <= x1; ++x) d[x - x0] = Blend(a_[size_t(x)], b_[size_t(x)], t.f);
        }
        prevOut = o;
        prev = t;
    }
}

} // namespace hmi
