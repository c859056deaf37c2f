// SPDX-License-Identifier: MIT
// Cost of the per-frame formatting: i2s, a full parameter table through
// prm2s, and ldtx from the installed text database.
#include "core/status_block.h"
#include "screens/prm.h"
#include "format/util.h"
#include "texts/lang.h"
#include <benchmark/benchmark.h>
#include <cstring>

using namespace hmi;

// The data files built beside the benchmark, wherever it is run from.
static const char* const DATA = GRIND_DATA_BUILD_DIR;

static void BM_i2s(benchmark::State& state) {
    char s[16];
    int v = -8388608;
    for (auto _ : state) {
        i2s(s, v, 0xC4);
        benchmark::DoNotOptimize(s);
        v += 12345;
    }
}
BENCHMARK(BM_i2s);

static void BM_prm2s(benchmark::State& state) {
    // 64 rows cycling through every format, the correction factor on.
    static prm tbl[64];
    for (int i = 0; i < 64; i++) tbl[i] = {i, 1 + i % 18, i % 8, Field{4 * i, 4}};
    for (int i = 0; i < DBUF_SIZE; i++) DBUF[i] = uint8_t(i * 37);
    DBUF[560] = 1, DBUF[36] = 10;
    static PrmValues out;
    for (auto _ : state) {
        prm2s(tbl, 64, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_prm2s);

static void BM_ldtx(benchmark::State& state) {
    SetDataDir(DATA);
    if (InitLang() != 0) {
        state.SkipWithError("no text database in the build tree");
        return;
    }
    SetLang(0);
    char buf[256];
    int n = 0;
    for (auto _ : state) {
        ldtx(buf, n, 255);
        benchmark::DoNotOptimize(buf);
        n = (n + 1) & 511;
    }
}
BENCHMARK(BM_ldtx);

static void BM_SetLang(benchmark::State& state) {
    SetDataDir(DATA);
    if (InitLang() != 0) {
        state.SkipWithError("no text database in the build tree");
        return;
    }
    int l = 0;
    for (auto _ : state) {
        SetLang(l);
        l = (l + 1) % 3;
    }
}
BENCHMARK(BM_SetLang);

BENCHMARK_MAIN();
