// The TrueType loader on DejaVu Sans: metrics, the character set, kerning, the packed atlas,
// and glyphs read back through the atlas against stb_truetype's own rasterisation; atlas
// packing on its own; files that are not fonts, and fonts whose glyph data does not fit.

#include "assets/FileBytes.h"

#include "engine/assets/fonts/GlyphAtlas.h"
#include "engine/assets/fonts/Msdf.h"
#include "engine/assets/fonts/TtfFontLoader.h"
#include "engine/assets/fonts/TtfGlyphJobs.h"

#include <glm/common.hpp>

#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv::assets {
namespace {

using loaders::FontBuild;
using loaders::TtfFontLoader;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Building takes a while: the suite shares one build of the font.
class DejaVuSans : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Bytes = new std::vector<std::byte>(test::ReadFileBytes(kDejaVuSans));
        s_Build = new FontBuild(TtfFontLoader::Build(kDejaVuSans, *s_Bytes));
        s_Info = new stbtt_fontinfo{};
        const auto* data = reinterpret_cast<const unsigned char*>(s_Bytes->data());
        ASSERT_TRUE(stbtt_InitFont(s_Info, data, stbtt_GetFontOffsetForIndex(data, 0)));
    }
    static void TearDownTestSuite()
    {
        delete s_Info;
        delete s_Build;
        delete s_Bytes;
    }

    static const render::Font& Font() { return *s_Build->font; }
    static const DecodedImage& Atlas() { return s_Build->atlas; }
    static float Scale() { return stbtt_ScaleForPixelHeight(s_Info, 48.0f); }

    // The cell of a glyph in atlas texels: top-left corner and size.
    static std::pair<glm::ivec2, glm::ivec2> Cell(const render::Glyph& glyph)
    {
        const glm::vec2 size(Atlas().width, Atlas().height);
        const glm::ivec2 first(glm::round(glyph.uvMin * size - 0.5f));
        const glm::ivec2 last(glm::round(glyph.uvMax * size - 0.5f));
        return {first, last - first + 1};
    }

    static std::uint8_t AtlasByte(int x, int y, int channel)
    {
        return std::to_integer<std::uint8_t>(
            Atlas().texels[(static_cast<std::size_t>(y) * Atlas().width + static_cast<std::size_t>(x)) * 4 +
                           static_cast<std::size_t>(channel)]);
    }

    static inline std::vector<std::byte>* s_Bytes = nullptr;
    static inline FontBuild* s_Build = nullptr;
    static inline stbtt_fontinfo* s_Info = nullptr;
};

TEST_F(DejaVuSans, MetricsSpanFortyEightPixelsAndEveryCharacterHasAGlyph)
{
    EXPECT_NEAR(Font().ascent - Font().descent, 48.0f, 1e-3f);
    EXPECT_GT(Font().ascent, 0.0f);
    EXPECT_LT(Font().descent, 0.0f);
    EXPECT_EQ(loaders::FontCharacterSet().size(), 126u);
    EXPECT_EQ(Font().glyphs.size(), 126u);
    for (const std::uint32_t codePoint : loaders::FontCharacterSet()) {
        EXPECT_TRUE(Font().glyphs.contains(codePoint)) << "U+" << std::hex << codePoint;
    }
    for (const std::uint32_t codePoint : {0x153u, 0x14Cu, 0xABu, 0x2019u, 0x2026u, 0x22u, 0x5Cu}) {
        EXPECT_TRUE(Font().glyphs.contains(codePoint)) << "U+" << std::hex << codePoint;
    }
    EXPECT_FALSE(Font().glyphs.contains(0x0Au));
    EXPECT_FALSE(Font().glyphs.contains(0xE4u)); // a-umlaut is not in the set
}

