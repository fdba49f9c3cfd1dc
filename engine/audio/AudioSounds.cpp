/*
 * Keeps the audio system's table of decoded sounds. LoadSound appends one record per new path, and
 * m_DecodeSound fills it by opening the file through the VFS, reading it and decoding it at the
 * engine's sample rate. Any failure marks the record failed through m_FailSound, so that path
 * answers -1 from then on. UnloadSound and GetSoundSamples look records up by id.
 */
#include "engine/audio/AudioSystemImpl.h"
#include "engine/audio/SoundDecoding.h"

#include "engine/core/Log.h"
#include "engine/platform/Vfs.h"

#include <cstdint>
#include <new>
#include <utility>

namespace orv::audio {

std::int32_t AudioSystem::m_FailSound(Sound& sound)
{
    sound.loaded = false;
    sound.failed = true;
    return -1;
}

std::int32_t AudioSystem::LoadSound(std::string_view path)
{
    Impl& impl = *m_Impl;
    // A path is decoded once: its later loads give its id, or -1 again if it failed.
    for (const Sound& sound : impl.sounds) {
        if (sound.path == path) {
            return sound.failed ? -1 : sound.id;
        }
    }
    Sound* sound = nullptr;
    // If emplace_back itself runs out of memory, no record exists and no id is used. A later
    // failure, such as copying the path or decoding, marks the new record failed, so the path is
    // not retried.
    try {
        sound = &impl.sounds.emplace_back();
        sound->id = impl.nextSoundId++;
        sound->path = path;
        return m_DecodeSound(*sound);
    } catch (const std::bad_alloc&) {
        Log(kAudioComponent, "not enough memory to load '{}'", path);
        return sound != nullptr ? m_FailSound(*sound) : -1;
    }
}

std::int32_t AudioSystem::m_DecodeSound(Sound& sound)
{
    Impl& impl = *m_Impl;
    const std::string& path = sound.path;
    platform::Vfs* vfs = impl.files.vfs;
    // Starting from an error lets a missing VFS take the same logged failure path as a file that
    // does not open.
    std::expected<platform::VfsFileDesc, platform::VfsError> file = std::unexpected(platform::VfsError{});
    if (vfs != nullptr) {
        file = vfs->Open(path);
    }
    if (!file) {
        Log(kAudioComponent, "VFS cannot open '{}'", path);
        return m_FailSound(sound);
    }
    const auto bytes = file->ReadBytes();
    if (!bytes) {
        Log(kAudioComponent, "failed to read '{}'", path);
        return m_FailSound(sound);
    }
    auto decoded = DecodeSoundFile(*bytes, impl.SampleRate());
    if (!decoded) {
        const SoundFailure& failure = decoded.error();
        if (failure.refused) {
            Log(kAudioComponent, "refused '{}': {}", path, failure.reason);
        } else if (failure.reason.empty()) {
            Log(kAudioComponent, "failed to decode '{}'", path);
        } else {
            Log(kAudioComponent, "failed to decode '{}': {}", path, failure.reason);
        }
        return m_FailSound(sound);
    }
    // Samples are moved in only on success, so a failed record never holds samples.
    sound.samples = std::move(decoded->samples);
    sound.frames = decoded->frames;
    return sound.id;
}

void AudioSystem::UnloadSound(std::int32_t soundId)
{
    if (soundId == -1) {
        return;
    }
    for (Sound& sound : m_Impl->sounds) {
        // Ids are never reused, so at most one record matches. An id that is already unloaded or
        // unknown is ignored.
        if (sound.loaded && sound.id == soundId) {
            sound.loaded = false;
            return;
        }
    }
}

std::span<const float> AudioSystem::GetSoundSamples(std::int32_t soundId) const
{
    const Sound* sound = m_FindLoadedSound(soundId);
    // There are two floats per frame, left and right, so 48000 frames give a span of 96000 floats.
    return sound == nullptr ? std::span<const float>{}
                            : std::span<const float>(sound->samples.get(), sound->frames * 2);
}

} // namespace orv::audio
