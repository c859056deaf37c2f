#include "platform/display_sdl.h"
#include "platform/frame_pace.h"
#include "platform/keys.h"
#include "platform/palette32.h"
#include "link/link.h"

#include <cstdio>

namespace hmi {

static int Fail(int code, const char* what) {
    std::fprintf(stderr, "grindhmi: display: %s: %s\n", what, SDL_GetError());
    return code;
}

int SdlDisplay::Open(const RGB* palette) {
    Close();
    Palette32(palette ? palette : PALETTE, pal32_);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail(1, "no video");
    video_ = true;
    if (SDL_GetNumVideoDisplays() < 1) return Fail(1, "no display");
    // Where no display exists SDL falls back to drawing into memory; that is
    // no display to show on unless asked for by name (SDL_VIDEODRIVER).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || SDL_strcasecmp(asked, driver) != 0) &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        SDL_SetError("only SDL's %s driver is available (no DISPLAY or WAYLAND_DISPLAY; use --headless)",
                     driver);
        return Fail(1, "no display to open");
    }
    // On the bare console (KMS/DRM) SDL's EGL offers OpenGL ES only: its
    // desktop OpenGL renderer is created but cannot load its functions and
    // presents black frames, and the software renderer presents through the
    // same. Ask for the OpenGL ES renderer for both; SDL_RENDER_DRIVER and
    // SDL_FRAMEBUFFER_ACCELERATION still decide where they are set.
    if (driver && SDL_strcasecmp(driver, "KMSDRM") == 0) {
        SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengles2", SDL_HINT_DEFAULT);
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "opengles2", SDL_HINT_DEFAULT);
    }
    SDL_DisplayMode desk;
    if (SDL_GetDesktopDisplayMode(0, &desk) != 0) return Fail(2, "no display mode");
    if (desk.w < DISP_W || desk.h < DISP_H) {
        SDL_SetError("the screen is %dx%d", desk.w, desk.h);
        return Fail(2, "no 640x480 mode");
    }
    // Full screen is a borderless window over the whole desktop, asked for
    // when the window is made: a bare X server without a window manager (a
    // kiosk) does not answer a later switch, and would leave a 640x480
    // window while the picture is placed for the whole screen.
    if (fullscreen_)
        window_ = SDL_CreateWindow("grindhmi", 0, 0, desk.w, desk.h,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
    else
        window_ = SDL_CreateWindow("grindhmi", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, DISP_W, DISP_H,
                                   SDL_WINDOW_HIDDEN);
    if (!window_) return Fail(2, "no 640x480 window");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return Fail(3, "no renderer");
    SDL_RendererInfo info;
    vsync_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    // Sharp pixels, the largest whole scale that fits, black around it.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (SDL_RenderSetLogicalSize(renderer_, DISP_W, DISP_H) != 0 ||
        SDL_RenderSetIntegerScale(renderer_, SDL_TRUE) != 0)
        return Fail(3, "no scaled surface");
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DISP_W, DISP_H);
    if (!texture_) return Fail(3, "no texture");
    if (fullscreen_) {
        if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) &&
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return Fail(4, "no full-screen mode");
        SDL_ShowCursor(SDL_DISABLE);
    }
    SDL_ShowWindow(window_);
    SDL_StopTextInput();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    next_ = std::chrono::steady_clock::now();
    return 0;
}

void SdlDisplay::Close() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    if (video_) {
        SDL_ShowCursor(SDL_ENABLE);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    video_ = false;
}

KeyRoute RouteKey(SDL_Keycode sym, uint16_t mod, bool down) {
    KeyRoute r;
    int scan = -1;
    switch (sym) {
    case SDLK_F1: scan = 0x3B; break;
    case SDLK_F2: scan = 0x3C; break;
    case SDLK_F3: scan = 0x3D; break;
    case SDLK_F4: scan = 0x3E; break;
    case SDLK_F5: scan = 0x3F; break;
    case SDLK_F6: scan = 0x40; break;
    case SDLK_F7: scan = 0x41; break;
    case SDLK_F8: scan = 0x42; break;
    case SDLK_F9: scan = 0x43; break;
    case SDLK_F10: scan = 0x44; break;
    case SDLK_F11: scan = 0x85; break;
    case SDLK_F12: scan = 0x86; break;
    case SDLK_HOME: scan = 0x47; break;
    case SDLK_UP: scan = 0x48; break;
    case SDLK_PAGEUP: scan = 0x49; break;
    case SDLK_LEFT: scan = 0x4B; break;
    case SDLK_RIGHT: scan = 0x4D; break;
    case SDLK_END: scan = 0x4F; break;
    case SDLK_DOWN: scan = 0x50; break;
    case SDLK_PAGEDOWN: scan = 0x51; break;
    case SDLK_INSERT: scan = 0x52; break;
    case SDLK_DELETE: scan = 0x53; break;
    default: break;
    }
    if (scan >= 0x3B && scan <= 0x3E) r.hook = down ? scan : scan | 0x80;
    if (!down) return r;
    if (scan >= 0) {
        r.extended = scan;
        return r;
    }
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
        r.ch = '1' + (sym - SDLK_KP_1);
        return r;
    }
    switch (sym) {
    case SDLK_ESCAPE: r.ch = 27; return r;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: r.ch = 13; return r;
    case SDLK_BACKSPACE: r.ch = 8; return r;
    case SDLK_TAB: r.ch = 9; return r;
    case SDLK_KP_0: r.ch = '0'; return r;
    default: break;
    }
    if (sym >= 0x20 && sym <= 0x7E) {
        int c = sym;
        if (c >= 'a' && c <= 'z' && ((mod & KMOD_SHIFT) != 0) != ((mod & KMOD_CAPS) != 0)) c -= 'a' - 'A';
        r.ch = c;
    }
    return r;
}

void SdlDisplay::Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: WindowClosed(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) WindowClosed();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const KeyRoute r = RouteKey(e.key.keysym.sym, e.key.keysym.mod, e.type == SDL_KEYDOWN);
            if (r.hook >= 0) KbdHandler(static_cast<uint8_t>(r.hook));
            if (r.extended >= 0) PushExtendedKey(static_cast<uint8_t>(r.extended));
            if (r.ch >= 0) PushConsoleKey(static_cast<uint8_t>(r.ch));
            break;
        }
        default: break;
        }
    }
}

bool SdlDisplay::ReadBack(uint32_t* out) {
    if (!renderer_ || fullscreen_) return false;
    return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out, DISP_W * 4) == 0;
}

void SdlDisplay::Present(const uint8_t* pixels) {
    if (!texture_) return;
    Pump();
    void* dst = nullptr;
    int pitch = 0;
    if (pixels && SDL_LockTexture(texture_, nullptr, &dst, &pitch) == 0) {
        ConvertFrame32(pixels, pal32_, static_cast<uint8_t*>(dst), pitch);
        SDL_UnlockTexture(texture_);
    }
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    // Without vsync, or while the window is not shown (where presenting may
    // not wait), keep to about 60 frames a second.
    const uint32_t flags = SDL_GetWindowFlags(window_);
    if (vsync_ && !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) {
        next_ = std::chrono::steady_clock::now();
        return;
    }
    PaceFrame(&next_);
}

} // namespace hmi