TEST_F(DejaVuSans, GlyphMetricsFollowTheOutlineBoxAndAdvance)
{
    const float s = Scale();
    for (const char c : std::string("AgW@1")) {
        const int index = stbtt_FindGlyphIndex(s_Info, c);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
        stbtt_GetGlyphBox(s_Info, index, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(s_Info, index, &advance, &bearing);
        const render::Glyph& glyph = Font().glyphs.at(static_cast<std::uint32_t>(c));
        EXPECT_FLOAT_EQ(glyph.left, static_cast<float>(x0) * s - 2.0f) << c;
        EXPECT_FLOAT_EQ(glyph.bottom, static_cast<float>(y0) * s - 2.0f) << c;
        EXPECT_FLOAT_EQ(glyph.right, static_cast<float>(x1) * s + 2.0f) << c;
        EXPECT_FLOAT_EQ(glyph.top, static_cast<float>(y1) * s + 2.0f) << c;
        EXPECT_FLOAT_EQ(glyph.advance, static_cast<float>(advance) * s) << c;
        EXPECT_FLOAT_EQ(glyph.bearing, static_cast<float>(bearing) * s) << c;
        const auto [at, size] = Cell(glyph);
        EXPECT_EQ(size.x, static_cast<int>(std::ceil(static_cast<float>(x1 - x0) * s)) + 4) << c;
        EXPECT_EQ(size.y, static_cast<int>(std::ceil(static_cast<float>(y1 - y0) * s)) + 4) << c;
        EXPECT_FLOAT_EQ(glyph.distanceRange, (glyph.right - glyph.left) / static_cast<float>(size.x - 1) * 4.0f) << c;
    }
}

TEST_F(DejaVuSans, SpaceAdvancesButHasNoCellAndZeroBounds)
{
    const render::Glyph& space = Font().glyphs.at(0x20);
    EXPECT_GT(space.advance, 0.0f);
    EXPECT_EQ(space.left, 0.0f);
    EXPECT_EQ(space.bottom, 0.0f);
    EXPECT_EQ(space.right, 0.0f);
    EXPECT_EQ(space.top, 0.0f);
    EXPECT_EQ(space.distanceRange, 0.0f);
    MsdfResult field;
    EXPECT_FALSE(GenerateGlyphMsdf(field, *s_Info, stbtt_FindGlyphIndex(s_Info, ' '), 2, Scale(), 4.0f));
    EXPECT_TRUE(field.bitmap.empty());
}

TEST_F(DejaVuSans, KerningHoldsOnlyNonZeroPairsOfTheSet)
{
    const auto av = Font().kerning.find(render::KerningKey('A', 'V'));
    ASSERT_NE(av, Font().kerning.end());
    EXPECT_EQ(av->first, (std::uint64_t{0x41} << 32) | 0x56);
    const int kern =
        stbtt_GetGlyphKernAdvance(s_Info, stbtt_FindGlyphIndex(s_Info, 'A'), stbtt_FindGlyphIndex(s_Info, 'V'));
    EXPECT_LT(av->second, 0.0f);
    EXPECT_FLOAT_EQ(av->second, static_cast<float>(kern) * Scale());
    const auto set = loaders::FontCharacterSet();
    for (const auto& [key, value] : Font().kerning) {
        EXPECT_NE(value, 0.0f);
        EXPECT_NE(std::find(set.begin(), set.end(), static_cast<std::uint32_t>(key >> 32)), set.end());
        EXPECT_NE(std::find(set.begin(), set.end(), static_cast<std::uint32_t>(key & 0xFFFFFFFFu)), set.end());
    }
    EXPECT_FALSE(Font().kerning.contains(render::KerningKey('1', '1')));
}

TEST_F(DejaVuSans, CellsArePackedApartInsideAnEmptyAtlas)
{
    EXPECT_EQ(Atlas().format, kFormatR8G8B8A8Unorm);
    // 126 cells of up to about 50 texels: a few shelves of a 512-texel-wide atlas.
    EXPECT_EQ(Atlas().width, 512u);
    EXPECT_LE(Atlas().height, 512u);
    std::vector<std::uint8_t> owner(std::size_t{Atlas().width} * Atlas().height, 0);
    for (const auto& [codePoint, glyph] : Font().glyphs) {
        if (codePoint == 0x20) {
            continue;
        }
        const auto [at, size] = Cell(glyph);
        ASSERT_GE(at.x, 0);
        ASSERT_GE(at.y, 0);
        ASSERT_LE(at.x + size.x, static_cast<int>(Atlas().width));
        ASSERT_LE(at.y + size.y, static_cast<int>(Atlas().height));
        // Each cell with its 2-texel gap to the right and below is free of other cells.
        for (int y = at.y; y < std::min(at.y + size.y + 2, static_cast<int>(Atlas().height)); ++y) {
            for (int x = at.x; x < std::min(at.x + size.x + 2, static_cast<int>(Atlas().width)); ++x) {
                std::uint8_t& cell = owner[static_cast<std::size_t>(y) * Atlas().width + static_cast<std::size_t>(x)];
                const bool inside = x < at.x + size.x && y < at.y + size.y;
                ASSERT_NE(cell, 1) << "U+" << std::hex << codePoint << " overlaps at " << std::dec << x << "," << y;
                if (inside) {
                    cell = 1;
                    ASSERT_EQ(AtlasByte(x, y, 3), 255);
                } else {
                    cell = 2;
                }
            }
        }
    }
    for (std::uint32_t y = 0; y < Atlas().height; ++y) {
        for (std::uint32_t x = 0; x < Atlas().width; ++x) {
            if (owner[std::size_t{y} * Atlas().width + x] != 1) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(AtlasByte(static_cast<int>(x), static_cast<int>(y), c), 0) << x << "," << y;
                }
            }
        }
    }
}

// Samples the median of the atlas cell bilinearly at a point of the 48-pixel raster (pixels,
// y up), and turns it into the coverage of that pixel.
float s_Coverage(const DecodedImage& atlas, glm::ivec2 cellAt, glm::ivec2 cellSize, glm::ivec2 origin, float scale,
                 glm::vec2 point)
{
    const float tx = point.x - static_cast<float>(origin.x);
    const float ty = static_cast<float>(cellSize.y - 1) - (point.y - static_cast<float>(origin.y));
    const auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, cellSize.x - 1);
        y = std::clamp(y, 0, cellSize.y - 1);
        return std::to_integer<int>(atlas.texels[(static_cast<std::size_t>(cellAt.y + y) * atlas.width +
                                                  static_cast<std::size_t>(cellAt.x + x)) *
                                                     4 +
                                                 static_cast<std::size_t>(c)]) /
               255.0f;
    };
    const int x = static_cast<int>(std::floor(tx)), y = static_cast<int>(std::floor(ty));
    const float fx = tx - static_cast<float>(x), fy = ty - static_cast<float>(y);
    std::array<float, 3> channels{};
    for (int c = 0; c < 3; ++c) {
        const float top = texel(x, y, c) * (1 - fx) + texel(x + 1, y, c) * fx;
        const float bottom = texel(x, y + 1, c) * (1 - fx) + texel(x + 1, y + 1, c) * fx;
        channels[static_cast<std::size_t>(c)] = top * (1 - fy) + bottom * fy;
    }
    const float median =
        std::max(std::min(channels[0], channels[1]), std::min(std::max(channels[0], channels[1]), channels[2]));
    // Stored bytes are (distance / 4 + 0.5) / 8 + 0.5 with distances in font units / 64.
    const float distancePixels = (median - 0.5625f) * 32.0f * 64.0f * scale;
    return std::clamp(distancePixels + 0.5f, 0.0f, 1.0f);
}

