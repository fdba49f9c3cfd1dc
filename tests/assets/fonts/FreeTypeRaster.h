#pragma once

// Glyph atlases against FreeType's own rasterisation of the same outlines at the same scale: an
// oracle apart from stb_truetype and the distance-field generator. Only the tests use FreeType.

#include "engine/assets/images/DecodedImage.h"
#include "engine/render/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <glm/common.hpp>
#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::assets::test {

// One glyph's cell: how many texels lie far from the outline, how many of those the atlas puts
// on the other side than FreeType, and how many it stores at the outline's own level (the byte
// 143, within 0.07 texels of an edge: on no side).
struct FarTexels {
    int far = 0;
    int wrong = 0;
    int onTheLevel = 0;
};

class FreeTypeFont {
public:
    explicit FreeTypeFont(std::span<const std::byte> bytes)
    {
        if (FT_Init_FreeType(&m_Library) != 0) {
            throw std::runtime_error("FreeType: no library");
        }
        if (FT_New_Memory_Face(m_Library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &m_Face) != 0) {
            FT_Done_FreeType(m_Library);
            throw std::runtime_error("FreeType: not a font");
        }
    }
    ~FreeTypeFont()
    {
        FT_Done_Face(m_Face);
        FT_Done_FreeType(m_Library);
    }
    FreeTypeFont(const FreeTypeFont&) = delete;
    FreeTypeFont& operator=(const FreeTypeFont&) = delete;

    // The coverage (0 to 255) of glyph `glyph`'s unhinted outline scaled by `scale` pixels per
    // font unit, in a size.x x size.y raster, row 0 at the top, whose pixel (x, row) is centred
    // on the point (origin.x + x, origin.y + size.y - 1 - row) of the scaled outline (y up): the
    // point the distance field samples for that texel. Empty when FreeType has no outline.
    std::vector<std::uint8_t> Rasterise(int glyph, float scale, glm::ivec2 origin, glm::ivec2 size) const
    {
        if (FT_Load_Glyph(m_Face, static_cast<FT_UInt>(glyph),
                          FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            m_Face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return {};
        }
        FT_Outline& outline = m_Face->glyph->outline;
        // Font units to 26.6 pixels, moved so that each sample point is a pixel centre.
        const double toPixels = 64.0 * static_cast<double>(scale);
        for (int i = 0; i < outline.n_points; ++i) {
            FT_Vector& point = outline.points[i];
            point.x = std::lround(static_cast<double>(point.x) * toPixels - 64.0 * (origin.x - 0.5));
            point.y = std::lround(static_cast<double>(point.y) * toPixels - 64.0 * (origin.y - 0.5));
        }
        std::vector<std::uint8_t> raster(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y), 0);
        FT_Bitmap bitmap{};
        bitmap.rows = static_cast<unsigned>(size.y);
        bitmap.width = static_cast<unsigned>(size.x);
        bitmap.pitch = size.x;
        bitmap.buffer = raster.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        if (FT_Outline_Get_Bitmap(m_Library, &outline, &bitmap) != 0) {
            return {};
        }
        return raster;
    }

private:
    FT_Library m_Library = nullptr;
    FT_Face m_Face = nullptr;
};

// The far texels of a glyph's atlas cell against its raster (as Rasterise gives it for the
// cell's size and origin). A texel is far from the outline when the 3 x 3 pixels around it are
// all wholly inside or all wholly outside: no part of the outline passes within 1.5 texels of
// its sample point. Its side in the atlas is that of the median of its three bytes against the
// outline's level (a distance of 0 is stored as 0.5625 x 255, truncated to 143).
inline FarTexels CompareFarTexels(const DecodedImage& atlas, const render::Glyph& glyph,
                                  std::span<const std::uint8_t> raster, glm::ivec2 size)
{
    const glm::vec2 atlasSize(atlas.width, atlas.height);
    const glm::ivec2 at(glm::round(glyph.uvMin * atlasSize - 0.5f));
    const auto coverage = [&](int x, int y) {
        return raster[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.x) + static_cast<std::size_t>(x)];
    };
    FarTexels result;
    for (int y = 1; y + 1 < size.y; ++y) {
        for (int x = 1; x + 1 < size.x; ++x) {
            const std::uint8_t centre = coverage(x, y);
            if (centre != 0 && centre != 255) {
                continue;
            }
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy) {
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    uniform = coverage(x + dx, y + dy) == centre;
                }
            }
            if (!uniform) {
                continue;
            }
            ++result.far;
            const std::size_t texel =
                (static_cast<std::size_t>(at.y + y) * atlas.width + static_cast<std::size_t>(at.x + x)) * 4;
            const auto byte = [&](std::size_t c) { return std::to_integer<int>(atlas.texels[texel + c]); };
            const int median = std::max(std::min(byte(0), byte(1)), std::min(std::max(byte(0), byte(1)), byte(2)));
            constexpr int kOutlineLevel = 143;
            if (median == kOutlineLevel) {
                ++result.onTheLevel;
            } else if ((median > kOutlineLevel) != (centre == 255)) {
                ++result.wrong;
            }
        }
    }
    return result;
}

} // namespace orv::assets::test
