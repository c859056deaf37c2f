// SPDX-License-Identifier: MIT
#include "tools/history_screen.h"
#include "history/query.h"
#include "history/reader.h"
#include "history/segment.h"
#include "screens/scene.h"
#include "sim/capture.h"
#include "state/machine_state.h"
#include "tools/render.h"
#include "core/frame.h"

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
        // The bar graphs clocked from the sync point's phases, when it has them.
        if (!ReplayCaptureTo(r, m.tick, err, &held, {}, m.phases.known ? &m.phases : nullptr)) {
            if (err.find("ends before") != std::string::npos)
                err = "nothing was recorded at " + Iso(ms) + ": the display was not running or not recording then";
            return false;
        }
        if (!held || m.atStart || warm > 64 * WARM_TICKS) return true;
    }
}

bool HistoryTrend(const std::string& dir, uint64_t fromMs, uint64_t toMs, std::vector<history::TrendRow>& rows,
                  std::string& err) {
    using namespace hmi::history;
    for (uint64_t warm = WARM_TICKS;; warm *= 4) {
        Moment m;
        if (!Locate(dir, fromMs, warm, m, err)) return false;
        const uint64_t from = m.tick, to = MsToTick(m.originMs, toMs);
        RunCapture cap;
        if (!MomentCapture(m, to, cap, err)) return false;
        CaptureReader r;
        if (!r.OpenMemory(cap.bytes.data(), cap.bytes.size(), m.run[m.seg].path, err)) return false;
        rows.clear();
        TrendRow before;
        bool any = false;
        auto frame = [&](uint64_t tick) {
            // The values as the recorder takes them from the state of a frame.
            const MachineState s = DeriveState(LiveFrame(), LiveScreen().view, {});
            TrendRow t;
            t.timeMs = TickToMs(m.originMs, tick);
            t.x = s.x, t.z = s.z, t.a = s.a, t.v = s.v;
            if (s.override) t.override_ = *s.override;
            if (tick <= from) {
                before = t, any = true;
                return;
            }
            if (rows.empty() && any) rows.push_back(before);
            if (rows.empty() || !(rows.back() == t)) rows.push_back(t);
        };
        bool held = false;
        if (!ReplayCaptureTo(r, to, err, &held, frame)) {
            if (err.find("ends before") != std::string::npos)
                err = "the display's run does not reach " + Iso(toMs);
            return false;
        }
        if (held && !m.atStart && warm <= 64 * WARM_TICKS) continue; // X was held from before: further back
        if (rows.empty() && any) rows.push_back(before);
        if (rows.empty()) return err = "no frame was drawn from " + Iso(fromMs) + " to " + Iso(toMs), false;
        return true;
    }
}

} // namespace hmi::sim