// The coverage that differs between a glyph read through the atlas and stb_truetype's own
// rasterisation of its outline, against the glyph's ink.
double s_CoverageError(const FontBuild& build, const stbtt_fontinfo& info, std::uint32_t codePoint)
{
    const float s = stbtt_ScaleForPixelHeight(&info, 48.0f);
    const int index = stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint));
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* raster = stbtt_GetGlyphBitmap(&info, s, s, index, &w, &h, &xoff, &yoff);
    if (raster == nullptr) {
        return 1.0;
    }
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBox(&info, index, &x0, &y0, &x1, &y1);
    const glm::ivec2 origin(static_cast<int>(static_cast<float>(x0) * s) - 2,
                            static_cast<int>(static_cast<float>(y0) * s) - 2);
    const render::Glyph& glyph = build.font->glyphs.at(codePoint);
    const glm::vec2 atlasSize(build.atlas.width, build.atlas.height);
    const glm::ivec2 at(glm::round(glyph.uvMin * atlasSize - 0.5f));
    const glm::ivec2 size = glm::ivec2(glm::round(glyph.uvMax * atlasSize - 0.5f)) - at + 1;
    double error = 0.0, ink = 0.0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const float expected = raster[j * w + i] / 255.0f;
            const glm::vec2 centre(static_cast<float>(xoff + i) + 0.5f, -(static_cast<float>(yoff + j) + 0.5f));
            error += std::abs(s_Coverage(build.atlas, at, size, origin, s, centre) - expected);
            ink += expected;
        }
    }
    stbtt_FreeBitmap(raster, nullptr);
    return error / ink;
}

TEST_F(DejaVuSans, GlyphsThroughTheAtlasMatchTheRasterisedOutline)
{
    for (const std::uint32_t codePoint : {0x41u, 0x67u, 0x40u, 0xE9u, 0x153u, 0x26u}) {
        // 4 to 8 percent along the edges (a linear ramp against exact areas); shifting the
        // outline by half a pixel gives 20.
        EXPECT_LT(s_CoverageError(*s_Build, *s_Info, codePoint), 0.1) << "U+" << std::hex << codePoint;
    }
}

// DejaVu Sans's glyphs as CFF outlines under ".ttf" names, written by fontTools: once with the
// outer contours counter-clockwise, as CFF fonts draw them, and once clockwise, as TrueType
// fonts do.
class CffFonts : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::filesystem::path directory = std::filesystem::path(ORV_TEST_BINARY_DIR) / "tests-assets-files" /
                                                (std::to_string(getpid()) + ".CffFonts");
        std::filesystem::create_directories(directory);
        const std::string command = std::string("/usr/bin/python3 ") + ORV_TEST_SOURCE_DIR +
                                    "/tests/assets/fonts/fixtures/make_cff_fonts.py " + kDejaVuSans + " " +
                                    directory.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (const char* name : {"cff-ccw.ttf", "cff-cw.ttf"}) {
            const std::string path = (directory / name).string();
            s_Fonts.push_back(new Font{test::ReadFileBytes(path), {}, {}});
            Font& font = *s_Fonts.back();
            font.build = TtfFontLoader::Build(path, font.bytes);
            const auto* data = reinterpret_cast<const unsigned char*>(font.bytes.data());
            ASSERT_TRUE(stbtt_InitFont(&font.info, data, 0));
            ASSERT_NE(font.info.cff.size, 0) << name;
        }
        std::filesystem::remove_all(directory);
    }
    static void TearDownTestSuite()
    {
        for (Font* font : s_Fonts) {
            delete font;
        }
        s_Fonts.clear();
    }

    struct Font {
        std::vector<std::byte> bytes;
        FontBuild build;
        stbtt_fontinfo info{};
    };
    static const Font& CounterClockwise() { return *s_Fonts.at(0); }
    static const Font& Clockwise() { return *s_Fonts.at(1); }

    static inline std::vector<Font*> s_Fonts;
};

