#include "engine/audio/WavFormat.h"

#include "engine/audio/ByteReads.h"
#include "engine/audio/MiniaudioWav.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace orv::audio {

namespace {

using Guid = std::array<unsigned char, 16>;

// Wave64 names its header and chunks by GUIDs, each the RIFF name followed by 12 bytes.
constexpr Guid kWave64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr Guid kWave64Wave = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr Guid kWave64Format = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// An extensible format's sub-format: a WAVE format tag in its first two bytes, then these.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// WAVE_FORMAT_EXTENSIBLE, which stays the codec of a format whose sub-format is no WAVE format
// tag.
constexpr std::uint16_t kExtensible = 0xFFFE;

// How a container lays out its chunks: a name of 4 bytes or a GUID, a size of 4 bytes or 8
// (Wave64 counts its chunk header in), chunks aligned to 2 bytes or 8.
struct Container {
    bool bigEndian = false;
    bool wave64 = false;
    bool aiff = false; // which has no format chunk
    std::size_t firstChunk = 12;
};

bool s_Is(std::span<const std::byte> bytes, std::size_t at, const void* expected, std::size_t size)
{
    return bytes.size() >= at + size && std::memcmp(bytes.data() + at, expected, size) == 0;
}

std::optional<Container> s_Container(std::span<const std::byte> bytes)
{
    if (s_Is(bytes, 0, kWave64Riff.data(), kWave64Riff.size()) && s_Is(bytes, 24, kWave64Wave.data(), 16)) {
        return Container{.wave64 = true, .firstChunk = 40};
    }
    if (s_Is(bytes, 0, "FORM", 4) && (s_Is(bytes, 8, "AIFF", 4) || s_Is(bytes, 8, "AIFC", 4))) {
        return Container{.bigEndian = true, .aiff = true};
    }
    if (!s_Is(bytes, 8, "WAVE", 4)) {
        return std::nullopt;
    }
    if (s_Is(bytes, 0, "RIFF", 4) || s_Is(bytes, 0, "RF64", 4)) {
        return Container{};
    }
    if (s_Is(bytes, 0, "RIFX", 4)) {
        return Container{.bigEndian = true};
    }
    return std::nullopt;
}

// The format chunk's body, or nothing when the file ends before a whole one. The walk ends at
// the first chunk whose header or size runs past the file's end.
std::optional<std::span<const std::byte>> s_FormatChunk(std::span<const std::byte> bytes, const Container& container)
{
    const std::size_t headerBytes = container.wave64 ? 24 : 8;
    const std::size_t alignment = container.wave64 ? 8 : 2;
    for (std::size_t at = container.firstChunk; bytes.size() - at >= headerBytes;) {
        std::uint64_t size =
            container.wave64 ? ReadUnsigned(bytes, at + 16, 8) : ReadUnsigned(bytes, at + 4, 4, container.bigEndian);
        if (container.wave64) {
            if (size < headerBytes) {
                return std::nullopt;
            }
            size -= headerBytes;
        }
        const bool format = container.wave64 ? s_Is(bytes, at, kWave64Format.data(), 16) : s_Is(bytes, at, "fmt ", 4);
        if (size > bytes.size() - at - headerBytes) {
            return std::nullopt;
        }
        if (format) {
            return bytes.subspan(at + headerBytes, static_cast<std::size_t>(size));
        }
        const std::uint64_t next = at + headerBytes + size + (alignment - size % alignment) % alignment;
        if (next >= bytes.size()) {
            return std::nullopt;
        }
        at = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

struct NamedCodec {
    std::uint16_t tag;
    std::string_view name;
};

// Codecs WAV files of other tools hold, which the decoder does not take.
constexpr NamedCodec kOtherCodecs[] = {
    {0x0020, "Yamaha ADPCM"},
    {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},
    {0x0040, "G.721 ADPCM"},
    {0x0045, "G.726 ADPCM"},
    {0x0050, "MPEG audio (MP1 or MP2)"},
    {0x0055, "MP3"},
    {0x0061, "Duck DK4 ADPCM"},
    {0x0062, "Duck DK3 ADPCM"},
    {0x0064, "G.726 ADPCM"},
    {0x0092, "AC-3 (S/PDIF)"},
    {0x00FF, "AAC"},
    {0x0160, "WMA version 1"},
    {0x0161, "WMA"},
    {0x0162, "WMA Pro"},
    {0x0163, "WMA Lossless"},
    {0x0200, "Creative ADPCM"},
    {0x028F, "G.722"},
    {0x1610, "AAC"},
    {0x2000, "AC-3"},
    {0x2001, "DTS"},
    {0xF1AC, "FLAC"},
};

// The codecs the decoder takes: integer PCM, Microsoft ADPCM, float, A-law, mu-law, IMA ADPCM.
constexpr std::uint16_t kTakenCodecs[] = {0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x0011};

std::string s_Codec(std::uint16_t codec)
{
    if (const auto named = std::ranges::find(kOtherCodecs, codec, &NamedCodec::tag); named != std::end(kOtherCodecs)) {
        return fmt::format("{} sound (WAV format tag 0x{:04X})", named->name, codec);
    }
    if (codec == kExtensible) {
        return "sound of an extensible WAV format whose sub-format is no WAVE format tag";
    }
    return fmt::format("sound of WAV format tag 0x{:04X}", codec);
}

} // namespace

bool IsWavOrAiffFile(std::span<const std::byte> bytes)
{
    return s_Container(bytes).has_value();
}

std::optional<WavChannels> ReadWavChannels(std::span<const std::byte> bytes)
{
    WavChannels channels;
    if (!orv_wav_channels(bytes.data(), bytes.size(), &channels.count, &channels.mask)) {
        return std::nullopt;
    }
    return channels;
}

std::optional<WavFormat> ReadWavFormat(std::span<const std::byte> bytes)
{
    const auto container = s_Container(bytes);
    if (!container || container->aiff) {
        return std::nullopt;
    }
    const auto chunk = s_FormatChunk(bytes, *container);
    if (!chunk || chunk->size() < 16) {
        return WavFormat{};
    }
    const auto read = [&](std::size_t at, std::size_t size) {
        return ReadUnsigned(*chunk, at, size, container->bigEndian);
    };
    WavFormat format{.found = true, .codec = static_cast<std::uint16_t>(read(0, 2))};
    if (format.codec == kExtensible && chunk->size() >= 40) {
        format.codec = std::memcmp(chunk->data() + 26, kSubFormatTail, sizeof(kSubFormatTail)) == 0
                           ? static_cast<std::uint16_t>(read(24, 2))
                           : kExtensible;
    }
    return format;
}

std::optional<std::string> WavCodecNotTaken(const WavFormat& format)
{
    if (!format.found || std::ranges::find(kTakenCodecs, format.codec) != std::end(kTakenCodecs)) {
        return std::nullopt;
    }
    return fmt::format("the file holds {}, which the sound reader does not take (its WAV files hold integer PCM, "
                       "float, A-law, mu-law, or Microsoft or IMA ADPCM)",
                       s_Codec(format.codec));
}

} // namespace orv::audio
