// SPDX-License-Identifier: MIT
#include "platform/tone_sdl.h"
#include <SDL.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hmi {

static constexpr int TONE_HZ = 1000;

// The audio drivers worth trying: never the file-writing or silent ones, and
// ALSA and sndio only where there is a sound card (they complain on stderr otherwise).
static std::string AudioDrivers() {
    std::string list;
    bool cards = access("/dev/snd", F_OK) == 0;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        std::string d = SDL_GetAudioDriver(i);
        if (d == "disk" || d == "dummy" || ((d == "alsa" || d == "sndio") && !cards)) continue;
        if (!list.empty()) list += ',';
        list += d;
    }
    return list;
}

SdlTone::SdlTone() {
    if (!std::getenv("SDL_AUDIODRIVER")) {
        std::string drivers = AudioDrivers();
        if (drivers.empty()) return;
        SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    initialised_ = true;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = Callback;
    want.userdata = this;
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev_ == 0) return;
    freq_ = have.freq > 0 ? have.freq : 48000;
    SDL_PauseAudioDevice(dev_, 0);
}

SdlTone::~SdlTone() {
    on_.store(false);
    if (dev_ != 0) SDL_CloseAudioDevice(dev_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// A square wave: the phase runs over 2 * freq steps per second; the first half
// of each period of 1 ms is high.
void SdlTone::Callback(void* userdata, uint8_t* stream, int len) {
    SdlTone* self = static_cast<SdlTone*>(userdata);
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    int n = len / int(sizeof(int16_t));
    if (!self->on_.load(std::memory_order_relaxed)) {
        std::memset(stream, 0, size_t(len));
        self->phase_ = 0;
        return;
    }
    const uint32_t period = uint32_t(self->freq_); // in units of 1/TONE_HZ of a sample
    for (int i = 0; i < n; ++i) {
        out[i] = self->phase_ < period / 2 ? 6000 : -6000;
        self->phase_ += TONE_HZ;
        if (self->phase_ >= period) self->phase_ -= period;
    }
}

} // namespace hmi
