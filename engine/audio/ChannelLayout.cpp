#include "engine/audio/ChannelLayout.h"

#include <algorithm>
#include <bit>
#include <iterator>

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

// The speakers the rectangular weights give neither side of a stereo output.
constexpr ma_channel kLostInStereo[] = {MA_CHANNEL_BACK_CENTER, MA_CHANNEL_TOP_CENTER, MA_CHANNEL_TOP_BACK_CENTER};

// A speaker left or right of the front centre as the front speaker of its side: the rectangular
// weights share it out by its planes, three quarters of it front, into both sides.
ma_channel s_OnItsSide(ma_channel position)
{
    switch (position) {
    case MA_CHANNEL_FRONT_LEFT_CENTER:
        return MA_CHANNEL_FRONT_LEFT;
    case MA_CHANNEL_FRONT_RIGHT_CENTER:
        return MA_CHANNEL_FRONT_RIGHT;
    default:
        return position;
    }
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

std::optional<std::vector<ma_channel>> StereoMixPositions(std::span<const ma_channel> decoderPositions,
                                                          std::uint32_t wavChannelMask)
{
    const auto channels = static_cast<std::uint32_t>(decoderPositions.size());
    if (channels < 2) {
        return std::nullopt;
    }
    std::vector<ma_channel> positions(decoderPositions.begin(), decoderPositions.end());
    if (const auto named = WavMaskPositions(wavChannelMask, channels); named && !s_SameSides(*named, positions)) {
        positions = *named;
    }
    for (ma_channel& position : positions) {
        if (std::ranges::find(kLostInStereo, position) != std::end(kLostInStereo)) {
            position = MA_CHANNEL_FRONT_CENTER;
        }
        position = s_OnItsSide(position);
    }
    if (std::ranges::equal(positions, decoderPositions)) {
        return std::nullopt;
    }
    return positions;
}

} // namespace orv::audio
