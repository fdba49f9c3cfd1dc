// AgX tone mapping and colour grading on lavapipe, through the chain on tiny flat images,
// against values worked out by hand.

#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"
#include "runtime/postfx/ColourTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarnel::postfx {
namespace {

using orv::render::test::ExpectNear;
using orv::render::test::Texels;

class ColourTransforms : public orv::render::test::GpuFixture {
protected:
    // The first texel after the queued effect ran over a flat 4x4 input of `colour`.
    template <typename Effect>
    glm::vec4 Apply(const typename Effect::Params& params, const glm::vec4& colour)
    {
        auto input = MakeFlat(4, 4, colour);
        auto output = MakeFlat(4, 4, glm::vec4(-1.0f));
        chain.Add<Effect>(params);
        Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, *input, *output, {}); });
        const Texels texels = ReadBack(*output);
        for (const glm::vec4& texel : texels) {
            EXPECT_EQ(texel, texels[0]) << "a flat input gives a flat output";
        }
        return texels[0];
    }

    orv::render::PostFXChain chain{device};
};

TEST_F(ColourTransforms, AgXAtTheNodeDefaultsIsTheBaseCurveAndKeepsAlpha)
{
    struct Case {
        float in;
        float exposure;
        float out;
    };
    for (const Case c : {Case{1.0f, 0.0f, 0.590f}, Case{0.18f, 0.0f, 0.2145f}, Case{16.0f, 0.0f, 0.995f},
                         Case{0.5f, 1.0f, 0.590f}, Case{0.0f, 0.0f, 0.0f}}) {
        TonemapAGXParams params;
        params.exposure = c.exposure;
        const glm::vec4 out = Apply<TonemapAGX>(params, glm::vec4(c.in, c.in, c.in, 0.3f));
        ExpectNear(out, glm::vec4(c.out, c.out, c.out, 0.3f), 2e-3f, "AgX of " + std::to_string(c.in));
    }
}

TEST_F(ColourTransforms, AgXLookStaysFiniteWhereTheCurveDipsBelowZero)
{
    // Black reaches the look at -0.00232: a power of it must not turn into NaN.
    TonemapAGXParams params;
    params.power = glm::vec3(2.2f, 0.5f, 3.0f);
    params.saturation = 1.5f;
    const glm::vec4 out = Apply<TonemapAGX>(params, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    ExpectNear(out, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), 1e-4f, "AgX look of black");

    // One channel's look base below zero next to two above it: that channel counts as 0 and
    // the saturation mix keeps the others (a NaN there would spread to every channel).
    params = TonemapAGXParams{};
    params.offset = glm::vec3(-0.7f, 0.0f, 0.0f);
    params.saturation = 0.5f;
    ExpectNear(Apply<TonemapAGX>(params, glm::vec4(1.0f)), glm::vec4(0.0f, 0.60825f, 0.55826f, 1.0f), 2e-3f,
               "a look below zero in red");

    params = TonemapAGXParams{};
    params.slope = glm::vec3(0.0f);
    params.offset = glm::vec3(0.5f);
    // A look that ignores the input: y = 0.5 everywhere, then outset, gamma 2.2 and the
    // display matrix of a neutral grey (rows summing to 1).
    const float grey = std::pow(0.5f, 2.2f);
    ExpectNear(Apply<TonemapAGX>(params, glm::vec4(3.0f, 0.1f, 0.0f, 1.0f)), glm::vec4(grey, grey, grey, 1.0f), 2e-3f,
               "a constant look");
}

