#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// Faults of the stb image decoder the player links (the system's libstb) that no error
// check of its own catches, found in the bytes before it reads them.

// A JPEG Huffman table may declare up to 4,080 codes; the decoder keeps 256 and writes the
// rest past its tables. It keeps its tables, and its components' samples (or a progressive
// file's coefficients), in memory it does not clear: a scan using a table the file has not
// defined, a component no scan writes, a scan that ends before its last restart interval (a
// file cut short) put unwritten bytes into the picture. And it takes Huffman-coded
// sequential and progressive JPEG only, calling the marker of an arithmetic-coded, lossless
// or hierarchical file an unknown one. Walks the markers the way the decoder meets them
// (segments by their length, scan data up to the next marker) and returns why the file
// cannot be given to it, or null when it can or when the bytes are not a JPEG file.
const char* FindJpegFault(std::span<const std::byte> bytes);

// The decoder reads the width, height and largest value of a PNM header (binary grey "P5" or
// colour "P6", which it decodes under any name) into an int without a bound, reads the pixels
// of a 16-bit file (largest value above 255) past the end of its buffer, and leaves the part
// of its buffer past the pixels of a file cut short as it was. Reads the header the way it
// does and returns why a number would not fit or has no digits (a sign, which the decoder
// reads as 0), the file is 16-bit or ends before its pixels do, or an empty string when none
// applies or when the bytes are not such a file.
std::string FindPnmFault(std::span<const std::byte> bytes);

// The decoder takes the samples of an 8-bit PNM file as they are, whatever the largest value
// its header gives (15 makes a picture of 0 to 15). Returns that largest value of a binary PNM
// file (P5, P6), or none when the bytes are not such a file.
std::optional<int> PnmLargestValue(std::span<const std::byte> bytes);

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

// The decoder takes Softimage PIC files by their content, under any name, and sets aside and
// fills a picture of the size their header gives before it reads their packet list, while its
// size reading (which the loader's size check relies on) takes no file of more than 2^28
// texels or with a packet list it refuses: a 198-byte file had it fill 1 GiB. Returns why
// the size reading would not take a file the decoder reads as PIC, or an empty string.
std::string FindPicFault(std::span<const std::byte> bytes);

// The decoder takes the fourth byte of each pixel of a 32-bit BMP without bit fields as alpha;
// the format reserves it (Pillow and Windows show such files opaque), and writers leave bytes
// there. Returns whether the bytes are such a file.
bool BmpFourthByteIsReserved(std::span<const std::byte> bytes);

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
// mirrored. Returns whether the bytes are such a file.
bool TgaStoredRightToLeft(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
