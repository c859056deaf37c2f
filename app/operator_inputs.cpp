// SPDX-License-Identifier: MIT
#include "app/operator_inputs.h"

namespace hmi {

// Reply bytes that must have gone out after a key went down before one of
// them surely carries it.
static constexpr uint32_t CARRIED = 2;

void OperatorInputs::Publish() {
    // Relaxed order is enough: the byte is complete in itself and the reader takes no other data
    // on the strength of it.
    keys_.store(Byte(), std::memory_order_relaxed);
}

OperatorInputs::Action OperatorInputs::Apply(const KeyEvent& e, uint32_t replies) {
    if (const int k = SoftKeyOf(e.key); k >= 0) {
        const uint8_t bit = uint8_t(1u << k);
        if (e.down) {
            // A pending key was already let go, so this down is a new press and its reply count
            // starts again.
            if (!(held_ & bit) || (pending_ & bit)) downAt_[k] = replies; // repeats keep their start
            held_ |= bit;
            pending_ &= uint8_t(~bit);
        } else if (held_ & bit) {
            // Pressed at count 10 and let go at 11, the key stays held until Update sees 12. The
            // unsigned difference stays right when the counter wraps.
            if (!panelMode_ && replies - downAt_[k] < CARRIED)
                pending_ |= bit;
            else
                held_ &= uint8_t(~bit);
        }
        Publish();
        return Action::None;
    }
    if (!e.down) return Action::None;
    if (e.key == Key::Print) return Action::Screenshot;
    // The ring's free slot: with head_ 62 and count_ 3 it is 65 % 64 = 1.
    if (count_ < QUEUE) queue_[(head_ + count_++) % QUEUE] = e;
    return Action::None;
}

OperatorInputs::Action OperatorInputs::Step() {
    if (count_ == 0) return Action::None;
    const KeyEvent e = queue_[head_];
    head_ = (head_ + 1) % QUEUE;
    count_--;
    switch (e.key) {
    case Key::Esc: return Action::Quit;
    case Key::F6: return Action::ToggleDebug;
    case Key::Char:
        if (e.ch >= '1' && e.ch <= '8') {
            switch_ = uint8_t(e.ch - '1');
            Publish();
        }
        return Action::None;
    default: return Action::None;
    }
}

void OperatorInputs::Update(uint32_t replies) {
    if (!pending_) return;
    for (int k = 0; k < 4; k++) {
        const uint8_t bit = uint8_t(1u << k);
        // Held and pending bits fall together, so a key never stays pending once released.
        if ((pending_ & bit) && replies - downAt_[k] >= CARRIED) {
            pending_ &= uint8_t(~bit);
            held_ &= uint8_t(~bit);
        }
    }
    Publish();
}

} // namespace hmi
