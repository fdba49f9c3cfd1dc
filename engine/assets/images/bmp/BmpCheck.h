#pragma once

// The BMP checks of the stb image decoder the player links (the system's libstb): faults no
// error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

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
// the file where its own reason would not say (a header size, a depth, a palette of more than
// 256 entries or none), or a compression it reads as a negative number and takes as none; an
// empty string when none applies or when the bytes are not a BMP file.
std::string FindBmpFault(std::span<const std::byte> bytes);

// The decoder reads a BMP's pixels past the end of the file as zeros, a picture black or
// transparent from there (Pillow, ImageMagick and OpenImageIO refuse such a file). Returns why
// the pixel data of a BMP the decoder reads (its pixels where it reads them) ends before its
// last row does, or an empty string when it does not or when the bytes are not such a file.
std::string FindBmpPixelsCutShort(std::span<const std::byte> bytes);

// The decoder takes the fourth byte of each pixel of a 32-bit BMP without bit fields as alpha;
// the format reserves it (Pillow and Windows show such files opaque), and writers leave bytes
// there. Returns whether the bytes are such a file.
bool BmpFourthByteIsReserved(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
