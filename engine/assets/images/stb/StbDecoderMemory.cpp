#include "engine/assets/images/stb/StbDecoderMemory.h"

#include "engine/assets/images/ImageLimits.h"

#include <algorithm>

namespace orv::assets::loaders {

namespace {

// The decoder's own structures (a JPEG's Huffman tables, a GIF's code table, palettes).
constexpr std::uint64_t kDecoderStateBytes = 256 * 1024;

// `picture`'s texels times `bytes` a texel.
std::uint64_t TexelBytes(const StbPicture& picture, std::uint64_t bytes)
{
    return SaturatingMultiply(SaturatingMultiply(picture.width, picture.height), bytes);
}

} // namespace

std::uint64_t RgbaPictureBytes(std::span<const std::byte> /*bytes*/, const StbPicture& picture)
{
    return TexelBytes(picture, 4);
}

std::uint64_t ConvertedPictureBytes(std::span<const std::byte> /*bytes*/, const StbPicture& picture)
{
    const auto fileChannels = static_cast<std::uint64_t>(std::clamp(picture.channels, 1, 4));
    return TexelBytes(picture, fileChannels + (fileChannels != 4 ? 4 : 0));
}

std::uint64_t GifBytes(std::span<const std::byte> /*bytes*/, const StbPicture& picture)
{
    return TexelBytes(picture, 9);
}

std::uint64_t RadianceBytes(std::span<const std::byte> /*bytes*/, const StbPicture& picture)
{
    return SaturatingAdd(TexelBytes(picture, picture.decode == StbDecode::Float ? 16 : 20), 4 * picture.width);
}

std::uint64_t StbDecoderBytes(StbPictureBytes pictureBytes, std::span<const std::byte> bytes, const StbPicture& picture)
{
    std::uint64_t held = pictureBytes(bytes, picture);
    if (picture.decode == StbDecode::Rgba8ThenFloat) {
        // The decoder's buffers are gone once it hands over its picture.
        held = std::max(held, TexelBytes(picture, 4 + 4 * sizeof(float)));
    }
    return SaturatingAdd(held, kDecoderStateBytes);
}

} // namespace orv::assets::loaders
