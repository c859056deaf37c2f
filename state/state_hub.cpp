#include "state/state_hub.h"

namespace hmi {

void StateHub::Post(const MachineState& s) {
    const bool changed = !last_ || !SameExceptTime(*last_, s);
    if (changed) changes_++;
    // A message event for each new message, also one that comes and goes between two reads.
    if (s.message && (!last_ || last_->message != s.message)) {
        pendingEvents_.push_back(MessageEvent{nextSeq_++, *s.message, s.time});
        if (pendingEvents_.size() > RING) pendingEvents_.pop_front(); // a gap the readers count
    }
    Publish(s);
}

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
    if (!g_wanted.load(std::memory_order_relaxed)) return;
    MachineStates().Post(DeriveState(f, v, std::chrono::system_clock::now()));
}

} // namespace hmi
