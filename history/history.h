// SPDX-License-Identifier: MIT
// grindhmi's flight recorder: with --history=DIR the controller line (every
// byte received with its tick, line errors, reply bytes, the watchdog's
// clears) goes into compressed segments in DIR and what the display showed
// into the event journal there (history/journal.h), bounded by
// --history-max and --history-days, oldest segment first.
//
// The tick only copies each tick's records into a bounded queue (no lock, no
// system call); a thread of its own compresses, writes, feeds the journal
// from the machine states the main loop posts, and enforces the bounds. When
// the queue is full a tick's records are dropped and counted. A full disk, a
// read-only file system or a removed directory stop the writing, not the
// display: one line on standard error when that begins and one when writing
// resumes, tried again every few seconds.
#pragma once
#include <cstdint>
#include <string>
#include "link/uart.h"

namespace hmi {
struct FrameInput;
}

namespace hmi::history {

struct Config {
    std::string dir;               // empty: no history
    uint64_t maxBytes = 1ULL << 30; // segments and journal together
    int days = 30;
    uint32_t flags = 0; // the capture header's: CAP_PANEL when the panel gives the keys
};

// Checks and creates DIR; false after one line on standard error.
bool Prepare(const Config& c);
// The controller line as the link sees it, recorded: wraps `inner` (the port,
// the demo's line, a --record recorder). Null when there is no history.
Uart* Tap(Uart* inner);
void Start();  // after InitInt: the thread runs, the display's start is in the journal
void Stop();   // after the ticks have stopped: everything written, the clean stop in the journal
// The link's changes as the main loop reports them (up, or down and why).
void NoteLink(bool up, const std::string& reason);
// The main loop, after each frame it draws: the frame's mode, program, step
// and language go to the journal when one of them changed, also a change
// that lasted that one frame. A compare and, on a change, a copy into a
// queue of the history thread's (no lock, no system call).
void NoteFrame(const FrameInput& f);
// The main loop's animation clock (the bar graphs' travelling arrows and
// wheel, 60 steps a second): the monotonic time of its step 0 in ns, once,
// before the ticks start; and after each frame drawn the graphs' phases,
// the clock's step they stand at and how each moved (bits 0-1 the upper, 2-3
// the lower) — handed on to the thread when the way they move changed (as
// NoteFrame's changes: no lock, no system call). The sync points of the
// segments carry them, so that a replay shows the phase the display showed.
void NoteAnimationClock(int64_t startNs);
void NotePhases(uint64_t at, uint8_t upper, uint8_t lower, uint8_t moves);

// What the thread has done so far (for tests and benchmarks).
struct Counters {
    uint64_t groups = 0, dropped = 0, rawBytes = 0, fileBytes = 0, events = 0;
    uint64_t framesDropped = 0; // frame changes the queue had no room for
};
Counters Count();

} // namespace hmi::history
