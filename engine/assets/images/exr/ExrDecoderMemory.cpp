#include "engine/assets/images/exr/ExrDecoderMemory.h"

#include <tinyexr.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace orv::assets::loaders {

namespace {

constexpr int kNoCompression = 0;
constexpr int kRunLength = 1;
constexpr int kPiz = 4;

// What PIZ decompression holds beside its two buffers of the chunk: its bitmap (8 KiB), its
// lookup table (65,536 halves), the Huffman code lengths (65,537 64-bit values), the decoding
// table (16,384 entries of 16 bytes) and the lists of long codes hanging from it: each of the
// 65,537 codes in one list of 4 bytes a code, at most one list per entry (31 bytes of malloc's
// each, a page for the two that can pass the map threshold), and the copy a list is grown
// from. Besides, 32 bytes a channel.
constexpr std::uint64_t kPizTableBytes = MallocFootprint(8192) + MallocFootprint(65536 * 2) +
                                         MallocFootprint(65537 * 8) + MallocFootprint(16384 * 16) +
                                         (65537 * 4 + 16384 * 31 + 2 * 4096) + MallocFootprint(65536 * 4);
constexpr std::uint64_t kPizChannelBytes = 32;
// zlib's inflate state (7,160 bytes in zlib 1.2.13) and its 32 KiB window.
constexpr std::uint64_t kInflateBytes = MallocFootprint(8192) + MallocFootprint(32768);
// A std::vector, and an entry of the decoder's list of channels while it reads the header.
constexpr std::uint64_t kVectorBytes = 3 * sizeof(void*);
constexpr std::uint64_t kChannelEntryBytes = 48;

// Sums blocks as malloc takes them.
class Blocks {
public:
    void Add(std::uint64_t count, std::uint64_t size)
    {
        m_Bytes = SaturatingAdd(m_Bytes, SaturatingMultiply(count, MallocFootprint(size)));
    }
    void AddBytes(std::uint64_t bytes) { m_Bytes = SaturatingAdd(m_Bytes, bytes); }
    std::uint64_t Bytes() const { return m_Bytes; }

private:
    std::uint64_t m_Bytes = 0;
};

// What the decoder keeps of the header until it is done: a record per channel (its 256-byte
// name and sampling) and the channels' pixel types twice, a record per kept attribute (its
// 256-byte name and kind) and the kept values.
void AddHeaderRecords(const ExrDecoderInput& input, Blocks& blocks)
{
    blocks.Add(1, input.channels * sizeof(EXRChannelInfo));
    blocks.Add(2, input.channels * sizeof(int));
    blocks.Add(1, input.keptAttributes * sizeof(EXRAttribute));
    blocks.AddBytes(input.keptValueBytes);
}

// The most reading the header takes: the records above, beside the decoder's own lists of
// channels (48 bytes and a name each) and of kept attributes, each grown by doubling (three
// times the list while it grows), the strings of an attribute's name and kind, up to four
// times the largest value (read, grown by a NUL, copied, and the image's name kept), and the
// layout check's node per attribute name.
std::uint64_t ReadingBytes(const ExrDecoderInput& input)
{
    Blocks blocks;
    AddHeaderRecords(input, blocks);
    for (const std::uint64_t times : {1, 2}) {
        blocks.Add(1, times * input.channels * kChannelEntryBytes);
        blocks.Add(1, times * input.keptAttributes * sizeof(EXRAttribute));
    }
    blocks.Add(SaturatingAdd(input.channels, 2), input.maxNameLength + 1);
    blocks.Add(4, SaturatingAdd(input.largestValue, 1));
    blocks.Add(input.attributes, sizeof(std::string_view) + 32);
    return blocks.Bytes();
}

// The blocks the decoder holds from its first chunk until the texels are placed: per channel
// one of the data window, or per tile of every level one per channel of the whole tile
// however little of it the level covers (2 bytes a half sample, 4 the others), beside the
// tables that point at them and the images of the levels past the first; and the header's
// records.
std::uint64_t HeldBytes(const ExrDecoderInput& input)
{
    Blocks blocks;
    AddHeaderRecords(input, blocks);
    const auto addPixels = [&](std::uint64_t count) {
        blocks.Add(SaturatingMultiply(count, input.halfChannels), SaturatingMultiply(input.blockSamples, 2));
        blocks.Add(SaturatingMultiply(count, input.channels - input.halfChannels),
                   SaturatingMultiply(input.blockSamples, 4));
    };
    if (!input.tiled) {
        blocks.Add(1, sizeof(void*) * input.channels);
        addPixels(1);
        return blocks.Bytes();
    }
    blocks.Add(input.levels.size() - 1, sizeof(EXRImage));
    for (const ExrDecoderInput::Level& level : input.levels) {
        const std::uint64_t tiles = level.tilesAcross * level.tilesDown;
        blocks.Add(1, SaturatingMultiply(tiles, sizeof(EXRTile)));
        blocks.Add(tiles, sizeof(void*) * input.channels);
        addPixels(tiles);
    }
    return blocks.Bytes();
}

// What the decoder holds beside those only while it decodes the chunks: the chunk offsets (a
// table per level and per row of tiles), each channel's place in a pixel, and what the
// largest chunk is decompressed through: run-length, ZIP and PIZ data go through two buffers
// of the chunk's pixels, ZIP adds zlib's state and PIZ its tables.
std::uint64_t DecodingBytes(const ExrDecoderInput& input)
{
    Blocks blocks;
    blocks.Add(1, input.channels * sizeof(std::size_t));
    blocks.Add(1, input.levels.size() * kVectorBytes);
    for (const ExrDecoderInput::Level& level : input.levels) {
        blocks.Add(1, level.tilesDown * kVectorBytes);
        blocks.Add(level.tilesDown, level.tilesAcross * sizeof(std::uint64_t));
    }
    if (input.compression == kNoCompression) {
        return blocks.Bytes();
    }
    blocks.Add(2, input.largestChunkBytes);
    if (input.compression == kPiz) {
        blocks.AddBytes(kPizTableBytes);
        blocks.Add(1, input.channels * kPizChannelBytes);
    } else if (input.compression != kRunLength) {
        blocks.AddBytes(kInflateBytes);
    }
    return blocks.Bytes();
}

} // namespace

ExrDecoderMemory CountDecoderMemory(const ExrDecoderInput& input)
{
    return {ReadingBytes(input), HeldBytes(input), DecodingBytes(input)};
}

std::uint64_t PeakLoadBytes(const ExrDecoderMemory& memory, std::uint64_t texelBytes)
{
    return std::max(memory.readingBytes,
                    SaturatingAdd(memory.heldBytes, std::max(memory.decodingBytes, MallocFootprint(texelBytes))));
}

} // namespace orv::assets::loaders
