// The single-pass post effects on lavapipe, queued through the chain on tiny images: the
// numbers each program must produce, its alpha rule, its borders, and several uses in a frame.

#include "engine/core/HashString.h"
#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"
#include "runtime/postfx/PostEffects.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnel::postfx {
namespace {

using orv::render::test::ExpectNear;
using orv::render::test::Texels;

class PostEffects : public orv::render::test::GpuFixture {
protected:
    // Runs the queued effects from `input` into a new output of the given size; returns its
    // texels.
    Texels Run(orv::gpu::Image& input, std::uint32_t width, std::uint32_t height,
               const std::vector<orv::gpu::Image*>& extra = {})
    {
        auto output = MakeFlat(width, height, glm::vec4(-1.0f));
        Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, input, *output, extra); });
        return ReadBack(*output);
    }

    orv::render::PostFXChain chain{device};
};

TEST_F(PostEffects, ColourTransformsGiveTheirNumbersAndKeepAlpha)
{
    struct Case {
        const char* name;
        void (*add)(orv::render::PostFXChain&);
        glm::vec4 in;
        glm::vec4 out;
    };
    const std::array cases{
        Case{"gamma of mid-grey",
             [](auto& c) { c.template Add<FixGamma>({}); },
             {0.5f, 0.5f, 0.5f, 0.25f},
             {0.21764f, 0.21764f, 0.21764f, 0.25f}},
        Case{"gamma of negative and HDR values",
             [](auto& c) { c.template Add<FixGamma>({}); },
             {-0.5f, 0.0f, 2.0f, 0.75f},
             {0.0f, 0.0f, 4.5948f, 0.75f}},
        Case{"grayscale of red",
             [](auto& c) { c.template Add<Grayscale>({}); },
             {1.0f, 0.0f, 0.0f, 0.4f},
             {0.3f, 0.3f, 0.3f, 0.4f}},
        Case{"grayscale weights",
             [](auto& c) { c.template Add<Grayscale>({}); },
             {0.0f, 1.0f, 1.0f, 1.0f},
             {0.7f, 0.7f, 0.7f, 1.0f}},
        Case{"tonemap of one and zero",
             [](auto& c) { c.template Add<Tonemap>({}); },
             {1.0f, 0.0f, 3.0f, 0.6f},
             {0.5f, 0.0f, 0.75f, 0.6f}},
    };
    for (const auto& c : cases) {
        auto input = MakeFlat(16, 9, c.in);
        c.add(chain);
        const auto texels = Run(*input, 16, 9);
        ExpectNear(texels[0], c.out, 1e-4f, c.name);
        ExpectNear(texels[16 * 9 - 1], c.out, 1e-4f, c.name);
    }
}

TEST_F(PostEffects, AnOutputLargerThanTheInputRepeatsTheInputsEdge)
{
    // The last effect writes the caller's output, which may be larger than the input: pixels
    // beyond the input take its last row and column instead of reading outside it.
    auto input = MakeFlat(8, 4, glm::vec4(0.5f, 0.5f, 0.5f, 0.25f));
    const glm::vec4 gamma{0.21764f, 0.21764f, 0.21764f, 0.25f};
    chain.Add<FixGamma>({});
    const auto texels = Run(*input, 16, 9);
    ExpectNear(texels[0], gamma, 1e-4f, "inside the input");
    ExpectNear(texels[16 * 9 - 1], gamma, 1e-4f, "beyond both edges");
    chain.Add<Vignette>({0.0f, 1.2f});
    ExpectNear(Run(*input, 16, 9)[16 * 9 - 1], {0.5f, 0.5f, 0.5f, 1.0f}, 1e-4f, "vignette beyond both edges");
}

TEST_F(PostEffects, VignetteKeepsTheCentreAndHalvesTheCornersWithItsDefaults)
{
    const glm::vec4 colour(0.8f, 0.4f, 0.2f, 0.5f);
    // Intensity 0: colour unchanged, alpha 1.
    auto wide = MakeFlat(16, 9, colour);
    chain.Add<Vignette>({0.0f, 1.2f});
    for (const auto& texel : Run(*wide, 16, 9)) {
        ExpectNear(texel, {0.8f, 0.4f, 0.2f, 1.0f}, 1e-6f, "intensity 0");
    }

    // The defaults darken the corners of a 16:9 image to half.
    chain.Add<Vignette>(VignetteParams{});
    const auto corners = Run(*wide, 16, 9);
    for (const auto index : {0, 15, 8 * 16, 8 * 16 + 15}) {
        ExpectNear(corners[index], {0.4f, 0.2f, 0.1f, 1.0f}, 1e-6f, fmt::format("corner {}", index));
    }

    // An odd-sized image has a pixel on the centre, which keeps its colour.
    auto odd = MakeFlat(15, 9, colour);
    chain.Add<Vignette>(VignetteParams{});
    ExpectNear(Run(*odd, 15, 9)[4 * 15 + 7], {0.8f, 0.4f, 0.2f, 1.0f}, 1e-6f, "centre");
}

