#include "platform/display_factory.h"
#include "platform/display_headless.h"
#include "platform/display_sdl.h"
#include "platform/png.h"

namespace hmi {

namespace {
// The headless display made last, while it exists.
HeadlessDisplay* g_headless = nullptr;

class TrackedHeadless : public HeadlessDisplay {
  public:
    explicit TrackedHeadless(bool paced) : HeadlessDisplay(paced) { g_headless = this; }
    ~TrackedHeadless() override {
        if (g_headless == this) g_headless = nullptr;
    }
};
} // namespace

std::unique_ptr<Display> MakeDisplay(bool headless, bool fullscreen, bool paced) {
    if (headless) return std::make_unique<TrackedHeadless>(paced);
    return std::make_unique<SdlDisplay>(fullscreen);
}

bool WriteSnapshot(const std::string& path) {
    if (g_headless) return g_headless->WriteFrame(path);
    return WriteFramePng(path, VIDEORAM);
}

} // namespace hmi
