// A production whose post-effect nodes carry pins plays through the player's frame: a colour
// grading lift brightens the black scene and a vignette after it darkens the corners.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "player/Standalone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

// Colour grading with a lift of 0.5 and its other pins at their defaults, then a vignette of
// intensity 0.5 and smoothness 1.2, over one clip of `length` seconds.
std::string GradedVignetteProject(double length)
{
    const std::string grading = "Color grading";
    const std::vector<std::string> gradingPins{AnimatedPin("exposure", grading, {0.0f}),
                                               AnimatedPin("temperature", grading, {0.0f}),
                                               AnimatedPin("tint", grading, {0.0f}),
                                               AnimatedPin("contrastPivot", grading, {0.5f}),
                                               AnimatedPin("contrastStrength", grading, {1.0f}),
                                               AnimatedPin("saturation", grading, {1.0f}),
                                               AnimatedPin("lift", grading, {0.5f, 0.5f, 0.5f}),
                                               AnimatedPin("gamma", grading, {1.0f, 1.0f, 1.0f}),
                                               AnimatedPin("gain", grading, {1.0f, 1.0f, 1.0f})};
    const std::vector<std::string> vignettePins{AnimatedPin("intensity", "Vignette", {0.5f}),
                                                AnimatedPin("smoothness", "Vignette", {1.2f})};
    return GraphProject("Graded", "Test crew",
                        {NodeText(0x40000, 1, 0.0f, gradingPins), NodeText(0x50000, 2, 1.0f, vignettePins)}, length);
}

int Brightness(const Rgb& c)
{
    return c.r + c.g + c.b;
}

// The 8-bit value the window shows for a linear value: the swapchain is B8G8R8A8_SRGB, which
// encodes what the frame writes.
int Shown(double linear)
{
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(encoded * 255.0));
}

class PostEffectFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }

    ScratchDirectory m_Scratch;
};

TEST_F(PostEffectFrame, GradingLiftAndVignetteDarkenTheCornersOfTheCapturedFrame)
{
    const fs::path archive = PackProduction(m_Scratch.Path(), {GradedVignetteProject(0.3)});
    const int width = static_cast<int>(kWidth);
    const int height = static_cast<int>(kHeight);
    // The scene is black: the lift makes it 0.5, the vignette halves the corners (the pixels
    // next to them lie beyond its smoothness of 1.2 as well), and the gamma fix raises both to
    // the power 2.2: about 0.2176 at the centre (128 once encoded) and 0.0474 at the corners (61).
    const int centreValue = Shown(std::pow(0.5, 2.2));
    const int cornerValue = Shown(std::pow(0.25, 2.2));
    const auto lit = [&](const Capture& c) {
        return c.width >= width && c.height >= height && Brightness(c.At(width / 2, height / 2)) > 3 * 100;
    };
    Capture shot;
    StandaloneHooks hooks;
    hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
        if (stats.index != 0) {
            return;
        }
        const unsigned long window = WaitForWindow("Test crew - Graded", 10s);
        ASSERT_NE(window, 0u);
        shot = GrabUntil(window, lit, 10s);
    };
    RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);

    ASSERT_TRUE(lit(shot)) << "the centre never lit up";
    const Rgb centre = shot.At(width / 2, height / 2);
    EXPECT_NEAR(centre.r, centreValue, 3);
    EXPECT_NEAR(centre.g, centreValue, 3);
    EXPECT_NEAR(centre.b, centreValue, 3);
    for (const auto [x, y] :
         {std::pair{1, 1}, std::pair{width - 2, 1}, std::pair{1, height - 2}, std::pair{width - 2, height - 2}}) {
        const Rgb corner = shot.At(x, y);
        EXPECT_LT(Brightness(corner), Brightness(centre) / 2) << "corner (" << x << ", " << y << ")";
        EXPECT_NEAR(corner.r, cornerValue, 3) << "corner (" << x << ", " << y << ")";
    }
}

} // namespace
