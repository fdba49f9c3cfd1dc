// The 2D layer in the player: a production with a white box and a line of text (DejaVu Sans
// packed into its archive) shows both over the finished frame, captured from the window; the
// frame after the clip, without shapes, shows neither.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "data/TokenWriter.h"

#include "player/Standalone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "Test crew - Layer";
constexpr double kClipEnd = 0.5;
constexpr std::uint64_t kGraphRoot = 0xFFFFFFFFFFFFFFFEull;
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void s_Vec2(tarnel::test::TokenWriter& w, const char* name, float x, float y)
{
    w.PropertyHeader(true, 4, name).B(false).Fs({x, y}).EndProperty();
}

void s_White(tarnel::test::TokenWriter& w, const char* name)
{
    w.PropertyHeader(true, 6, name).B(false).Fs({1, 1, 1, 1}).EndProperty();
}

// Canvas (1920 x 1080) placements, a sixth of them in the 320 x 180 window: the box covers
// canvas 280..680 x 340..740 (window 46..113 x 56..123); the text starts at canvas (1000,
// 300), three times the font's size (window from x 166, y 50 to about 75).
std::string s_LayerProject()
{
    tarnel::test::TokenWriter w;
    w.S("- BEGIN PROJECT -").S("Layer").S("Test crew").F(120).U(1);
    w.S("- BEGIN TIMELINE -").S("Master").U(1);
    w.S("- BEGIN TRACK -").B(false).S("- BEGIN NODEGRAPH -").U(4).U(0).U(3);

    w.NodeRecord(0x10000002, 1, kGraphRoot).U(3); // Root2D
    s_Vec2(w, "translation", 0, 0);
    w.AnimatedFloat("orientation", 0);
    s_Vec2(w, "scale", 1, 1);
    w.Links({});

    w.NodeRecord(0x10, 2, 1).U(8); // Shape2D: a white box
    w.StaticInt("type", 0).StaticString("imagePath", "");
    s_White(w, "color");
    s_Vec2(w, "uvOffset", 0, 0);
    s_Vec2(w, "uvScale", 1, 1);
    s_Vec2(w, "translation", 480, 540);
    w.AnimatedFloat("orientation", 0);
    s_Vec2(w, "scale", 400, 400);
    w.Links({});

    w.NodeRecord(0x20, 3, 1).U(7); // Text2D: a line of text
    w.StaticString("text", "Tarnel 2D").StaticString("fontPath", "/fonts/DejaVuSans.ttf");
    s_White(w, "color");
    w.AnimatedFloat("spacing", 1);
    s_Vec2(w, "translation", 1000, 300);
    w.AnimatedFloat("orientation", 0);
    s_Vec2(w, "scale", 3, 3);
    w.Links({});

    w.U(0).U(0).S("- END NODEGRAPH -");
    w.U(1).S("- BEGIN CLIP -").F(0).F(static_cast<float>(kClipEnd)).F(1).U(0).S("- END CLIP -");
    w.S("- END TRACK -").S("- END TIMELINE -").S("- END PROJECT -");
    return w.Text();
}

bool s_IsWhite(Rgb c)
{
    return c.r >= 250 && c.g >= 250 && c.b >= 250;
}

bool s_IsBlack(Rgb c)
{
    return c.r <= 3 && c.g <= 3 && c.b <= 3;
}

// What the window shows of the layer: box pixels white, corners and the gap between the box
// and the text black, and some of the text's pixels bright.
struct LayerView {
    bool box = true;
    bool black = true;
    int textPixels = 0;
};

LayerView s_Look(const Capture& shot)
{
    LayerView view;
    for (int y = 60; y <= 120; y += 10) {
        for (int x = 50; x <= 110; x += 10) {
            view.box = view.box && s_IsWhite(shot.At(x, y));
        }
    }
    const int w = shot.width - 1;
    const int h = shot.height - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}, {130, 60}, {150, 100}, {120, 170}}) {
        view.black = view.black && s_IsBlack(shot.At(x, y));
    }
    for (int y = 45; y < 85; ++y) {
        for (int x = 160; x < 319; ++x) {
            view.textPixels += shot.At(x, y).r > 128 ? 1 : 0;
        }
    }
    return view;
}

TEST(Player2D, ShowsTheBoxAndTheTextOverTheFrameWhileTheClipPlays)
{
    std::string why;
    ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    ScratchDirectory scratch;
    const fs::path archive = PackProduction(
        scratch.Path(), {.project = s_LayerProject(), .copies = {{"fonts/DejaVuSans.ttf", kDejaVuSans}}});

    bool sawLayer = false;
    bool sawEnd = false;
    StandaloneHooks hooks;
    hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
        const bool playing = stats.time < kClipEnd;
        if (playing ? sawLayer : sawEnd) {
            return;
        }
        const unsigned long window = WaitForWindow(kTitle, 10s);
        ASSERT_NE(window, 0u) << "no window titled " << kTitle;
        const Capture shot = GrabUntil(
            window,
            [&](const Capture& c) {
                const LayerView view = s_Look(c);
                return playing ? view.box && view.black && view.textPixels > 0 : !view.box && view.textPixels == 0;
            },
            10s);
        ASSERT_EQ(shot.width, 320);
        ASSERT_EQ(shot.height, 180);
        const LayerView view = s_Look(shot);
        if (playing) {
            EXPECT_TRUE(view.box) << "box pixels are not white";
            EXPECT_TRUE(view.black) << "corners or the gap are not black";
            // The text's strokes cover a good part of its line, not a stray pixel or two.
            EXPECT_GT(view.textPixels, 100);
            EXPECT_LT(view.textPixels, 160 * 40 / 2);
            sawLayer = true;
        } else {
            // The frame at the end has no active clip: nothing of the layer remains.
            EXPECT_TRUE(s_IsBlack(shot.At(80, 90)));
            EXPECT_EQ(view.textPixels, 0);
            sawEnd = true;
        }
    };
    RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);
    EXPECT_TRUE(sawLayer);
    EXPECT_TRUE(sawEnd);
}

} // namespace
