// SPDX-License-Identifier: MIT
#include "platform/display_factory.h"
#include "platform/display_headless.h"
#include "platform/display_sdl.h"
#include "platform/png.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace hmi {

namespace {
// The displays made last, while they exist.
HeadlessDisplay* g_headless = nullptr;
// Neither pointer owns its display; the unique_ptr from MakeDisplay does.
SdlDisplay* g_window = nullptr;

class TrackedHeadless : public HeadlessDisplay {
  public:
    TrackedHeadless() { g_headless = this; }
    ~TrackedHeadless() override {
        // When a newer display has registered since, its pointer must survive the end of the older
        // one.
        if (g_headless == this) g_headless = nullptr;
    }
};

class TrackedWindow : public SdlDisplay {
  public:
    TrackedWindow(bool fullscreen, bool stretch) : SdlDisplay(fullscreen, stretch) { g_window = this; }
    ~TrackedWindow() override {
        if (g_window == this) g_window = nullptr;
    }
};
} // namespace

// With headless the other two arguments have no effect.
std::unique_ptr<Display> MakeDisplay(bool headless, bool fullscreen, bool stretch) {
    if (headless) return std::make_unique<TrackedHeadless>();
    return std::make_unique<TrackedWindow>(fullscreen, stretch);
}

void WaitMain(FrameTime until) {
    // Without a window there are no events to handle, so only a wake or the time ends the sleep.
    if (g_window)
        g_window->Wait(until);
    else
        WaitForWake(until);
}

bool WriteSnapshot(const std::string& path) {
    if (g_headless) return g_headless->WriteFrame(path);
    return WriteFramePng(path, VIDEORAM);
}

std::string SaveScreenshot(const std::string& dir) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[32];
    // When the local time cannot be had, the plain seconds count goes into the name.
    if (!localtime_r(&now, &tm) || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm) == 0)
        std::snprintf(stamp, sizeof stamp, "%lld", (long long)now);
    const std::string base = (dir.empty() ? std::string(".") : dir) + "/grindhmi-" + stamp;
    std::string path = base + ".png";
    struct stat st;
    // The first name has no number, so the second picture of the same second gets "-2". lstat
    // looks at a link itself, so one that leads nowhere also counts as taken.
    for (int n = 2; n < 100 && lstat(path.c_str(), &st) == 0; ++n)
        path = base + "-" + std::to_string(n) + ".png";
    if (!WriteSnapshot(path)) return {};
    std::fprintf(stderr, "grindhmi: screenshot %s\n", path.c_str());
    return path;
}

} // namespace hmi
