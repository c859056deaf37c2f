// SPDX-License-Identifier: MIT
// The picture on the glass: the real grindhmi in a window or full screen on a
// real X server (Xvfb), after a spell of a running cycle (the wheel turning,
// a changed rectangle presented every refresh period) and then held still,
// compared pixel for pixel with its own snapshot scaled into place: crisp
// whole factors, and the smooth 4:3 fill with --stretch. Skipped where there
// is no Xvfb.
#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include "platform/png.h"
#include "platform/touch_keys.h"
#include "process_fixture.h"
// Last: Xlib's macros (None, Bool, Status) would rename what the others declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace proc_test;

// An X server of its own on a free display number.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    explicit Xvfb(const std::string& size) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string screen = size + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string num;
        pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (!num.empty()) display = ":" + num;
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// grindhmi in the window system of `display`.
struct Window_ {
    pid_t pid = -1;
    Window_(const std::vector<std::string>& args, const std::string& display) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "SDL_VIDEODRIVER=", 16) &&
                std::strncmp(*e, "SDL_AUDIODRIVER=", 16))
                env.emplace_back(*e);
        env.push_back("DISPLAY=" + display);
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_AUDIODRIVER=dummy");
        std::vector<char*> envp, argv{const_cast<char*>(kBinary.c_str())};
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, GRIND_BINARY_DIR "/e2e_program.log", O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid, kBinary.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Window_() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool HaveXvfb() {
    return system("command -v Xvfb >/dev/null 2>&1") == 0;
}

// The mapped top-level window titled grindhmi, with its contents.
bool GrabWindow(Display* dpy, std::vector<uint32_t>& px, int& w, int& h) {
    Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return false;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        char* name = nullptr;
        if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && XFetchName(dpy, kids[i], &name) &&
            name) {
            if (std::string(name) == "grindhmi") found = kids[i], w = a.width, h = a.height;
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    if (!found) return false;
    // From the screen itself, where the window is (it may lie partly off it).
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, found, root, 0, 0, &x, &y, &child);
    if (x < 0 || y < 0 || x + w > DisplayWidth(dpy, 0) || y + h > DisplayHeight(dpy, 0)) return false;
    XImage* img = XGetImage(dpy, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return false;
    px.resize(size_t(w) * size_t(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) px[size_t(r) * w + c] = uint32_t(XGetPixel(img, c, r)) & 0xFFFFFFu;
    XDestroyImage(img);
    return true;
}

// What the snapshot looks like in place on an output of w x h: black around
// it; inside, nearest for whole factors, and for --stretch each output
// pixel's centre on the 640x480 picture, its four neighbours weighted in
// 1/256 (horizontally, then vertically; each channel truncated).
std::vector<uint32_t> Expected(const hmi::PngImage& shot, int w, int h, bool stretch) {
    const hmi::FramePlace p = hmi::PlaceFrame(w, h, stretch);
    auto at = [&](int x, int y) {
        const uint8_t* s = &shot.rgb[(size_t(y) * shot.width + x) * 3];
        return std::array<int, 3>{s[0], s[1], s[2]};
    };
    auto tap = [](int i, int n, int src, int& i0, int& i1, int& f) {
        long long pos = ((2LL * i + 1) * src - n) * 256 / (2LL * n);
        if (pos < 0) pos = 0;
        i0 = int(pos / 256), f = int(pos % 256);
        if (i0 >= src - 1) i0 = src - 1, f = 0;
        i1 = f ? i0 + 1 : i0;
    };
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0);
    for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) {
            std::array<int, 3> c;
            if (!stretch) {
                c = at(int((long long)(x - p.x) * 640 / p.w), int((long long)(y - p.y) * 480 / p.h));
            } else {
                int x0, x1, fx, y0, y1, fy;
                tap(x - p.x, p.w, 640, x0, x1, fx);
                tap(y - p.y, p.h, 480, y0, y1, fy);
                for (int k = 0; k < 3; ++k) {
                    const int top = (at(x0, y0)[k] * (256 - fx) + at(x1, y0)[k] * fx) / 256;
                    const int bot = (at(x0, y1)[k] * (256 - fx) + at(x1, y1)[k] * fx) / 256;
                    c[k] = (top * (256 - fy) + bot * fy) / 256;
                }
            }
            out[size_t(y) * w + x] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
        }
    return out;
}

