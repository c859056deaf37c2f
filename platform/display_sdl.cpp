// SPDX-License-Identifier: MIT
#include "platform/display_sdl.h"
#include "platform/keys.h"
#include "platform/palette32.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace hmi {

static int Fail(int code, const char* what) {
    std::fprintf(stderr, "grindhmi: display: %s: %s\n", what, SDL_GetError());
    return code;
}

// The OpenGL renderer's own name (GL_RENDERER) while an OpenGL-based SDL
// renderer's context is current; empty when there is none.
static std::string GlRendererName() {
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get || !SDL_GL_GetCurrentContext()) return {};
    const unsigned char* s = get(0x1F01); // GL_RENDERER
    return s ? reinterpret_cast<const char*>(s) : "";
}

static bool IsSoftwareRasterizer(const std::string& gl) {
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"})
        if (gl.find(word) != std::string::npos) return true;
    return false;
}

// What an OpenGL-based SDL renderer would be here, asked in a child process
// (this program again, with GRINDHMI_GL_PROBE=1 in its environment, which
// answers before main runs): a software rasterizer, once loaded, keeps its
// worker threads and tens of megabytes in the process that loaded it, even
// after its renderer is destroyed.
namespace {
struct GlProbe {
    bool ran = false;    // the child answered
    std::string name;    // SDL's name of the renderer it made, "-" for none
    std::string gl;      // GL_RENDERER where that was OpenGL
};

constexpr const char* kProbeEnv = "GRINDHMI_GL_PROBE";

int GlProbeChild() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 3;
    SDL_Window* w = SDL_CreateWindow("grindhmi", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    std::string name = "-", gl;
    SDL_RendererInfo info;
    if (r && SDL_GetRendererInfo(r, &info) == 0) {
        name = info.name;
        if (std::strncmp(info.name, "opengl", 6) == 0) gl = GlRendererName();
    }
    std::printf("%s\n%s\n", name.c_str(), gl.c_str());
    std::fflush(stdout);
    return 0; // no clean-up: the process ends here
}

struct GlProbeEntry {
    GlProbeEntry() {
        const char* v = std::getenv(kProbeEnv);
        if (v && std::strcmp(v, "1") == 0) _exit(GlProbeChild());
    }
} g_glProbeEntry;

GlProbe ProbeOpenGl() {
    GlProbe p;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return p;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kProbeEnv, std::strlen(kProbeEnv)) != 0) env.emplace_back(*e);
    env.push_back(std::string(kProbeEnv) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "grindhmi";
    char* argv[] = {arg0, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return p;
    }
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pf = {fds[0], POLLIN, 0};
        if (poll(&pf, 1, int(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0 || out.size() > 4096) break;
        out.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL); // it has not answered in time
        waitpid(pid, &status, 0);
    }
    const size_t nl = out.find('\n');
    if (nl == std::string::npos || out.back() != '\n') return p;
    p.ran = true;
    p.name = out.substr(0, nl);
    p.gl = out.substr(nl + 1, out.size() - nl - 2);
    return p;
}
} // namespace

// A GPU renderer where there is a GPU. Where OpenGL only rasterizes in
// software and the window system gives the window a surface of its own
// (X11), the frame goes into that surface directly; elsewhere (KMS/DRM,
// Wayland) SDL would put that surface on the screen through OpenGL anyway,
// so the OpenGL renderer stays. Where no accelerated renderer exists at all,
// the window's surface again. SDL_RENDER_DRIVER, when set, decides.
void SdlDisplay::ChooseRenderer() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string drv = driver ? driver : "?";
    const bool asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
    auto surface = [&](const std::string& note) {
        // The window's own surface straight to the X server; by default SDL
        // would put it on the screen through an OpenGL texture.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!OpenSurface()) return false;
        path_ = drv + ", software renderer (the window's surface, changed rectangles only)" + note;
        std::fprintf(stderr, "grindhmi: display: %s\n", path_.c_str());
        return true;
    };
    // A probe never starts another one.
    if (!asked && drv == "x11" && !std::getenv(kProbeEnv)) {
        const GlProbe probe = ProbeOpenGl();
        if (probe.ran && IsSoftwareRasterizer(probe.gl) &&
            surface(" (OpenGL here is " + probe.gl + ", a software rasterizer)"))
            return;
        if (probe.ran && probe.name == "-" && surface(" (no accelerated renderer here)")) return;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    std::string gl, note;
    if (renderer_) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer_, &info) == 0 && std::strncmp(info.name, "opengl", 6) == 0)
            gl = GlRendererName();
        if (IsSoftwareRasterizer(gl) && !asked) {
            if (drv == "x11") {
                // The probe did not answer: this process has the rasterizer
                // loaded now, but draws without it.
                SDL_DestroyRenderer(renderer_);
                renderer_ = nullptr;
                if (surface(" (OpenGL here is " + gl + ", a software rasterizer)")) return;
                renderer_ =
                    SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
                note = " (OpenGL here is " + gl + ", a software rasterizer)";
                gl.clear();
            } else {
                note = " (a software rasterizer; " + drv + " offers no window surface of its own)";
            }
        }
    }
    if (!renderer_ && !asked && surface("")) return;
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return;
    SDL_RendererInfo info;
    const bool known = SDL_GetRendererInfo(renderer_, &info) == 0;
    path_ = drv + ", " + (known ? info.name : "?") + " renderer" + (gl.empty() ? "" : " on " + gl) + note;
    std::fprintf(stderr, "grindhmi: display: %s\n", path_.c_str());
}

