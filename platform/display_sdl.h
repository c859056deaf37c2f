// The SDL2 window: 640x480 titled "grindhmi", or the whole screen at the
// largest integer scale with black borders and no mouse cursor. Present waits
// for the display's refresh and pumps the window's events: F1 to F4 make and
// break go to KbdHandler, keys to the console key queue, closing the window
// is WindowClosed (a quit, except in kiosk mode). SDL video belongs to the main thread.
#pragma once
#include <SDL.h>
#include <chrono>
#include <cstdint>
#include "graphics/display.h"

namespace hmi {

class SdlDisplay : public Display {
  public:
    explicit SdlDisplay(bool fullscreen) : fullscreen_(fullscreen) {}
    ~SdlDisplay() override { Close(); }
    // 1 no video or no display, 2 no 640x480 mode or window, 3 no renderer or
    // texture, 4 no full-screen mode; SDL's reason on standard error.
    int Open(const RGB* palette) override;
    void Present(const uint8_t* pixels) override;
    void Close() override;
    bool HasVsync() const { return vsync_; }
    // The picture last rendered, read back as 640x480 pixels 0xAARRGGBB
    // (for tests; windowed only).
    bool ReadBack(uint32_t* out);

  private:
    void Pump();
    bool fullscreen_;
    bool vsync_ = false;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    uint32_t pal32_[256] = {};
    std::chrono::steady_clock::time_point next_{};
};

// Where one key event goes; -1 means nowhere.
struct KeyRoute {
    int hook = -1;     // code for KbdHandler: F1-F4 0x3B-0x3E, | 0x80 on release
    int extended = -1; // scan code for PushExtendedKey (the console's 0 then the code)
    int ch = -1;       // character for PushConsoleKey
};
// How a key pressed (down, repeats included) or released is routed, as the
// DOS console and keyboard hook saw it: Esc 27, digits and other printable
// keys as characters, F1 0x3B to F10 0x44 and the other extended keys as set-1
// scan codes.
KeyRoute RouteKey(SDL_Keycode sym, uint16_t mod, bool down);

} // namespace hmi
