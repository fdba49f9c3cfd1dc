#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a Radiance file: "#?RADIANCE" or "#?RGBE" and a line
// end (all its test reads).
bool IsRadiance(std::span<const std::byte> bytes);

// Radiance (RGBE) files are decoded by a decoder that loops forever on a run-length count of
// zero, which is also what it reads past the end of a file cut short; it leaves flat pixels
// past the end as its stack held them and reads the old run-length coding (pixels of 1, 1, 1, n)
// as colours. It reads each side of the size with strtol and keeps the low 32 bits of the long,
// so that a height of 4294967297 is 1 to it. Reads the header as the decoder reads it, refusing
// a side outside 0 to 2^24 (the decoder's own limit), walks the scanlines the way a Radiance
// reader takes them (each coded flat or run-length, as its first four bytes say) and returns why
// they cannot be decoded; an empty string when they can, when the decoder would refuse the file
// itself, or when the bytes are not a Radiance file at all (the decoder picks the format from
// the content, whatever the name).
//
// The decoder goes back to the first pixel to read a flat scanline after run-length ones, and
// reads everything after a flat first scanline flat. When the file mixes the two codings,
// `runLengthCopy` receives the file with every scanline run-length coded, for the decoder to
// read instead (the file's size and, for each flat scanline, four bytes and a count for every 128
// values of a channel or part of them), else it is left empty. Its room is set aside at once, as
// if every scanline were flat (at most a quarter more than the file): its capacity is what it
// holds.
std::string FindRadianceRunLengthFault(std::span<const std::byte> bytes, std::vector<std::byte>& runLengthCopy);

} // namespace orv::assets::loaders
