// SPDX-License-Identifier: MIT
// A controller line as a USB adapter or a network serial server hands it on:
// status frames at the line's pace (115200 baud 8E1, a pause after each),
// delivered to a file descriptor (a pseudo-terminal's master) in chunks: every
// `everyUs` microseconds what the line has brought since the last chunk, in
// writes of at most `packet` bytes. Used by the delivery test and benchmark.
#pragma once
#include <atomic>
#include <cstdint>

namespace hmi::sim {

struct ChunkPattern {
    const char* name;
    int everyUs; // one chunk this often
    int packet;  // bytes per write at most
};

// The delivery patterns of the adapters the display meets.
inline constexpr ChunkPattern CHUNK_1MS = {"1 ms chunks", 1000, 62};
inline constexpr ChunkPattern CHUNK_16MS = {"16 ms latency, 62-byte packets", 16000, 62};
inline constexpr ChunkPattern CHUNK_4K = {"4 KiB every 16 ms", 16000, 4096};

// Plays `frames` good frames (block byte 0 is the frame's number) with
// `pauseMs` of silence after each, on the calling thread, in real-time
// priority when the process may have it. Returns early when *stop is set.
void PlayChunked(int fd, const ChunkPattern& p, int frames, int pauseMs, const std::atomic<bool>* stop);

} // namespace hmi::sim
