// SPDX-License-Identifier: MIT
// The cost the machine state adds to each frame while a publisher runs, and
// the publisher's per-message work: DeriveState after the frame, the post to
// the hub that the main loop makes, and StateJson. Blocks: the demo
// controller's manual screen without a message, and its P cycle screen
// with an error message that has an escape.
//   state_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "core/status_block.h"
#include "graphics/display.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "sim/model.h"
#include "state/machine_state.h"
#include "state/state_hub.h"
#include "texts/lang.h"

using namespace hmi;

namespace {

void Prepare(int mode, int msg) {
    SetDataDir(GRIND_DATA_BUILD_DIR);
    if (InitLang() != 0) {
        std::fprintf(stderr, "state_bench: no text database in %s\n", GRIND_DATA_BUILD_DIR);
        std::exit(1);
    }
    uint8_t block[DBUF_SIZE];
    sim::ControllerModel().Fill(block);
    block[fld::Mode.off] = uint8_t(mode);
    block[fld::MsgNo.off] = uint8_t(msg);
    InitInt();
    InitScr();
    PutBlock(block);
    RecvSts();
    SetDisplay(nullptr);
    Screen();
}

void BM_Derive(benchmark::State& st, int mode, int msg) {
    Prepare(mode, msg);
    for (auto _ : st)
        benchmark::DoNotOptimize(
            DeriveState(LiveFrame(), LiveScreen().view, std::chrono::system_clock::now()));
}

void BM_Post(benchmark::State& st, int mode, int msg) {
    Prepare(mode, msg);
    StateHub hub;
    for (auto _ : st) hub.Post(DeriveState(LiveFrame(), LiveScreen().view, std::chrono::system_clock::now()));
}

void BM_Json(benchmark::State& st, int mode, int msg) {
    Prepare(mode, msg);
    const MachineState s = DeriveState(LiveFrame(), LiveScreen().view, std::chrono::system_clock::now());
    for (auto _ : st) benchmark::DoNotOptimize(StateJson(s));
}

BENCHMARK_CAPTURE(BM_Derive, manual, 0, 0);
BENCHMARK_CAPTURE(BM_Derive, error_message, 26, 14);
BENCHMARK_CAPTURE(BM_Post, manual, 0, 0);
BENCHMARK_CAPTURE(BM_Post, error_message, 26, 14);
BENCHMARK_CAPTURE(BM_Json, manual, 0, 0);
BENCHMARK_CAPTURE(BM_Json, error_message, 26, 14);

} // namespace

BENCHMARK_MAIN();
