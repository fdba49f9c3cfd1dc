#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a TGA file
// and no error check of its own catches, found in the bytes before it reads them, and put
// right in the picture it decodes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a TGA file: a header its test takes (a colour map
// type of 0 or 1, an image type and depths it decodes, neither side 0; past the end it reads
// zeros). It has no signature, and the decoder tries it after every other format; but no
// other format's test takes a file whose second byte is 0 or 1.
bool IsTga(std::span<const std::byte> bytes);

// The decoder skips as many bytes as a TGA colour map's first index before reading the map,
// where the format stores the map's entries from that index on. Returns the file with the
// entries below the first given as zeros (black, as Pillow reads them) and the map starting
// at entry 0, or an empty vector when it needs no change or when the bytes are not a TGA file.
std::vector<std::byte> WithTgaColourMapFromEntryZero(std::span<const std::byte> bytes);

// The decoder reads a TGA's pixel data without checking for the end of the file: uncompressed
// rows past it keep what its buffer held (memory nobody wrote); other pixels, and 16-bit
// colour map entries, read as zeros. Returns why a TGA colour map or pixel data (of a map
// from entry 0) ends early; an empty string when neither does or when the bytes are not TGA.
std::string FindTgaFault(std::span<const std::byte> bytes);

// The decoder ignores the descriptor bit of a TGA stored right to left, leaving the picture
// mirrored. Mirrors the rows of `rgba`, the decoder's 8-bit RGBA picture of such a file
// `bytes`, `width` texels a row.
void MendTgaPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t width);

} // namespace orv::assets::loaders
