/*
 * Walks a Vorbis setup header from the end of its codebooks through time-domain entries, floors,
 * residues, mappings and modes. It reads each field in the decoder's order from one shared
 * VorbisBitReader, so each step relies on the one before it having consumed exactly its own bits.
 * Floors and time-domain entries are only skipped; residues, mappings and modes are kept so that
 * each mode's submaps can be paired with their residue and channel count. A setup the decoder
 * itself refuses gives success, leaving the refusal to the decoder, and an overrun of the bytes
 * replaces every other result.
 */
#include "engine/audio/VorbisLayoutCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orv::audio {

namespace {

// The fields s_Partitions needs: the span from begin to end of a residue vector and its partition
// size, which is stored minus one and so is at least 1, keeping the division defined.
struct Residue {
    std::uint32_t type = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t partitionSize = 1;
};

// submapOfChannel holds one submap number per channel; residueOfSubmap holds, for each submap, an
// index into the residues already read.
struct Mapping {
    std::vector<std::uint32_t> submapOfChannel;
    std::vector<std::uint32_t> residueOfSubmap;
};

// longBlocks indexes VorbisShape::blockSizes (0 for short, 1 for long); mapping indexes the
// mappings read before the modes.
struct Mode {
    bool longBlocks = false;
    std::uint32_t mapping = 0;
};

// Each step reads one part of the setup header; false where the decoder refuses the setup
// (floors of type 0 among it), which leaves the file to the decoder's own refusal.

bool s_SkipTimeDomain(VorbisBitReader& bits)
{
    const std::uint32_t count = bits.Read(6) + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (bits.Read(16) != 0) {
            return false;
        }
    }
    return true;
}

// The number of floors, or 0 where the decoder refuses them.
std::uint32_t s_SkipFloors(VorbisBitReader& bits, std::uint32_t codebooks)
{
    // count is at least 1 (6 bits plus one), so a return of 0 can only mean refusal.
    const std::uint32_t count = bits.Read(6) + 1;
    for (std::uint32_t floor = 0; floor < count; ++floor) {
        if (bits.Read(16) != 1) {
            return 0;
        }
        const std::uint32_t partitions = bits.Read(5);
        // Partition counts fit in 5 bits (at most 31) and class numbers in 4 bits (at most 16
        // classes), which bounds both arrays.
        std::array<std::uint32_t, 32> classOfPartition{};
        std::uint32_t classes = 0;
        for (std::uint32_t p = 0; p < partitions; ++p) {
            classOfPartition[p] = bits.Read(4);
            // The class count is one past the highest class any partition names: classes 0, 2, 2
            // give 3.
            classes = std::max(classes, classOfPartition[p] + 1);
        }
        std::array<std::uint32_t, 16> dimensions{};
        for (std::uint32_t c = 0; c < classes; ++c) {
            dimensions[c] = bits.Read(3) + 1;
            const std::uint32_t subclassBits = bits.Read(2);
            // A master book is stored only when subclassBits is nonzero, and it must name an
            // existing codebook.
            if (subclassBits != 0 && bits.Read(8) >= codebooks) {
                return 0;
            }
            for (std::uint32_t k = 0; k < 1u << subclassBits; ++k) {
                if (bits.Read(8) > codebooks) { // stored plus one, 0 for none
                    return 0;
                }
            }
        }
        bits.Skip(2); // the multiplier
        // Each partition then stores as many X values as its class has dimensions, rangeBits bits
        // each: dimension 3 at 7 range bits skips 21 bits.
        const std::uint32_t rangeBits = bits.Read(4);
        for (std::uint32_t p = 0; p < partitions; ++p) {
            bits.Skip(std::uint64_t{dimensions[classOfPartition[p]]} * rangeBits);
        }
    }
    return count;
}

