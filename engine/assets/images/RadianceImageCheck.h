#pragma once

#include <cstddef>
#include <span>

namespace orv::assets::loaders {

// Radiance (RGBE) files are decoded by a decoder that loops forever on a run-length count of
// zero, which is also what it reads past the end of a file cut short; it leaves flat pixels
// past the end as its stack held them, reads the old run-length coding (pixels of 1, 1, 1, n)
// as colours, and goes back to the first pixel to read a flat scanline after run-length ones.
// Walks the scanlines the way that decoder reads them and returns why they cannot be decoded,
// or null when they can, when the decoder would refuse the file itself, or when the bytes are
// not a Radiance file at all (the decoder picks the format from the content, whatever the
// name).
const char* FindRadianceRunLengthFault(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
