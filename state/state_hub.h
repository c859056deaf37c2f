// SPDX-License-Identifier: MIT
// The newest machine state, handed from the main loop to the network
// publishers. The main loop posts the state of every frame and never waits:
// when a reader holds the lock, the post is kept and goes in with the next
// one. Readers take the latest state with its change counter (a change of
// the time alone counts as none), and the message events, each new message
// of the message line, from a bounded ring in which every reader keeps its
// own place.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include "state/machine_state.h"

namespace hmi {

// A message becoming active, or no longer active (cleared, with the time it
// appeared: the duration is time - since).
struct MessageEvent {
    uint64_t seq; // 1, 2, 3 ... in the order the events happened
    StateMessage message;
    std::chrono::system_clock::time_point time;
    bool cleared = false;
    MessageSource source = MessageSource::Controller;
    std::chrono::system_clock::time_point since{}; // of a cleared one: when it appeared
};

// The event as the message topic carries it (docs/mqtt.md).
std::string MessageEventJson(const MessageEvent& e);

class StateHub {
  public:
    static constexpr size_t RING = 64; // message events kept for the readers

    // The main loop, once per frame: the active messages get the time they
    // appeared, and an event for each that appears or clears.
    void Post(MachineState s);
    // A hub fed from another process's: the state as it was posted there,
    // with the message events that hub made (their seq kept, ascending).
    void Relay(const MachineState& s, std::vector<MessageEvent> events);

    // Changes so far: 0 before the first post.
    uint64_t Version() const { return version_.load(); }
    // The latest state and its version; false before the first post.
    bool Latest(MachineState& out, uint64_t& version) const;
    // The events after *cursor, oldest first; *cursor moves past them and
    // lost counts those the ring dropped before this reader took them.
    std::vector<MessageEvent> EventsAfter(uint64_t& cursor, uint64_t& lost) const;

  private:
    void Publish(const MachineState& s);

    // The writer's own, touched by Post only.
    std::optional<MachineState> last_;
    std::optional<MachineState> pendingState_;
    std::deque<MessageEvent> pendingEvents_;
    uint64_t nextSeq_ = 1;
    uint64_t changes_ = 0;

    mutable std::mutex mu_; // guards the members below
    std::optional<MachineState> latest_;
    uint64_t latestVersion_ = 0;
    std::deque<MessageEvent> ring_;
    std::atomic<uint64_t> version_{0};
};

// The program's hub, and the main loop's call after each frame (the frame
// drawn and the values it showed): it derives and posts the state while a
// publisher wants it, and costs nothing otherwise.
StateHub& MachineStates();
void WantMachineState();
void PostMachineState(const FrameInput& f, const ShownView& v);

} // namespace hmi