bool SdlDisplay::OpenSurface() {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s || s->format->BytesPerPixel != 4) return false;
    surfacePath_ = true;
    surfW_ = surfH_ = 0; // placed and drawn whole at the first present
    return true;
}

void SdlDisplay::DrawSurface(const Rect* changed, int n) {
    SDL_Surface* s = SDL_GetWindowSurface(window_); // a new one after a resize
    if (!s || s->format->BytesPerPixel != 4) return;
    bool all = n < 0;
    if (s->format->format != surfFormat_ || s->w != surfW_ || s->h != surfH_) {
        for (int i = 0; i < 256; ++i)
            surfPal_[i] = SDL_MapRGB(s->format, Intensity8(palette_[i].r), Intensity8(palette_[i].g),
                                     Intensity8(palette_[i].b));
        surfFormat_ = s->format->format;
        surfW_ = s->w;
        surfH_ = s->h;
        scaler_.Place(PlaceFrame(s->w, s->h, stretch_), stretch_);
        all = true;
    }
    const FramePlace& p = scaler_.Where();
    if (all) {
        const SDL_Rect bands[4] = {{0, 0, s->w, p.y},
                                   {0, p.y + p.h, s->w, s->h - p.y - p.h},
                                   {0, p.y, p.x, p.h},
                                   {p.x + p.w, p.y, s->w - p.x - p.w, p.h}};
        SDL_FillRects(s, bands, 4, SDL_MapRGB(s->format, 0, 0, 0));
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    auto* px = static_cast<uint8_t*>(s->pixels);
    SDL_Rect sent[16];
    int k = 0;
    if (all) {
        scaler_.Draw(last_.data(), surfPal_, px, s->pitch, {p.x, p.y, p.w, p.h});
    } else {
        for (int i = 0; i < n && k < 16; ++i) {
            const Rect d = scaler_.Affected(changed[i]);
            if (d.w <= 0 || d.h <= 0) continue;
            scaler_.Draw(last_.data(), surfPal_, px, s->pitch, d);
            sent[k++] = {d.x, d.y, d.w, d.h};
        }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (all)
        SDL_UpdateWindowSurface(window_);
    else if (k > 0)
        SDL_UpdateWindowSurfaceRects(window_, sent, k);
}

int SdlDisplay::Open(const RGB* palette) {
    Close();
    palette_ = palette ? palette : PALETTE;
    Palette32(palette_, pal32_);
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
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_) return Fail(2, "no 640x480 window");
    if (!fullscreen_) SDL_SetWindowMinimumSize(window_, SCR_W, SCR_H);
    ChooseRenderer();
    if (!renderer_ && !surfacePath_) return Fail(3, "no renderer");
    if (renderer_) {
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DISP_W,
                                     DISP_H);
        if (!texture_) return Fail(3, "no texture");
        // Whole factors of a pixel-doubled picture stay crisp with the
        // nearest pixel; a stretched picture is smoothed.
        SDL_SetTextureScaleMode(texture_, stretch_ ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    if (fullscreen_) {
        if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) &&
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return Fail(4, "no full-screen mode");
        SDL_ShowCursor(SDL_DISABLE);
    }
    SDL_ShowWindow(window_);
    SDL_StopTextInput();
    last_.assign(size_t(DISP_W) * DISP_H, 0);
    if (renderer_) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
    } else if (SDL_Surface* surf = SDL_GetWindowSurface(window_)) {
        SDL_FillRect(surf, nullptr, SDL_MapRGB(surf->format, 0, 0, 0));
        SDL_UpdateWindowSurface(window_);
    }
    // SDL's wait sleeps in the window system where the driver offers it (and
    // WakeMain then reaches it as an SDL event); elsewhere Wait looks at the
    // window's events every few milliseconds.
    nativeWait_ = driver && (SDL_strcmp(driver, "x11") == 0 || SDL_strcmp(driver, "wayland") == 0);
    if (nativeWait_) {
        wakeEvent_ = SDL_RegisterEvents(1);
        if (wakeEvent_ == uint32_t(-1)) {
            nativeWait_ = false;
        } else {
            wakerStop_.store(false);
            waker_ = std::thread([this] {
                while (!wakerStop_.load()) {
                    pollfd p = {WakeFd(), POLLIN, 0};
                    if (poll(&p, 1, -1) <= 0) continue;
                    DrainWake();
                    SDL_Event e;
                    std::memset(&e, 0, sizeof e);
                    e.type = wakeEvent_;
                    SDL_PushEvent(&e);
                }
            });
        }
    }
    return 0;
}

