#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a binary PNM
// file and no error check of its own catches, found in the bytes before it reads them, and put
// right in the picture it decodes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a PNM file: "P5" (grey) or "P6" (colour), all its
// test reads.
bool IsPnm(std::span<const std::byte> bytes);

// The decoder reads the width, height and largest value of a PNM header (binary grey "P5" or
// colour "P6", which it decodes under any name) into an int without a bound, reads the pixels
// of a 16-bit file (largest value above 255) past the end of its buffer, and leaves the part
// of its buffer past the pixels of a file cut short as it was. Reads the header the way it
// does and returns why a number would not fit or has no digits (a sign, which the decoder
// reads as 0), the file is 16-bit or ends before its pixels do, or an empty string when none
// applies or when the bytes are not such a file.
std::string FindPnmFault(std::span<const std::byte> bytes);

// The decoder takes the samples of an 8-bit PNM file as they are, whatever the largest value
// its header gives (15 makes a picture of 0 to 15). Stretches the colour samples of `rgba`, the
// decoder's 8-bit RGBA picture of such a file `bytes`, from 0 to a largest value below 255 to
// 0 to 255, as Pillow does.
void MendPnmPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t width);

} // namespace orv::assets::loaders
