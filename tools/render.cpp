// SPDX-License-Identifier: MIT
#include "tools/render.h"
#include <cstring>
#include <filesystem>
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "platform/safe_file.h"
#include "platform/ticker.h"
#include "texts/lang.h"
#include "widgets/frames.h"
#include "core/status_block.h"
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "live/live.h"
#include "screens/dispatch.h"
#include "sim/capture.h"
#include "sim/scenario.h"
#include "history/segment.h"
#include "widgets/widget_frame.h"

namespace hmi::sim {

bool ScenarioStepBlock(const std::string& file, long step, uint8_t* block, int* keys, bool* linkDown,
                       std::string& err) {
    Scenario sc;
    if (!LoadScenario(file, sc, err)) return false;
    if (step < 1 || step > long(sc.steps.size())) {
        err = file + ": there is no step " + std::to_string(step) + "; the scenario has steps 1 to " +
              std::to_string(sc.steps.size());
        return false;
    }
    const Step& s = sc.steps[size_t(step - 1)];
    // The display keeps the last block whose frames it accepted: a step with
    // a bad check byte or without frames shows the block of the last good step
    // before it, or, when there is none, what the display starts with.
    const Step* good = nullptr;
    for (long i = step; i >= 1 && !good; --i) {
        const Step& c = sc.steps[size_t(i - 1)];
        if (c.link && c.checkAdjust == 0) good = &c;
    }
    if (good) {
        std::memcpy(block, good->block.data(), BLOCK);
    } else {
        std::memset(block, 0, BLOCK);
        block[fld::Mode.off] = 255; // the start-up screen's mode
    }
    *keys = s.keys;
    *linkDown = !s.link;
    return true;
}

bool RunCaptureTo(const std::string& file, uint64_t at, std::string& err) {
    // The whole file is checked first, then played as a stream.
    CaptureInfo info;
    if (!CheckCapture(file, info, err)) return false;
    if (at > info.lastTick) {
        err = file + ": the capture ends at tick " + std::to_string(info.lastTick);
        return false;
    }
    CaptureReader reader;
    if (!reader.Open(file, err)) return false;
    static VirtualUart uart;
    AttachLink(&uart, nullptr, nullptr);
    InitInt();
    InitScr();
    CaptureReplay replay(reader, uart);
    uint32_t seen = LinkNow().dbgen.load();
    while (replay.Tick() <= at && replay.Step(at)) {
        if (LinkNow().dbgen.load() != seen) {
            seen = LinkNow().dbgen.load();
            RecvSts();
            Screen();
        }
    }
    if (!replay.Error().empty()) {
        err = replay.Error();
        return false;
    }
    return true;
}

bool ReplayCaptureTo(CaptureReader& reader, uint64_t at, std::string& err, bool* heldAtStart,
                     const std::function<void(uint64_t tick)>& onFrame, const history::SyncPhases* clock) {
    static VirtualUart uart;
    AttachLink(&uart, nullptr, nullptr);
    InitInt();
    InitScr();
    BarGraphPhases& b = LiveBars(); // nothing from a replay before (a server draws many)
    b = BarGraphPhases{};
    if (clock) {
        b.upper = clock->upper, b.lower = clock->lower, b.at = clock->at, b.clocked = true;
        b.moves[0] = clock->moves & 3, b.moves[1] = (clock->moves >> 2) & 3;
    }
    // The animation clock's step at a tick, set before a frame may be drawn then.
    auto clockAt = [&](uint64_t tick) {
        if (clock) SetAnimationStep(history::AnimationStepAt(clock->clockNs, tick));
    };
    CaptureReplay replay(reader, uart);
    // The main loop's pace (platform/frame_pace.h) on the tick timeline: a
    // pass at most once a 60 Hz period, slots kept on their cadence while
    // passes follow each other. Time in ticks times 61440, a period 1193182.
    constexpr uint64_t UNIT = uint64_t(TICK_DIVISOR) * 60, PERIOD = uint64_t(PIT_HZ);
    // Until the last two seconds before `at` a frame is drawn only for a new
    // block or a change of the link: what a screen keeps from frame to frame
    // (the held X) follows the blocks, and the frames of an animation alone
    // change nothing else.
    const uint64_t close = at > 2 * 1165 ? at - 2 * 1165 : 0;
    uint64_t next = 0;
    if (heldAtStart) *heldAtStart = false;
    uint32_t block = LinkNow().dbgen.load();
    int down = LinkNow().comerr.load();
    while (replay.Tick() <= at && replay.Step(at)) {
        const uint64_t now = replay.Tick() * UNIT;
        if (replay.Tick() < close && LinkNow().dbgen.load() == block && LinkNow().comerr.load() == down) continue;
        clockAt(replay.Tick());
        if (now >= next && FrameDue()) {
            const bool first = block == 0 && LinkNow().dbgen.load() != 0;
            DrawFrame();
            // X held from a block before the replay began: the X shown is not known here.
            if (first && heldAtStart) *heldAtStart = (DBUF[fld::AxisSel.off] & 1) != 0;
            if (onFrame) onFrame(replay.Tick());
            next = now < next + PERIOD ? next + PERIOD : now + PERIOD;
            block = LinkNow().dbgen.load();
            down = LinkNow().comerr.load();
        }
    }
    if (!replay.Error().empty()) {
        err = replay.Error();
        return false;
    }
    if (replay.Tick() <= at) {
        err = "the recording ends before that moment";
        return false;
    }
    clockAt(at);
    if (FrameDue()) {
        DrawFrame();
        if (onFrame) onFrame(replay.Tick());
    }
    return true;
}

namespace {
bool HoldsData(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_directory(dir / "TEXTS", ec) && std::filesystem::is_directory(dir / "LOGO", ec);
}
} // namespace

std::string ToolDataDir(const std::string& given, const char* installDir) {
    namespace fs = std::filesystem;
    if (!given.empty()) return given;
    if (HoldsData(".")) return ".";
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path share = exe.parent_path().parent_path() / "share" / "grindhmi";
        if (HoldsData(share)) return share.string();
    }
    return installDir;
}

bool LoadDisplayData(const std::string& data, std::string& err, std::string& note) {
    SetDataDir(data.c_str());
    switch (InitLang()) {
    case 0: break;
    case 1: err = LangError()[0] ? LangError() : data + "/TEXTS/INDEX.BIN not found"; return false;
    default: err = LangError()[0] ? LangError() : data + "/TEXTS/TEXT.BIN not found"; return false;
    }
    note = CheckLang();
    // As at start: a short logo file fills less, the rest stays 0.
    const std::string path = data + "/LOGO/LOGO.BIN";
    uint64_t size;
    const char* why = "";
    const int fd = OpenDataFile(path.c_str(), &size, &why);
    if (fd < 0) {
        err = path + ": " + why;
        return false;
    }
    uint8_t logoFile[LOGO_BYTES] = {};
    const long logoRead = ReadDataAt(fd, logoFile, sizeof logoFile, 0);
    SetLogo(logoFile, logoRead > 0 ? size_t(logoRead) : 0);
    CloseDataFile(fd);
    SetDisplay(nullptr);
    if (InitGraph() != 0) {
        err = "cannot set up the frame buffer";
        return false;
    }
    return true;
}

} // namespace hmi::sim

