// SPDX-License-Identifier: MIT
// What the benchmarks' own reporters ask of a finished run.
#pragma once
#include <benchmark/benchmark.h>

namespace hmi::bench {

// Whether the run measured nothing (it failed or was skipped). Google
// Benchmark 1.8 replaced Run::error_occurred by Run::skipped.
inline bool NoTime(const benchmark::BenchmarkReporter::Run& r) {
#if GRIND_BENCHMARK_SKIPPED
    return r.skipped != benchmark::internal::NotSkipped;
#else
    return r.error_occurred;
#endif
}

} // namespace hmi::bench
