// SPDX-License-Identifier: MIT
// grindhmi: start-up, the main loop and shut-down. Each pass of the loop
// decodes the key events that came, takes the newest frame from the link and
// draws it when something it is drawn from changed, and handles at most one
// key; everything between two passes on the link happens on the tick. Between
// passes the loop sleeps until the tick, a key, a signal, the window or the
// animation clock's next step (while a moving part is on screen) wakes it.
// A changed frame is drawn and presented at once; keys are taken at most
// once per display refresh.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include "app/latency_log.h"
#include "app/operator_inputs.h"
#include "app/options.h"
#include "app/services.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "history/history.h"
#include "link/link.h"
#include "live/live.h"
#include "net/supervisor.h"
#include "platform/display_factory.h"
#include "platform/frame_pace.h"
#include "app/host.h"
#include "platform/keys.h"
#include "platform/privileges.h"
#include "platform/safe_file.h"
#include "platform/stdin_keys.h"
#include "screens/dispatch.h"
#include "sim/session.h"
#include "state/state_hub.h"
#include "texts/lang.h"
#include "widgets/frames.h"
#include "widgets/widget_frame.h"

#ifndef GRIND_DATA_INSTALL_DIR
#define GRIND_DATA_INSTALL_DIR "/usr/local/share/grindhmi"
#endif

using namespace hmi;

// The snapshot appears whole (written beside its name, then renamed); one
// that could not be written has said why and makes the exit status 1.
static bool g_snapshotFailed = false;
static void Snapshot(const std::string& path) {
    if (!WriteSnapshot(path)) g_snapshotFailed = true;
}

// A start-up failure: the system's own message on standard output (CR LF,
// the text, and puts' own LF), and on standard error what to do about it.
static int Fail(const char* text, int status, const std::string& hint) {
    std::fputs("\r\n", stdout);
    std::puts(text);
    std::fflush(stdout);
    std::fprintf(stderr, "grindhmi: %s\n", hint.c_str());
    return status;
}

