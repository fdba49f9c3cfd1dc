#pragma once

#include <cstdint>

namespace orv::audio {

// A sound of the audio system's sound table, as the asset manager caches it; -1 is no sound.
struct SoundHandle {
    std::int32_t id = -1;
};

// A voice: the voice id in bits 0-31, its generation in bits 32-63.
using VoiceHandle = std::uint64_t;

} // namespace orv::audio