void SdlDisplay::StopWaker() {
    if (!waker_.joinable()) return;
    wakerStop_.store(true);
    WakeMain();
    waker_.join();
    WakeMain(); // the wake the waker took on its way out is the main loop's again
}

void SdlDisplay::Close() {
    StopWaker();
    holds_.ReleasePointers();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    surfacePath_ = false;
    surfW_ = surfH_ = 0;
    surfFormat_ = 0;
    if (video_) {
        SDL_ShowCursor(SDL_ENABLE);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    video_ = false;
    nativeWait_ = false;
}

KeyEvent KeyOf(SDL_Keycode sym, uint16_t mod, bool down) {
    KeyEvent e{Key::None, down, 0};
    switch (sym) {
    case SDLK_F1: e.key = Key::F1; break;
    case SDLK_F2: e.key = Key::F2; break;
    case SDLK_F3: e.key = Key::F3; break;
    case SDLK_F4: e.key = Key::F4; break;
    case SDLK_F5: e.key = Key::F5; break;
    case SDLK_F6: e.key = Key::F6; break;
    case SDLK_F7: e.key = Key::F7; break;
    case SDLK_F8: e.key = Key::F8; break;
    case SDLK_F9: e.key = Key::F9; break;
    case SDLK_F10: e.key = Key::F10; break;
    case SDLK_F11: e.key = Key::F11; break;
    case SDLK_F12: e.key = Key::F12; break;
    case SDLK_HOME: e.key = Key::Home; break;
    case SDLK_UP: e.key = Key::Up; break;
    case SDLK_PAGEUP: e.key = Key::PgUp; break;
    case SDLK_LEFT: e.key = Key::Left; break;
    case SDLK_RIGHT: e.key = Key::Right; break;
    case SDLK_END: e.key = Key::End; break;
    case SDLK_DOWN: e.key = Key::Down; break;
    case SDLK_PAGEDOWN: e.key = Key::PgDn; break;
    case SDLK_INSERT: e.key = Key::Ins; break;
    case SDLK_DELETE: e.key = Key::Del; break;
    case SDLK_PRINTSCREEN: e.key = Key::Print; break;
    case SDLK_ESCAPE: e.key = Key::Esc; break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: e.key = Key::Enter; break;
    case SDLK_BACKSPACE: e.key = Key::Backspace; break;
    case SDLK_TAB: e.key = Key::Tab; break;
    case SDLK_SPACE: e.key = Key::Space; break;
    case SDLK_KP_0: e = {Key::Char, down, '0'}; break;
    default:
        if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
            e = {Key::Char, down, char('1' + (sym - SDLK_KP_1))};
        } else if (sym > 0x20 && sym <= 0x7E) {
            int c = sym;
            if (c >= 'a' && c <= 'z' && ((mod & KMOD_SHIFT) != 0) != ((mod & KMOD_CAPS) != 0)) c -= 'a' - 'A';
            e = {Key::Char, down, char(c)};
        }
        break;
    }
    return e;
}

FramePlace SdlDisplay::Place() const {
    int w = DISP_W, h = DISP_H;
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (surfacePath_) SDL_GetWindowSizeInPixels(window_, &w, &h);
    return PlaceFrame(w, h, stretch_);
}