TEST_F(CffFonts, BothDirectionsGiveTheSameAtlas)
{
    const DecodedImage& ccw = CounterClockwise().build.atlas;
    const DecodedImage& cw = Clockwise().build.atlas;
    EXPECT_EQ(CounterClockwise().build.font->glyphs.size(), 126u);
    ASSERT_EQ(glm::uvec2(ccw.width, ccw.height), glm::uvec2(cw.width, cw.height));
    ASSERT_EQ(ccw.texels.size(), cw.texels.size());
    int largest = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ccw.texels.size(); ++i) {
        const int difference = std::abs(std::to_integer<int>(ccw.texels[i]) - std::to_integer<int>(cw.texels[i]));
        largest = std::max(largest, difference);
        differing += difference != 0 ? 1 : 0;
    }
    EXPECT_LE(largest, 1) << differing << " bytes differ";
    for (const auto& [codePoint, glyph] : Clockwise().build.font->glyphs) {
        const render::Glyph& other = CounterClockwise().build.font->glyphs.at(codePoint);
        EXPECT_EQ(glyph.uvMin, other.uvMin) << "U+" << std::hex << codePoint;
        EXPECT_EQ(glyph.left, other.left) << "U+" << std::hex << codePoint;
        EXPECT_EQ(glyph.top, other.top) << "U+" << std::hex << codePoint;
    }
    EXPECT_FALSE(CounterClockwise().build.font->kerning.empty());
    EXPECT_EQ(CounterClockwise().build.font->kerning, Clockwise().build.font->kerning);
}

TEST_F(CffFonts, GlyphsThroughTheAtlasMatchTheRasterisedOutline)
{
    // Read with the inside and outside swapped, a glyph differs in about all of its ink and
    // more (the box around it is covered).
    for (const Font* font : {&CounterClockwise(), &Clockwise()}) {
        for (const std::uint32_t codePoint : {0x41u, 0x67u, 0x40u, 0xE9u, 0x153u, 0x26u, 0x4Fu}) {
            EXPECT_LT(s_CoverageError(font->build, font->info, codePoint), 0.1) << "U+" << std::hex << codePoint;
        }
    }
}

TEST(GlyphAtlas, ShelvesGrowTheAtlasOnlyWhenCellsDoNotFit)
{
    using Sizes = std::vector<glm::uvec2>;
    struct Case {
        const char* name;
        Sizes sizes;
        glm::uvec2 atlas;
        std::vector<glm::uvec2> positions;
    };
    const std::array cases{
        Case{"a cell ending exactly at the right edge stays on its shelf",
             Sizes{{100, 30}, {154, 10}, {10, 10}},
             {256, 256},
             {{0, 0}, {102, 0}, {0, 32}}},
        Case{"a cell one texel too wide opens a shelf below the tallest",
             Sizes{{100, 30}, {155, 10}},
             {256, 256},
             {{0, 0}, {0, 32}}},
        Case{"a cell wider than the atlas grows it", Sizes{{300, 10}, {20, 20}}, {512, 256}, {{0, 0}, {302, 0}}},
        Case{"a cell taller than the atlas grows it twice", Sizes{{10, 300}}, {512, 512}, {{0, 0}}},
        Case{"no cells", Sizes{}, {256, 256}, {}},
    };
    for (const Case& c : cases) {
        const AtlasLayout layout = PackGlyphAtlas(c.sizes);
        EXPECT_EQ(glm::uvec2(layout.width, layout.height), c.atlas) << c.name;
        EXPECT_EQ(layout.positions, c.positions) << c.name;
    }
}

TEST(GlyphAtlas, MoreThanTheLargestAtlasHoldsIsTooBig)
{
    const std::vector<std::vector<glm::uvec2>> cases{
        {{4097, 1}},
        {{1, 4097}},
        std::vector<glm::uvec2>(5, glm::uvec2(2048, 2048)),
    };
    for (const auto& sizes : cases) {
        try {
            PackGlyphAtlas(sizes);
            ADD_FAILURE() << "no error for " << sizes.size() << " cells";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Atlas too big");
        }
    }
}

TEST(TtfFontLoader, FilesThatAreNotFontsAreRefusedNamingTheFile)
{
    const std::vector<std::byte> font = test::ReadFileBytes(kDejaVuSans);
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        const char* reason;
    };
    const std::array cases{
        Case{"empty", {}, "no font"},
        Case{"text", std::vector<std::byte>(64, std::byte{'x'}), "no font"},
        Case{"cut after the table directory", std::vector<std::byte>(font.begin(), font.begin() + 400), "past the end"},
        Case{"cut inside the table directory", std::vector<std::byte>(font.begin(), font.begin() + 40),
             "table directory"},
    };
    for (const Case& c : cases) {
        try {
            TtfFontLoader::Build("/fonts/broken.ttf", c.bytes);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("TtfFontLoader"), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find("/fonts/broken.ttf"), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        }
    }
    EXPECT_TRUE(TtfFontLoader(nullptr).CanLoad(".ttf"));
    EXPECT_FALSE(TtfFontLoader(nullptr).CanLoad(".TTF"));
    EXPECT_FALSE(TtfFontLoader(nullptr).CanLoad(".otf"));
}

void s_ExpectRefused(std::span<const std::byte> bytes, const std::string& name, const char* reason)
{
    try {
        TtfFontLoader::Build("/fonts/corrupt.ttf", bytes);
        ADD_FAILURE() << name << ": no error";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("TtfFontLoader: '/fonts/corrupt.ttf' is not a readable font: ", 0), 0u)
            << name << ": " << message;
        EXPECT_NE(message.find(reason), std::string::npos) << name << ": " << message;
    }
}

// DejaVu Sans patched in memory: big-endian fields, tables and glyphs found by their tags and
// characters.
class PatchedFont {
public:
    PatchedFont() : m_Bytes(test::ReadFileBytes(kDejaVuSans))
    {
        if (!stbtt_InitFont(&m_Info, Data(), 0) || m_Info.indexToLocFormat != 1) {
            throw std::runtime_error("DejaVu Sans is not the font these cases patch");
        }
    }

