#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a BMP file
// and no error check of its own catches, found in the bytes before it reads them, and put
// right in the picture it decodes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a BMP file: "BM" and a header of 12, 40, 56, 108 or
// 124 bytes (all its test reads; past the end it reads zeros).
bool IsBmp(std::span<const std::byte> bytes);

// The decoder calls a file that starts "BM" with a header size it does not know an unknown
// image type. Returns why one of the sizes writers give (16 to 64 bytes: OS/2 version 2's, the
// 52-byte version 2) is not taken, or an empty string.
std::string FindBmpHeaderNotTaken(std::span<const std::byte> bytes);

// The decoder reads a BMP's pixels only where it expects them: 16-, 24- and 32-bit pixels
// straight after the header (it refuses a file with the palette the format allows before
// them, or a gap), and a palette image's pixels after as many palette entries as fit before
// them (more than 256 with a gap after the palette, which it refuses; four short in an OS/2
// version-1 file, whose entries past its count it takes from uncleared memory). Returns the
// file with its pixels moved where the decoder reads them and the whole of its palette before
// them, or an empty vector when it needs no change or when the bytes are not a BMP file.
std::vector<std::byte> WithBmpPixelsWhereTheDecoderReadsThem(std::span<const std::byte> bytes);

// The decoder copies the palette entry of every pixel's index unchecked from an array it does
// not clear. Reads the pixels of a BMP palette image as it does and returns why one uses an
// entry past those it reads or past those the file declares, or why the decoder cannot take
// the file where its own reason would not say (a depth, a palette of more than 256 entries or
// none), or a compression it reads as a negative number and takes as none; an empty string
// when none applies or when the bytes are not a BMP file the decoder reads.
std::string FindBmpFault(std::span<const std::byte> bytes);

// The decoder reads a BMP's pixels past the end of the file as zeros, a picture black or
// transparent from there (Pillow, ImageMagick and OpenImageIO refuse such a file). Returns why
// the pixel data of a BMP the decoder reads (its pixels where it reads them) ends before its
// last row does, or an empty string when it does not or when the bytes are not such a file.
std::string FindBmpPixelsCutShort(std::span<const std::byte> bytes);

// The decoder takes the fourth byte of each pixel of a 32-bit BMP without bit fields as alpha;
// the format reserves it (Pillow and Windows show such files opaque), and writers leave bytes
// there. Makes `rgba`, the decoder's 8-bit RGBA picture of such a file `bytes`, opaque.
void MendBmpPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t width);

} // namespace orv::assets::loaders
