/*
 * Opens the library's decoder over a file's bytes, asking for stereo floats at the engine's rate.
 * When StereoMixWeights returns weights for the file's channel positions, it reopens the decoder
 * keeping the file's own channels and builds a channel converter that mixes them to stereo by
 * those weights. Read then either reads stereo straight from the decoder or decodes blocks of the
 * file's channels into m_Block and converts each block into out. m_Open and m_Mixing record what
 * Close must release, so Open, a failed step and the destructor can all call it.
 */
#include "engine/audio/StereoDecoder.h"

#include "engine/audio/ChannelLayout.h"

#include <algorithm>
#include <array>

namespace orv::audio {

ma_result StereoDecoder::Open(std::span<const std::byte> bytes, std::uint32_t sampleRate, std::uint32_t wavChannelMask)
{
    // Releases any decoder from an earlier Open, so one object can be opened again.
    Close();
    const ma_decoder_config stereo = ma_decoder_config_init(ma_format_f32, 2, sampleRate);
    ma_result result = ma_decoder_init_memory(bytes.data(), bytes.size(), &stereo, &m_Decoder);
    if (result != MA_SUCCESS) {
        return result;
    }
    m_Open = true;
    ma_uint32 channels = 0;
    std::array<ma_channel, MA_MAX_CHANNELS> decoderPositions{};
    // Asks the stereo decoder for the file's own channel count and positions. A count beyond the
    // array would not fit the span taken below.
    if (ma_data_source_get_data_format(m_Decoder.pBackend, nullptr, &channels, nullptr, decoderPositions.data(),
                                       decoderPositions.size()) != MA_SUCCESS ||
        channels > decoderPositions.size()) {
        return MA_SUCCESS; // the decoder's own conversion, which asked the same
    }
    auto weights = StereoMixWeights(std::span(decoderPositions).first(channels), wavChannelMask);
    if (!weights) {
        return MA_SUCCESS;
    }
    // Again, keeping the file's channels as the decoder places them; only the rate changes.
    Close();
    ma_decoder_config own = ma_decoder_config_init(ma_format_f32, channels, sampleRate);
    own.pChannelMap = decoderPositions.data();
    // The channel map passed here is the one just read, so the positions the weights were computed
    // for stay in place.
    result = ma_decoder_init_memory(bytes.data(), bytes.size(), &own, &m_Decoder);
    if (result != MA_SUCCESS) {
        return result;
    }
    m_Open = true;
    // The weights alone place the channels: positions of none, which the library never takes
    // for the stereo pair itself (it would copy the channels through).
    const std::vector<ma_channel> unplaced(channels, MA_CHANNEL_NONE);
    std::vector<float*> rows(channels);
    std::ranges::transform(*weights, rows.begin(), [](SideWeights& row) { return row.data(); });
    ma_channel_converter_config mix = ma_channel_converter_config_init(
        ma_format_f32, channels, unplaced.data(), 2, kStereoPositions, ma_channel_mix_mode_custom_weights);
    mix.ppWeights = rows.data();
    result = ma_channel_converter_init(&mix, nullptr, &m_Mix);
    if (result != MA_SUCCESS) {
        Close();
        return result;
    }
    m_Mixing = true;
    // m_Block holds kBlockFrames frames of the file's channels, and Read never asks the decoder
    // for more than that at once.
    m_Block.resize(static_cast<std::size_t>(kBlockFrames) * channels);
    return MA_SUCCESS;
}

ma_uint64 StereoDecoder::Read(float* out, ma_uint64 frames)
{
    if (!m_Mixing) {
        ma_uint64 read = 0;
        ma_decoder_read_pcm_frames(&m_Decoder, out, frames, &read);
        return read;
    }
    ma_uint64 done = 0;
    while (done < frames) {
        // For 3000 frames this gives blocks of 1024, 1024 and 952.
        const ma_uint64 block = std::min(frames - done, kBlockFrames);
        ma_uint64 read = 0;
        ma_decoder_read_pcm_frames(&m_Decoder, m_Block.data(), block, &read);
        if (read > 0) {
            ma_channel_converter_process_pcm_frames(&m_Mix, out + done * 2, m_Block.data(), read);
        }
        done += read;
        // A short read means the decoder has reached the end, so the loop stops with fewer frames
        // than asked.
        if (read < block) {
            break;
        }
    }
    return done;
}

void StereoDecoder::Close()
{
    // The converter is released before the decoder, and both flags are cleared, so a second Close
    // does nothing.
    if (m_Mixing) {
        ma_channel_converter_uninit(&m_Mix, nullptr);
        m_Mixing = false;
    }
    if (m_Open) {
        ma_decoder_uninit(&m_Decoder);
        m_Open = false;
    }
}

} // namespace orv::audio