    const std::vector<std::byte>& Bytes() const { return m_Bytes; }

    std::uint32_t Read16(std::size_t at) const
    {
        return (std::to_integer<std::uint32_t>(m_Bytes.at(at)) << 8) |
               std::to_integer<std::uint32_t>(m_Bytes.at(at + 1));
    }
    std::uint32_t Read32(std::size_t at) const { return (Read16(at) << 16) | Read16(at + 2); }
    void Write8(std::size_t at, std::uint8_t value) { m_Bytes.at(at) = static_cast<std::byte>(value); }
    void Write16(std::size_t at, std::uint32_t value)
    {
        m_Bytes.at(at) = static_cast<std::byte>(value >> 8);
        m_Bytes.at(at + 1) = static_cast<std::byte>(value);
    }
    void Write32(std::size_t at, std::uint32_t value)
    {
        Write16(at, value >> 16);
        Write16(at + 2, value);
    }

    // The table's record in the directory: tag, checksum, offset, length.
    std::size_t Record(const char* tag) const
    {
        for (std::size_t i = 0; i < Read16(4); ++i) {
            if (std::memcmp(&m_Bytes.at(12 + i * 16), tag, 4) == 0) {
                return 12 + i * 16;
            }
        }
        throw std::runtime_error(std::string("no table ") + tag);
    }
    std::size_t Table(const char* tag) const { return Read32(Record(tag) + 8); }

    int Glyph(char32_t codePoint) const { return stbtt_FindGlyphIndex(&m_Info, static_cast<int>(codePoint)); }
    // The glyph's entry in the (long) location table, and where its data starts.
    std::size_t LocaEntry(int glyph) const { return Table("loca") + static_cast<std::size_t>(glyph) * 4; }
    std::size_t GlyphData(char32_t codePoint) const { return Table("glyf") + Read32(LocaEntry(Glyph(codePoint))); }
    std::size_t GlyphLength(char32_t codePoint) const
    {
        return Read32(LocaEntry(Glyph(codePoint)) + 4) - Read32(LocaEntry(Glyph(codePoint)));
    }

private:
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(m_Bytes.data()); }

    std::vector<std::byte> m_Bytes;
    stbtt_fontinfo m_Info{};
};

// A damaged font: DejaVu Sans with a patch, and part of the reason it is refused for.
struct PatchCase {
    const char* name;
    std::function<void(PatchedFont&)> patch;
    const char* reason;
};

void s_ExpectPatchesRefused(std::span<const PatchCase> cases)
{
    for (const PatchCase& c : cases) {
        PatchedFont font;
        c.patch(font);
        s_ExpectRefused(font.Bytes(), c.name, c.reason);
    }
}

// The ']' glyph of a font a fuzzer made from DejaVu Sans: 255 contours in 84 bytes.
constexpr std::array<std::uint8_t, 84> kFuzzedBracket{
    0x00, 0xff, 0x90, 0xfe, 0xf8, 0xff, 0x03, 0x00, 0x2f, 0x00, 0x00, 0xff, 0xd3, 0xff, 0xdc, 0xff, 0xdc,
    0x00, 0x39, 0x00, 0x00, 0xff, 0xdc, 0x00, 0x00, 0x00, 0x00, 0xff, 0xdc, 0x00, 0x00, 0xff, 0xdc, 0xff,
    0xdc, 0x00, 0x00, 0xff, 0x61, 0x00, 0x00, 0xff, 0x7d, 0xff, 0x90, 0x00, 0x00, 0xff, 0x61, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xdc, 0xff, 0xdc, 0xff, 0xdc, 0xff, 0xb7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xdc, 0x00, 0x00, 0x00, 0x00, 0xff, 0xdc, 0x00, 0x00, 0xff, 0x88, 0xff, 0xad, 0x00};

