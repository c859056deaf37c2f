// SPDX-License-Identifier: MIT
// The remote view's costs per frame, on the demo controller's manual screen
// and on its busiest screen (the I/O diagnostics):
//   - offer: the main loop's hand-over of a frame, unwatched (nobody
//     connected), watched and unchanged, and watched with a change;
//   - channel: the display's hand-over to grindhmi-net through the shared
//     region, the frame unchanged and changed, and the state of a frame;
//   - encode: the picture as an indexed PNG in memory at zlib levels 0, 1
//     and 6 with a fresh compressor each time, and as the view encodes it
//     (level 1, its encoder kept), beside the --snapshot file of the same
//     picture (an RGB PNG).
// Each is repeated; min, median and max of the repeats are printed.
//   remote_view_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "bench/bench_data.h"
#include "core/status_block.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "net/channel.h"
#include "platform/png.h"
#include "screens/dispatch.h"
#include "sim/model.h"
#include "state/machine_state.h"
#include "texts/lang.h"
#include "widgets/frames.h"

using namespace hmi;

namespace {

struct Case {
    const char* name;
    int mode;
    int buttons;
};
const Case kCases[] = {{"manual", 0, 0}, {"diagnostics", 26, 8}};

// One whole frame of the case's screen in VIDEOBUF.
void Draw(const Case& c) {
    bench::LoadBuiltData("remote_view_bench");
    bench::DrawDemoBlock(c.mode, -1, -1, c.buttons);
}

net::ChannelWriter& Channel() {
    static net::ChannelWriter w;
    static bool made = [] {
        std::string why;
        return w.Create(&why);
    }();
    (void)made;
    return w;
}

void BM_ChannelUnchanged(benchmark::State& st) {
    Draw(kCases[0]);
    Channel().Frame(VIDEOBUF);
    for (auto _ : st) {
        Channel().Frame(VIDEOBUF);
        benchmark::ClobberMemory();
    }
}

void BM_ChannelChanged(benchmark::State& st) {
    Draw(kCases[0]);
    uint8_t n = 0;
    for (auto _ : st) {
        LiveCanvas().px[76799] = ++n;
        Channel().Frame(VIDEOBUF);
        benchmark::ClobberMemory();
    }
}

void BM_ChannelState(benchmark::State& st) {
    MachineState s;
    s.linkUp = true;
    s.x = 12.5;
    s.z = -3.25;
    s.override = 100;
    s.message = StateMessage{417, "DOOR OPEN\nclose the guard", true};
    uint64_t v = 0;
    for (auto _ : st) {
        Channel().State(s, ++v);
        benchmark::ClobberMemory();
    }
}

void BM_EncodeIndexed(benchmark::State& st, const Case* c) {
    Draw(*c);
    std::vector<uint8_t> png;
    for (auto _ : st) {
        if (!EncodeDoubledPng(VIDEOBUF, png)) st.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png.data());
    }
    st.counters["bytes"] = double(png.size());
}

// The view's picture now: the 320x240 frame at a zlib level (range(0)).
void BM_EncodeFrame(benchmark::State& st, const Case* c) {
    Draw(*c);
    std::vector<uint8_t> png;
    const int level = int(st.range(0));
    for (auto _ : st) {
        if (!EncodeIndexedPng(VIDEOBUF, SCR_W, SCR_H, png, level)) st.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png.data());
    }
    st.counters["bytes"] = double(png.size());
}

// The view's picture as the view encodes it: level 1, the encoder kept.
void BM_EncodeKept(benchmark::State& st, const Case* c) {
    Draw(*c);
    std::vector<uint8_t> png;
    IndexedPngEncoder encoder;
    for (auto _ : st) {
        if (!encoder.Encode(VIDEOBUF, SCR_W, SCR_H, png)) st.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png.data());
    }
    st.counters["bytes"] = double(png.size());
}

void BM_SnapshotFile(benchmark::State& st, const Case* c) {
    Draw(*c);
    char dir[] = "/tmp/grindhmi-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        st.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(dir) + "/snap.png";
    for (auto _ : st)
        if (!WriteDoubledPng(path, VIDEOBUF)) st.SkipWithError("writing failed");
    std::remove(path.c_str());
    rmdir(dir);
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<benchmark::internal::Benchmark*> all = {
        benchmark::RegisterBenchmark("channel/frame unchanged", BM_ChannelUnchanged),
        benchmark::RegisterBenchmark("channel/frame changed", BM_ChannelChanged),
        benchmark::RegisterBenchmark("channel/state", BM_ChannelState),
    };
    for (const Case& c : kCases) {
        all.push_back(benchmark::RegisterBenchmark((std::string("encode/indexed/") + c.name).c_str(),
                                                   BM_EncodeIndexed, &c));
        all.push_back(benchmark::RegisterBenchmark((std::string("encode/frame320/") + c.name).c_str(),
                                                   BM_EncodeFrame, &c)
                          ->Arg(0)
                          ->Arg(1)
                          ->Arg(6));
        all.push_back(
            benchmark::RegisterBenchmark((std::string("encode/kept/") + c.name).c_str(), BM_EncodeKept, &c));
        all.push_back(benchmark::RegisterBenchmark((std::string("encode/snapshot/") + c.name).c_str(),
                                                   BM_SnapshotFile, &c));
    }
    for (auto* b : all)
        b->Repetitions(3)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", Min)
            ->ComputeStatistics("max", Max);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
