// The 2D renderer on lavapipe, drawing into 64 x 36 images (one pixel is 30 x 30 canvas units):
// boxes, circles, blending order, images, text against stb_truetype's rasterisation, shapes
// that cannot be drawn, frames without shapes, and the shape buffer's growth.

#include "engine/assets/AssetManager.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/Font.h"
#include "render/RenderTestSupport.h"
#include "runtime/common/Renderer2D.h"

#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::common {
namespace {

using orv::render::test::Texels;
using Shape = Renderer2D::Shape;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr float kPixel = 30.0f; // canvas units per output pixel
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

glm::mat3 s_Place(glm::vec2 centre, glm::vec2 size)
{
    return glm::mat3(glm::vec3(size.x, 0, 0), glm::vec3(0, size.y, 0), glm::vec3(centre, 1));
}

std::vector<std::byte> s_ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// One device, renderer and font for the whole suite.
class Renderer2DTest : public testing::Test {
protected:
    struct Shared : orv::render::test::GpuFixture {
        using GpuFixture::device;
        using GpuFixture::MakeFlat;
        using GpuFixture::MakeImage;
        using GpuFixture::platform;
        using GpuFixture::ReadBack;
        using GpuFixture::Record;
        void TestBody() override {}
        Renderer2D renderer{device};
        orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
    };

    static void SetUpTestSuite() { s_Shared = new Shared(); }
    static void TearDownTestSuite()
    {
        delete s_Shared;
        s_Shared = nullptr;
    }

    static Renderer2D& Renderer() { return s_Shared->renderer; }

    // Draws the queued shapes over an image filled with `background`; returns its texels.
    static Texels Draw(const glm::vec4& background, std::uint32_t width = kWidth, std::uint32_t height = kHeight)
    {
        auto image = s_Shared->MakeFlat(width, height, background);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *image); });
        return s_Shared->ReadBack(*image);
    }

    static const orv::render::Font& DejaVu()
    {
        const std::vector<std::byte> bytes = s_ReadFile(kDejaVuSans);
        return *s_Shared->assets.LoadFromMemory<orv::render::Font>("/fonts/DejaVuSans.ttf", bytes, {});
    }

    static inline Shared* s_Shared = nullptr;
};

glm::vec4 s_At(const Texels& texels, int x, int y, std::uint32_t width = kWidth)
{
    return texels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
}

TEST_F(Renderer2DTest, BoxesCoverWholePixelsAndBlendInOrder)
{
    const glm::vec4 black(0, 0, 0, 1);
    // A box over pixels 22..41 x 13..22 (canvas 660..1260 x 390..690): red, hidden by an
    // opaque green box of the same place, then half-transparent blue over its left half.
    Renderer().AddShape({.type = 0, .transform = s_Place({960, 540}, {600, 300}), .color = {1, 0, 0, 1}});
    Renderer().AddShape({.type = 0, .transform = s_Place({960, 540}, {600, 300}), .color = {0, 1, 0, 1}});
    Renderer().AddShape({.type = 0, .transform = s_Place({810, 540}, {300, 300}), .color = {0, 0, 1, 0.5f}});
    const Texels texels = Draw(black);
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            glm::vec4 expected = black;
            if (x >= 22 && x <= 41 && y >= 13 && y <= 22) {
                expected = x <= 31 ? glm::vec4(0, 0.5f, 0.5f, 1) : glm::vec4(0, 1, 0, 1);
            }
            ASSERT_EQ(s_At(texels, x, y), expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(Renderer().GetShapes().empty());
}

TEST_F(Renderer2DTest, CirclesAndRotatedBoxesFadeOverOneCanvasUnit)
{
    // A circle of diameter 577 at the centre (the pixel centre 45, 285 units off lies 0.03
    // outside it), and a box turned by 45 degrees; coverage falls from 1 to 0 over one canvas
    // unit across the outline: 0.5 - signed distance in units.
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    Renderer().AddShape({.type = 1, .transform = s_Place({960, 540}, {577, 577})});
    Renderer().AddShape({.type = 0,
                         .transform = glm::mat3(glm::vec3(c * 200, s * 200, 0), glm::vec3(-s * 200, c * 200, 0),
                                                glm::vec3(300, 300, 1))});
    const Texels texels = Draw(glm::vec4(0, 0, 0, 1));
    int partial = 0;
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            const glm::vec2 q((static_cast<float>(x) + 0.5f) * kPixel, (static_cast<float>(y) + 0.5f) * kPixel);
            const float circle = std::clamp(289.0f - glm::length(q - glm::vec2(960, 540)), 0.0f, 1.0f);
            const glm::vec2 d = q - glm::vec2(300, 300);
            const glm::vec2 local(std::abs(c * d.x + s * d.y), std::abs(-s * d.x + c * d.y));
            const glm::vec2 a = local - glm::vec2(100.0f);
            const float boxDistance = glm::length(glm::max(a, 0.0f)) + std::min(std::max(a.x, a.y), 0.0f);
            const float box = std::clamp(0.5f - boxDistance, 0.0f, 1.0f);
            const float expected = std::max(circle, box);
            partial += expected > 0.0f && expected < 1.0f;
            ASSERT_NEAR(s_At(texels, x, y).r, expected, 2e-3f) << x << "," << y;
            ASSERT_EQ(s_At(texels, x, y).a, 1.0f) << x << "," << y;
        }
    }
    EXPECT_GT(partial, 0); // some pixel centres fall within the soft edge
}