TEST(TtfFontLoader, FontsWhoseGlyphDataDoesNotFitAreRefusedNamingTheFile)
{
    // 'I' is a simple glyph and 'é' a composite in DejaVu Sans.
    const auto simple = [](PatchedFont& font) {
        const std::size_t at = font.GlyphData(U'I');
        EXPECT_GT(static_cast<std::int16_t>(font.Read16(at)), 0);
        return at;
    };
    const auto composite = [](PatchedFont& font) {
        const std::size_t at = font.GlyphData(U'\u00e9');
        EXPECT_LT(static_cast<std::int16_t>(font.Read16(at)), 0);
        return at + 10; // the first component: flags, glyph index, arguments
    };
    const std::array cases{
        PatchCase{
            "a glyph ending past the glyph table",
            [](PatchedFont& f) { f.Write32(f.LocaEntry(f.Glyph(U'A') + 1), f.Read32(f.Record("glyf") + 12) + 2); },
            "location lies outside the glyph table"},
        PatchCase{
            "a glyph ending before it starts",
            [](PatchedFont& f) { f.Write32(f.LocaEntry(f.Glyph(U'A') + 1), f.Read32(f.LocaEntry(f.Glyph(U'A'))) - 2); },
            "location lies outside the glyph table"},
        PatchCase{"more contours than the glyph holds", [&](PatchedFont& f) { f.Write16(simple(f), 0x7fff); },
                  "runs past the glyph"},
        PatchCase{"a last end point past the glyph's points",
                  [&](PatchedFont& f) {
                      const std::size_t at = simple(f);
                      f.Write16(at + 10 + f.Read16(at) * 2 - 2, 0xfffe);
                  },
                  "runs past the glyph"},
        PatchCase{"flags cut short by the instructions",
                  [&](PatchedFont& f) {
                      const std::size_t at = simple(f);
                      const std::size_t instructions = at + 10 + f.Read16(at) * 2;
                      const std::size_t end = at + f.GlyphLength(U'I');
                      f.Write16(instructions, static_cast<std::uint32_t>(end - instructions - 2 - 1));
                  },
                  "runs past the glyph"},
        PatchCase{"a contour starting off the curve at the last point",
                  [&](PatchedFont& f) {
                      const std::size_t at = simple(f);
                      const std::size_t contours = f.Read16(at);
                      for (std::size_t i = 0; i < contours; ++i) {
                          f.Write16(at + 10 + i * 2, 0);
                      }
                      const std::size_t flags = at + 10 + contours * 2 + 2 + f.Read16(at + 10 + contours * 2);
                      f.Write16(flags - 1, f.Read16(flags - 1) & 0xfffe);
                  },
                  "starts off the curve"},
        PatchCase{"a composite naming itself",
                  [&](PatchedFont& f) { f.Write16(composite(f) + 2, static_cast<std::uint32_t>(f.Glyph(U'\u00e9'))); },
                  "nest too deeply or in a cycle"},
        PatchCase{"a composite naming a glyph past the font's",
                  [&](PatchedFont& f) { f.Write16(composite(f) + 2, 0xffff); }, "names a glyph the font lacks"},
        PatchCase{"a component placed by matching points",
                  [&](PatchedFont& f) {
                      const std::size_t at = composite(f);
                      f.Write16(at, f.Read16(at) & ~2u);
                  },
                  "matching points"},
        PatchCase{"the fuzzed ']' glyph",
                  [](PatchedFont& f) {
                      ASSERT_EQ(f.GlyphLength(U']'), kFuzzedBracket.size());
                      for (std::size_t i = 0; i < kFuzzedBracket.size(); ++i) {
                          f.Write8(f.GlyphData(U']') + i, kFuzzedBracket[i]);
                      }
                  },
                  "runs past the glyph"},
        PatchCase{"a metrics table shorter than its glyphs",
                  [](PatchedFont& f) { f.Write32(f.Record("hmtx") + 12, 40); }, "past the metrics table"},
        PatchCase{"a metrics table without advances", [](PatchedFont& f) { f.Write16(f.Table("hhea") + 34, 0); },
                  "no advance"},
    };
    s_ExpectPatchesRefused(cases);
}

TEST(TtfFontLoader, FontsWhoseTablesPointPastThemselvesAreRefusedNamingTheFile)
{
    // DejaVu Sans maps characters with its last character map (format 12, Microsoft full
    // Unicode, record 4) and kerns with class-based pair adjustments in GPOS (lookup 14).
    const auto cmapRecord = [](PatchedFont& f, std::size_t i) { return f.Table("cmap") + 4 + 8 * i; };
    const auto pairAdjustment = [](PatchedFont& f) {
        const std::size_t gpos = f.Table("GPOS");
        const std::size_t lookups = gpos + f.Read16(gpos + 8);
        const std::size_t lookup = lookups + f.Read16(lookups + 2 + 2 * 14);
        EXPECT_EQ(f.Read16(lookup), 2u);
        return lookup + f.Read16(lookup + 6);
    };
    const std::array cases{
        PatchCase{"a character map placed past the file",
                  [&](PatchedFont& f) { f.Write32(cmapRecord(f, 4) + 4, 0x7ffffff0); }, "character map runs past"},
        PatchCase{"more character map records than the table holds",
                  [](PatchedFont& f) { f.Write16(f.Table("cmap") + 2, 0xffff); }, "character map runs past"},
        PatchCase{"more character groups than the table holds",
                  [&](PatchedFont& f) { f.Write32(f.Table("cmap") + f.Read32(cmapRecord(f, 4) + 4) + 12, 0x7fffffff); },
                  "character map runs past"},
        PatchCase{"a segment search shifted past the table",
                  [&](PatchedFont& f) {
                      const std::uint32_t format4 = f.Read32(cmapRecord(f, 3) + 4);
                      f.Write32(cmapRecord(f, 4) + 4, format4);
                      f.Write16(f.Table("cmap") + format4 + 12, 0xfffe);
                  },
                  "character map runs past"},
        PatchCase{"a character map of a format stb_truetype stops on",
                  [&](PatchedFont& f) { f.Write16(f.Table("cmap") + f.Read32(cmapRecord(f, 4) + 4), 2); },
                  "format is not one the loader reads"},
        PatchCase{"characters mapped past the font's glyphs",
                  [](PatchedFont& f) { f.Write16(f.Table("maxp") + 4, 10); }, "names a glyph the font lacks"},
        PatchCase{"a lookup list placed past the positioning table",
                  [](PatchedFont& f) { f.Write16(f.Table("GPOS") + 8, 0xfff0); }, "positioning table runs past"},
        PatchCase{"more kerning classes than the positioning table holds",
                  [&](PatchedFont& f) { f.Write16(pairAdjustment(f) + 14, 0xffff); }, "positioning table runs past"},
        PatchCase{"more kerning pairs than the kerning table holds",
                  [](PatchedFont& f) {
                      f.Write8(f.Record("GPOS"), 'X'); // kerning then comes from 'kern'
                      f.Write16(f.Table("kern") + 10, 0xffff);
                  },
                  "kerning table runs past"},
        PatchCase{"an ascender below the descender",
                  [](PatchedFont& f) { f.Write16(f.Table("hhea") + 4, f.Read16(f.Table("hhea") + 6)); },
                  "ascender is not above its descender"},
        PatchCase{"a header shorter than its fields", [](PatchedFont& f) { f.Write32(f.Record("head") + 12, 40); },
                  "header table is shorter"},
    };
    s_ExpectPatchesRefused(cases);
}

