// SPDX-License-Identifier: MIT
#include "platform/touch_keys.h"
#include "graphics/graphics.h"
#include "platform/keys.h"

namespace hmi {

// The soft-key tabs as BtnLabel draws them: columns 272 to 316, rows 60k + 14 to 60k + 45.
static constexpr int TAB_LEFT = 272, TAB_RIGHT = 316, TAB_TOP = 14, TAB_PITCH = 60, TAB_H = 32;

// Fits the frame in one of two ways and then centres it. With stretch the height is tried first:
// 1920x1080 gives 1440x1080, while 1000x1000 would need a width of 1333, so the width wins and the
// frame becomes 1000x750.
FramePlace PlaceFrame(int outW, int outH, bool stretch) {
    FramePlace p{};
    if (stretch) {
        p.h = outH;
        p.w = outH * 4 / 3;
        if (p.w > outW) {
            p.w = outW;
            p.h = outW * 3 / 4;
        }
    } else {
        int k = outW / SCR_W < outH / SCR_H ? outW / SCR_W : outH / SCR_H;
        // Without this the factor would be 0 and the frame empty. A 300x200 output gets a 320x240
        // frame at (-10, -20), so its edges are cut off.
        if (k < 1) k = 1;
        p.w = SCR_W * k;
        p.h = SCR_H * k;
    }
    p.x = (outW - p.w) / 2;
    p.y = (outH - p.h) / 2;
    return p;
}

int SoftKeyAt(const FramePlace& place, int px, int py) {
    // The size test also keeps the divisions below from dividing by zero.
    if (place.w <= 0 || place.h <= 0 || px < place.x || py < place.y) return -1;
    // Scales back to frame pixels. In a 1280x960 frame at (320, 60), point (1420, 140) becomes
    // column 275, row 20, which is tab 0.
    const long long fx = (long long)(px - place.x) * SCR_W / place.w;
    const long long fy = (long long)(py - place.y) * SCR_H / place.h;
    if (fx < TAB_LEFT || fx > TAB_RIGHT || fy >= SCR_H) return -1;
    const int k = int((fy - TAB_TOP) / TAB_PITCH);
    // Rows 0 to 13 also divide to k = 0, so they need their own test. The last test rejects the
    // gap below a tab, such as row 46.
    if (fy < TAB_TOP || k > 3 || fy > TAB_TOP + TAB_PITCH * k + TAB_H - 1) return -1;
    return k;
}

bool SoftKeyHolds::Held(int key) const {
    if (keyboard_[key]) return true;
    for (const auto& [p, k] : pointers_)
        if (k == key) return true;
    return false;
}

// Posts the soft key's event when its combined state changed.
void SoftKeyHolds::Update(int key, bool wasHeld) {
    const bool held = Held(key);
    // Keyboard repeats, or a second holder of the same key, leave the combined state alone and so
    // post nothing.
    if (held == wasHeld) return;
    static constexpr Key kSoft[4] = {Key::F1, Key::F2, Key::F3, Key::F4};
    PostKey({kSoft[key], held, 0});
}

void SoftKeyHolds::Keyboard(int key, bool down) {
    if (key < 0 || key > 3) return;
    // The old state must be read before the change, because Update compares it with the state
    // afterwards.
    const bool was = Held(key);
    keyboard_[key] = down;
    Update(key, was);
}

void SoftKeyHolds::Press(Pointer p, int key) {
    Release(p); // a press without the release before it (a lost event) starts afresh
    if (key < 0 || key > 3) return;
    const bool was = Held(key);
    pointers_[p] = key;
    Update(key, was);
}

void SoftKeyHolds::Move(Pointer p, int key) {
    auto it = pointers_.find(p);
    // Release drops the pointer from the map, so sliding back onto the tab holds nothing until the
    // next Press.
    if (it != pointers_.end() && it->second != key) Release(p);
}

void SoftKeyHolds::Release(Pointer p) {
    auto it = pointers_.find(p);
    if (it == pointers_.end()) return;
    // The key is copied out first, since erasing invalidates the iterator.
    const int key = it->second;
    const bool was = Held(key);
    pointers_.erase(it);
    Update(key, was);
}

// Starts from the first entry on each pass, because Release erases the entry it is given.
void SoftKeyHolds::ReleasePointers() {
    while (!pointers_.empty()) Release(pointers_.begin()->first);
}

} // namespace hmi
