#pragma once

// What the stb image decoder holds at once to decode a picture, worked out from the file's
// header as the decoder reads it (the loader's memory limit counts it before decoding).

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

enum class StbDecode {
    Rgba8,         // 8-bit RGBA
    Float,         // float RGBA, of Radiance data
    Rgba8ThenFloat // 8-bit RGBA, then float RGBA made from it while it is held
};

// The most the decoder holds at once for a `width` x `height` picture of `channels` channels
// (as its header query gives them) of `bytes` decoded as `decode` says: the picture it returns
// and, for each format, what it decodes it through (a JPEG's components, and a progressive
// one's coefficients, padded to whole blocks; the picture before its conversion to four
// channels; float texels before their conversion to 8 bits...).
std::uint64_t StbDecoderBytes(std::span<const std::byte> bytes, std::uint64_t width, std::uint64_t height, int channels,
                              StbDecode decode);

} // namespace orv::assets::loaders
