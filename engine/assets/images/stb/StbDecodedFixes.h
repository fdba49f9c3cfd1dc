#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

// Puts right what the stb image decoder gets wrong in a picture it reads in full from a file
// without error (the checks of each format find which): a TGA stored right to left comes out mirrored,
// the samples of a PNM file whose largest value is below 255 are not stretched to 255, and the
// reserved fourth byte of a 32-bit BMP without bit fields is taken as alpha. `rgba` is the
// decoder's 8-bit RGBA picture of `file`, `width` texels a row.
void MendStbPicture(std::span<const std::byte> file, std::span<std::uint8_t> rgba, std::size_t width);

} // namespace orv::assets::loaders
