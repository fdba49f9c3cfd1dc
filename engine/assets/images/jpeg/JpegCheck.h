#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a JPEG file
// and no error check of its own catches, found in the bytes before it reads them.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a JPEG file: a marker's 0xFF, any number of 0xFF fill
// bytes, then the start-of-image code 0xD8 (all its test reads; past the end it reads zeros).
bool IsJpeg(std::span<const std::byte> bytes);

// A JPEG Huffman table may declare up to 4,080 codes; the decoder keeps 256 and writes the rest
// past its tables. It keeps its tables, and its components' samples (or a progressive file's
// coefficients), in memory it does not clear: a scan using a table the file has not defined, a
// component no scan writes, a progressive scan of a component before the first DC scan that
// clears its coefficients (a refinement reads them), a scan that ends before its last restart
// interval (a file cut short) put unwritten bytes into the picture. A progressive scan that does
// not continue the bits earlier scans sent of its coefficients (JpegProgression.h) clears or
// overwrites them, and scans past the file's allowance of blocks walked cost time without bound.
// And it takes Huffman-coded sequential and progressive JPEG of 8-bit samples only, calling the
// marker of an arithmetic-coded, lossless or hierarchical file an unknown one. Walks the markers
// the way the decoder meets them (segments by their length, scan data up to the next marker) and
// returns why the file cannot be given to it, or an empty string when it can or when the bytes
// are not a JPEG file. A segment the walk cannot read, or a file it finds no end of image in, is
// refused, by a reason of its own: the decoder refuses such a file too, some of them without a
// reason.
std::string FindJpegFault(std::span<const std::byte> bytes);

// A frame header the decoder takes (baseline, extended or progressive): its components'
// sampling factors.
struct JpegFrame {
    bool progressive = false;
    unsigned components = 0;
    std::array<unsigned, 4> horizontal{};
    std::array<unsigned, 4> vertical{};
};

// The frame header the decoder reads, found by the same walk; none when the walk meets none,
// or one the decoder does not take, or stops before it.
std::optional<JpegFrame> FindJpegFrame(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
