// SPDX-License-Identifier: MIT
#include "tools/history_screen.h"
#include "history/query.h"
#include "history/reader.h"
#include "sim/capture.h"
#include "tools/render.h"

namespace hmi::sim {

bool HistoryScreenAt(const std::string& dir, uint64_t ms, std::string& err) {
    using namespace hmi::history;
    // From a minute or more before the moment; when X was held already as
    // the replay began, from further back, until the hold began within it
    // or the run's start is reached.
    for (uint64_t warm = WARM_TICKS;; warm *= 4) {
        Moment m;
        if (!Locate(dir, ms, warm, m, err)) return false;
        RunCapture cap;
        if (!MomentCapture(m, m.tick, cap, err)) return false;
        CaptureReader r;
        if (!r.OpenMemory(cap.bytes.data(), cap.bytes.size(), m.run[m.seg].path, err)) return false;
        bool held = false;
        if (!ReplayCaptureTo(r, m.tick, err, &held)) {
            if (err.find("ends before") != std::string::npos)
                err = "nothing was recorded at " + Iso(ms) + ": the display was not running or not recording then";
            return false;
        }
        if (!held || m.atStart || warm > 64 * WARM_TICKS) return true;
    }
}

} // namespace hmi::sim
