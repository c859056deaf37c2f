// SPDX-License-Identifier: MIT
// The panel's beeper: a 1000 Hz square wave through SDL2 audio. Without an
// audio device the tone is silently absent. Set() may be called from any
// thread; the audio callback only reads an atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include "link/uart.h"

namespace hmi {

class SdlTone : public Tone {
  public:
    SdlTone();           // opens the audio device if there is one
    ~SdlTone() override; // the tone stops
    void Set(bool on) override { on_.store(on, std::memory_order_relaxed); }
    bool On() const { return on_.load(std::memory_order_relaxed); }

  private:
    static void Callback(void* self, uint8_t* stream, int len);
    std::atomic<bool> on_{false};
    uint32_t dev_ = 0;
    int freq_ = 48000;
    uint32_t phase_ = 0; // audio thread only
    bool initialised_ = false;
};

} // namespace hmi
