#pragma once

#include <cstdint>

namespace tarnel::demo {

// The voice operations of the audio system that the evaluation context drives. The audio
// system implements it (or the player hands an adapter over it); a handle names one voice
// (id in the low 32 bits, generation in the high 32 bits).
class VoiceControl {
public:
    using VoiceHandle = std::uint64_t;

    virtual std::int32_t GetMasterBus() = 0;
    // A new voice in the created state: nothing plays yet.
    virtual VoiceHandle CreateVoice(std::int32_t soundId, std::int32_t busId, float volume, float pitch, bool loop) = 0;
    virtual void Play(VoiceHandle voice) = 0;
    virtual void SetVolume(VoiceHandle voice, float volume) = 0;
    virtual void Seek(VoiceHandle voice, double seconds) = 0;
    // Tears the voice down; the handle names no voice afterwards.
    virtual void Stop(VoiceHandle voice) = 0;

    virtual ~VoiceControl() = default;
};

} // namespace tarnel::demo
