#pragma once

// What the stb image decoder holds at once to decode a picture, worked out from the file's
// header as the decoder reads it (the loader's memory limit counts it before decoding): for
// each format, the picture it returns and what it decodes it through.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

enum class StbDecode {
    Rgba8,         // 8-bit RGBA
    Float,         // float RGBA, of Radiance data
    Rgba8ThenFloat // 8-bit RGBA, then float RGBA made from it while it is held
};

// A picture as the decoder's header query gives it, and how it is decoded.
struct StbPicture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;
    StbDecode decode = StbDecode::Rgba8;
};

// What the decoder of one format holds at once for `picture`, of the file `bytes`, besides its
// own structures.
using StbPictureBytes = std::uint64_t (*)(std::span<const std::byte> bytes, const StbPicture& picture);

// BMP, Photoshop and Softimage PIC, decoded straight to RGBA: the picture. The 8-bit decode
// reads a 16-bit Photoshop file's samples into 8-bit RGBA as it goes, and holds no more.
std::uint64_t RgbaPictureBytes(std::span<const std::byte> bytes, const StbPicture& picture);

// PNM and TGA: the picture in the file's channels, then its conversion to RGBA.
std::uint64_t ConvertedPictureBytes(std::span<const std::byte> bytes, const StbPicture& picture);

// GIF: the picture, its background and a byte a texel of history.
std::uint64_t GifBytes(std::span<const std::byte> bytes, const StbPicture& picture);

// Radiance: float RGBA and a scanline of the file's four bytes a texel; the 8-bit decode
// converts the floats into a picture of its own.
std::uint64_t RadianceBytes(std::span<const std::byte> bytes, const StbPicture& picture);

// The most the decoder holds at once: what `pictureBytes` counts for the picture (or, where it
// is decoded to 8 bits and then made float, both pictures, when that is more) and the
// decoder's own structures (a JPEG's Huffman tables, a GIF's code table, palettes).
std::uint64_t StbDecoderBytes(StbPictureBytes pictureBytes, std::span<const std::byte> bytes,
                              const StbPicture& picture);

} // namespace orv::assets::loaders