// The residues, adding the values of each one's classbook to classValues as the decoder makes
// its table; nothing where the decoder refuses them or classValues passes its bound.
std::optional<std::vector<Residue>> s_ReadResidues(VorbisBitReader& bits, std::span<const std::uint64_t> codebooks,
                                                   std::uint64_t& classValues)
{
    std::vector<Residue> residues(bits.Read(6) + 1);
    for (Residue& residue : residues) {
        residue.type = bits.Read(16);
        residue.begin = bits.Read(24);
        residue.end = bits.Read(24);
        residue.partitionSize = bits.Read(24) + 1;
        const std::uint32_t classifications = bits.Read(6) + 1;
        const std::uint32_t classbook = bits.Read(8);
        // A type above 2, an end before the begin or a classbook past the codebooks is refused, as
        // the decoder refuses it.
        if (residue.type > 2 || residue.end < residue.begin || classbook >= codebooks.size()) {
            return std::nullopt;
        }
        std::vector<std::uint32_t> cascades(classifications);
        for (std::uint32_t& cascade : cascades) {
            // A cascade is 3 low bits, then 5 high bits when the flag is set, giving an 8-bit mask
            // of passes.
            cascade = bits.Read(3);
            if (bits.Read(1) != 0) {
                cascade |= bits.Read(5) << 3;
            }
        }
        for (const std::uint32_t cascade : cascades) {
            for (int pass = 0; pass < 8; ++pass) {
                // Each set bit of the mask is followed by one 8-bit book number, which must name a
                // codebook.
                if ((cascade >> pass & 1u) != 0 && bits.Read(8) >= codebooks.size()) {
                    return std::nullopt;
                }
            }
        }
        // Added only after the residue passes its other checks, so a result above the bound can
        // only mean the bound was passed.
        classValues += codebooks[classbook];
        if (classValues > kMaxResidueClassValues) {
            return std::nullopt;
        }
    }
    return residues;
}

std::optional<Mapping> s_ReadMapping(VorbisBitReader& bits, std::uint32_t channels, std::uint32_t floors,
                                     std::size_t residues)
{
    if (bits.Read(16) != 0) {
        return std::nullopt;
    }
    const std::uint32_t submaps = bits.Read(1) != 0 ? bits.Read(4) + 1 : 1;
    if (bits.Read(1) != 0) {
        const std::uint32_t steps = bits.Read(8) + 1;
        // Channel numbers take bit_width(channels - 1) bits: 6 channels give 3 and 2 channels give
        // 1. One channel gives 0, so each coupling step reads 0 and 0 and is refused as equal.
        const int channelBits = std::bit_width(channels - 1);
        if (steps > channels) {
            return std::nullopt;
        }
        for (std::uint32_t step = 0; step < steps; ++step) {
            const std::uint32_t magnitude = bits.Read(channelBits);
            const std::uint32_t angle = bits.Read(channelBits);
            if (magnitude >= channels || angle >= channels || magnitude == angle) {
                return std::nullopt;
            }
        }
    }
    if (bits.Read(2) != 0) {
        return std::nullopt;
    }
    // With one submap every channel stays in submap 0, and no per-channel numbers are stored.
    Mapping mapping{.submapOfChannel = std::vector<std::uint32_t>(channels, 0)};
    if (submaps > 1) {
        for (std::uint32_t& submap : mapping.submapOfChannel) {
            submap = bits.Read(4);
            if (submap >= submaps) {
                return std::nullopt;
            }
        }
    }
    for (std::uint32_t submap = 0; submap < submaps; ++submap) {
        bits.Skip(8); // unused
        const std::uint32_t floor = bits.Read(8);
        const std::uint32_t residue = bits.Read(8);
        if (floor >= floors || residue >= residues) {
            return std::nullopt;
        }
        mapping.residueOfSubmap.push_back(residue);
    }
    return mapping;
}

std::optional<std::vector<Mode>> s_ReadModes(VorbisBitReader& bits, std::size_t mappings)
{
    std::vector<Mode> modes(bits.Read(6) + 1);
    for (Mode& mode : modes) {
        mode.longBlocks = bits.Read(1) != 0;
        const std::uint32_t window = bits.Read(16);
        const std::uint32_t transform = bits.Read(16);
        mode.mapping = bits.Read(8);
        // Window and transform types must be 0, and the mapping must exist.
        if (window != 0 || transform != 0 || mode.mapping >= mappings) {
            return std::nullopt;
        }
    }
    return modes;
}

// The partitions of a residue read when its vector is cut at `reach`.
std::uint32_t s_Partitions(const Residue& residue, std::uint64_t reach)
{
    // Example: with begin 0, end 1024 and partitionSize 32, a reach of 512 gives 16 partitions,
    // and a reach of 1280 gives min(1024, 1280) / 32 = 32.
    const std::uint64_t end = std::min<std::uint64_t>(residue.end, reach);
    return end > residue.begin ? static_cast<std::uint32_t>((end - residue.begin) / residue.partitionSize) : 0;
}