// stb_truetype keeps where a table starts in an int: a table past the first 2 GiB of a file
// would be read from before the file. The file is held in memory the system gives only where
// it is written.
TEST(TtfFontLoader, TablesPastTheFirstTwoGibAreRefusedNamingTheFile)
{
    PatchedFont font;
    const std::size_t head = font.Table("head");
    constexpr std::size_t kFar = (std::size_t{1} << 31) + 4096;
    font.Write32(font.Record("head") + 8, static_cast<std::uint32_t>(kFar));
    const std::size_t size = kFar + 4096;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const std::span<std::byte> file(static_cast<std::byte*>(memory), size);
    std::ranges::copy(font.Bytes(), file.begin());
    std::copy_n(font.Bytes().begin() + static_cast<std::ptrdiff_t>(head), 54, file.begin() + kFar);
    s_ExpectRefused(file, "a header past 2 GiB", "a table lies past the first 2 GiB of the file");
    munmap(memory, size);
}

// A font written by the detailed-font fixture script into the build tree.
std::vector<std::byte> s_MadeFont(const std::string& arguments)
{
    return test::ScriptFontBytes(ORV_TEST_SOURCE_DIR, std::filesystem::path(ORV_TEST_BINARY_DIR) / "tests-assets-files",
                                 "make_detailed_font.py", arguments);
}

TEST(TtfFontLoader, GlyphsTooCostlyToGenerateAreRefusedBeforeTheyAreGenerated)
{
    // Ascender 8 and descender -4 units: 4 pixels per unit, and the first glyph's cell alone is
    // about 6,000 texels tall; generating the glyphs would take hours.
    PatchedFont font;
    font.Write16(font.Table("hhea") + 4, 8);
    font.Write16(font.Table("hhea") + 6, 0x10000 - 4);
    try {
        TtfFontLoader::Build("/fonts/huge.ttf", font.Bytes());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "TtfFontLoader: '/fonts/huge.ttf': Atlas too big");
    }
    // 92 glyphs, each drawing a rough ring of 1,000 points 40 times over: about 4 billion
    // texel-edge measurements, twice the budget.
    s_ExpectRefused(s_MadeFont("rings 500 40"), "rings drawn 40 times", "too large and detailed");
    // 90 characters of 10,000 small triangles each in cells of 24 x 24 texels: 1.6 billion
    // texel-edge measurements, and finding the filled side of every contour would cross 30,000
    // edges 50,000 times per glyph.
    s_ExpectRefused(s_MadeFont("dots 10000"), "many small contours", "too large and detailed");
    // One glyph in a cell of 22 x 52 texels: 6,000 thin contours side by side, each of two
    // curves spanning the glyph's height. Few texels and edges, but every line that finds a
    // contour's filled side crosses all 12,000 curves: 360 million crossings, each to be found
    // and sorted.
    s_ExpectRefused(s_MadeFont("stripes 6000"), "contours every line crosses", "too large and detailed");
    // A composite of 100 composites of 100 composites of 100 squares, in 2.5 KB: reading its
    // outline alone would make and copy millions of vertices.
    s_ExpectRefused(s_MadeFont("nested 100 3"), "composites of composites", "repeats its parts");
    // 126 glyphs of 52,000 small triangles each (260,000 vertices, within what a composite may
    // expand into) in cells of 6 x 6 texels: few texels against many edges, but each outline is
    // read, built, cut into pieces, sorted and coloured, whatever the size of its cell. About a
    // minute and a half of one core to generate.
    s_ExpectRefused(s_MadeFont("crowded 6500 8 126"), "outlines of many edges in tiny cells", "too large and detailed");
    // 6.5 KB of glyph positioning table: 200 pair-adjustment lookups of 200 subtables that cover
    // no character, each walked to kern each of the 15,876 pairs of characters, 640 million
    // steps (and 32,766 lookups of 32,764 in 137 KB would take years).
    s_ExpectRefused(s_MadeFont("lookups 200 200"), "kerning lookups", "kerning takes too many steps");
}

