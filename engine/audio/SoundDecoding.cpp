#include "engine/audio/SoundDecoding.h"

#include "engine/audio/Mp3Tags.h"
#include "engine/audio/OggPages.h"
#include "engine/audio/OggVorbisCheck.h"
#include "engine/audio/StereoDecoder.h"
#include "engine/audio/WavFormat.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// `sound` moved into a new buffer of `capacity` frames (at least its frames); false when the
// memory cannot be had.
bool s_Reallocate(DecodedSound& sound, std::uint64_t capacity)
{
    SampleBuffer moved = s_AllocateSamples(static_cast<std::size_t>(capacity) * 2);
    if (!moved) {
        return false;
    }
    std::copy_n(sound.samples.get(), sound.frames * 2, moved.get());
    sound.samples = std::move(moved);
    return true;
}

SoundFailure s_Undecodable(std::string reason = {})
{
    return SoundFailure{.refused = false, .reason = std::move(reason)};
}

constexpr const char* kNothingDecodes = "it declares sound and none of it decodes (a codec the sound reader does "
                                        "not take, or damaged data)";

// Why a file gives no sound, where the decoder tells nothing: a WAV file's codec named where
// the decoder does not take it, or its header or data damaged. `headerRead`: whether the
// decoder took the file's header. The format chunk is read only here, once a file has failed.
std::string s_Reason(std::span<const std::byte> bytes, bool headerRead)
{
    if (const std::optional<WavFormat> wav = ReadWavFormat(bytes)) {
        if (auto codec = WavCodecNotTaken(*wav)) {
            return std::move(*codec);
        }
        if (!headerRead) {
            return "the decoder cannot read its WAV header (a damaged file)";
        }
    }
    return headerRead ? kNothingDecodes : "";
}

// Bytes the decoder may take for an MP3 file: neither a WAV or AIFF file nor an Ogg stream.
bool s_MayBeMp3(std::span<const std::byte> bytes)
{
    return !IsWavOrAiffFile(bytes) && (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0);
}

// One file's sound (a whole file, or one stream of a chained Ogg file) as stereo at
// sampleRate. A length the decoder cannot tell gives an empty sound. A file that claims more
// than it holds (a cut-off WAV whose header still says 4 GB) gives the frames it holds: the
// claimed length is trusted only as far as decoding bears it out, the reservation growing by
// doubling up to the claim, and a reservation left far too large is given back. A file that
// claims a length and gives no frame of it (a codec inside a WAV file that the decoder does
// not take) is no sound. An MP3 file's trailing tags are left out (Mp3Tags.h), and a
// surround file's channels are mixed to stereo by its layout (StereoDecoder.h).
std::expected<DecodedSound, SoundFailure> s_DecodeStream(std::span<const std::byte> bytes, std::uint32_t sampleRate)
{
    const std::optional<WavChannels> channels = ReadWavChannels(bytes);
    if (channels && channels->count > MA_MAX_CHANNELS) {
        return std::unexpected(
            SoundFailure{.refused = true,
                         .reason = fmt::format("it has {} channels, and the decoder takes at most {}", channels->count,
                                               MA_MAX_CHANNELS)});
    }
    if (s_MayBeMp3(bytes)) {
        bytes = WithoutTrailingTags(bytes);
    }
    StereoDecoder decoder;
    if (const ma_result opened = decoder.Open(bytes, sampleRate, channels ? channels->mask : 0); opened != MA_SUCCESS) {
        return std::unexpected(s_Undecodable(opened == MA_OUT_OF_MEMORY ? "" : s_Reason(bytes, false)));
    }
    ma_uint64 claimed = 0;
    if (ma_decoder_get_length_in_pcm_frames(&decoder.Decoder(), &claimed) != MA_SUCCESS) {
        claimed = 0;
    }
    ma_uint64 capacity = s_FirstReservation(decoder.Decoder(), bytes.size(), sampleRate, claimed);
    DecodedSound sound{.samples = s_AllocateSamples(static_cast<std::size_t>(capacity) * 2)};
    bool ok = static_cast<bool>(sound.samples);
    while (ok) {
        sound.frames += decoder.Read(sound.samples.get() + sound.frames * 2, capacity - sound.frames);
        if (sound.frames < capacity || capacity == claimed) {
            break; // the file is done, or holds what it claims
        }
        capacity = std::min(claimed, capacity * 2);
        ok = s_Reallocate(sound, capacity);
    }
    decoder.Close();
    if (!ok || ((capacity - sound.frames) * 2 * sizeof(float) >= kHugePage && !s_Reallocate(sound, sound.frames))) {
        return std::unexpected(s_Undecodable());
    }
    if (claimed > 0 && sound.frames == 0) {
        return std::unexpected(s_Undecodable(s_Reason(bytes, true)));
    }
    return sound;
}

// The sounds one after another; empty when the memory cannot be had.
std::optional<DecodedSound> s_Join(std::vector<DecodedSound>& sounds)
{
    if (sounds.size() == 1) {
        return std::move(sounds.front());
    }
    std::uint64_t frames = 0;
    for (const DecodedSound& sound : sounds) {
        frames += sound.frames;
    }
    DecodedSound joined{.samples = s_AllocateSamples(static_cast<std::size_t>(frames) * 2)};
    if (!joined.samples) {
        return std::nullopt;
    }
    for (DecodedSound& sound : sounds) {
        std::copy_n(sound.samples.get(), sound.frames * 2, joined.samples.get() + joined.frames * 2);
        joined.frames += sound.frames;
        sound.samples.reset();
    }
    return joined;
}

} // namespace

std::expected<DecodedSound, SoundFailure> DecodeSoundFile(std::span<const std::byte> bytes, std::uint32_t sampleRate)
{
    const auto streams = CheckOggStreams(bytes);
    if (!streams) {
        return std::unexpected(SoundFailure{.refused = true, .reason = streams.error()});
    }
    // Each stream decodes on its own, from its own channels and rate, and the sounds are
    // joined once at the end: growing one buffer stream by stream would copy it per stream.
    std::vector<DecodedSound> sounds;
    for (std::size_t stream = 0; stream < streams->size(); ++stream) {
        auto decoded = s_DecodeStream((*streams)[stream], sampleRate);
        if (!decoded) {
            SoundFailure failure = std::move(decoded.error());
            if (!failure.reason.empty()) {
                failure.reason = InChainedStream(std::move(failure.reason), *streams, stream, bytes);
            }
            return std::unexpected(std::move(failure));
        }
        sounds.push_back(std::move(*decoded));
    }
    auto joined = s_Join(sounds);
    if (!joined) {
        return std::unexpected(s_Undecodable());
    }
    return std::move(*joined);
}

} // namespace orv::audio