TEST_F(ColourTransforms, ColorGradingAtTheNodeDefaultsReturnsTheInputWithAlphaOne)
{
    for (const glm::vec4& in :
         {glm::vec4(0.25f, 0.5f, 0.75f, 0.2f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(2.0f, 3.0f, 0.1f, 1.0f)}) {
        const glm::vec4 out = Apply<ColorGrading>(ColorGradingParams{}, in);
        ExpectNear(out, glm::vec4(glm::vec3(in), 1.0f), 2e-4f * std::max(1.0f, in.g), "identity");
    }
    // Negative light counts as none.
    ExpectNear(Apply<ColorGrading>(ColorGradingParams{}, glm::vec4(-1.0f, 0.5f, -0.2f, 1.0f)),
               glm::vec4(0.0f, 0.5f, 0.0f, 1.0f), 2e-4f, "negative inputs");
}

TEST_F(ColourTransforms, ColorGradingMovesLightnessSaturationLiftGammaAndGainAsWorkedOut)
{
    struct Case {
        const char* name;
        ColorGradingParams params;
        glm::vec3 in;
        glm::vec3 out;
    };
    ColorGradingParams grey;
    grey.saturation = 0.0f;
    ColorGradingParams contrast;
    contrast.contrastStrength = 2.0f;
    ColorGradingParams liftGammaGain;
    liftGammaGain.lift = glm::vec3(0.1f);
    liftGammaGain.gain = glm::vec3(2.0f);
    liftGammaGain.gamma = glm::vec3(2.0f);
    ColorGradingParams exposure;
    exposure.exposure = 1.0f;
    const float redLightness = 0.627955f; // Oklab L of linear red
    const std::vector<Case> cases{
        // A neutral grey of the same Oklab lightness: L^3 in every channel.
        {"saturation 0 of red", grey, glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(std::pow(redLightness, 3.0f))},
        // Greys of lightness 0.6 and 0.4 move to about 0.816 and 0.184 around the pivot 0.5.
        {"contrast above the pivot", contrast, glm::vec3(0.216f), glm::vec3(std::pow(0.816228f, 3.0f))},
        {"contrast below the pivot", contrast, glm::vec3(0.064f), glm::vec3(std::pow(0.183772f, 3.0f))},
        {"contrast at the pivot", contrast, glm::vec3(0.125f), glm::vec3(0.125f)},
        {"lift, gamma, gain", liftGammaGain, glm::vec3(0.25f), glm::vec3(std::sqrt(0.6f))},
        {"one stop", exposure, glm::vec3(0.1f, 0.2f, 0.3f), glm::vec3(0.2f, 0.4f, 0.6f)},
    };
    for (const Case& c : cases) {
        ExpectNear(Apply<ColorGrading>(c.params, glm::vec4(c.in, 0.5f)), glm::vec4(c.out, 1.0f), 1e-3f, c.name);
    }
}

TEST_F(ColourTransforms, NonFiniteOrDegenerateParametersGiveADefinedImage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ColorGradingParams grading;
    grading.exposure = nan;
    grading.lift = glm::vec3(inf);
    grading.contrastStrength = -1.0f;
    const glm::vec4 graded = Apply<ColorGrading>(grading, glm::vec4(0.3f, 0.4f, 0.5f, 1.0f));
    // A contrast of 0 sends a lightness far from the pivot towards infinity.
    ColorGradingParams flatContrast;
    flatContrast.contrastStrength = 0.0f;
    const glm::vec4 bright = Apply<ColorGrading>(flatContrast, glm::vec4(8.0f, 8.0f, 8.0f, 1.0f));
    TonemapAGXParams agx;
    agx.exposure = inf;
    agx.saturation = nan;
    const glm::vec4 mapped = Apply<TonemapAGX>(agx, glm::vec4(0.3f, 0.4f, 0.5f, 1.0f));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(graded[i])) << "grading channel " << i;
        EXPECT_TRUE(std::isfinite(mapped[i])) << "AgX channel " << i;
        // Lightness above the pivot runs off to the bound: far brighter than the input, but
        // finite (an infinity would turn into NaN on the way back from Oklab).
        EXPECT_TRUE(std::isfinite(bright[i])) << "contrast 0 channel " << i;
        EXPECT_GT(bright[i], i < 3 ? 8.0f : 0.5f) << "contrast 0 channel " << i;
    }
}

} // namespace
} // namespace tarnel::postfx
