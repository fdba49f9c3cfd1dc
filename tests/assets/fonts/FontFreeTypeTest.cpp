// Atlases the loader builds from fonts of Debian's font packages, every glyph against
// FreeType's own rasterisation of the same outline at the same scale. The fonts are those whose
// glyphs came out wrong in ways text shows: contours without area, windings, contours drawn
// against their nesting, contours overlapping themselves or a hole, CFF contours closed a unit
// short, thin walls between a counter and the outside.

#include "assets/FileBytes.h"
#include "assets/fonts/FreeTypeRaster.h"

#include "engine/assets/fonts/Msdf.h"
#include "engine/assets/fonts/TtfFontLoader.h"

#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::assets {
namespace {

struct FontCase {
    const char* path;
    const char* glyphs; // what came out wrong in the font
};

// Fonts of fonts-dejavu-core, fonts-open-sans, fonts-lato, fonts-crosextra-carlito,
// fonts-liberation2, fonts-ebgaramond, fonts-linuxlibertine, fonts-oxygen,
// fonts-sil-gentiumplus and fonts-ebgaramond-extra.
constexpr std::array kFonts{
    FontCase{"truetype/dejavu/DejaVuSans.ttf", "anchor points (u and its accented forms)"},
    FontCase{"truetype/open-sans/OpenSans-ExtraBold.ttf", "holes in the bars of [ ] ( )"},
    FontCase{"truetype/lato/Lato-Thin.ttf", "a blob in the bowl of 9"},
    FontCase{"truetype/crosextra/Carlito-Regular.ttf", "a speck beside the guillemets"},
    FontCase{"truetype/liberation2/LiberationMono-Regular.ttf", "l"},
    FontCase{"opentype/ebgaramond/EBGaramond12-Bold.otf", "4 and $ (CFF)"},
    FontCase{"opentype/linux-libertine/LinLibertine_RB.otf", "accents turned inside out, a stub on s (CFF)"},
    FontCase{"truetype/oxygen/OxygenMono-Regular.ttf", "a slab with the accent of u cut out"},
    FontCase{"truetype/gentiumplus/GentiumPlus-Bold.ttf", "contours overlapping themselves (& 6 9 e)"},
    FontCase{"truetype/ebgaramond/EBGaramond-Initials.ttf", "N O Q V: windings, parts across holes"},
};

// A texel more than 1.5 texels from the outline samples a point whose side no rounding and no
// interpolation can change: its side is the outline's alone (stb_truetype's outline differs
// from FreeType's by less than a font unit, a fiftieth of a texel). None may be on the wrong
// side. Where a contour overlaps itself or another, the part of it inside the filled area
// still passes through the field (distances are measured to contours, not to their union): the
// side is right, but a texel it runs through stores the outline's level. Over the 364 font
// files of 30 font packages, 25 far texels do, at most 3 in a glyph.
constexpr int kMostTexelsOnAHiddenEdge = 3;

// Every glyph of the font's atlas against FreeType's rasterisation; returns the far texels of
// all its cells. `faults` names what came out wrong in the font.
test::FarTexels s_CompareWithFreeType(const std::string& path, const std::vector<std::byte>& bytes, const char* faults)
{
    const loaders::FontBuild build = loaders::TtfFontLoader::Build(path, bytes);
    stbtt_fontinfo info{};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_TRUE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) << path;
    const float scale = stbtt_ScaleForPixelHeight(&info, 48.0f);
    const test::FreeTypeFont freeType(bytes);
    test::FarTexels total;
    for (const auto& [codePoint, glyph] : build.font->glyphs) {
        if (glyph.right == glyph.left) {
            continue; // no outline, no cell
        }
        const int index = stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint));
        GlyphBox box;
        EXPECT_TRUE(stbtt_GetGlyphBox(&info, index, &box.x0, &box.y0, &box.x1, &box.y1));
        const glm::ivec2 size = MsdfSize(box, 2, scale);
        const glm::ivec2 origin(static_cast<int>(static_cast<float>(box.x0) * scale) - 2,
                                static_cast<int>(static_cast<float>(box.y0) * scale) - 2);
        const std::vector<std::uint8_t> raster = freeType.Rasterise(index, scale, origin, size);
        if (raster.empty()) {
            ADD_FAILURE() << path << " U+" << std::hex << codePoint << ": FreeType has no outline";
            continue;
        }
        const test::FarTexels far = test::CompareFarTexels(build.atlas, glyph, raster, size);
        EXPECT_EQ(far.wrong, 0) << path << " U+" << std::hex << codePoint << std::dec << ": " << far.wrong << " of "
                                << far.far << " far texels on the wrong side (" << faults << ")";
        EXPECT_LE(far.onTheLevel, kMostTexelsOnAHiddenEdge) << path << " U+" << std::hex << codePoint;
        total.far += far.far;
        total.wrong += far.wrong;
    }
    return total;
}

TEST(FontsAgainstFreeType, FarTexelsLieOnTheSideFreeTypeFills)
{
    for (const FontCase& c : kFonts) {
        const std::string path = std::string("/usr/share/fonts/") + c.path;
        const std::vector<std::byte> bytes = test::ReadFileBytes(path);
        ASSERT_FALSE(bytes.empty()) << path << " is missing (scripts/install-deps.sh installs it)";
        // Most of a cell is far from the outline.
        EXPECT_GT(s_CompareWithFreeType(path, bytes, c.glyphs).far, 1000) << path;
    }
}

// Glyphs drawn with fontTools whose contours overlap with opposite turns, or cross themselves
// with loops whose areas cancel: the non-zero rule, not the contours' turns, says what is filled.
TEST(FontsAgainstFreeType, OverlapsAndSelfCrossingsAreFilledAsTheFontDrawsThem)
{
    const std::vector<std::byte> bytes =
        test::ScriptFontBytes(ORV_TEST_SOURCE_DIR, std::filesystem::path(ORV_TEST_BINARY_DIR) / "tests-assets-files",
                              "make_fill_rule_font.py", "");
    const test::FarTexels far = s_CompareWithFreeType(
        "fill-rule.ttf", bytes, "A: squares of opposite turns, B: a figure-eight, C: a bar across a ring");
    EXPECT_GT(far.far, 1000);
}

} // namespace
} // namespace orv::assets
