#pragma once

// What the sound loader looks at in a WAV file before the decoder decodes it: the channels and
// the speakers a WAVE_FORMAT_EXTENSIBLE format names for them (ChannelLayout.h), as the
// decoder's WAV reader takes them, and the codec to name when the decoder gives no sound of
// the file, read apart from the decoder (whose reader refuses some codecs' headers outright).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orv::audio {

struct WavFormat {
    bool found = false;      // whether the file holds a whole format chunk
    std::uint16_t codec = 0; // the format tag, or the WAVE format tag an extensible format's sub-format is
};

struct WavChannels {
    std::uint32_t count = 0;
    std::uint32_t mask = 0; // the speakers of an extensible format, 0 for none
};

// The channels of a WAV or AIFF file as the decoder's WAV reader takes them (up to 256, where
// the decoder takes at most 254 and fails on more, freeing memory it does not own); nothing
// where the reader does not take the bytes.
std::optional<WavChannels> ReadWavChannels(std::span<const std::byte> bytes);

// Whether the decoder reads the bytes as a WAV or AIFF file: they start as RIFF, RIFX or RF64
// files of WAVE, as Wave64, or as AIFF or AIFF-C files.
bool IsWavOrAiffFile(std::span<const std::byte> bytes);

// The first format chunk of a RIFF, RIFX, RF64 or Wave64 file of WAVE; nothing when the bytes
// are none of these.
std::optional<WavFormat> ReadWavFormat(std::span<const std::byte> bytes);

// Why the decoder gives no sound of a WAV file of this format, where it does not take the
// file's codec: the codec named. Nothing for the codecs it takes.
std::optional<std::string> WavCodecNotTaken(const WavFormat& format);

} // namespace orv::audio
