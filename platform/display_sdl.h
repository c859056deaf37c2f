// SPDX-License-Identifier: MIT
// The SDL2 window: 640x480 titled "grindhmi" (resizable), or the whole
// screen. The frame is scaled by the largest whole factor that fits, crisp
// and centred on black, or with stretch to the full height at 4:3, smoothly.
// Where OpenGL is a software rasterizer and the window has a surface of its
// own (X11), or where there is no OpenGL renderer at all, the frame is drawn
// straight into the window's surface: only the rectangles that changed,
// converted and scaled in one pass (platform/frame_scale.h), and only those
// sent to the window system. Whether OpenGL is a software rasterizer is
// asked in a child process, so that a rasterizer's threads and memory never
// enter this one. The path taken is said once on standard error.
//
// The window's events are handled in Pump and Wait: each key becomes one key
// event (platform/keys.h), F1 to F4 through the soft-key holds, which a mouse
// press or a touch on a soft-key tab shares in keyboard mode; closing the
// window is WindowClosed (a quit, except in kiosk mode); an exposed or
// resized window is drawn again at once. SDL video belongs to the main thread.
#pragma once
#include <SDL.h>
#include "platform/keys.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include "graphics/display.h"
#include "platform/frame_pace.h"
#include "platform/frame_scale.h"
#include "platform/touch_keys.h"

namespace hmi {

class SdlDisplay : public Display {
  public:
    explicit SdlDisplay(bool fullscreen, bool stretch = false) : fullscreen_(fullscreen), stretch_(stretch) {}
    ~SdlDisplay() override { Close(); }
    // 1 no video or no display, 2 no 640x480 mode or window, 3 no renderer or
    // texture, 4 no full-screen mode; SDL's reason on standard error.
    int Open(const RGB* palette) override;
    void Present(const uint8_t* pixels) override; // shows the frame at once (vsync where offered)
    void Close() override;
    const std::string& Path() const { return path_; } // "x11, software renderer (...)" and the like

    // Handles the events waiting; true when there were any.
    bool Pump();
    // Handles events until one arrives, WakeMain is called or `until` comes.
    void Wait(FrameTime until);

    // The whole output as last drawn, 0xAARRGGBB row by row (for tests).
    bool ReadBack(std::vector<uint32_t>& out, int& w, int& h);
    FramePlace Place() const; // where the frame sits in the output now
    SDL_Window* Window() const { return window_; }

  private:
    void Handle(const SDL_Event& e);
    void Pointer(SoftKeyHolds::Pointer p, int x, int y, int what); // what: 0 press, 1 move, 2 release
    int KeyAtWindowPoint(int x, int y) const;
    void Draw();
    void ChooseRenderer();
    bool OpenSurface(); // the software path, on the window's own surface
    void DrawSurface(const Rect* changed, int n); // n < 0: everything
    void StopWaker();

    bool fullscreen_, stretch_;
    bool video_ = false;
    bool nativeWait_ = false; // SDL's event wait sleeps in the window system (X11, Wayland)
    std::string path_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool surfacePath_ = false;
    const RGB* palette_ = PALETTE;
    uint32_t surfPal_[256] = {}; // the palette in the window surface's pixel format
    uint32_t surfFormat_ = 0;
    int surfW_ = 0, surfH_ = 0;
    FrameScaler scaler_;
    uint32_t pal32_[256] = {};
    std::vector<uint8_t> last_; // the frame presented last, to draw again after a lost texture
    SoftKeyHolds holds_;
    // WakeMain turned into an SDL event for SDL's own wait.
    uint32_t wakeEvent_ = 0;
    std::thread waker_;
    std::atomic<bool> wakerStop_{false};
};

// The key event of a window key pressed (down, repeats included) or
// released: the named keys, the keypad's digits and Enter as the main keys',
// printable keys as their characters (shifted letters upper case); Key::None
// for keys of no use (Shift and the like).
KeyEvent KeyOf(SDL_Keycode sym, uint16_t mod, bool down);

} // namespace hmi
