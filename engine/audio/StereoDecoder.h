#pragma once

// The library's decoder over a file's bytes, giving interleaved stereo floats at the engine's
// rate. The decoder converts the file's channels itself (to stereo, then to the engine's rate)
// wherever it places them right; where it would drop or misplace one (ChannelLayout.h), it
// decodes the file's own channels at the engine's rate, with the same resampler, and they are
// mixed to stereo here, each channel by the weights of its speaker.

#include <miniaudio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::audio {

class StereoDecoder {
public:
    StereoDecoder() = default;
    StereoDecoder(const StereoDecoder&) = delete;
    StereoDecoder& operator=(const StereoDecoder&) = delete;
    ~StereoDecoder() { Close(); }

    // The decoder's result: MA_SUCCESS, or why no decoder takes the bytes (MA_OUT_OF_MEMORY
    // where the memory cannot be had). wavChannelMask: the speakers a WAV file's format chunk
    // names (WavFormat.h), 0 for none and for other files. The bytes must outlive the decoder.
    ma_result Open(std::span<const std::byte> bytes, std::uint32_t sampleRate, std::uint32_t wavChannelMask);

    // Up to `frames` stereo frames into `out`; the frames read, fewer only at the end.
    ma_uint64 Read(float* out, ma_uint64 frames);

    ma_decoder& Decoder() { return m_Decoder; }

    void Close();

private:
    static constexpr ma_uint64 kBlockFrames = 1024;

    ma_decoder m_Decoder{};
    bool m_Open = false;
    ma_channel_converter m_Mix{};
    bool m_Mixing = false;
    std::vector<float> m_Block; // a block of the file's channels, when mixing here
};

} // namespace orv::audio
