// SPDX-License-Identifier: MIT
// The operator's inputs, decoded once from the key events of every source
// (platform/keys.h): the soft keys held, the selector switch, and what a key
// asks of the main loop (end, the debug display, a screenshot). The one
// owner lives in the main loop; its OperatorKeys, attached to the link
// (AttachOperatorKeys), are what the tick makes the reply byte from (ReplyOf).
//
// As the display always has, the soft keys take effect at once and the other
// keys (the digits, F6, Esc and the rest) one a pass of the main loop, in the
// order they came: those wait in the owner's key queue until Step.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/keys.h"

namespace hmi {

class OperatorInputs {
  public:
    // In panel mode the button panel's byte is the reply and the keyboard's
    // soft keys are none of it, so a press is not held for a reply byte.
    // The owner publishes its inputs (none held, switch 0) from the start.
    explicit OperatorInputs(bool panelMode) : panelMode_(panelMode) { Publish(); }

    enum class Action { None, Quit, ToggleDebug, Screenshot };
    // One event. `replies` is the link's RepliesSent now: a soft key pressed
    // and let go again at once stays held until two more reply bytes have
    // gone out, so that at least one carries it (the first may have been
    // made before the key was). Print asks for a screenshot at once; any
    // other key pressed waits for Step (a full queue drops it).
    Action Apply(const KeyEvent& e, uint32_t replies);
    bool KeyWaiting() const { return count_ > 0; } // a key waits for Step
    // The oldest waiting key: a digit 1 to 8 sets the switch, Esc ends, F6
    // toggles the debug display, any other key does nothing.
    Action Step();
    // Lets go of the pressed soft keys that a reply byte has carried.
    void Update(uint32_t replies);
    bool Pending() const { return pending_ != 0; } // a soft key waits for its reply byte

    // Bits 0 to 3 the soft keys held, bits 4 to 6 the switch (0 to 7): the
    // reply byte of keyboard mode.
    uint8_t Byte() const { return uint8_t(held_ | (switch_ << 4)); }
    // Byte as published for the tick: written only by this owner's calls,
    // read on the tick once attached (link/link.h AttachOperatorKeys).
    const std::atomic<uint8_t>& OperatorKeys() const { return keys_; }

  private:
    void Publish();
    bool panelMode_;
    std::atomic<uint8_t> keys_{0};
    uint8_t held_ = 0;    // soft keys held, bit k for F(k+1)
    uint8_t pending_ = 0; // let go, still held until carried
    uint8_t switch_ = 0;
    uint32_t downAt_[4] = {};        // RepliesSent when each key went down
    static constexpr int QUEUE = 64; // keys, as a console's type-ahead buffer
    KeyEvent queue_[QUEUE];
    int head_ = 0, count_ = 0;
};

} // namespace hmi
