// Sound files, loaded as the asset manager's sound loader loads them: the audio system opens
// the path through its file system and decodes the whole file.
#include "FuzzSupport.h"

#include "engine/audio/AudioSystem.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const orv::fuzz::MemoryFile file(orv::fuzz::AsBytes(data, size));
    orv::platform::Vfs vfs;
    if (!vfs.Mount("/", vfs::MakeDiskProvider(orv::fuzz::MemoryFile::Directory()))) {
        std::abort();
    }
    orv::audio::AudioSystem audio(
        orv::audio::AudioSystemDesc{.vfs = &vfs, .noDevice = true, .sampleRate = 48000, .channels = 2});
    const std::int32_t id = audio.LoadSound("/" + file.Name());
    (void)audio.GetSoundSamples(id);
    return 0;
}
