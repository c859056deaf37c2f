// SPDX-License-Identifier: MIT
// The recorded controller line on disk: segment files in the history
// directory, each a run of zstd frames holding capture records
// (docs/capture.md) without the file header. Every frame begins a sync point:
// a small skippable frame before it says the tick the records continue from,
// so the line can be read from any sync point on, and a run's segments read
// one after the other are one stream. The writer flushes a compressed block
// at least every second; a file cut short by a crash reads up to its last
// whole block.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hmi::history {

// One file: DIR/line-ORIGIN-TICK.zst, ORIGIN the run's tick 0 in UTC
// milliseconds since 1970 (13 digits), TICK the segment's first tick (12).
struct SegmentName {
    uint64_t originMs = 0;
    uint64_t startTick = 0;
};
std::string SegmentFile(const SegmentName& s);              // the file name without the directory
bool ParseSegmentFile(const std::string& name, SegmentName& s); // false for any other name

// The UTC millisecond of a tick of a run, and the tick of a moment (0 before the run).
uint64_t TickToMs(uint64_t originMs, uint64_t tick);
uint64_t MsToTick(uint64_t originMs, uint64_t ms);

// The bar graphs' animation as the display stood at a sync point: where its
// animation clock (60 steps a second) started against the run's tick 0, and
// the two phase bytes at the clock's step `at` with the way each graph moved
// when drawn last (bits 0-1 the upper, 2-3 the lower: 0 not drawn, 1 the
// arrows, 2 the arrows and the wheel). Not known in a segment written before
// sync points carried it, nor before the display's clock started.
struct SyncPhases {
    bool known = false;
    int64_t clockNs = 0; // the clock's step 0, in ns after tick 0 (negative: before it)
    uint64_t at = 0;
    uint8_t upper = 0, lower = 0, moves = 0;
};
inline constexpr int64_t ANIMATION_STEP_NS = 1000000000 / 60;
// The clock's step at a tick of the run (0 before the clock started).
uint64_t AnimationStepAt(int64_t clockNs, uint64_t tick);

// A sync point in a segment: where its skippable frame begins in the file and
// the tick its records continue from.
struct SyncPoint {
    uint64_t offset;   // of the skippable frame
    uint64_t prevTick; // the tick the first record's advance counts from
    SyncPhases phases{};
};

// Writes one segment. Records are given whole (they never straddle a flush).
class SegmentWriter {
  public:
    SegmentWriter();
    ~SegmentWriter();
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    // A new file DIR/SegmentFile(name) (through a temporary no symlink can
    // redirect, renamed into place). flags as the capture header's.
    bool Open(const std::string& dir, const SegmentName& name, uint32_t flags, std::string& err);
    // Ends the current frame, if any, and begins a sync point at prevTick,
    // with the bar graphs' animation then (when known).
    bool Sync(uint64_t prevTick, const SyncPhases& phases = {});
    bool Add(const uint8_t* p, size_t n); // records, compressed as they come
    bool Flush(bool sync);                // a compressed block out to the kernel; sync: and to the disk
    bool Close();                         // the frame ended, the file closed; false when that failed
    bool StillThere() const;              // the file is still at its name (not removed with its directory)
    bool IsOpen() const { return f_ != nullptr; }
    uint64_t Bytes() const { return bytes_; } // compressed bytes in the file so far
    const std::string& Path() const { return path_; }
    int Errno() const { return errno_; } // of the write that failed

  private:
    bool Out(int mode); // runs the compressor over the pending input
    bool Put(const void* p, size_t n);
    void* cctx_;
    FILE* f_ = nullptr;
    std::string path_;
    std::vector<uint8_t> out_;
    uint64_t bytes_ = 0;
    bool inFrame_ = false, failed_ = false;
    uint32_t flags_ = 0;
    uint64_t originMs_ = 0;
    int errno_ = 0;
};

// The segments of DIR, oldest first (by run, then by first tick).
struct SegmentInfo {
    std::string path;
    SegmentName name;
    uint64_t bytes = 0;
};
bool ListSegments(const std::string& dir, std::vector<SegmentInfo>& out, std::string& err);

// A segment's sync points, from its bytes; `flags` from its first one. A
// frame cut short at the end counts as the file's last.
bool ReadSyncPoints(const std::vector<uint8_t>& file, std::vector<SyncPoint>& out, uint32_t& flags);

// The records of `file` from byte `offset` to byte `end` (or its last whole
// block), decompressed and appended to out. False only when nothing could
// be read; `cut` tells a file that ended inside a frame (a crash, or the
// segment being written now).
bool DecodeRange(const std::vector<uint8_t>& file, uint64_t offset, uint64_t end, std::vector<uint8_t>& out,
                 bool& cut);

// A complete capture (version 1) in memory of the records of one run from a
// sync point on: the header (flags, start time the run's origin), an advance
// to prevTick, then the records. The segments are those of one run, in
// order, the first read from sync point `firstSync`; reading stops after the
// first segment whose sync points pass `untilTick`.
struct RunCapture {
    std::vector<uint8_t> bytes;
    uint64_t fromTick = 0; // the tick the records start after
    uint32_t flags = 0;
    bool cut = false; // the last segment ended inside a frame
};
bool BuildCapture(const std::vector<SegmentInfo>& run, size_t firstSeg, uint64_t firstOffset,
                  uint64_t prevTick, uint64_t untilTick, RunCapture& out, std::string& err);

// Reads a whole file (a regular one) into memory.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& out, std::string& err);

} // namespace hmi::history

namespace hmi::history {
// Cuts a record stream (capture records, no header) after its last whole
// record; returns the bytes kept. A stream decoded from a file cut short can
// end inside one.
size_t WholeRecords(const uint8_t* p, size_t n);
// The ticks the advances of a record stream add up to.
uint64_t TicksIn(const uint8_t* p, size_t n);
// As WholeRecords, and cut before the advance that takes the tick (from
// `tick` at the start) past `last`.
size_t RecordsTo(const uint8_t* p, size_t n, uint64_t tick, uint64_t last);
} // namespace hmi::history