// Why a residue of type 2 over `channels` channels would be misread in blocks of halfBlock
// samples per channel; nothing when it is read as coded.
std::optional<std::string> s_MisreadResidue(const Residue& residue, std::uint32_t channels, std::uint32_t halfBlock)
{
    if (residue.type != 2 || channels == 0) {
        return std::nullopt; // a residue of no channel is read by neither
    }
    // The decoder cuts at two half-blocks whatever the channel count, while the coded vector spans
    // channels half-blocks. With two channels both reaches are equal, so the counts match.
    const std::uint32_t read = s_Partitions(residue, std::uint64_t{2} * halfBlock);
    const std::uint32_t coded = s_Partitions(residue, std::uint64_t{channels} * halfBlock);
    if (read == coded) {
        return std::nullopt;
    }
    return fmt::format("the decoder would play it as noise: it reads {} partitions where {} are coded in a residue "
                       "interleaving {} channels{}; mix the file to stereo",
                       read, coded, channels, channels > 2 ? " (as libvorbis codes 5.1 sound)" : "");
}

std::expected<void, std::string> s_CheckLayout(VorbisBitReader& bits, const VorbisShape& shape,
                                               std::span<const std::uint64_t> codebookValues)
{
    const auto codebooks = static_cast<std::uint32_t>(codebookValues.size());
    if (!s_SkipTimeDomain(bits)) {
        return {};
    }
    const std::uint32_t floors = s_SkipFloors(bits, codebooks);
    std::uint64_t classValues = 0;
    // Residues are read only when the floors were accepted; a refused floor leaves classValues at
    // 0.
    const auto residues = floors == 0 ? std::nullopt : s_ReadResidues(bits, codebookValues, classValues);
    // Tested before residues, because s_ReadResidues gives nothing both for a passed bound and for
    // a decoder refusal, and only classValues tells the two apart.
    if (classValues > kMaxResidueClassValues) {
        return std::unexpected(fmt::format("its residues classify by codebooks of {} values or more (at most {} are "
                                           "taken)",
                                           classValues, kMaxResidueClassValues));
    }
    if (!residues) {
        return {};
    }
    std::vector<Mapping> mappings(bits.Read(6) + 1);
    for (Mapping& mapping : mappings) {
        auto read = s_ReadMapping(bits, shape.channels, floors, residues->size());
        if (!read) {
            return {};
        }
        mapping = std::move(*read);
    }
    const auto modes = s_ReadModes(bits, mappings.size());
    if (!modes) {
        return {};
    }
    for (const Mode& mode : *modes) {
        const Mapping& mapping = mappings[mode.mapping];
        for (std::uint32_t submap = 0; submap < mapping.residueOfSubmap.size(); ++submap) {
            // A submap's channel count is the number of channels mapped to it, which are the
            // channels its residue interleaves.
            const auto channels = static_cast<std::uint32_t>(std::ranges::count(mapping.submapOfChannel, submap));
            const Residue& residue = (*residues)[mapping.residueOfSubmap[submap]];
            // Example: a long block of 2048 samples gives halfBlock 1024, so five channels reach
            // 5120 where the decoder cuts at 2048.
            if (auto misread = s_MisreadResidue(residue, channels, shape.blockSizes[mode.longBlocks] / 2)) {
                return std::unexpected(std::move(*misread));
            }
        }
    }
    return {};
}

} // namespace

std::expected<void, std::string> CheckVorbisLayout(VorbisBitReader& bits, const VorbisShape& shape,
                                                   std::span<const std::uint64_t> codebookValues)
{
    auto checked = s_CheckLayout(bits, shape, codebookValues);
    // Reads past the end return zeros that the steps may accept or refuse, so an overrun replaces
    // whatever s_CheckLayout returned, a bound error included.
    if (bits.Overran()) {
        // The decoder would read on in zeros: residues of empty classbooks, mappings of nothing.
        return std::unexpected(std::string("the setup header ends before its last part"));
    }
    return checked;
}

} // namespace orv::audio
