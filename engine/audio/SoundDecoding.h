#pragma once

// A sound file decoded whole into interleaved stereo floats at the engine's rate. The decoder
// recognises the encoding from the data; Ogg files have their headers checked first, and a
// chained Ogg file (streams one after another) decodes stream by stream, each converted from
// its own channels and rate.

#include "engine/audio/AudioSystemImpl.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orv::audio {

struct DecodedSound {
    SampleBuffer samples; // frames x 2
    std::uint64_t frames = 0;
};

// Why a file gives no sound: refused before decoding (its headers hold what the decoder
// misreads or takes for minutes), or not decoded (no decoder takes it, the memory cannot be
// had, or it declares sound and none of it decodes). The reason is empty where the decoder
// tells none.
struct SoundFailure {
    bool refused = false;
    std::string reason;
};

std::expected<DecodedSound, SoundFailure> DecodeSoundFile(std::span<const std::byte> bytes, std::uint32_t sampleRate);

} // namespace orv::audio
