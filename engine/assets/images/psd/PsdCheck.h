#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a Photoshop
// file and no error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <span>
#include <string>

namespace orv::assets::loaders {

// The decoder unpacks the run-length coded channels of a 16-bit Photoshop file as runs of 8-bit
// samples, so that it shows their high and low bytes side by side as texels of their own, and
// half of each channel's picture. Returns why a Photoshop file the decoder would take is
// refused (a 16-bit one in run-length coding), or the kind of a file it refuses by a reason
// that does not say what the file is (a large document, more than 16 channels, 1 or 32 bits, a
// colour mode other than RGB: "wrong color format" for a grey file), or an empty string.
std::string FindPsdFault(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
