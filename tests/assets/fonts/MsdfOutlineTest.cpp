// Distance fields of real glyphs against their outlines' own inside and outside (the nonzero
// winding rule).

#include "assets/fonts/OutlineInside.h"

#include "engine/assets/fonts/Msdf.h"
#include "engine/assets/fonts/TtfFontLoader.h"

#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orv::assets {
namespace {

using msdf::OutlineVertex;

constexpr int kBorder = 2;
constexpr float kRange = 4.0f;

std::vector<unsigned char> s_ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<OutlineVertex> s_Outline(const stbtt_fontinfo& font, int glyph)
{
    stbtt_vertex* vertices = nullptr;
    const int count = stbtt_GetGlyphShape(&font, glyph, &vertices);
    std::vector<OutlineVertex> outline;
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        outline.push_back({.kind = v.type,
                           .p = {static_cast<float>(v.x), static_cast<float>(v.y)},
                           .c = {static_cast<float>(v.cx), static_cast<float>(v.cy)},
                           .c1 = {static_cast<float>(v.cx1), static_cast<float>(v.cy1)}});
    }
    stbtt_FreeShape(&font, vertices);
    return outline;
}

// The side of the outline each texel's median puts its sample point on, against the winding
// rule, over the loader's characters and symbols of DejaVu faces. Where the point nearest to no
// contour's own side is taken, the generator falls back on the opposite of the nearest
// contour's winding; starting from no winding instead put 3,323 texels of 158 DejaVu Sans
// glyphs on the wrong side (59 in U+00BC, ink specks outside the glyph), 2,548 more than now.
TEST(MsdfOnFonts, EveryTexelLiesOnItsSideOfTheOutline)
{
    std::vector<std::uint32_t> codePoints(loaders::FontCharacterSet().begin(), loaders::FontCharacterSet().end());
    // Fractions, and symbols the fallback turns from specked to clean.
    for (const std::uint32_t codePoint : {0xBCu, 0xBDu, 0xBEu, 0x269Au, 0x2735u, 0x272Fu, 0x2729u, 0x2710u, 0x2620u,
                                          0x262Fu, 0x2624u, 0x265Eu, 0xFFFDu}) {
        codePoints.push_back(codePoint);
    }
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSansMono-Oblique.ttf"}) {
        const auto bytes = s_ReadFile(std::string("/usr/share/fonts/truetype/dejavu/") + name);
        stbtt_fontinfo font{};
        ASSERT_TRUE(stbtt_InitFont(&font, bytes.data(), 0)) << name;
        const float scale = stbtt_ScaleForPixelHeight(&font, 48.0f);
        int glyphs = 0;
        for (const std::uint32_t codePoint : codePoints) {
            const int glyph = stbtt_FindGlyphIndex(&font, static_cast<int>(codePoint));
            GlyphBox box;
            if (glyph == 0 || !stbtt_GetGlyphBox(&font, glyph, &box.x0, &box.y0, &box.x1, &box.y1)) {
                continue;
            }
            const std::vector<OutlineVertex> outline = s_Outline(font, glyph);
            MsdfResult field;
            if (!GenerateMsdf(field, outline, box, kBorder, scale, kRange)) {
                continue;
            }
            ++glyphs;
            // A sixteenth of a texel from the outline, the line segments that stand in for
            // its curves are no longer in doubt.
            EXPECT_EQ(test::CountTexelsOnTheWrongSide(field, outline, box, kBorder, scale, 0.05), 0)
                << name << " U+" << std::hex << codePoint;
        }
        EXPECT_GT(glyphs, 120) << name;
    }
}

} // namespace
} // namespace orv::assets
