#pragma once

// The setup header's parts after its codebooks, read as the decoder reads them, for two
// things the codebook check does not see.
//
// The residues' classbooks. For each residue the decoder makes a table of its classbook, one
// allocation per entry: 64 residues classifying by one codebook of four million entries take
// it 26 seconds and 10 GB, in a file of 1 KB.
//
// Residues of type 2. Such a residue codes the channels of a submap as one vector that
// interleaves them, half a block long per channel; the decoder cuts that vector at two
// half-blocks whatever the number of channels. With two channels (every stereo file) the cut
// is right. libvorbis's 5.1 layout, written at 44.1 and 48 kHz, interleaves five channels in
// one such residue and codes it past two half-blocks, so the decoder reads too few of its
// partitions, takes the rest of the packet for the next pass and submap, and every channel
// plays as loud noise. Six channels at other rates are coded apart and play.

#include "engine/audio/VorbisBits.h"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orv::audio {

// What the identification header says about the stream's shape.
struct VorbisShape {
    std::uint32_t channels = 0;
    std::array<std::uint32_t, 2> blockSizes{}; // short and long blocks, in samples
};

// The most codebook values (entries times dimensions) the residues may classify by, summed
// over the residues: more than 150 times what real encoders write (oggenc at every quality,
// rate and channel count, and ffmpeg's two encoders, reach 400), a few milliseconds of setup.
inline constexpr std::uint64_t kMaxResidueClassValues = std::uint64_t{1} << 16;

// Reads the setup header from the end of its codebooks (the values of each in
// `codebookValues`) as the decoder does. Nothing when the decoder reads every residue as coded
// or refuses the setup itself; otherwise why the file is refused.
std::expected<void, std::string> CheckVorbisLayout(VorbisBitReader& bits, const VorbisShape& shape,
                                                   std::span<const std::uint64_t> codebookValues);

} // namespace orv::audio
