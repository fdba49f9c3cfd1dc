#pragma once

#include "engine/audio/SoundHandle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::platform {
class Platform;
class Vfs;
} // namespace orv::platform

namespace orv::audio {

// How to run the engine. The default plays on the default playback device at its native
// rate and channel count; without a device the mix is pulled by hand with ReadFrames.
struct AudioSystemDesc {
    platform::Vfs* vfs = nullptr; // what sounds opened by path are read through; required
    bool noDevice = false;
    std::uint32_t sampleRate = 0; // without a device: required; with one: 0 for the native rate
    std::uint32_t channels = 0;   // without a device: required; with one: 0 for the native count
};

// Voice states.
enum VoiceState : std::int32_t {
    VoiceCreated = 0,
    VoicePlaying = 1,
    VoiceEnded = 3,
};

// Plays decoded sounds through buses ("MASTER" first) and voices. Sounds are decoded whole at
// load time; a voice is one playing instance of a sound with its own position. Failures are
// logged ("AudioSystem: ...") and leave things as they were; only construction throws.
// Main thread only; the engine mixes on its own device thread.
class AudioSystem {
public:
    static constexpr std::int32_t kMaxVoices = 32;

    // On the default playback device, reading files through the platform's file system.
    explicit AudioSystem(platform::Platform& platform);
    explicit AudioSystem(const AudioSystemDesc& desc);
    // Stops every voice, then releases the sounds, the buses and the engine.
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // The sound id of path, decoding the file on its first request only; -1 when it could not
    // be opened, read or decoded (the failed path keeps its consumed id, not loaded).
    std::int32_t LoadSound(std::string_view path);
    // Makes the sound unplayable by new voices; voices already playing it go on.
    void UnloadSound(std::int32_t soundId);

    std::int32_t CreateBus(const std::string& name);
    // Voices on the bus move to the master bus.
    void DestroyBus(std::int32_t busId);
    std::int32_t GetMasterBus() const;

    // A voice in the created state (bus -1: the master bus); nothing is checked or played yet.
    VoiceHandle CreateVoice(std::int32_t soundId, std::int32_t busId, float volume, float pitch, bool loop);
    // Starts the voice, bringing its sound up if needed; an ended voice starts from the beginning.
    void Play(VoiceHandle voice);
    void SetVolume(VoiceHandle voice, float volume);
    // Moves the voice to `seconds` (negative times count as 0), or stores it for the next start.
    void Seek(VoiceHandle voice, double seconds);
    // Tears the voice down; the handle names no voice afterwards.
    void Stop(VoiceHandle voice);

    // Once per frame: retires voices that reached their end, reads the meters, applies the
    // buses' volume, mute and solo.
    void Update();

    // Bus settings, applied at the next Update; unknown ids are ignored.
    void SetBusVolume(std::int32_t busId, float volume);
    void SetBusMute(std::int32_t busId, bool mute);
    void SetBusSolo(std::int32_t busId, bool solo);
    // Peak absolute samples (left, right) read by the last Update; (0, 0) for unknown ids.
    std::array<float, 2> GetBusMeter(std::int32_t busId) const;
    // The gain the last Update gave the bus's group; empty for unknown ids.
    std::optional<float> GetBusGain(std::int32_t busId) const;

    // The voice's state; empty when the handle names no voice.
    std::optional<VoiceState> GetVoiceState(VoiceHandle voice) const;
    // Where the playing voice reads, in frames; empty when its sound is not brought up.
    std::optional<std::uint64_t> GetVoiceCursor(VoiceHandle voice) const;
    // Voices whose sound is brought up (at most kMaxVoices).
    std::int32_t GetActiveVoiceCount() const;

    // The decoded sound (interleaved stereo at the engine's rate); empty when not loaded.
    std::span<const float> GetSoundSamples(std::int32_t soundId) const;

    std::uint32_t GetSampleRate() const;
    std::uint32_t GetChannelCount() const;
    // Mixes the next frames into out (interleaved, GetChannelCount() per frame) for an engine
    // without a device; returns the frames written.
    std::uint64_t ReadFrames(std::span<float> out);

private:
    struct Impl;
    struct Voice;
    struct Sound;

    Voice* m_FindVoice(VoiceHandle voice) const;
    bool m_StartVoice(Voice& voice);
    void m_StopVoice(Voice& voice);
    const Sound* m_FindLoadedSound(std::int32_t soundId) const;
    // Opens, reads and decodes the file of a new record; its id, or -1 (logged).
    std::int32_t m_DecodeSound(Sound& sound);
    static std::int32_t m_FailSound(Sound& sound);

    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::audio
