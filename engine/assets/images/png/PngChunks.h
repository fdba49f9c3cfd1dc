#pragma once

// A PNG file's chunks as libpng meets them, read before it decodes the file: what to refuse
// by name before it starts, and how its image data falls short once it has stopped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders::png {

bool IsPng(std::span<const std::byte> bytes);

// Why a PNG file is refused before decoding: a header whose width or height libpng does not
// read (0, or past 2^31 - 1: libpng reads them as 31-bit numbers), a chunk before the image
// data that declares more bytes than the file has left (a file cut short there; one cut in or
// after its image data is decoded as far as it goes, and shows its picture where every row is
// whole, as Pillow shows it), or no image data at all. An empty string when none applies.
std::string FindPngFileFault(std::span<const std::byte> bytes);

// The copy of a PNG file libpng is to read in its place where it would read the file itself
// otherwise than Pillow shows it (and the loader showed it before libpng), or an empty one where
// libpng reads the file as it is. Before the image data, the last palette is read, in the first
// one's place, where libpng refuses a second ("PLTE: duplicate"), and the last transparency
// chunk, where libpng keeps the first; the others are left out. A data chunk the file's end
// cuts declares what the file holds of it, which libpng reads whole, where it would stop at the
// last 8 KiB it could read whole and miss rows the file holds.
std::vector<std::byte> PngCopyForLibpng(std::span<const std::byte> bytes);

// How a PNG's image data, which libpng stopped decoding, falls short: inflated as libpng takes
// it (the data chunks following the first one), "the PNG pixel data is damaged: <zlib's
// reason>" where zlib finds it broken, or "the PNG pixel data ends early: N of the M bytes its
// rows need" where it ends first; an empty string when neither applies.
std::string FindPngDataShortfall(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders::png
