/*
 * Loads .wav, .ogg and .mp3 sounds through the audio system by path, ignoring the bytes handed in,
 * and wraps the system's sound id in a shared handle; -1 marks a failed load or an unloaded
 * handle.
 */
#include "engine/assets/sounds/SoundLoader.h"

#include "engine/assets/LoaderErrors.h"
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
    // Whatever reason it is given, fail throws the same message, naming only the path.
    const auto fail = [&](std::string_view) {
        throw std::runtime_error(fmt::format("AudioNativeLoader: failed to load sound ('{}')", path));
    };
    const std::int32_t id = m_Audio->LoadSound(path); // never throws: it logs why it failed
    if (id == -1) {
        fail({});
    }
    return ReportAllocationFailure([&] { return std::make_shared<audio::SoundHandle>(audio::SoundHandle{id}); }, fail);
}

void AudioNativeLoader::Unload(audio::SoundHandle& sound)
{
    if (sound.id != -1) {
        m_Audio->UnloadSound(sound.id);
    }
    // The id is cleared even when it is already -1, so a second Unload frees nothing.
    sound.id = -1;
}

} // namespace orv::assets::loaders
