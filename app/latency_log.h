// SPDX-License-Identifier: MIT
// Timestamps for the frame-to-glass benchmark (bench/latency_bench.cpp),
// off unless the environment names a file in GRINDHMI_LATENCY_LOG. Then the
// tick notes when it took each good block, the display notes each changed
// picture it is handed, both with the FNV-1a hash of the block (so that the
// benchmark knows which of its frames it was), and the file is written when
// the display goes at exit:
//
//   taken NS HASH      CLOCK_MONOTONIC ns, the tick that completed the frame
//   present NS HASH    the changed picture handed to the display, drawn from that block
//
// Nothing of it runs when the variable is not set. main wraps its display
// with WithLatencyLog and, when LatencyLogOn, puts NoteBlocksTaken in front
// of its frame-input hook (SetFrameInputHook).
#pragma once
#include <cstdint>
#include <memory>
#include "core/status_block.h"
#include "graphics/display.h"

namespace hmi {

bool LatencyLogOn();

// FNV-1a 64 over the 1024 bytes of a block.
inline uint64_t BlockHash(const uint8_t* block) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int i = 0; i < hmi::DBUF_SIZE; ++i) h = (h ^ block[i]) * 0x100000001b3ULL;
    return h;
}

// On the tick thread (the frame-input hook): notes a block taken since the last
// call. No allocation, no lock, no system call but the clock.
void NoteBlocksTaken();

// display itself when the log is off, else a display that forwards to it and
// notes every picture that differs from the one before; the log is written
// when it is destroyed.
std::unique_ptr<Display> WithLatencyLog(std::unique_ptr<Display> display);

} // namespace hmi
