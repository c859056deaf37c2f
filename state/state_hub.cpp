// SPDX-License-Identifier: MIT
#include "state/state_hub.h"

namespace hmi {

namespace {
// The same message from the same source: its number (the text may change with its parameters).
const ActiveMessage* Find(const std::vector<ActiveMessage>& in, const ActiveMessage& m) {
    // The result points into `in` and holds only while that vector is unchanged. As texts are not
    // compared, a new text under the same number raises no event.
    for (const ActiveMessage& a : in)
        if (a.source == m.source && a.message.number == m.message.number) return &a;
    return nullptr;
}
} // namespace

void StateHub::Post(MachineState s) {
    // Events for each message that cleared and each that appeared, also one
    // that comes and goes between two reads.
    static const std::vector<ActiveMessage> none;
    // Refers into last_, which Publish overwrites, so the comparing must be finished before that
    // call.
    const std::vector<ActiveMessage>& before = last_ ? last_->active : none;
    auto event = [&](MessageEvent e) {
        e.seq = nextSeq_++;
        pendingEvents_.push_back(std::move(e));
        if (pendingEvents_.size() > RING) pendingEvents_.pop_front(); // a gap the readers count
    };
    // Cleared messages are reported before new ones, so when one replaces another the readers see
    // the old one end first.
    for (const ActiveMessage& a : before)
        if (!Find(s.active, a)) event(MessageEvent{0, a.message, s.time, true, a.source, a.since});
    for (ActiveMessage& a : s.active) {
        if (const ActiveMessage* was = Find(before, a)) {
            // Keeps the first appearance, from which the duration is reckoned when the message
            // clears.
            a.since = was->since;
        } else {
            a.since = s.time;
            event(MessageEvent{0, a.message, s.time, false, a.source, {}});
        }
    }
    // Comes after the loop because `since` is part of the comparison; unset times would make a
    // lasting message look like a change on each frame.
    if (!last_ || !SameExceptTime(*last_, s)) changes_++;
    Publish(s);
}

std::string MessageEventJson(const MessageEvent& e) {
    return MessageEventText(e.message, e.time, e.cleared, SourceName(e.source), e.since);
}

// Takes events made elsewhere: their sequence numbers and times are kept, and none are derived
// from the state.
void StateHub::Relay(const MachineState& s, std::vector<MessageEvent> events) {
    if (!last_ || !SameExceptTime(*last_, s)) changes_++;
    for (auto& e : events) {
        pendingEvents_.push_back(std::move(e));
        if (pendingEvents_.size() > RING) pendingEvents_.pop_front();
    }
    Publish(s);
}

void StateHub::Publish(const MachineState& s) {
    last_ = s;
    pendingState_ = s;

    // Only tried, so that the posting thread does not wait for a reader. After a miss the next
    // post replaces the pending state, but the events queue up, as far as RING allows.
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return; // a reader is copying; this goes in with the next post
    latest_ = std::move(pendingState_);
    pendingState_.reset();
    latestVersion_ = changes_;
    for (auto& e : pendingEvents_) {
        ring_.push_back(std::move(e));
        if (ring_.size() > RING) ring_.pop_front();
    }
    pendingEvents_.clear();
    // Stored last, so whoever sees the new number and then calls Latest gets a state at least that
    // new.
    version_.store(changes_);
}

bool StateHub::Latest(MachineState& out, uint64_t& version) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!latest_) return false;
    out = *latest_;
    version = latestVersion_;
    return true;
}

std::vector<MessageEvent> StateHub::EventsAfter(uint64_t& cursor, uint64_t& lost) const {
    std::vector<MessageEvent> out;
    lost = 0;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : ring_) {
        if (e.seq <= cursor) continue;
        // Counts the numbers skipped: with the cursor at 5 and 8 the next event kept, 6 and 7 are
        // lost and the cursor moves to 8.
        lost += e.seq - cursor - 1;
        cursor = e.seq;
        out.push_back(e);
    }
    return out;
}

namespace {
std::atomic<bool> g_wanted{false};
}

StateHub& MachineStates() {
    static StateHub hub;
    return hub;
}

void WantMachineState() {
    g_wanted.store(true);
}

void PostMachineState(const FrameInput& f, const ShownView& v) {
    // Spares the work of deriving a state until someone has asked for it. Relaxed order is enough,
    // as the flag guards no other data.
    if (!g_wanted.load(std::memory_order_relaxed)) return;
    MachineStates().Post(DeriveState(f, v, std::chrono::system_clock::now()));
}

} // namespace hmi
