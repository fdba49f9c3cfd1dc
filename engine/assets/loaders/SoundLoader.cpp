#include "engine/assets/loaders/SoundLoader.h"

#include "engine/audio/AudioSystem.h"

#include <fmt/format.h>

#include <stdexcept>

namespace orv::assets::loaders {

bool AudioNativeLoader::CanLoad(std::string_view extension) const
{
    return extension == ".wav" || extension == ".ogg" || extension == ".mp3";
}

std::shared_ptr<audio::SoundHandle> AudioNativeLoader::Load(std::string_view path, std::span<const std::byte>,
                                                            AssetManager&)
{
    const std::int32_t id = m_Audio->LoadSound(path);
    if (id == -1) {
        throw std::runtime_error(fmt::format("AudioNativeLoader: failed to load sound ('{}')", path));
    }
    return std::make_shared<audio::SoundHandle>(audio::SoundHandle{id});
}

void AudioNativeLoader::Unload(audio::SoundHandle& sound)
{
    if (sound.id != -1) {
        m_Audio->UnloadSound(sound.id);
    }
    sound.id = -1;
}

} // namespace orv::assets::loaders