TEST_F(PostEffects, MotionBlurReproducesStillPixelsAndSpreadsMovingOnes)
{
    // A white column at x = 8 on black.
    Texels column(16 * 9, glm::vec4(0.0f, 0.0f, 0.0f, 0.5f));
    for (std::uint32_t y = 0; y < 9; ++y) {
        column[y * 16 + 8] = glm::vec4(1.0f, 1.0f, 1.0f, 0.5f);
    }
    auto input = MakeImage(16, 9, column);

    // No renderer has drawn: the chain's stand-in holds no motion.
    chain.Add<MotionBlur>({1.0f});
    const auto still = Run(*input, 16, 9, {nullptr, nullptr});
    for (std::uint32_t i = 0; i < still.size(); ++i) {
        ExpectNear(still[i], {column[i].r, column[i].g, column[i].b, 1.0f}, 1e-6f, fmt::format("still texel {}", i));
    }

    // Half the image width to the right, at strength 0 and 1.
    auto motion = MakeFlat(16, 9, glm::vec4(0.5f, 0.0f, 0.0f, 0.0f));
    chain.Add<MotionBlur>({0.0f});
    ExpectNear(Run(*input, 16, 9, {nullptr, motion.get()})[8], {1.0f, 1.0f, 1.0f, 1.0f}, 1e-6f, "strength 0");

    // Samples 8/7 px apart from -4 to +4 px: only the two at +-4/7 px reach the column, each
    // with weight 3/7 under linear filtering.
    chain.Add<MotionBlur>({1.0f});
    const auto moved = Run(*input, 16, 9, {nullptr, motion.get()});
    const float expected = 2.0f * (3.0f / 7.0f) / 8.0f;
    EXPECT_NEAR(moved[4 * 16 + 8].r, expected, 2e-3f);
    EXPECT_NEAR(moved[4 * 16 + 0].r, 0.0f, 1e-6f);
}

TEST_F(PostEffects, FXAAKeepsFlatImagesAndWritesItsBorder)
{
    auto flat = MakeFlat(16, 9, glm::vec4(0.3f, 0.6f, 0.2f, 0.5f));
    chain.Add<FXAA>({});
    const auto texels = Run(*flat, 16, 9);
    for (std::uint32_t i = 0; i < texels.size(); ++i) {
        ExpectNear(texels[i], {0.3f, 0.6f, 0.2f, 1.0f}, 1e-6f, fmt::format("texel {}", i));
    }

    const auto& block = static_cast<const FXAA*>(chain.FindEffect(FXAA::Name()))->GetBlock();
    auto copy = block;
    EXPECT_EQ(copy["SourceSize"].Get<glm::vec4>(), glm::vec4(16.0f, 9.0f, 1.0f / 16.0f, 1.0f / 9.0f));
    EXPECT_EQ(copy["OutputSize"].Get<glm::vec4>(), glm::vec4(16.0f, 9.0f, 1.0f / 16.0f, 1.0f / 9.0f));

    // A lone white pixel is a one-pixel feature: it blends 3/4 of the way to the mean of its
    // 3x3 neighbourhood (1/9), 1 + (1/9 - 1) * 3/4 = 1/3, while its neighbours keep their colour
    // (a straight edge would be left alone: nothing along it ends the search).
    Texels dot(16 * 9, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    dot[4 * 16 + 8] = glm::vec4(1.0f);
    auto input = MakeImage(16, 9, dot);
    chain.Add<FXAA>({});
    const auto smoothed = Run(*input, 16, 9);
    ExpectNear(smoothed[4 * 16 + 8], {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f}, 1e-5f, "the dot");
    for (const auto index : {4 * 16 + 7, 4 * 16 + 9, 3 * 16 + 8, 5 * 16 + 8}) {
        ExpectNear(smoothed[index], {0.0f, 0.0f, 0.0f, 1.0f}, 1e-6f, fmt::format("neighbour {}", index));
    }
}

TEST_F(PostEffects, SeveralUsesInOneFrameEachKeepTheirParameters)
{
    auto input = MakeFlat(16, 9, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    chain.Add<Vignette>({0.5f, 1.2f});
    chain.Add<Vignette>({0.2f, 1.2f});
    ExpectNear(Run(*input, 16, 9)[0], {0.4f, 0.4f, 0.4f, 1.0f}, 1e-3f, "corner after both vignettes");

    // Tonemap, grayscale, then the gamma fix: (1, 0, 0) -> 0.5 red -> grey 0.15 -> 0.15^2.2.
    auto red = MakeFlat(16, 9, glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    chain.Add<Tonemap>({});
    chain.Add<Grayscale>({});
    chain.Add<FixGamma>({});
    const float grey = std::pow(0.15f, 2.2f);
    ExpectNear(Run(*red, 16, 9)[5], {grey, grey, grey, 0.5f}, 1e-3f, "three effects");
    EXPECT_EQ(chain.GetEffectCount(), 4u);
}

TEST_F(PostEffects, EffectsRefuseImagesTheirProgramsCannotReach)
{
    auto input = MakeFlat(4, 4, glm::vec4(0.0f));
    orv::gpu::ImageDesc desc;
    desc.format = orv::gpu::EFormat::R32G32B32A32Sfloat;
    desc.width = 4;
    desc.height = 4;
    desc.usage = orv::gpu::EImageUsage::Sampled; // no storage usage
    orv::gpu::Image sampledOnly(device, desc);
    Tonemap tonemap(device);
    Record([&](const orv::gpu::CommandEncoder& encoder) {
        EXPECT_THROW(tonemap.Execute(encoder, *input, sampledOnly, {}, {}), std::invalid_argument);
    });
    MotionBlur blur(device);
    Record([&](const orv::gpu::CommandEncoder& encoder) {
        EXPECT_THROW(blur.Execute(encoder, *input, *input, {}, {1.0f}), std::invalid_argument);
    });
}

} // namespace
} // namespace tarnel::postfx
