// SPDX-License-Identifier: MIT
// The frame path, each step with its ratio to a copy of 1 MiB measured in the
// same run (a reference that stays in the caches the way the frame path does,
// and long enough to time steadily):
//   - compose: one frame of every screen for a representative status block
//     (the demo controller's block with the screen's mode), without the present;
//   - present: Refresh into the headless display (doubling and upload), and
//     the palette conversion a window adds;
//   - receive: one tick with nine bytes of a frame waiting.
// After the table a summary prints the ratios and checks the goals: every
// compose under 100 us, the slowest compose plus the present under 0.5 ms.
//   frame_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <memory>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "bench/bench_data.h"
#include "bench/bench_run.h"
#include "core/status_block.h"
#include "core/frame.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "platform/display_headless.h"
#include "platform/palette32.h"
#include "platform/virtual_uart.h"
#include "live/live.h"
#include "screens/dispatch.h"
#include "screens/screen_functions.h"
#include "sim/model.h"
#include "texts/lang.h"
#include "screens/message.h"
#include "widgets/frames.h"
#include "widgets/softkeys.h"

using namespace hmi;

namespace {

struct Case {
    const char* name;
    ScrFn scr;   // the screen the dispatcher must pick for this block
    int mode;    // offset 256
    int program; // offset 257, -1: the demo block's
    int buttons;
    int msg; // offset 235, -1: the demo block's
};

// Every screen of the mode table, and the ones its rules choose.
const Case kCases[] = {
    {"ScrA1", ScrA1, 0, -1, 0, 0},          {"ScrE1", ScrE1, 1, -1, 0, 0},
    {"ScrD3", ScrD3, 2, -1, 0, 0},          {"ScrC", ScrC, 3, -1, 0, 0},
    {"ScrB3", ScrB3, 4, -1, 0, 0},          {"ScrJ3", ScrJ3, 5, -1, 0, 0},
    {"ScrD7", ScrD7, 6, -1, 0, 0},          {"ScrErr", ScrErr, 7, -1, 0, 0},
    {"ScrJ1", ScrJ1, 8, -1, 0, 0},          {"ScrD4", ScrD4, 9, -1, 0, 0},
    {"ScrB4", ScrB4, 10, -1, 0, 0},         {"ScrJ4", ScrJ4, 11, -1, 0, 0},
    {"ScrJ2", ScrJ2, 12, -1, 0, 101},       {"ScrKuzel", ScrKuzel, 13, 0, 0, 0},
    {"ScrKK", ScrKK, 13, 12, 0, 0},         {"ScrB10", ScrB10, 14, -1, 0, 0},
    {"ScrPKuzel", ScrPKuzel, 15, 0, 0, 0},  {"ScrKKP", ScrKKP, 15, 12, 0, 0},
    {"ScrD10", ScrD10, 16, -1, 0, 0},       {"ScrKOR", ScrKOR, 20, -1, 0, 0},
    {"ScrD6", ScrD6, 21, -1, 0, 0},         {"ScrJ6", ScrJ6, 22, 0, 0, 0},
    {"ScrSee", ScrSee, 22, 30, 0, 0},       {"ScrB1", ScrB1, 26, -1, 0, 0},
    {"ScrD1", ScrD1, 27, -1, 0, 0},         {"ScrB6", ScrB6, 28, -1, 0, 0},
    {"ScrJ5", ScrJ5, 29, -1, 0, 0},         {"ScrLaser", ScrLaser, 30, -1, 0, 0},
    {"ScrB7", ScrB7, 31, -1, 0, 0},         {"ScrD2", ScrD2, 32, -1, 0, 0},
    {"ScrB2", ScrB2, 33, -1, 0, 0},         {"ScrD5", ScrD5, 34, -1, 0, 0},
    {"ScrB5", ScrB5, 35, -1, 0, 0},         {"ScrB11", ScrB11, 38, -1, 0, 0},
    {"ScrRadius", ScrRadius, 39, -1, 0, 0}, {"ScrPRadius", ScrPRadius, 40, -1, 0, 0},
    {"ScrDGN", ScrDGN, 26, -1, 8, 0},       {"ScrJ7", ScrJ7, 255, -1, 0, 0},
    {"ScrX", ScrX, 17, -1, 0, 0},
};

// The block of a case in DBUF, the way the main loop gets it, and one whole
// frame through Screen so that the language is loaded and the screen's state
// is that of a running display.
void Prepare(const Case& c) {
    bench::LoadBuiltData("frame_bench");
    bench::DrawDemoBlock(c.mode, c.program, c.msg, c.buttons);
}

// What Screen does before Refresh, for a language that is already loaded.
void Compose() {
    LiveScreen().fshelp = 0;
    for (auto& b : LiveKeys().line) b[0] = b[1] = nullptr;
    Background();
    PickScreen(DBUF, LiveFrame().buttons)();
    if (LiveScreen().fshelp == 0)
        for (int k = 0; k < 4; k++) BtnLabel(k, Btns);
}

constexpr size_t REF_BYTES = 1 << 20;
uint8_t g_refSrc[REF_BYTES], g_refDst[REF_BYTES];

void BM_Copy1MiB(benchmark::State& st) {
    for (size_t i = 0; i < REF_BYTES; ++i) g_refSrc[i] = uint8_t(i * 131);
    uint8_t* dst = g_refDst;
    const uint8_t* src = g_refSrc;
    for (auto _ : st) {
        benchmark::DoNotOptimize(dst);
        benchmark::DoNotOptimize(src);
        std::memcpy(dst, src, REF_BYTES);
        benchmark::ClobberMemory();
    }
}

void BM_Compose(benchmark::State& st, const Case* c) {
    Prepare(*c);
    if (PickScreen(DBUF, LiveFrame().buttons) != c->scr) {
        st.SkipWithError("the dispatcher picks another screen for this block");
        return;
    }
    for (auto _ : st) {
        Compose();
        benchmark::ClobberMemory();
    }
}

// A whole frame of the case's block drawn by a display of its own
// (DrawScreen: the frame's block copied to work on, the scene bound, the
// view computed, the screen, the soft-key bar), as a past moment or another
// machine is drawn beside the live display.
void BM_DrawScreen(benchmark::State& st, const Case* c) {
    Prepare(*c);
    FrameInput f;
    std::memcpy(f.block, DBUF, sizeof f.block);
    f.linkUp = true;
    f.buttons = uint8_t(c->buttons);
    auto mem = std::make_unique<ScreenMemory>();
    auto canvas = std::make_unique<Canvas>();
    DrawScreen(f, *canvas, *mem); // the language loaded
    for (auto _ : st) {
        DrawScreen(f, *canvas, *mem);
        benchmark::ClobberMemory();
    }
}

// A changed frame each time (one pixel differs), so every Refresh presents.
void BM_Refresh(benchmark::State& st) {
    Prepare(kCases[23]);
    HeadlessDisplay disp;
    SetDisplay(&disp);
    InitGraph();
    for (auto _ : st) {
        LiveCanvas().px[0] ^= 1;
        Refresh();
        benchmark::ClobberMemory();
    }
    SetDisplay(nullptr);
}

// The same frame again: compared with the one shown and not presented.
void BM_RefreshUnchanged(benchmark::State& st) {
    Prepare(kCases[23]);
    HeadlessDisplay disp;
    SetDisplay(&disp);
    InitGraph();
    Refresh();
    for (auto _ : st) {
        Refresh();
        benchmark::ClobberMemory();
    }
    SetDisplay(nullptr);
}

void BM_PaletteConvert(benchmark::State& st) {
    static uint32_t pal[256];
    static std::vector<uint8_t> out(size_t(DISP_W) * DISP_H * 4);
    Palette32(PALETTE, pal);
    Prepare(kCases[23]);
    for (auto _ : st) {
        ConvertFrame32(VIDEORAM, pal, out.data(), DISP_W * 4);
        benchmark::ClobberMemory();
    }
}

void BM_ReceiveStep(benchmark::State& st) {
    VirtualUart com;
    AttachLink(&com, nullptr, nullptr);
    InitInt();
    uint8_t block[DBUF_SIZE];
    sim::ControllerModel().Fill(block);
    const std::vector<uint8_t> f = MakeFrame(block);
    size_t pos = 0;
    for (auto _ : st) {
        st.PauseTiming();
        if (pos + 9 > f.size()) {
            pos = 0;
            TmrHandler(); // the silent tick between frames
        }
        for (int i = 0; i < 9; ++i) com.Arrive(f[pos++]);
        st.ResumeTiming();
        TmrHandler();
    }
    CloseInt();
    AttachLink(nullptr, nullptr, nullptr);
}

// One pass of the live display's main loop (FrameDue, then DrawFrame when it
// is due) after the link took a block, on the "Error MODE" screen, whose
// compose is the cheapest, so that the block's copies weigh the most:
//   changed: every block differs from the one drawn in a byte the screen does
//   not show, so each pass is due and draws;
//   same: the controller sends the drawn block again, so no pass draws.
void BM_LivePass(benchmark::State& st, bool changed) {
    Prepare(kCases[7]);
    uint8_t block[DBUF_SIZE];
    std::memcpy(block, DBUF, sizeof block);
    HeadlessDisplay disp;
    SetDisplay(&disp);
    InitGraph();
    PutBlock(block);
    if (FrameDue()) DrawFrame();
    uint8_t n = 0;
    for (auto _ : st) {
        if (changed) block[1000] = ++n;
        PutBlock(block);
        if (FrameDue()) DrawFrame();
        benchmark::ClobberMemory();
    }
    SetDisplay(nullptr);
}

// Collects the time per iteration of every benchmark beside the usual table.
class Collect : public benchmark::ConsoleReporter {
  public:
    std::vector<std::pair<std::string, double>> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (bench::NoTime(r)) continue;
            // With repetitions, their median; else the one run.
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name != "median" : r.repetitions > 1) continue;
            ns.emplace_back(r.run_name.str(), r.GetAdjustedRealTime() * Mult(r.time_unit));
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    static double Mult(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond: return 1;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        default: return 1e9;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("copy 1 MiB", BM_Copy1MiB);
    for (const Case& c : kCases)
        benchmark::RegisterBenchmark((std::string("compose/") + c.name).c_str(), BM_Compose, &c);
    for (const char* name : {"ScrA1", "ScrB1", "ScrC", "ScrD1"})
        for (const Case& c : kCases)
            if (std::string(c.name) == name)
                benchmark::RegisterBenchmark((std::string("drawscreen/") + c.name).c_str(), BM_DrawScreen,
                                             &c);
    benchmark::RegisterBenchmark("present/Refresh", BM_Refresh);
    benchmark::RegisterBenchmark("present/unchanged", BM_RefreshUnchanged);
    benchmark::RegisterBenchmark("present/palette", BM_PaletteConvert);
    benchmark::RegisterBenchmark("receive/9 bytes", BM_ReceiveStep);
    benchmark::RegisterBenchmark("live pass/changed", BM_LivePass, true);
    benchmark::RegisterBenchmark("live pass/same", BM_LivePass, false);
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    std::map<std::string, double> byName(rep.ns.begin(), rep.ns.end());
    if (!byName.count("copy 1 MiB")) return 0;
    const double base = byName["copy 1 MiB"];
    std::printf("\n%-24s %12s %12s\n", "step", "us", "x 1 MiB copy");
    double worst = 0;
    std::string worstName;
    bool ok = true;
    for (const auto& [name, ns] : rep.ns) {
        std::printf("%-24s %12.2f %12.3f\n", name.c_str(), ns / 1e3, ns / base);
        if (name.compare(0, 8, "compose/") == 0) {
            if (ns > worst) worst = ns, worstName = name;
            if (ns > 100e3) {
                std::printf("  over the goal of 100 us\n");
                ok = false;
            }
        }
    }
    if (byName.count("present/Refresh") && byName.count("present/palette") && worst > 0) {
        const double present = byName["present/Refresh"] + byName["present/palette"];
        std::printf("present (Refresh + palette): %.2f us, %.3f x 1 MiB copy\n", present / 1e3,
                    present / base);
        std::printf("slowest compose %s + present: %.2f us (goal 500 us)\n", worstName.c_str(),
                    (worst + present) / 1e3);
        ok = ok && worst + present <= 500e3;
    }
    std::printf("goals %s\n", ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
