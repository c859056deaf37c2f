// SPDX-License-Identifier: MIT
// Where the 320x240 frame sits on a screen or in a window, and the soft keys
// under a mouse or a finger: a press on one of the four soft-key tabs of the
// right column holds that key, exactly as holding F1 to F4 does, until the
// press ends or leaves the tab. Several pointers may hold several keys, and
// the keyboard's F1 to F4 work alongside: a key is held while anything holds
// it. The holds post one key event (platform/keys.h) for each change of a
// soft key's combined state.
#pragma once
#include <cstdint>
#include <map>
#include <utility>

namespace hmi {

struct FramePlace {
    int x, y, w, h; // the frame's rectangle in the output, in output pixels
};

// The largest whole factor of 320x240 that fits, centred (black around it);
// with stretch the full height at 4:3 (the full width if that is narrower),
// for smooth scaling. An output smaller than 320x240 still gets factor 1.
FramePlace PlaceFrame(int outW, int outH, bool stretch);

// The soft key (0 for F1 to 3 for F4) whose tab holds the frame pixel under
// output point (px, py), else -1.
int SoftKeyAt(const FramePlace& place, int px, int py);

class SoftKeyHolds {
  public:
    using Pointer = std::pair<int64_t, int64_t>; // (device, finger); the mouse is one of them
    // F1 to F4 (key 0 to 3) from the keyboard, repeats included.
    void Keyboard(int key, bool down);
    // A pointer pressed at soft key `key` (-1: not on a key, it holds nothing).
    void Press(Pointer p, int key);
    // The pointer now over `key`: leaving its key releases it; entering a key holds nothing.
    void Move(Pointer p, int key);
    void Release(Pointer p);
    void ReleasePointers(); // every pointer's hold ends (the window lost the focus)
    bool Held(int key) const;

  private:
    void Update(int key, bool wasHeld);
    bool keyboard_[4] = {};
    std::map<Pointer, int> pointers_; // pointer -> the key it holds
};

} // namespace hmi