TEST_F(Renderer2DTest, ImagesAreSpreadUprightOverTheUnitShape)
{
    // A 64 x 36 image of distinct texels over the whole canvas: each output pixel lands on a
    // texel centre and shows it (to the filter's rounding); a white shape colour keeps it.
    Texels source(std::size_t{kWidth} * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            source[y * kWidth + x] = glm::vec4(static_cast<float>(x) / 64.0f, static_cast<float>(y) / 36.0f, 0.5f, 1);
        }
    }
    auto picture = s_Shared->MakeImage(kWidth, kHeight, source);
    const std::int32_t slot = picture->GetBindlessHandle().index;
    Renderer().AddShape({.type = 0, .transform = s_Place({960, 540}, {1920, 1080}), .image = slot});
    const Texels whole = Draw(glm::vec4(0, 0, 0, 1));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        orv::render::test::ExpectNear(whole[i], source[i], 1e-5f, std::to_string(i));
    }

    // The sub-rectangle from (0.25, 0.5) of size (0.5, 0.25), tinted: lookups interpolate
    // between texels and stay half a texel inside the rectangle.
    Renderer().AddShape({.type = 0,
                         .transform = s_Place({960, 540}, {1920, 1080}),
                         .color = {1, 1, 1, 0.5f},
                         .image = slot,
                         .uvOffset = {0.25f, 0.5f},
                         .uvScale = {0.5f, 0.25f}});
    const Texels part = Draw(glm::vec4(0, 0, 0, 1));
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            const glm::vec2 uv = glm::clamp(glm::vec2(0.25f, 0.5f) + glm::vec2(0.5f, 0.25f) * (glm::vec2(x, y) + 0.5f) /
                                                                         glm::vec2(kWidth, kHeight),
                                            glm::vec2(0.25f, 0.5f) + 0.5f / glm::vec2(kWidth, kHeight),
                                            glm::vec2(0.75f, 0.75f) - 0.5f / glm::vec2(kWidth, kHeight));
            // Linear interpolation of a linear ramp: the texel value at the point sampled.
            const glm::vec2 texel = uv * glm::vec2(kWidth, kHeight) - 0.5f;
            const glm::vec2 value = texel / glm::vec2(64.0f, 36.0f);
            const glm::vec4 got = s_At(part, x, y);
            ASSERT_NEAR(got.r, value.x * 0.5f, 2e-3f) << x << "," << y;
            ASSERT_NEAR(got.g, value.y * 0.5f, 2e-3f) << x << "," << y;
            ASSERT_NEAR(got.b, 0.25f, 1e-6f) << x << "," << y;
        }
    }
}