TEST(TtfFontLoader, GlyphsShownByManyCharactersAreCountedAndGeneratedOnce)
{
    // Every character of the set shows one glyph of 800 small triangles, or one of two such
    // glyphs in turn: the work is that of the glyphs, not of the characters.
    const std::vector<std::byte> one = s_MadeFont("crowded 400 2 1");
    const std::uint64_t work = TtfFontLoader::FieldWork("/fonts/one.ttf", one);
    EXPECT_EQ(TtfFontLoader::FieldWork("/fonts/two.ttf", s_MadeFont("crowded 400 2 2")), 2 * work);

    // Each character has its glyph, all in the one cell.
    const FontBuild build = TtfFontLoader::Build("/fonts/one.ttf", one);
    ASSERT_EQ(build.font->glyphs.size(), loaders::FontCharacterSet().size());
    const render::Glyph& first = build.font->glyphs.at('0');
    for (const auto& [codePoint, glyph] : build.font->glyphs) {
        EXPECT_EQ(glyph.uvMin, first.uvMin) << "U+" << std::hex << codePoint;
        EXPECT_EQ(glyph.uvMax, first.uvMax) << "U+" << std::hex << codePoint;
        EXPECT_EQ(glyph.right, first.right) << "U+" << std::hex << codePoint;
    }
    const glm::vec2 atlas(build.atlas.width, build.atlas.height);
    const glm::ivec2 cell = glm::ivec2(glm::round((first.uvMax - first.uvMin) * atlas)) + 1;
    std::size_t covered = 0;
    for (std::size_t i = 3; i < build.atlas.texels.size(); i += 4) {
        covered += build.atlas.texels[i] != std::byte{0};
    }
    EXPECT_EQ(covered, static_cast<std::size_t>(cell.x * cell.y));
}

TEST(TtfFontLoader, DetailedFontsWithinTheBudgetLoad)
{
    // 3,000 thin contours that every line across the glyph crosses: two fifths of the budget, as
    // many crossings cost (half the 6,000 that are refused, a quarter of the crossings).
    const std::uint64_t work = TtfFontLoader::FieldWork("/fonts/stripes.ttf", s_MadeFont("stripes 3000"));
    EXPECT_LT(work, TtfFontLoader::kFieldWorkBudget / 2);
    // 92 glyphs of rough rings of 1,000 points: a hundred times the work of DejaVu Sans, valid in
    // every table. The budget counts each edge as what it costs, a line the least.
    const std::vector<std::byte> rings = s_MadeFont("rings 500");
    const FontBuild build = TtfFontLoader::Build("/fonts/rings.ttf", rings);
    // All but '`' and '|' are in the character set; a ring is 600 units (29 pixels) wide.
    EXPECT_EQ(build.font->glyphs.size(), 90u);
    for (const auto& [codePoint, glyph] : build.font->glyphs) {
        EXPECT_GT(glyph.right - glyph.left, 30.0f) << "U+" << std::hex << codePoint;
    }
}

TEST(TtfFontLoader, GlyphsGeneratedOnThreadsGiveTheSameAtlas)
{
    const std::vector<std::byte> bytes = test::ReadFileBytes(kDejaVuSans);
    const FontBuild alone = TtfFontLoader::Build(kDejaVuSans, bytes, 1);
    const FontBuild shared = TtfFontLoader::Build(kDejaVuSans, bytes, 5);
    EXPECT_TRUE(alone.atlas.texels == shared.atlas.texels);
    ASSERT_EQ(alone.font->glyphs.size(), shared.font->glyphs.size());
    for (const auto& [codePoint, glyph] : alone.font->glyphs) {
        EXPECT_EQ(glyph.uvMin, shared.font->glyphs.at(codePoint).uvMin) << "U+" << std::hex << codePoint;
    }
}

TEST(GlyphJobs, EveryJobRunsOnceAndTheFirstErrorReachesTheCaller)
{
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{200}}) {
        std::vector<std::atomic<int>> runs(500);
        loaders::RunGlyphJobs(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }))
            << threads << " threads";
    }
    // A job that throws: the error comes back once every thread has stopped, and jobs not yet
    // started then are not run.
    std::atomic<int> started{0};
    try {
        loaders::RunGlyphJobs(10000, 4, [&](std::size_t i) {
            ++started;
            if (i == 3) {
                throw std::runtime_error("glyph 3");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "glyph 3");
    }
    EXPECT_LT(started.load(), 10000);
    EXPECT_EQ(loaders::GlyphThreadCount(3), std::min<std::size_t>(3, loaders::GlyphThreadCount(1000)));
    EXPECT_GE(loaders::GlyphThreadCount(1), 1u);
}

TEST(GlyphJobs, ThreadsThatCannotStartLeaveTheJobsToTheCallingThread)
{
    // New threads ask for a stack larger than the address space: none can be started.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    std::vector<std::thread::id> ranOn(100);
    std::string error;
    try {
        loaders::RunGlyphJobs(ranOn.size(), 8, [&](std::size_t i) { ranOn[i] = std::this_thread::get_id(); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(error, "");
    for (const std::thread::id id : ranOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(TtfFontLoader, DamagedCffFontsAreRefusedNamingTheFile)
{
    // Small CFF fonts whose data stb_truetype read past the file's end (it reads CFF data as if
    // it ran on for 512 MiB), found by the fuzzer; and two made by make_damaged_cff_fonts.py: a
    // hint mask past its charstring's end (on which stb_truetype asserts) and subroutines that
    // multiply one glyph's work past a million operators.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                                 "tests/assets/fonts/fixtures")) {
        if (entry.path().extension() != ".ttf") {
            continue;
        }
        ++count;
        const std::vector<std::byte> bytes = test::ReadFileBytes(entry.path());
        const char* reason = entry.path().filename() == "cff-subroutine-storm.ttf" ? "charstring runs too long"
                                                                                   : "the CFF data is malformed";
        s_ExpectRefused(bytes, entry.path().filename().string(), reason);
    }
    EXPECT_EQ(count, 7u);
}

} // namespace
} // namespace orv::assets
