#pragma once

#include "engine/assets/IAssetLoader.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace orv::assets::loaders {

// ".wav", ".ogg", ".mp3": decoded whole into the audio system's sound table, which reads the
// file itself (the bytes the manager read are not used).
class AudioNativeLoader final : public IAssetLoader<audio::SoundHandle> {
public:
    explicit AudioNativeLoader(audio::AudioSystem* audio) : m_Audio(audio) {}
    bool CanLoad(std::string_view extension) const override;
    // Throws std::runtime_error "AudioNativeLoader: failed to load sound ('<path>')" when the
    // audio system cannot open, read or decode the file.
    std::shared_ptr<audio::SoundHandle> Load(std::string_view path, std::span<const std::byte> bytes,
                                             AssetManager& manager) override;
    // Voices started later cannot play the sound; the handle's id becomes -1.
    void Unload(audio::SoundHandle& sound) override;

private:
    audio::AudioSystem* m_Audio;
};

} // namespace orv::assets::loaders