void SdlDisplay::Draw() {
    if (surfacePath_) {
        DrawSurface(nullptr, -1);
        return;
    }
    if (!texture_) return;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const FramePlace p = PlaceFrame(w, h, stretch_);
    const SDL_Rect dst = {p.x, p.y, p.w, p.h};
    // Black around the picture: the four bands, not the whole output again.
    const SDL_Rect bands[4] = {{0, 0, w, p.y},
                               {0, p.y + p.h, w, h - p.y - p.h},
                               {0, p.y, p.x, p.h},
                               {p.x + p.w, p.y, w - p.x - p.w, p.h}};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderFillRects(renderer_, bands, 4);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
}

void SdlDisplay::Present(const uint8_t* pixels) {
    if (surfacePath_) {
        Rect changed[16];
        int n = -1; // without a new frame (a lost picture): all of it
        if (pixels) {
            n = ChangedRects(last_.data(), pixels, changed, 16);
            std::memcpy(last_.data(), pixels, last_.size());
        }
        if (n != 0 || surfW_ == 0) DrawSurface(changed, n);
        return;
    }
    if (!texture_) return;
    if (pixels) std::memcpy(last_.data(), pixels, last_.size());
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &dst, &pitch) == 0) {
        ConvertFrame32(last_.data(), pal32_, static_cast<uint8_t*>(dst), pitch);
        SDL_UnlockTexture(texture_);
    }
    Draw();
}

// Mouse and finger points are in window coordinates, which may differ from
// the output's pixels (a high-density screen); the frame sits alike in both.
int SdlDisplay::KeyAtWindowPoint(int x, int y) const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return SoftKeyAt(PlaceFrame(w, h, stretch_), x, y);
}

void SdlDisplay::Pointer(SoftKeyHolds::Pointer p, int x, int y, int what) {
    if (PanelKeys()) return; // the panel's keys are the soft keys then
    switch (what) {
    case 0: holds_.Press(p, KeyAtWindowPoint(x, y)); break;
    case 1: holds_.Move(p, KeyAtWindowPoint(x, y)); break;
    default: holds_.Release(p); break;
    }
}

void SdlDisplay::Handle(const SDL_Event& e) {
    static constexpr SoftKeyHolds::Pointer kMouse{INT64_MIN, 0};
    switch (e.type) {
    case SDL_QUIT: WindowClosed(); break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: WindowClosed(); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: Draw(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: holds_.ReleasePointers(); break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: Present(nullptr); break; // the texture's picture may be lost
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const KeyEvent k = KeyOf(e.key.keysym.sym, e.key.keysym.mod, down);
        if (const int soft = SoftKeyOf(k.key); soft >= 0) {
            holds_.Keyboard(soft, down); // with the pointers' holds, one event a change
        } else if (!(k.key == Key::Print && e.key.repeat)) {
            PostKey(k);
        }
        break;
    }
    // SDL also reports touches as mouse events; those come as fingers below.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        Pointer(kMouse, e.button.x, e.button.y, e.type == SDL_MOUSEBUTTONDOWN ? 0 : 2);
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID || !(e.motion.state & SDL_BUTTON_LMASK)) break;
        Pointer(kMouse, e.motion.x, e.motion.y, 1);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        const int what = e.type == SDL_FINGERDOWN ? 0 : e.type == SDL_FINGERMOTION ? 1 : 2;
        Pointer({e.tfinger.touchId, e.tfinger.fingerId}, int(e.tfinger.x * float(w)),
                int(e.tfinger.y * float(h)), what);
        break;
    }
    default: break;
    }
}

bool SdlDisplay::Pump() {
    if (!video_) return false;
    bool any = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Handle(e);
        any = true;
    }
    return any;
}

void SdlDisplay::Wait(FrameTime until) {
    if (!window_) {
        WaitForWake(until);
        return;
    }
    if (Pump()) return;
    if (!nativeWait_) {
        // No wait of its own in this window system: the wake, or a look at the
        // window's events every 10 ms.
        const FrameTime soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        WaitForWake(until < soon ? until : soon);
        Pump();
        return;
    }
    int ms = -1;
    if (until != FrameTime::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        ms = left.count() <= 0 ? 0 : left.count() > INT_MAX ? INT_MAX : int(left.count());
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, ms)) {
        Handle(e);
        Pump();
    }
}

bool SdlDisplay::ReadBack(std::vector<uint32_t>& out, int& w, int& h) {
    if (surfacePath_) {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s) return false;
        w = s->w, h = s->h;
        out.assign(size_t(w) * size_t(h), 0);
        return SDL_ConvertPixels(w, h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ARGB8888,
                                 out.data(), w * 4) == 0;
    }
    if (!renderer_ || SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return false;
    out.assign(size_t(w) * size_t(h), 0);
    return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4) == 0;
}

} // namespace hmi
