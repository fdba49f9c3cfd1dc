#pragma once

// What the stb image decoder holds at once to decode a JPEG (stb/StbDecoderMemory.h).

#include "engine/assets/images/stb/StbDecoderMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

// Each component's samples in whole blocks of the largest sampling (and a progressive file's
// 16-bit coefficients), a line buffer a component, and the RGBA picture, by the frame header
// the decoder reads; a frame it would not read counts as the most any frame takes.
std::uint64_t JpegDecoderBytes(std::span<const std::byte> bytes, const StbPicture& picture);

} // namespace orv::assets::loaders
