#pragma once

// What the EXR decoder (Debian's tinyexr 1.0.1, which decodes one chunk at a time) allocates
// for a file, counted from what the file's header declares, each block as malloc takes it.

#include "engine/assets/images/ImageLimits.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::assets::loaders {

// What malloc takes for a block: its chunk (the block and an 8-byte header, rounded up to 16
// bytes, 32 at least), 16 bytes more that it may hand out with the chunk rather than keep as a
// piece too small to use, and a page more for blocks it maps on their own.
constexpr std::uint64_t MallocFootprint(std::uint64_t size)
{
    constexpr std::uint64_t kMapThreshold = 128 * 1024;
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t chunk = std::max<std::uint64_t>(SaturatingAdd(size, 8 + 15) / 16 * 16, 32);
    const std::uint64_t block = SaturatingAdd(chunk, 16);
    return size >= kMapThreshold ? SaturatingAdd(block, kPage) : block;
}

// What the decoder is told by a header that ReadExrLayout found sound.
struct ExrDecoderInput {
    struct Level {
        std::uint64_t tilesAcross = 1; // of a scanline image: its chunks, in one row
        std::uint64_t tilesDown = 1;
    };
    bool tiled = false;
    int compression = 0; // 0 none, 1 run-length, 2 ZIP of 1 line, 3 ZIP of 16 lines, 4 PIZ
    std::uint64_t channels = 0;
    std::uint64_t halfChannels = 0;      // the others hold 4 bytes a sample
    std::uint64_t blockSamples = 0;      // of a channel's buffer: the data window's, or a whole tile's
    std::vector<Level> levels;           // in the chunk table's order; one of a scanline image
    std::uint64_t largestChunkBytes = 0; // a chunk's pixels uncompressed, the largest
    std::uint64_t maxNameLength = 0;     // of channel and attribute names
    std::uint64_t attributes = 0;        // in the header
    std::uint64_t keptAttributes = 0;    // those the format does not define that the decoder keeps
    std::uint64_t keptValueBytes = 0;    // their values, as malloc takes them
    std::uint64_t largestValue = 0;      // of any attribute
};

// What a load holds at once in its three stretches, as malloc takes it.
struct ExrDecoderMemory {
    // Reading the header, before any pixel.
    std::uint64_t readingBytes = 0;
    // The decoder's pixel buffers (with the tables that point at them) and what it keeps of the
    // header, held from the first chunk until the texels are placed.
    std::uint64_t heldBytes = 0;
    // Beside them only while the chunks decode: the chunk offsets, and the buffers and tables
    // one chunk is decompressed through, for the largest chunk.
    std::uint64_t decodingBytes = 0;
};

ExrDecoderMemory CountDecoderMemory(const ExrDecoderInput& input);

// The most a load holds at once, as malloc takes it, when the decoded texels (`texelBytes`)
// are made once the decoder is done: what reading the header takes, or the decoder's buffers
// with either what its decoding takes or the texels. The file's bytes come beside it.
std::uint64_t PeakLoadBytes(const ExrDecoderMemory& memory, std::uint64_t texelBytes);

} // namespace orv::assets::loaders
