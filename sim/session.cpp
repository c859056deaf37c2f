// SPDX-License-Identifier: MIT
#include "sim/session.h"
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "link/link.h"
#include "platform/ticker.h"
#include "platform/virtual_uart.h"
#include "sim/capture.h"
#include "sim/line.h"
#include "sim/scenario.h"

namespace hmi {

// Sets up the simulated controller and the capture of its line, and takes them down again.
// PrepareSim builds the frame source and opens the recorder, AttachSim chooses between the
// in-memory and the real line and puts the recorder around it, StartSimTicks drives the source
// from a ticker, and StopSim ends both. They share the globals below and need that order:
// AttachSim reads g_demo and g_recording, and StartSimTicks needs g_src.
int DemoLanguage(const std::string& name) {
    static const struct {
        const char* name;
        int number;
    } LANGS[] = {{"cs", 0}, {"de", 1}, {"en", 2}};
    for (const auto& l : LANGS)
        if (name == l.name) return l.number;
    return -1;
}

} // namespace hmi

namespace hmi::sim {

namespace {

bool g_demo = false;
std::unique_ptr<Source> g_src;
std::string g_greeting; // what the demo says at start
VirtualUart g_uart;
Recorder g_rec;
bool g_recording = false;
Ticker g_ticker;
bool g_ticking = false;
// Lent to RunTick on each tick and touched by the ticker's callback alone, so it has no lock.
std::vector<LineByte> g_scratch;

// A tick thread that slept through many periods does not try to catch up
// more than two seconds of the demo's timeline at once.
constexpr int MAX_CATCH_UP = 2331;

const char KEYS[] = "grindhmi: demo on the simulated controller. Keys:\n"
                    "  1 to 8  selector switch: 1 manual, 2 program selection, 3 parameter setting,\n"
                    "          4 automatic cycle, 5 program group, 6 diagnostics, 7 special functions,\n"
                    "          8 set-up and prompts\n"
                    "  F1      manual: GO TO 0; else the next parameter, program or page;\n"
                    "          automatic cycle: start (then F2 answers GO) or stop\n"
                    "  F2, F3  RES and SET: the selected value down and up (held: repeats)\n"
                    "  F4      X/Z: the hand wheel on X or Z; held: I/O diagnostics or help where offered\n"
                    "  F6      debug display      Esc  quit\n";

} // namespace

bool PrepareSim(const Config& o) {
    const std::string& scenario = o.scenario;
    const std::string& record = o.record;
    const uint64_t recordMax = o.recordMax;
    const bool demo = o.demo;
    g_demo = demo;
    if (demo) {
        // The scenario is looked at only inside the demo branch; without demo its path is ignored.
        if (!scenario.empty()) {
            Scenario sc;
            std::string err;
            if (!LoadScenario(scenario, sc, err)) {
                std::fprintf(stderr, "grindhmi: %s\n", err.c_str());
                return false;
            }
            auto s = std::make_unique<ScenarioSource>(std::move(sc));
            // Runs on the tick thread. The index counts from 0 and is printed from 1, so index 2
            // reads as step 3.
            s->onStep = [](int index, const Step& st, bool timedOut) {
                if (timedOut) std::fprintf(stderr, "scenario: the wait timed out\n");
                std::fprintf(stderr, "scenario: step %d (line %d) %s\n", index + 1, st.line, st.name.c_str());
            };
            g_src = std::move(s);
            g_greeting = "grindhmi: demo playing the scenario " + scenario + "\n";
        } else {
            auto m = std::make_unique<ModelSource>();
            m->model.SetLanguage(o.language);
            g_src = std::move(m);
            g_greeting = KEYS;
        }
    }
    if (!record.empty()) {
        std::string err;
        // Opened after the scenario has loaded, so a refused scenario leaves no capture file
        // behind.
        if (!g_rec.Open(record, o.panel ? CAP_PANEL : 0, recordMax, err)) {
            std::fprintf(stderr, "grindhmi: %s\n", err.c_str());
            return false;
        }
        // Set only once Open has succeeded, because AttachSim and StopSim use the recorder on the
        // strength of this flag alone.
        g_recording = true;
    }
    return true;
}

void AttachSim() {
    // Said once the display is up, so that a start-up failure stays the one
    // message printed.
    if (!g_greeting.empty()) {
        std::fputs(g_greeting.c_str(), stdout);
        std::fflush(stdout);
    }
    Uart* line = g_demo ? &g_uart : LinkController();
    if (g_recording) {
        // The recorder takes the place of the chosen line and gets that line as its inner one, so
        // demo and real line are recorded the same way.
        g_rec.SetInner(line);
        line = &g_rec;
    }
    AttachController(line);
}

bool StartSimTicks() {
    // False leaves the caller to run the usual ticks.
    if (!g_demo || !g_src) return false;
    g_ticking = true;
    g_ticker.Start([](int elapsed, int64_t) {
        // With 5000 periods elapsed, 2331 ticks run and no account is kept of the other 2669.
        if (elapsed > MAX_CATCH_UP) elapsed = MAX_CATCH_UP;
        for (int i = 0; i < elapsed; ++i) RunTick(*g_src, g_uart, g_scratch);
    });
    return true;
}

void StopSim() {
    // Each flag is cleared after use, so a second call does nothing.
    if (g_ticking) g_ticker.Stop();
    g_ticking = false;
    if (g_recording) g_rec.Close();
    g_recording = false;
}

} // namespace hmi::sim
