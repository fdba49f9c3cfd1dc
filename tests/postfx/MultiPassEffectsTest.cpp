// Bloom, anisotropic flare and depth of field on lavapipe, through the chain on tiny images:
// flat inputs with results worked out by hand, the direction of the streaks, the energy of a
// blurred point, and the chain's stand-in depth.

#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"
#include "runtime/postfx/MultiPassEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace tarnel::postfx {
namespace {

using orv::render::test::ExpectNear;
using orv::render::test::Texels;

class MultiPassEffects : public orv::render::test::GpuFixture {
protected:
    // Runs what is queued from `input` into an output of its size; returns the output texels.
    Texels Run(orv::gpu::Image& input, const std::vector<orv::gpu::Image*>& extra = {})
    {
        auto output = MakeFlat(input.GetWidth(), input.GetHeight(), glm::vec4(-1.0f));
        Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, input, *output, extra); });
        return ReadBack(*output);
    }

    // A black image with one texel of `value` at (x, y).
    std::unique_ptr<orv::gpu::Image> MakePoint(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                               std::uint32_t y, float value)
    {
        Texels texels(std::size_t{width} * height, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        texels[std::size_t{y} * width + x] = glm::vec4(value, value, value, 1.0f);
        return MakeImage(width, height, texels);
    }

    void ExpectFlat(const Texels& texels, const glm::vec4& expected, float tolerance, const std::string& what)
    {
        for (std::size_t i = 0; i < texels.size(); ++i) {
            ExpectNear(texels[i], expected, tolerance, what + " texel " + std::to_string(i));
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }

    orv::render::PostFXChain chain{device};
};

TEST_F(MultiPassEffects, BloomOfAFlatInputAddsSixLevelsOfTheThresholdedCopy)
{
    // Luma 2 passes the threshold 1 with k = 0.25: every level holds 0.5 and the accumulated
    // level 0 holds 6 x 0.5 = 3, added with the intensity. A 16x9 output has levels of down
    // to one texel, each of them written.
    auto input = MakeFlat(16, 9, glm::vec4(2.0f, 2.0f, 2.0f, 0.5f));
    struct Case {
        BloomParams params;
        float expected;
    };
    for (const Case& c :
         {Case{{1.0f, 1.0f, 1.0f, 1.0f}, 5.0f}, Case{{1.0f, 0.5f, 1.0f, 1.0f}, 3.5f},
          Case{{1.0f, 0.0f, 1.0f, 1.0f}, 2.0f}, Case{{1.0f, -3.0f, 1.0f, 1.0f}, 2.0f},
          // A threshold of 0 (or below) lets everything through: levels of 2.
          Case{{-1.0f, 1.0f, 1.0f, 1.0f}, 14.0f},
          // Radius below 1 acts as 1; a falloff of 0 as 0.01 per level.
          Case{{1.0f, 1.0f, 0.0f, 0.0f},
               2.0f + 0.5f * (1.0f + 0.01f * (1.0f + 0.01f * (1.0f + 0.01f * (1.0f + 0.01f * (1.0f + 0.01f)))))}}) {
        chain.Add<Bloom>(c.params);
        const Texels first = Run(*input);
        ExpectFlat(first, glm::vec4(glm::vec3(c.expected), 1.0f), 2e-3f * c.expected, "bloom");
        chain.Add<Bloom>(c.params);
        EXPECT_EQ(Run(*input), first) << "the same input gives the same output";
    }
}

TEST_F(MultiPassEffects, ParametersThatAreNotNumbersOrBelowTheirBoundsGiveTheInput)
{
    // A project's keyframes can hand any float to an effect: a NaN threshold or intensity acts
    // as 0, so bloom and flare add nothing; a NaN length, direction or lens keeps the image
    // defined.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto input = MakeFlat(16, 9, glm::vec4(2.0f, 2.0f, 2.0f, 0.5f));
    const std::vector<std::pair<const char*, void (*)(orv::render::PostFXChain&, float, float)>> cases{
        {"bloom",
         [](auto& chain, float nan, float) {
             chain.template Add<Bloom>({nan, nan, nan, nan});
         }},
        {"bloom of negative intensity",
         [](auto& chain, float, float) {
             chain.template Add<Bloom>({1.0f, -2.0f, 1.0f, 1.0f});
         }},
        {"flare",
         [](auto& chain, float nan, float) {
             chain.template Add<AnisotropicFlare>({nan, nan, nan, nan, nan});
         }},
        {"flare of negative intensity and infinite length",
         [](auto& chain, float, float inf) {
             chain.template Add<AnisotropicFlare>({0.0f, -1.0f, inf, 1.0f, inf});
         }},
        {"depth of field",
         [](auto& chain, float nan, float) {
             chain.template Add<DepthOfField>({nan, nan, nan, nan});
         }},
        {"depth of field of zero focus and f-number",
         [](auto& chain, float, float) {
             chain.template Add<DepthOfField>({30.0f, 0.0f, 0.0f, 24.0f});
         }},
    };
    for (const auto& [name, add] : cases) {
        add(chain, nan, inf);
        ExpectFlat(Run(*input), glm::vec4(2.0f, 2.0f, 2.0f, 1.0f), 2e-3f, name);
    }
}

TEST_F(MultiPassEffects, FlareOfLengthZeroAddsTheAttenuatedQuarterSizeCopy)
{
    // Every blur tap lands on the centre: each pass keeps 0.5 + 0.5 x 0.95 of it.
    auto input = MakeFlat(32, 16, glm::vec4(2.0f, 2.0f, 2.0f, 1.0f));
    const float streak = 0.5f * std::pow(0.975f, 5.0f);
    chain.Add<AnisotropicFlare>({1.0f, 2.0f, 0.0f, 1.0f, 0.3f});
    ExpectFlat(Run(*input), glm::vec4(glm::vec3(2.0f + 2.0f * streak), 1.0f), 2e-3f, "flare of length 0");

    // Intensity 0: the input, alpha 1; the falloff changes nothing.
    chain.Add<AnisotropicFlare>({1.0f, 0.0f, 50.0f, 0.0f, 0.0f});
    ExpectFlat(Run(*input), glm::vec4(2.0f, 2.0f, 2.0f, 1.0f), 1e-4f, "flare of intensity 0");
}

TEST_F(MultiPassEffects, FlareStreaksRunAlongTheirDirection)
{
    // A bright block at the centre of a black 64x64 image; long streaks (length 100: about
    // 1.7 quarter-size texels per step) either horizontal or vertical.
    Texels texels(64 * 64, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    for (int y = 30; y < 34; ++y) {
        for (int x = 30; x < 34; ++x) {
            texels[static_cast<std::size_t>(y * 64 + x)] = glm::vec4(50.0f, 50.0f, 50.0f, 1.0f);
        }
    }
    auto input = MakeImage(64, 64, texels);
    const auto at = [](const Texels& t, int x, int y) { return t[static_cast<std::size_t>(y * 64 + x)].r; };
    for (const float direction : {0.0f, std::numbers::pi_v<float> / 2.0f}) {
        chain.Add<AnisotropicFlare>({1.0f, 1.0f, 100.0f, 1.0f, direction});
        const Texels out = Run(*input);
        const float along = direction == 0.0f ? at(out, 48, 32) : at(out, 32, 48);
        const float across = direction == 0.0f ? at(out, 32, 48) : at(out, 48, 32);
        EXPECT_GT(along, 0.01f) << "direction " << direction;
        EXPECT_GT(along, 10.0f * across) << "direction " << direction;
    }
}

TEST_F(MultiPassEffects, DepthOfFieldLeavesTheFocusPlaneSharp)
{
    // Depth d with 10 / (1000 - 999.99 d) = 1.5 m, the node's focus distance.
    const float focused = (1000.0f - 10.0f / 1.5f) / 999.99f;
    auto depth = MakeFlat(16, 16, glm::vec4(focused, 0.0f, 0.0f, 1.0f));
    Texels texels(16 * 16);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float v = static_cast<float>((i * 7) % 16) / 4.0f;
        texels[i] = glm::vec4(v, 1.0f - v, 0.5f, 0.25f);
    }
    auto input = MakeImage(16, 16, texels);
    chain.Add<DepthOfField>(DepthOfFieldParams{});
    const Texels out = Run(*input, {depth.get(), nullptr});
    for (std::size_t i = 0; i < texels.size(); ++i) {
        ExpectNear(out[i], glm::vec4(glm::vec3(texels[i]), 1.0f), 2e-3f, "texel " + std::to_string(i));
    }
}

TEST_F(MultiPassEffects, DepthOfFieldSpreadsAPointOverItsRadiusAndKeepsItsEnergy)
{
    // The chain's stand-in depth is 1 (the far plane): a far radius of about 9.82 pixels for
    // the node's lens, read at every pixel of the larger output.
    const float radius = 9.82f;
    auto input = MakePoint(64, 64, 32, 32, 100.0f);
    chain.Add<DepthOfField>(DepthOfFieldParams{});
    const Texels out = Run(*input);
    float energy = 0.0f;
    float outside = 0.0f;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float v = out[static_cast<std::size_t>(y * 64 + x)].r;
            energy += v;
            if (std::hypot(x - 32.0f, y - 32.0f) > radius * std::numbers::sqrt2_v<float> + 2.0f) {
                outside += std::abs(v);
            }
        }
    }
    EXPECT_NEAR(energy, 100.0f, 2.0f);
    EXPECT_LT(outside, 0.01f * energy) << "light beyond the kernel's reach";
    // Along the point's row the disc holds about 100 / (pi r^2) = 0.33 out to the radius (plus
    // one texel of filtering) and nothing beyond.
    const auto row = [&](int dx) { return out[static_cast<std::size_t>(32 * 64 + 32 + dx)].r; };
    for (const int dx : {0, 3, 6, 9}) {
        EXPECT_NEAR(row(dx), 1.0f / (std::numbers::pi_v<float> * radius * radius) * 100.0f, 0.15f) << dx;
    }
    for (const int dx : {12, 16}) {
        EXPECT_NEAR(row(dx), 0.0f, 1e-4f) << dx;
    }
}

TEST_F(MultiPassEffects, DepthOfFieldOfAFlatImageWithTheStandInDepthIsTheImage)
{
    auto input = MakeFlat(24, 12, glm::vec4(0.5f, 0.25f, 1.0f, 0.3f));
    // The last lens puts the focus at 0.001 x the focal length, where the radius formula
    // divides by zero.
    for (const DepthOfFieldParams params : {DepthOfFieldParams{}, DepthOfFieldParams{30.0f, 2.8f, 0.03f, 0.0f}}) {
        chain.Add<DepthOfField>(params);
        ExpectFlat(Run(*input), glm::vec4(0.5f, 0.25f, 1.0f, 1.0f), 2e-3f, "flat through the depth of field");
    }
}

} // namespace
} // namespace tarnel::postfx