int main(int argc, char** argv) {
    ElapsedMs(); // --exit-after counts from here
    GuardStdFds();
    DropPrivileges(); // the tick thread first, then no capability is left
    Options opt;
    if (const int status = cli::Report(ParseOptions(argc, argv, opt)); status >= 0) return status;
    SetPanelKeys(opt.panel);
    SetKiosk(opt.kiosk);
    if (!sim::PrepareSim(opt.Sim())) return 1; // --demo, --scenario, --record
    if (!net::CheckConfig(opt.Net())) return 2; // --mqtt, --http and their files
    if (!history::Prepare(opt.History())) return 2;

    const std::string data = FindDataDir(opt.data, GRIND_DATA_INSTALL_DIR);
    SetDataDir(data.c_str());
    const int lang = InitLang();
    if (lang != 0 && LangError()[0]) std::fprintf(stderr, "grindhmi: %s\n", LangError());
    switch (lang) {
    case 1:
        return Fail(".\\TEXTS\\INDEX.BIN not found ...", 1, ExplainData(data, opt.data, "TEXTS/INDEX.BIN"));
    case 2: return Fail(".\\TEXTS\\TEXT.BIN not found ...", 1, ExplainData(data, opt.data, "TEXTS/TEXT.BIN"));
    default: break;
    }
    if (CheckLang()[0]) std::fprintf(stderr, "grindhmi: %s\n", CheckLang());
    const std::string logoFile = data + "/LOGO/LOGO.BIN";
    uint64_t logoSize;
    const char* why = "";
    const int fd = OpenDataFile(logoFile.c_str(), &logoSize, &why);
    if (fd < 0) {
        if (!MissingFile(why)) std::fprintf(stderr, "grindhmi: %s: %s\n", logoFile.c_str(), why);
        return Fail(".\\LOGO\\LOGO.BIN not found ...", 1, ExplainData(data, opt.data, "LOGO/LOGO.BIN"));
    }
    uint8_t logoBytes[LOGO_BYTES] = {};
    const long logoRead = ReadDataAt(fd, logoBytes, sizeof logoBytes, 0); // a short file fills less
    SetLogo(logoBytes, logoRead > 0 ? size_t(logoRead) : 0);
    CloseDataFile(fd);

    std::unique_ptr<Display> display = WithLatencyLog(MakeDisplay(opt.Display()));
    SetDisplay(display.get());
    switch (InitGraph()) {
    case 1: return Fail("GET VIDEOMODE INFO: Function call failed ...", 2, ExplainNoDisplay());
    case 2: return Fail("VIDEO BUFFER: Linear buffer not supported ...", 2, ExplainNoDisplay());
    case 3: return Fail("VIDEO BUFFER: Physical mapping failed ...", 2, ExplainNoDisplay());
    case 4: return Fail("SET VIDEOMODE: Function call failed ...", 2, ExplainNoDisplay());
    default: break;
    }

    InstallSignals();
    // The services, stopped in the reverse order after the loop.
    Services services;
    services.Start(std::make_unique<LinkPortsService>(opt.LinkPorts()));
    services.Start(std::make_unique<HistoryService>());
    void (*onFrame)() = WakeMain; // on the tick, for each frame taken in
    if (LatencyLogOn())           // the latency benchmark's timestamps, off unless it asks
        onFrame = [] {
            NoteBlocksTaken();
            WakeMain();
        };
    // The animation clock: 60 steps a second from here, before the first
    // tick (the history's sync points place it against the ticks). The bar
    // graphs follow it, so a screen whose picture does not change is not
    // composed again, and one with a moving part is composed once a step.
    using Clock = std::chrono::steady_clock;
    const FrameTime clockStart = Clock::now();
    history::NoteAnimationClock(
        int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(clockStart.time_since_epoch()).count()));
    services.Start(std::make_unique<TickService>(onFrame));
    InitScr();
    if (opt.headless) services.Start(std::make_unique<StdinKeysService>());
    auto& network = services.Start(std::make_unique<NetworkService>(opt.Net())); // MQTT, HTTP: grindhmi-net
    ReportLinkChanges(); // what the tick was granted, before any key's own line

    const FrameTime end = opt.exitAfterMs >= 0
                              ? Clock::now() + std::chrono::milliseconds(opt.exitAfterMs - ElapsedMs())
                              : FrameTime::max();
    FramePace pace;
    auto stepAt = [&](FrameTime t) { return uint64_t((t - clockStart) / FRAME_PERIOD); };
    auto stepTime = [&](uint64_t step) { return clockStart + FRAME_PERIOD * step; };
    OperatorInputs inputs(opt.panel);
    AttachOperatorKeys(&inputs.OperatorKeys()); // the tick's reply bytes carry them from here
    for (;;) {
        // Every key event, from the window, the touch tabs or standard input,
        // is decoded here, once: the soft keys go to the tick at once (the
        // inputs' OperatorKeys), Print takes a screenshot, the other keys wait their
        // turn below.
        for (KeyEvent e; NextKey(e);)
            if (inputs.Apply(e, LinkCounts().RepliesSent.load()) == OperatorInputs::Action::Screenshot)
                SaveScreenshot(opt.screenshotDir);
        inputs.Update(LinkCounts().RepliesSent.load());
        if (QuitRequested()) break;
        ReportLinkChanges();
        if (TakeSnapshotRequest() && !opt.snapshot.empty()) Snapshot(opt.snapshot);
        const FrameTime now = Clock::now();
        if (now >= end) RequestQuit();
        const uint64_t step = stepAt(now);
        SetAnimationStep(step);
        // A changed frame is composed and presented at once; keys, and the
        // debug line (its counter changes all the time), at most once a period.
        const bool due = FrameDue();
        const bool paced = inputs.KeyWaiting() || LiveScreen().lcdOn != 0;
        const bool ready = pace.Ready(now);
        const bool drawNow = due && (LiveScreen().lcdOn == 0 || ready);
        const bool keyNow = inputs.KeyWaiting() && ready;
        if (!drawNow && !keyNow) {
            FrameTime until = (due || paced) && !ready ? pace.Next() : end;
            if (FrameMoves() && stepTime(step + 1) < until) until = stepTime(step + 1); // the next phase
            // A soft key pressed and let go waits for its reply byte: look again soon.
            if (inputs.Pending() && until > now + std::chrono::milliseconds(10))
                until = now + std::chrono::milliseconds(10);
            WaitMain(until);
            continue;
        }
        if (keyNow || LiveScreen().lcdOn != 0) pace.Passed(now);
        if (drawNow) {
            DrawFrame();
            const BarGraphPhases& bars = LiveBars(); // --history: the animation's phases, when it moves otherwise
            history::NotePhases(bars.at, bars.upper, bars.lower, uint8_t(bars.moves[0] | bars.moves[1] << 2));
            // The network side's state, not before the link had its first chance
            // (a start is no link failure); nothing without a network side.
            if (LinkSettled()) {
                PostMachineState(LiveFrame(), LiveScreen().view);
                history::NoteFrame(LiveFrame()); // --history: the journal's changes of every frame
            }
            network.Offer(VIDEOBUF, LinkFiguresNow()); // the picture when it changed, the figures
        }
        if (!keyNow) continue;
        // One key a pass, in order, as the display has always taken them.
        const OperatorInputs::Action a = inputs.Step();
        if (a == OperatorInputs::Action::ToggleDebug) LiveScreen().lcdOn = LiveScreen().lcdOn == 0 ? 1 : 0;
        if (a == OperatorInputs::Action::Quit) break;
    }

    if (!opt.snapshot.empty()) Snapshot(opt.snapshot);
    CloseGraph();
    services.StopAll();
    AttachOperatorKeys(nullptr);
    SetDisplay(nullptr);
    return g_snapshotFailed ? 1 : 0;
}
