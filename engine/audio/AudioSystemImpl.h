#pragma once

// The audio system's records. Private to engine/audio: it brings in miniaudio.

#include "engine/audio/AudioSystem.h"
#include "engine/audio/FileBridge.h"
#include "engine/audio/MeterNode.h"
#include "engine/audio/VoiceSamples.h"

#include <miniaudio.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orv::audio {

inline constexpr const char* kAudioComponent = "AudioSystem";

struct Bus {
    std::int32_t id = -1;
    std::string name;
    float volume = 1.0f;
    bool mute = false;
    bool solo = false;
    MeterNode meterNode;
    bool meterInitialised = false;
    std::array<float, 2> meter{0.0f, 0.0f};
    ma_sound_group group{};
    bool groupInitialised = false;
};

struct FreeSamples {
    void operator()(float* samples) const;
};
// Decoded samples (AudioSounds.cpp allocates them).
using SampleBuffer = std::unique_ptr<float[], FreeSamples>;

// A decoded sound. Never moves while the system lives: voices read its samples in place.
struct AudioSystem::Sound {
    std::int32_t id = -1;
    bool loaded = true;
    bool failed = false;   // could not be opened, read or decoded
    bool streamed = false; // played from its file by path (LoadSound never makes one)
    std::string path;
    SampleBuffer samples; // frames x 2, interleaved stereo at the engine's rate
    ma_uint64 frames = 0;
};

// One playing instance of a sound. Each voice reads the sound's samples through a data source
// of its own, so voices of one sound keep their own positions.
struct AudioSystem::Voice {
    std::int32_t id = -1;
    std::int32_t generation = 0;
    std::int32_t soundId = -1;
    std::int32_t busId = -1;
    VoiceState state = VoiceCreated;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    double startTime = 0.0; // seconds; where the sound starts when it is brought up
    VoiceSamples data;
    bool dataInitialised = false;
    ma_sound sound{};
    bool soundInitialised = false;
};

struct AudioSystem::Impl {
    ma_engine engine{};
    bool engineInitialised = false;
    FileBridge files{};
    std::vector<std::unique_ptr<Bus>> buses;    // creation order; records never move
    std::vector<std::unique_ptr<Voice>> voices; // creation order; records never move
    std::deque<Sound> sounds;                   // records never move
    std::int32_t nextBusId = 0;
    std::int32_t nextVoiceId = 0;
    std::int32_t nextSoundId = 0;
    std::int32_t activeVoices = 0;
    std::int32_t masterBusId = -1;

    Bus* FindBus(std::int32_t busId) const;
    std::uint32_t SampleRate() const { return ma_engine_get_sample_rate(&engine); }
};

// Silences the lines the ALSA and JACK libraries print on standard error while the engine
// probes for a device on a machine without a sound card or sound server.
void QuietBackendMessages();

} // namespace orv::audio
