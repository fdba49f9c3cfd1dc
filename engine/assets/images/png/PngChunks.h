#pragma once

// A PNG file's chunks as libpng meets them, read before it decodes the file: what to refuse
// by name before it starts, and how its image data falls short once it has stopped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orv::assets::loaders::png {

bool IsPng(std::span<const std::byte> bytes);

// Why a PNG file is refused before decoding: a header whose width or height libpng does not
// read (0, or past 2^31 - 1: libpng reads them as 31-bit numbers), a chunk that declares more
// bytes than the file has left (a file cut short; a cut in the end chunk, after the image data,
// is not counted, as Pillow shows such a file), or no image data at all. An empty string when
// none applies.
std::string FindPngFileFault(std::span<const std::byte> bytes);

// How a PNG's image data, which libpng stopped decoding, falls short: inflated as libpng takes
// it (the data chunks following the first one), "the PNG pixel data is damaged: <zlib's
// reason>" where zlib finds it broken, or "the PNG pixel data ends early: N of the M bytes its
// rows need" where it ends first; an empty string when neither applies.
std::string FindPngDataShortfall(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders::png
