// SPDX-License-Identifier: MIT
// Figures for the network side's /health and /metrics: the display's own
// link counters, handed over through the channel, and the network side's
// own (MQTT), kept where the remote view can read them. Set and read from
// any thread; nothing here waits for long.
#pragma once
#include <atomic>
#include <cstdint>

namespace hmi {

// The display's link counters since it started, written with every frame offered.
struct LinkFigures {
    uint8_t settled; // the link has had its first chance: a good frame, or the watchdog's time
    uint8_t linkUp;  // now
    uint8_t pad[6];
    uint64_t framesTaken;        // good blocks received
    uint64_t badChecks;          // frames refused: their check byte did not make the sum 0
    uint64_t lineErrors;         // bytes with a parity, framing or overrun error
    uint64_t cutFrames;          // frames ended by a pause within them
    uint64_t rxBytes;            // bytes received
    uint64_t linkUps, linkDowns; // transitions
    uint64_t upMs;               // time the link was up, in all
    uint64_t repliesSent;        // reply bytes sent
    int64_t gapTicks;            // silent ticks that end a frame, now
    uint64_t gapRaises;          // times the automatic gap was raised
    uint64_t cpuUs;              // the display's CPU time, user and system
    uint64_t rssKiB;             // the display's resident memory now
    int64_t startedNs;           // the display's start, system clock
    int64_t lastFrameNs;         // the newest good frame's arrival, system clock; 0: none yet
};

// The newest LinkFigures in this process (the network side's copy).
void PutLinkFigures(const LinkFigures& f);
bool LatestLinkFigures(LinkFigures& out); // false before the first

// The MQTT publisher's figures in this process.
struct MqttFigures {
    std::atomic<bool> enabled{false}, connected{false};
    std::atomic<uint64_t> dropped{0}, states{0}, events{0}, connects{0};
};
MqttFigures& MqttCounters();

} // namespace hmi