TEST(WindowGlass, TheGlassShowsTheSnapshotAtEverySize) {
    if (!HaveXvfb()) GTEST_SKIP() << "no Xvfb here";
    char tmpl[] = "/tmp/grind-glass-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string scn = dir + "/cycle.scn";
    std::ofstream(scn) << "base demo\nLanguage = 2\n"
                          "step running\n  Mode = 27\n  OpFlags = 0x80\n  AutStav = 2\n  hold 2s\n"
                          "step held\n  Mode = 27\n  OpFlags = 0\n  AutStav = 0\n  hold 1s\n";
    const struct {
        const char* screen;
        bool fullscreen, stretch;
        int resizeW, resizeH; // the window resized afterwards (0: not)
    } cases[] = {
        {"1024x768", false, false, 960, 720}, {"1024x768", true, false, 0, 0},  {"1280x1024", true, false, 0, 0},
        {"1920x1080", true, false, 0, 0},     {"1920x1080", true, true, 0, 0}, {"1024x768", false, true, 1000, 600},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.screen) + (c.fullscreen ? " full screen" : " window") +
                                 (c.stretch ? ", stretched" : "");
        Xvfb x(c.screen);
        ASSERT_FALSE(x.display.empty()) << what << ": Xvfb did not start";
        const std::string shot = dir + "/shot.png";
        std::vector<std::string> args = {"--demo", "--scenario=" + scn, "--snapshot=" + shot, "--exit-after=30",
                                         "--data=" GRIND_DATA_BUILD_DIR};
        if (c.fullscreen) args.push_back("--fullscreen");
        if (c.stretch) args.push_back("--stretch");
        Window_ prog(args, x.display);
        ASSERT_GT(prog.pid, 0) << what;
        Display* dpy = nullptr;
        for (int i = 0; i < 50 && !dpy; ++i, SleepMs(100)) dpy = XOpenDisplay(x.display.c_str());
        ASSERT_NE(dpy, nullptr) << what;
        SleepMs(3000); // the cycle runs for 2 s, then the picture holds
        auto compare = [&](const std::string& where) {
            // The glass, the snapshot, the glass again: the same two grabs
            // mean the snapshot shows what was on the glass.
            std::vector<uint32_t> a, b;
            int w = 0, h = 0;
            bool same = false;
            for (int tries = 0; tries < 10 && !same; ++tries) {
                unlink(shot.c_str());
                ASSERT_TRUE(GrabWindow(dpy, a, w, h)) << where;
                kill(prog.pid, SIGUSR1);
                for (int i = 0; i < 50 && access(shot.c_str(), F_OK) != 0; ++i) SleepMs(20);
                SleepMs(50);
                ASSERT_TRUE(GrabWindow(dpy, b, w, h)) << where;
                same = a == b;
            }
            ASSERT_TRUE(same) << where << ": the picture never held still";
            hmi::PngImage png;
            ASSERT_TRUE(hmi::ReadPng(shot, png)) << where;
            ASSERT_EQ(png.width, 640);
            const std::vector<uint32_t> want = Expected(png, w, h, c.stretch);
            int wrong = 0, first = -1;
            for (size_t i = 0; i < want.size(); ++i)
                if (a[i] != want[i] && wrong++ == 0) first = int(i);
            EXPECT_EQ(wrong, 0) << where << " " << w << "x" << h << ": first at (" << first % w << ", "
                                << first / w << ")";
        };
        compare(what);
        if (c.resizeW) {
            Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
            unsigned n = 0;
            XQueryTree(dpy, root, &root, &parent, &kids, &n);
            for (unsigned i = 0; i < n; ++i) {
                char* name = nullptr;
                if (XFetchName(dpy, kids[i], &name) && name) {
                    if (std::string(name) == "grindhmi") XMoveResizeWindow(dpy, kids[i], 0, 0, unsigned(c.resizeW), unsigned(c.resizeH));
                    XFree(name);
                }
            }
            if (kids) XFree(kids);
            XSync(dpy, False);
            SleepMs(500);
            compare(what + " resized to " + std::to_string(c.resizeW) + "x" + std::to_string(c.resizeH));
        }
        XCloseDisplay(dpy);
        unlink(shot.c_str());
    }
    unlink(scn.c_str());
    rmdir(dir.c_str());
}

} // namespace
