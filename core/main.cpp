// grindhmi: start-up, the main loop and shut-down. The loop takes the newest
// status block, draws and shows one frame, and handles at most one key;
// everything between two frames on the link happens on the tick.
#include <cstdio>
#include <memory>
#include <string>
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "http/remote_view.h"
#include "link/link.h"
#include "platform/display_factory.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/stdin_keys.h"
#include "screens/screen.h"
#include "sim/session.h"
#include "state/state_hub.h"
#include "texts/lang.h"
#include "widgets/grutil.h"

#ifndef GRIND_DATA_INSTALL_DIR
#define GRIND_DATA_INSTALL_DIR "/usr/local/share/grindhmi"
#endif

using namespace hmi;

// Start-up messages: CR LF, the text, and puts' own LF.
// The snapshot appears whole: written beside its name, then renamed.
static void Snapshot(const std::string& path) {
    std::string tmp = path + ".tmp";
    if (WriteSnapshot(tmp)) std::rename(tmp.c_str(), path.c_str());
}

static int Fail(const char* text, int status) {
    std::fputs("\r\n", stdout);
    std::puts(text);
    std::fflush(stdout);
    return status;
}

int main(int argc, char** argv) {
    ElapsedMs(); // --exit-after counts from here
    GuardStdFds();
    const Options opt = ParseOptions(argc, argv);
    panel = opt.panel ? 1 : 0;
    if (!sim::PrepareSim(argc, argv, opt.demo)) return 1; // --demo, --scenario, --record
    http::RemoteView remote;                              // --http: the read-only remote view
    if (!remote.Start({opt.http, opt.httpUser, opt.httpPasswordFile, opt.httpCert, opt.httpKey})) return 2;

    const std::string data = FindDataDir(opt.data, GRIND_DATA_INSTALL_DIR);
    SetDataDir(data.c_str());
    switch (InitLang()) {
    case 1: return Fail(".\\TEXTS\\INDEX.BIN not found ...", 1);
    case 2: return Fail(".\\TEXTS\\TEXT.BIN not found ...", 1);
    default: break;
    }
    FILE* f = std::fopen((data + "/LOGO/LOGO.BIN").c_str(), "rb");
    if (!f) return Fail(".\\LOGO\\LOGO.BIN not found ...", 1);
    size_t got = std::fread(logo, 1, sizeof logo, f); // a short file fills less
    (void)got;
    std::fclose(f);

    std::unique_ptr<Display> display = MakeDisplay(opt.headless, opt.fullscreen);
    SetDisplay(display.get());
    switch (InitGraph()) {
    case 1: return Fail("GET VIDEOMODE INFO: Function call failed ...", 2);
    case 2: return Fail("VIDEO BUFFER: Linear buffer not supported ...", 2);
    case 3: return Fail("VIDEO BUFFER: Physical mapping failed ...", 2);
    case 4: return Fail("SET VIDEOMODE: Function call failed ...", 2);
    default: break;
    }

    InstallSignals();
    OpenLinkPorts(opt);
    sim::AttachSim();
    InitInt();
    if (!sim::StartSimTicks()) StartTicks();
    InitScr();
    if (opt.headless) StartStdinKeys();

    for (;;) {
        RecvSts();
        Screen();
        PostMachineState(); // for the network publishers; nothing without one
        remote.Offer(VIDEOBUF);
        if (TakeSnapshotRequest() && !opt.snapshot.empty()) Snapshot(opt.snapshot);
        if (opt.exitAfterMs >= 0 && ElapsedMs() >= opt.exitAfterMs) RequestQuit();
        if (!KeyWaiting()) continue;
        int c = ReadKey();
        if (c == 0) {
            c = ReadKey();
            if (c == 64) LCDOn = LCDOn == 0 ? 1 : 0; // F6
        } else if (c >= '1' && c <= '8') {
            FnSwitch.store(uint8_t(c - '1'));
        }
        if (c == 27) break;
    }

    if (!opt.snapshot.empty()) Snapshot(opt.snapshot);
    CloseGraph();
    StopTicks();
    sim::StopSim();
    CloseInt();
    StopStdinKeys();
    CloseLinkPorts();
    SetDisplay(nullptr);
    return 0;
}
