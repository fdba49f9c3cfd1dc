#include "engine/audio/AudioSystemImpl.h"
#include "engine/audio/OggVorbisCheck.h"

#include "engine/core/Log.h"
#include "engine/platform/Vfs.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace orv::audio {

void FreeSamples::operator()(float* samples) const
{
    std::free(samples);
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Room for count floats, not cleared; empty when the memory cannot be had. A buffer of a huge
// page or more (a soundtrack: 69 MB for three minutes) asks for huge pages, where the system
// offers them on request: its first touch, while decoding, then takes one page fault per 2 MB
// instead of one per 4 KB, which costs more than the decoding itself where page faults are
// slow (virtual machines).
SampleBuffer s_AllocateSamples(std::size_t count)
{
    if (count > (SIZE_MAX - kHugePage) / sizeof(float)) {
        return {};
    }
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(float), 1);
    if (bytes < kHugePage) {
        return SampleBuffer(static_cast<float*>(std::malloc(bytes)));
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory != nullptr) {
        madvise(memory, rounded, MADV_HUGEPAGE); // only advice: without it the buffer just works slower
    }
    return SampleBuffer(static_cast<float*>(memory));
}

// Frames reserved before decoding shows that a file holds more, per byte of the file at the
// file's own rate: PCM holds at most one frame per byte and ADPCM two; compressed sound at
// usual rates holds one to six. A well-formed file thus decodes into one reservation of its
// length, and a header's claim beyond the file's bytes reserves nothing of that claim.
constexpr ma_uint64 kFirstFramesPerByte = 16;

// The frames to reserve before decoding: the length the decoder reports, but no more than
// the file's bytes plausibly decode to.
ma_uint64 s_FirstReservation(ma_decoder& decoder, std::size_t byteCount, std::uint32_t sampleRate, ma_uint64 claimed)
{
    ma_uint32 fileRate = 0;
    if (ma_data_source_get_data_format(decoder.pBackend, nullptr, nullptr, &fileRate, nullptr, 0) != MA_SUCCESS ||
        fileRate == 0) {
        fileRate = sampleRate;
    }
    const long double plausible =
        static_cast<long double>(byteCount) * kFirstFramesPerByte * sampleRate / fileRate + 1.0L;
    return plausible < static_cast<long double>(claimed) ? static_cast<ma_uint64>(plausible) : claimed;
}

// `samples` (capacity frames, of which `filled` hold sound) moved into a new buffer of
// `capacity` frames; false when the memory cannot be had.
bool s_Reallocate(SampleBuffer& samples, ma_uint64 filled, ma_uint64 capacity)
{
    SampleBuffer moved = s_AllocateSamples(static_cast<std::size_t>(capacity) * 2);
    if (!moved) {
        return false;
    }
    std::copy_n(samples.get(), filled * 2, moved.get());
    samples = std::move(moved);
    return true;
}

// The whole file as interleaved stereo floats at sampleRate. The decoder recognises the
// encoding from the data. A length the decoder cannot tell gives an empty sound. A file that
// claims more than it holds (a cut-off WAV whose header still says 4 GB) gives the frames it
// holds: the claimed length is trusted only as far as decoding bears it out, the reservation
// growing by doubling up to the claim, and a reservation left far too large is given back.
// False when the data is no sound or the memory cannot be had.
bool s_Decode(std::span<const std::byte> bytes, std::uint32_t sampleRate, SampleBuffer& samples, ma_uint64& frames)
{
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, sampleRate);
    ma_decoder decoder;
    if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder) != MA_SUCCESS) {
        return false;
    }
    ma_uint64 claimed = 0;
    if (ma_decoder_get_length_in_pcm_frames(&decoder, &claimed) != MA_SUCCESS) {
        claimed = 0;
    }
    ma_uint64 capacity = s_FirstReservation(decoder, bytes.size(), sampleRate, claimed);
    samples = s_AllocateSamples(static_cast<std::size_t>(capacity) * 2);
    ma_uint64 filled = 0;
    bool ok = static_cast<bool>(samples);
    while (ok) {
        ma_uint64 read = 0;
        ma_decoder_read_pcm_frames(&decoder, samples.get() + filled * 2, capacity - filled, &read);
        filled += read;
        if (filled < capacity || capacity == claimed) {
            break; // the file is done, or holds what it claims
        }
        capacity = std::min(claimed, capacity * 2);
        ok = s_Reallocate(samples, filled, capacity);
    }
    ma_decoder_uninit(&decoder);
    if (!ok) {
        samples.reset();
        return false;
    }
    if ((capacity - filled) * 2 * sizeof(float) >= kHugePage && !s_Reallocate(samples, filled, filled)) {
        return false;
    }
    frames = filled;
    return true;
}

} // namespace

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
    if (const auto checked = CheckOggVorbisHeaders(*bytes); !checked) {
        Log(kAudioComponent, "refused '{}': {}", path, checked.error());
        return m_FailSound(sound);
    }
    if (!s_Decode(*bytes, impl.SampleRate(), sound.samples, sound.frames)) {
        Log(kAudioComponent, "failed to decode '{}'", path);
        return m_FailSound(sound);
    }
    return sound.id;
}

void AudioSystem::UnloadSound(std::int32_t soundId)
{
    if (soundId == -1) {
        return;
    }
    for (Sound& sound : m_Impl->sounds) {
        if (sound.loaded && sound.id == soundId) {
            sound.loaded = false;
            return;
        }
    }
}

std::span<const float> AudioSystem::GetSoundSamples(std::int32_t soundId) const
{
    const Sound* sound = m_FindLoadedSound(soundId);
    return sound == nullptr ? std::span<const float>{}
                            : std::span<const float>(sound->samples.get(), sound->frames * 2);
}

} // namespace orv::audio
