#include "engine/audio/ChannelLayout.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <new>

namespace orv::audio {

namespace {

// The speakers of a WAVE_FORMAT_EXTENSIBLE mask, one for each of its defined bits.
constexpr ma_channel kMaskSpeakers[] = {
    MA_CHANNEL_FRONT_LEFT,        MA_CHANNEL_FRONT_RIGHT,
    MA_CHANNEL_FRONT_CENTER,      MA_CHANNEL_LFE,
    MA_CHANNEL_BACK_LEFT,         MA_CHANNEL_BACK_RIGHT,
    MA_CHANNEL_FRONT_LEFT_CENTER, MA_CHANNEL_FRONT_RIGHT_CENTER,
    MA_CHANNEL_BACK_CENTER,       MA_CHANNEL_SIDE_LEFT,
    MA_CHANNEL_SIDE_RIGHT,        MA_CHANNEL_TOP_CENTER,
    MA_CHANNEL_TOP_FRONT_LEFT,    MA_CHANNEL_TOP_FRONT_CENTER,
    MA_CHANNEL_TOP_FRONT_RIGHT,   MA_CHANNEL_TOP_BACK_LEFT,
    MA_CHANNEL_TOP_BACK_CENTER,   MA_CHANNEL_TOP_BACK_RIGHT,
};
constexpr std::uint32_t kMaskSpeakerBits = std::size(kMaskSpeakers);

// The weights the library's rectangular mix to stereo (the decoder's own) gives channels at
// these positions: for each channel, the stereo frame a frame of 1 in it alone becomes. Nothing
// where the library takes no such layout (none that a decoder took).
std::optional<std::vector<SideWeights>> s_LibraryWeights(std::span<const ma_channel> positions)
{
    const auto channels = static_cast<ma_uint32>(positions.size());
    const ma_channel_converter_config config = ma_channel_converter_config_init(
        ma_format_f32, channels, positions.data(), 2, kStereoPositions, ma_channel_mix_mode_default);
    ma_channel_converter converter;
    const ma_result made = ma_channel_converter_init(&config, nullptr, &converter);
    if (made == MA_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (made != MA_SUCCESS) {
        return std::nullopt;
    }
    std::vector<float> unit(channels, 0.0f);
    std::vector<SideWeights> weights(channels);
    for (ma_uint32 channel = 0; channel < channels; ++channel) {
        unit[channel] = 1.0f;
        ma_channel_converter_process_pcm_frames(&converter, weights[channel].data(), unit.data(), 1);
        unit[channel] = 0.0f;
    }
    ma_channel_converter_uninit(&converter, nullptr);
    return weights;
}

// A speaker's weights, whatever else the file holds.
SideWeights s_SpeakerWeights(ma_channel speaker)
{
    switch (speaker) {
    case MA_CHANNEL_FRONT_LEFT:
    case MA_CHANNEL_FRONT_LEFT_CENTER:
        return {1.0f, 0.0f};
    case MA_CHANNEL_FRONT_RIGHT:
    case MA_CHANNEL_FRONT_RIGHT_CENTER:
        return {0.0f, 1.0f};
    case MA_CHANNEL_BACK_CENTER: // centres the rectangular weights give neither side, as the front one
    case MA_CHANNEL_TOP_CENTER:
    case MA_CHANNEL_TOP_BACK_CENTER:
        speaker = MA_CHANNEL_FRONT_CENTER;
        break;
    default:
        break;
    }
    // Any other speaker alone gets the rectangular weights it has beside the front pair, as it
    // shares no place with them; the library takes every lone speaker.
    const ma_channel alone[] = {speaker};
    const auto weights = s_LibraryWeights(alone);
    return weights ? weights->front() : SideWeights{};
}

// A back speaker as the side speaker it reaches the same side as.
ma_channel s_AtTheSide(ma_channel position)
{
    switch (position) {
    case MA_CHANNEL_BACK_LEFT:
        return MA_CHANNEL_SIDE_LEFT;
    case MA_CHANNEL_BACK_RIGHT:
        return MA_CHANNEL_SIDE_RIGHT;
    default:
        return position;
    }
}

bool s_SameSides(std::span<const ma_channel> a, std::span<const ma_channel> b)
{
    return std::ranges::equal(a, b, {}, s_AtTheSide, s_AtTheSide);
}

} // namespace

std::optional<std::vector<ma_channel>> WavMaskPositions(std::uint32_t mask, std::uint32_t channels)
{
    if (mask == 0 || mask >> kMaskSpeakerBits != 0 || static_cast<std::uint32_t>(std::popcount(mask)) != channels) {
        return std::nullopt;
    }
    std::vector<ma_channel> positions;
    for (std::uint32_t bit = 0; bit < kMaskSpeakerBits; ++bit) {
        if ((mask >> bit & 1u) != 0) {
            positions.push_back(kMaskSpeakers[bit]);
        }
    }
    return positions;
}

std::optional<std::vector<SideWeights>> StereoMixWeights(std::span<const ma_channel> decoderPositions,
                                                         std::uint32_t wavChannelMask)
{
    const auto channels = static_cast<std::uint32_t>(decoderPositions.size());
    if (channels < 2) {
        return std::nullopt;
    }
    std::vector<ma_channel> speakers(decoderPositions.begin(), decoderPositions.end());
    if (const auto named = WavMaskPositions(wavChannelMask, channels); named && !s_SameSides(*named, speakers)) {
        speakers = *named;
    }
    std::vector<SideWeights> weights(channels);
    std::ranges::transform(speakers, weights.begin(), s_SpeakerWeights);
    if (weights == s_LibraryWeights(decoderPositions)) { // the decoder's own mix
        return std::nullopt;
    }
    return weights;
}

} // namespace orv::audio
