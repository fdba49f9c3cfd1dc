#pragma once

// Placing glyph cells in an atlas: shelves filled left to right, cells 2 texels apart, in a
// power-of-two image grown from 256 x 256 up to 4096 x 4096.

#include <glm/vec2.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets {

// The largest atlas's side in texels.
constexpr std::uint32_t kLargestGlyphAtlas = 4096;

struct AtlasLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<glm::uvec2> positions; // top-left texel of each cell, in the order given
};

// Places cells of the given sizes, in that order, in the smallest atlas of the sequence
// 256 x 256, 512 x 256, 512 x 512, ..., 4096 x 4096 that holds them all. Throws
// std::runtime_error "Atlas too big" when even the largest does not.
AtlasLayout PackGlyphAtlas(std::span<const glm::uvec2> sizes);

} // namespace orv::assets
