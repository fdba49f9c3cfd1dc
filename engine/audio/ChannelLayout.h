#pragma once

// Where a file's channels go in the engine's stereo. The decoder places a file's channels by
// their count alone (Microsoft's order for WAV files, the Vorbis order for Ogg Vorbis) and
// mixes them to stereo by the library's rectangular weights. Four things go wrong there.
//
// A WAV file whose WAVE_FORMAT_EXTENSIBLE chunk names other speakers than the count's usual
// ones has its channels misplaced: quad (front and back pairs) plays its back left as a centre
// and loses its back right, 2.1 plays its LFE as a centre.
//
// The rectangular weights give a speaker to a side by the planes (left, right, front, back,
// top, bottom) it shares with the side's speaker; a stereo output's front pair shares none
// with a back centre, a top centre or a top back centre, which are lost: the back centre of
// 4.0 and of every 6.1 file (seven channels), WAV or Ogg Vorbis.
//
// They also give a speaker left or right of the front centre (of the front layouts and 7.1
// wide) three eighths to the other side against a half to its own, where ffmpeg's downmix keeps
// it on its own side.
//
// And where a file has no front speaker on one side, they feed that side a quarter of the
// other side's front speaker, whose own place it is not.
//
// So each channel is mixed by weights of its own speaker alone, whatever the file's other
// speakers: two channels of one speaker both play, each whole.

#include <miniaudio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::audio {

// The engine's stereo, as the library names its speakers.
inline constexpr ma_channel kStereoPositions[] = {MA_CHANNEL_FRONT_LEFT, MA_CHANNEL_FRONT_RIGHT};

// A channel's shares of the two sides of the stereo: left, then right.
using SideWeights = std::array<float, 2>;

// The speakers a WAVE_FORMAT_EXTENSIBLE channel mask names, in the order of its bits, for a
// file of `channels` channels; nothing where the mask does not name one speaker for each
// channel (ffmpeg too then takes the count's usual layout).
std::optional<std::vector<ma_channel>> WavMaskPositions(std::uint32_t mask, std::uint32_t channels);

// The weights to mix a file's channels to stereo by, given the positions the decoder takes them
// at and a WAV file's channel mask (0 for none and for other files); nothing where the
// decoder's own mix gives these weights. Each channel's speaker is the one the mask names (the
// decoder's position where it names none for each channel), except where the mask and the
// decoder's positions differ only by a surround pair at the back in one and at the sides in the
// other (5.1 as sox writes it), which reaches the same sides: such files keep the decoder's
// mix. A speaker gets the library's rectangular weights as a file with both front speakers has
// them, except that the front speaker of a side and a speaker left or right of the front centre
// go whole into their own side and nothing into the other (as in ffmpeg's downmix), and a
// speaker that the rectangular weights would lose (a back or top centre) is mixed as the front
// centre is, half into each side (where ffmpeg's downmix, too, puts it in both). A one-channel
// file plays in both sides whatever its mask names; the LFE stays out of the mix, as in the
// decoder's.
std::optional<std::vector<SideWeights>> StereoMixWeights(std::span<const ma_channel> decoderPositions,
                                                         std::uint32_t wavChannelMask);

} // namespace orv::audio
