// SPDX-License-Identifier: MIT
#include "history/reader.h"

namespace hmi::history {

// Groups the segment files of a directory into runs and works out where a replay of a given moment
// has to begin. Locate picks the run from what Runs returns, then the segment by tick, and walks
// back from there to a sync point early enough. The Moment it fills is what MomentCapture passes
// on to BuildCapture. Nothing is kept between calls, so each Locate lists the directory and reads
// segment files anew.
bool Runs(const std::string& dir, std::vector<Run>& out, std::string& err) {
    out.clear();
    std::vector<SegmentInfo> segs;
    if (!ListSegments(dir, segs, err)) return false;
    for (SegmentInfo& s : segs) {
        // ListSegments sorts by origin and then by tick, so the segments of one run are neighbours
        // and a look at the last run is enough.
        if (out.empty() || out.back().originMs != s.name.originMs) out.push_back({s.name.originMs, {}});
        out.back().segs.push_back(std::move(s));
    }
    return true;
}

bool Locate(const std::string& dir, uint64_t ms, uint64_t warm, Moment& m, std::string& err) {
    std::vector<Run> runs;
    if (!Runs(dir, runs, err)) return false;
    if (runs.empty()) {
        err = dir + ": no recording of the line in it";
        return false;
    }
    const Run* run = nullptr;
    for (const Run& r : runs)
        if (r.originMs <= ms && TickToMs(r.originMs, r.segs.front().name.startTick) <= ms) run = &r;
    if (!run) {
        err = "nothing was recorded then: the history begins later";
        return false;
    }
    m = Moment{};
    m.run = run->segs;
    m.originMs = run->originMs;
    m.tick = MsToTick(run->originMs, ms);
    // Clamped, as the ticks are unsigned: tick 100000 with warm 69905 wants 30095, tick 500 wants
    // 0.
    const uint64_t want = m.tick > warm ? m.tick - warm : 0;
    // The segment holding the tick, then back to a sync point far enough before it.
    size_t i = 0;
    while (i + 1 < m.run.size() && m.run[i + 1].name.startTick <= m.tick) ++i;
    std::vector<uint8_t> file;
    std::vector<SyncPoint> sync;
    for (size_t k = i + 1; k-- > 0;) {
        uint32_t flags;
        if (!ReadWhole(m.run[k].path, file, err)) return false;
        if (!ReadSyncPoints(file, sync, flags)) continue;
        m.seg = k;
        // The first sync point stands in when none is early enough, which is the result only for
        // the run's first segment.
        m.offset = sync.front().offset;
        m.prevTick = sync.front().prevTick;
        m.phases = sync.front().phases;
        bool found = false;
        for (const SyncPoint& s : sync)
            if (s.prevTick <= want) {
                m.offset = s.offset;
                m.prevTick = s.prevTick;
                m.phases = s.phases;
                found = true;
            }
        m.atStart = k == 0 && m.offset == sync.front().offset;
        if (found || k == 0) return true;
    }
    err = "nothing readable was recorded then";
    return false;
}

bool MomentCapture(const Moment& m, uint64_t until, RunCapture& out, std::string& err) {
    return BuildCapture(m.run, m.seg, m.offset, m.prevTick, until, out, err);
}

} // namespace hmi::history
