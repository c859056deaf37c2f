// SPDX-License-Identifier: MIT
// Frame-buffer costs against their plain-memory baselines: ClrScr against a
// memset of the frame buffer, Refresh against a memcpy of its 307200-byte
// output, the palette conversion of a whole frame to 32-bit colour, the whole
// present path (double, convert, upload into the window's texture), and a
// 20-character text in each font. The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench/bench_run.h"
#include "graphics/display.h"
#include "graphics/font.h"
#include "graphics/graphics.h"
#include "platform/palette32.h"

using namespace hmi;

namespace {

uint8_t g_src[DISP_W * DISP_H];
uint8_t g_dst[DISP_W * DISP_H];
uint32_t g_argb[DISP_W * DISP_H];

void BM_Memset76800(benchmark::State& st) {
    uint8_t* dst = LiveCanvas().px;
    for (auto _ : st) {
        benchmark::DoNotOptimize(dst);
        std::memset(dst, 14, sizeof VIDEOBUF);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memset76800);

void BM_ClrScr(benchmark::State& st) {
    for (auto _ : st) {
        ClrScr(14);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClrScr);

void BM_Memcpy307200(benchmark::State& st) {
    uint8_t* dst = g_dst;
    const uint8_t* src = g_src;
    for (auto _ : st) {
        benchmark::DoNotOptimize(dst);
        benchmark::DoNotOptimize(src);
        std::memcpy(dst, src, sizeof g_dst);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy307200);

void BM_Refresh(benchmark::State& st) {
    SetDisplay(nullptr);
    for (int i = 0; i < SCR_W * SCR_H; ++i) LiveCanvas().px[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : st) {
        Refresh();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Refresh);

void BM_Convert32(benchmark::State& st) {
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    for (int i = 0; i < DISP_W * DISP_H; ++i) g_src[i] = static_cast<uint8_t>(i % 16);
    for (auto _ : st) {
        Convert32(g_src, DISP_W * DISP_H, pal, g_argb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert32);

// The same frame doubled as Refresh makes it: the repeated rows are copied.
void BM_ConvertFrame32(benchmark::State& st) {
    uint32_t pal[256];
    Palette32(PALETTE, pal);
    SetDisplay(nullptr);
    for (int i = 0; i < SCR_W * SCR_H; ++i) LiveCanvas().px[i] = static_cast<uint8_t>(i % 16);
    Refresh();
    for (auto _ : st) {
        ConvertFrame32(VIDEORAM, pal, reinterpret_cast<uint8_t*>(g_argb), DISP_W * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertFrame32);

// Double, convert into the locked streaming texture, unlock (the upload) and
// copy it to the renderer, as the window does before it presents. Uses SDL's
// dummy video driver, so the texture lives in memory.
void BM_PresentPath(benchmark::State& st) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        st.SkipWithError("no SDL video");
        return;
    }
    SDL_Window* w = SDL_CreateWindow("bench", 0, 0, DISP_W, DISP_H, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
    SDL_Texture* t =
        r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DISP_W, DISP_H)
          : nullptr;
    if (!t) {
        st.SkipWithError("no texture");
    } else {
        SetDisplay(nullptr);
        uint32_t pal[256];
        Palette32(PALETTE, pal);
        for (auto _ : st) {
            Refresh();
            void* px = nullptr;
            int pitch = 0;
            SDL_LockTexture(t, nullptr, &px, &pitch);
            ConvertFrame32(VIDEORAM, pal, static_cast<uint8_t*>(px), pitch);
            SDL_UnlockTexture(t);
            SDL_RenderCopy(r, t, nullptr, nullptr);
            benchmark::ClobberMemory();
        }
    }
    if (t) SDL_DestroyTexture(t);
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PresentPath)->Unit(benchmark::kMicrosecond);

// 20 characters in each font; SYMBOL through its LCD view.
void BM_Text(benchmark::State& st, Font font) {
    static const char text[] = "Grinding X=123.456 Z"; // 20 characters
    ClrScr(14);
    for (auto _ : st) {
        benchmark::DoNotOptimize(Text(10, 100, text, font, 0));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 20);
}
BENCHMARK_CAPTURE(BM_Text, SYSTEM, SYSTEM);
BENCHMARK_CAPTURE(BM_Text, SMALL, SMALL);
BENCHMARK_CAPTURE(BM_Text, LARGE, LARGE);
BENCHMARK_CAPTURE(BM_Text, LARGE_128, LARGE + 128);
BENCHMARK_CAPTURE(BM_Text, SYMBOL_128, SYMBOL + 128);

// Keeps each run's time per iteration in nanoseconds for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!bench::NoTime(r) && r.iterations > 0)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime() * Scale(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    static double Scale(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond: return 1;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        default: return 1e9;
        }
    }
};

void Ratio(const RatioReporter& rep, const char* what, const char* base, const char* goal) {
    const auto a = rep.ns.find(what), b = rep.ns.find(base);
    if (a == rep.ns.end() || b == rep.ns.end() || b->second <= 0) return;
    std::printf("%-22s %10.1f ns = %5.2f x %s%s\n", what, a->second, a->second / b->second, base, goal);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n");
    Ratio(rep, "BM_ClrScr", "BM_Memset76800", "");
    Ratio(rep, "BM_Refresh", "BM_Memcpy307200", "   (goal: within 2 x)");
    Ratio(rep, "BM_Convert32", "BM_Memcpy307200", "");
    Ratio(rep, "BM_ConvertFrame32", "BM_Memcpy307200", "");
    const auto p = rep.ns.find("BM_PresentPath");
    if (p != rep.ns.end())
        std::printf("%-22s %10.1f us per frame (goal: under 500 us)\n", "BM_PresentPath", p->second / 1e3);
    for (const char* f : {"SYSTEM", "SMALL", "LARGE", "LARGE_128", "SYMBOL_128"}) {
        const auto t = rep.ns.find(std::string("BM_Text/") + f);
        if (t != rep.ns.end())
            std::printf("%-22s %10.1f ns per 20-character text, %5.1f ns a glyph\n", t->first.c_str(),
                        t->second, t->second / 20);
    }
    benchmark::Shutdown();
    return 0;
}
