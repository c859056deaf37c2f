// SPDX-License-Identifier: MIT
// The remote view's two endpoints for a plant's monitoring:
//
//   GET /health   200 while the link is up, 503 while it is down or not yet
//                 known; a small JSON body
//   GET /metrics  the Prometheus text format (version 0.0.4): the display's
//                 link figures, the network side's own
//
// Both read the newest figures the display handed over (state/figures.h).
#pragma once
#include <cstdint>
#include <string>
#include "state/figures.h"

namespace hmi::http {

// What the view itself counts.
struct ViewFigures {
    int clients = 0;       // connections open now
    uint64_t pictures = 0; // pictures encoded
};

// The body of /health and its status; link null: no figures yet.
std::string HealthJson(const LinkFigures* link, int64_t nowNs, int* status);
// The body of /metrics; link null: the display's figures left out.
std::string MetricsText(const LinkFigures* link, const ViewFigures& view);

} // namespace hmi::http
