// SPDX-License-Identifier: MIT
#include "state/figures.h"
#include <mutex>

namespace hmi {

namespace {
// Keeps the newest link figures, copied in and out whole under one mutex, and the MQTT counters,
// which are atomics and need no lock.
std::mutex g_mu;
LinkFigures g_link{};
bool g_have = false;
} // namespace

void PutLinkFigures(const LinkFigures& f) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_link = f;
    g_have = true;
}

bool LatestLinkFigures(LinkFigures& out) {
    std::lock_guard<std::mutex> lock(g_mu);
    out = g_link;
    return g_have;
}

MqttFigures& MqttCounters() {
    static MqttFigures f;
    return f;
}

} // namespace hmi