TEST_F(Renderer2DTest, TextMatchesTheRasterisedGlyphsAwayFromTheirEdges)
{
    const orv::render::Font& font = DejaVu();
    ASSERT_NE(font.atlas, nullptr);
    EXPECT_EQ(font.atlas->GetName(), "TtfFontLoader atlas");
    // "HIT" at 15 canvas units per font pixel (half an output pixel): 24-pixel text, its pen
    // at output pixel (6, 4).
    const std::string text = "HIT";
    const float k = 15.0f;
    const glm::vec2 origin(180, 120);
    Renderer().AddText({.font = &font, .text = text, .transform = s_Place(origin, {k, k})});
    const Texels texels = Draw(glm::vec4(0, 0, 0, 1));

    // stb_truetype's coverage of the same glyphs at the same pens (0.5 output pixels per font
    // pixel), pixel by pixel.
    const std::vector<std::byte> bytes = s_ReadFile(kDejaVuSans);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    stbtt_fontinfo info{};
    ASSERT_TRUE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)));
    const float scale = stbtt_ScaleForPixelHeight(&info, 48.0f) * k / kPixel;
    std::vector<int> coverage(std::size_t{kWidth} * kHeight, 0);
    float pen = 0.0f;
    std::uint32_t previous = 0;
    for (const char c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (previous != 0 && font.kerning.contains(orv::render::KerningKey(previous, code))) {
            pen += font.kerning.at(orv::render::KerningKey(previous, code));
        }
        const glm::vec2 at = (origin + k * glm::vec2(pen, font.ascent)) / kPixel;
        const glm::vec2 whole = glm::floor(at);
        int w = 0, h = 0, x0 = 0, y0 = 0;
        unsigned char* bitmap =
            stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, at.x - whole.x, at.y - whole.y, c, &w, &h, &x0, &y0);
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const int x = static_cast<int>(whole.x) + x0 + i, y = static_cast<int>(whole.y) + y0 + j;
                if (x >= 0 && y >= 0 && x < static_cast<int>(kWidth) && y < static_cast<int>(kHeight)) {
                    coverage[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] += bitmap[j * w + i];
                }
            }
        }
        stbtt_FreeBitmap(bitmap, nullptr);
        pen += font.glyphs.at(code).advance;
        previous = code;
    }
    int inked = 0;
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            const int covered = coverage[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
            const glm::vec4 got = s_At(texels, x, y);
            if (covered >= 255) {
                ++inked;
                ASSERT_EQ(got, glm::vec4(1.0f)) << x << "," << y;
            } else if (covered == 0) {
                ASSERT_EQ(got, glm::vec4(0, 0, 0, 1)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(inked, 40);
}

TEST_F(Renderer2DTest, ShapesThatCannotBeDrawnAreLeftOutAndEmptyFramesChangeNothing)
{
    const glm::vec4 background(0.25f, 0.5f, 0.75f, 1);
    // Nothing queued: the image is untouched.
    for (const glm::vec4& texel : Draw(background)) {
        ASSERT_EQ(texel, background);
    }
    // Only shapes whose transform has no inverse (an animated scale through 0, a NaN): the
    // frame draws nothing and the list is emptied.
    Renderer().AddShape({.type = 0, .transform = s_Place({960, 540}, {0, 100})});
    Renderer().AddShape({.type = 1, .transform = s_Place({960, 540}, {NAN, 100})});
    for (const glm::vec4& texel : Draw(background)) {
        ASSERT_EQ(texel, background);
    }
    EXPECT_TRUE(Renderer().GetShapes().empty());
    // Mixed with a drawable shape: the drawable one alone, with no NaN anywhere.
    Renderer().AddShape({.type = 0, .transform = s_Place({960, 540}, {0, 0})});
    Renderer().AddShape({.type = 0, .transform = s_Place({15, 15}, {30, 30}), .color = {1, 0, 0, 1}});
    const Texels texels = Draw(background);
    EXPECT_EQ(texels[0], glm::vec4(1, 0, 0, 1));
    for (std::size_t i = 1; i < texels.size(); ++i) {
        ASSERT_EQ(texels[i], background) << i;
    }
}

TEST_F(Renderer2DTest, TransparentBackgroundOutsideShapesBecomesZero)
{
    // Destination alpha below 0.000001 gives (0, 0, 0, 0), inside or outside shapes alike.
    Renderer().AddShape({.type = 0, .transform = s_Place({15, 15}, {30, 30}), .color = {1, 1, 1, 0}});
    const Texels texels = Draw(glm::vec4(0.5f, 0.5f, 0.5f, 0.0f), 4, 4);
    for (const glm::vec4& texel : texels) {
        ASSERT_EQ(texel, glm::vec4(0.0f));
    }
}

TEST_F(Renderer2DTest, ShapeBufferGrowsToTheFrameCountAndIsReused)
{
    struct Case {
        int shapes;
        std::uint64_t capacity;
    };
    const std::uint64_t start = Renderer().GetShapeBufferCapacity();
    for (const Case c : {Case{static_cast<int>(start) + 3, start + 3}, Case{1, start + 3},
                         Case{static_cast<int>(start) + 5, start + 5}}) {
        for (int i = 0; i < c.shapes; ++i) {
            // Over the first of 4 x 4 pixels (480 x 270 canvas units each).
            Renderer().AddShape({.type = 0, .transform = s_Place({240, 135}, {480, 270}), .color = {0, 0, 1, 1}});
        }
        const Texels texels = Draw(glm::vec4(0, 0, 0, 1), 4, 4);
        EXPECT_EQ(texels[0], glm::vec4(0, 0, 1, 1));
        EXPECT_EQ(Renderer().GetShapeBufferCapacity(), c.capacity);
    }
}

TEST_F(Renderer2DTest, ShapeRecordsMatchTheShadersLayout)
{
    const orv::gpu::ShaderModule* module = s_Shared->device.GetShaderCache().Get("/shaders/2d/shape2d.slang.spv");
    const orv::gpu::ShaderStructDesc* record = module->FindStruct("Shape");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, Renderer2D::kShapeRecordSize);
    const Shape shape{.type = 7,
                      .transform = glm::mat3(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), glm::vec3(7, 8, 9)),
                      .color = {10, 11, 12, 13},
                      .imageIsMsdf = true,
                      .msdfScale = 14,
                      .image = -1,
                      .uvOffset = {15, 16},
                      .uvScale = {17, 18}};
    std::array<std::byte, Renderer2D::kShapeRecordSize> bytes{};
    Renderer2D::PackShape(shape, bytes.data());
    const auto at = [&](const char* member) {
        const auto* found = record->FindMember(member);
        EXPECT_NE(found, nullptr) << member;
        return found ? found->offset : 0u;
    };
    const auto u32 = [&](std::uint32_t offset) {
        std::uint32_t v = 0;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    };
    const auto f32 = [&](std::uint32_t offset) {
        float v = 0;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    };
    EXPECT_EQ(u32(at("type")), 7u);
    EXPECT_EQ(u32(at("image")), 0xFFFFFFFFu);
    EXPECT_EQ(u32(at("imageIsMsdf")), 1u);
    EXPECT_EQ(f32(at("msdfScale")), 14.0f);
    // Rows of the column-major matrix: (1, 4, 7, 0), (2, 5, 8, 0), (3, 6, 9, 0).
    const std::array<float, 12> rows{1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0};
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(f32(at("transform") + 4 * i), rows[i]) << i;
    }
    EXPECT_EQ(f32(at("color") + 12), 13.0f);
    EXPECT_EQ(f32(at("uvOffset") + 4), 16.0f);
    EXPECT_EQ(f32(at("uvScale") + 4), 18.0f);
}

} // namespace
} // namespace tarnel::common
