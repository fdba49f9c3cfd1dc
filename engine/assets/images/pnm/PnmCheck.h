#pragma once

// The PNM checks of the stb image decoder the player links (the system's libstb): faults no
// error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace orv::assets::loaders {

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

} // namespace orv::assets::loaders
