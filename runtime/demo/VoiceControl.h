#pragma once

#include "engine/audio/AudioSystem.h"

#include <cstdint>

namespace tarnel::demo {

// The voice operations of the audio system that the evaluation context drives (the player
// hands it VoicesOf the audio system); a handle names one voice (id in the low 32 bits,
// generation in the high 32 bits).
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
    // Whether the voice played its sound to the end (Play starts it again).
    virtual bool HasEnded(VoiceHandle voice) = 0;
    // The sound's length in seconds; 0 for a sound the audio system does not hold.
    virtual double GetSoundSeconds(std::int32_t soundId) = 0;

    virtual ~VoiceControl() = default;
};

// The voice operations of an audio object with the same member functions (the audio system),
// for the evaluation context; it keeps a reference to the object.
template <typename Audio>
class VoicesOf final : public VoiceControl {
public:
    explicit VoicesOf(Audio& audio) : m_Audio(audio) {}

    std::int32_t GetMasterBus() override { return m_Audio.GetMasterBus(); }
    VoiceHandle CreateVoice(std::int32_t soundId, std::int32_t busId, float volume, float pitch, bool loop) override
    {
        return m_Audio.CreateVoice(soundId, busId, volume, pitch, loop);
    }
    void Play(VoiceHandle voice) override { m_Audio.Play(voice); }
    void SetVolume(VoiceHandle voice, float volume) override { m_Audio.SetVolume(voice, volume); }
    void Seek(VoiceHandle voice, double seconds) override { m_Audio.Seek(voice, seconds); }
    void Stop(VoiceHandle voice) override { m_Audio.Stop(voice); }
    bool HasEnded(VoiceHandle voice) override { return m_Audio.GetVoiceState(voice) == orv::audio::VoiceEnded; }
    // The decoded samples are interleaved stereo at the audio system's rate.
    double GetSoundSeconds(std::int32_t soundId) override
    {
        const double rate = m_Audio.GetSampleRate();
        return rate == 0.0 ? 0.0 : static_cast<double>(m_Audio.GetSoundSamples(soundId).size()) / 2.0 / rate;
    }

private:
    Audio& m_Audio;
};

} // namespace tarnel::demo
