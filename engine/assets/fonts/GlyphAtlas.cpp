#include "engine/assets/fonts/GlyphAtlas.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace orv::assets {

namespace {

constexpr std::uint32_t kFirstSize = 256;
constexpr std::uint32_t kGap = 2;

// The cells' places on shelves in a width x height atlas, or nothing when one does not fit.
std::optional<std::vector<glm::uvec2>> s_Shelve(std::span<const glm::uvec2> sizes, std::uint32_t width,
                                                std::uint32_t height)
{
    std::vector<glm::uvec2> positions;
    positions.reserve(sizes.size());
    std::uint64_t x = 0, y = 0, shelfHeight = 0;
    for (const glm::uvec2& size : sizes) {
        if (x + size.x > width) {
            x = 0;
            y += shelfHeight + kGap;
            shelfHeight = 0;
        }
        // A cell wider than the atlas does not fit on a fresh shelf either.
        if (x + size.x > width || y + size.y > height) {
            return std::nullopt;
        }
        positions.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        shelfHeight = std::max<std::uint64_t>(shelfHeight, size.y);
        x += size.x + kGap;
    }
    return positions;
}

} // namespace

AtlasLayout PackGlyphAtlas(std::span<const glm::uvec2> sizes)
{
    AtlasLayout layout{.width = kFirstSize, .height = kFirstSize, .positions = {}};
    for (int attempt = 0;; ++attempt) {
        if (auto positions = s_Shelve(sizes, layout.width, layout.height)) {
            layout.positions = std::move(*positions);
            return layout;
        }
        if (attempt % 2 == 1) {
            layout.height *= 2;
        } else {
            layout.width *= 2;
        }
        if (layout.width > kLargestGlyphAtlas || layout.height > kLargestGlyphAtlas) {
            throw std::runtime_error("Atlas too big");
        }
    }
}

} // namespace orv::assets
