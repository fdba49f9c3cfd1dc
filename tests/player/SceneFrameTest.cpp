// A production with a camera, a sun and a GLB mesh plays through the player's frame: the
// captured window shows the lit red square in the middle and the renderer's black background
// (no environment map) around it. Frames without a scene (between its clips, at the end) are
// black under the 2D layer.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "player/Standalone.h"
#include "renderer/SquareGlb.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMeshPath = "models/square.glb";

// The square of side 2 scaled by 1.5 at the origin facing +z; a white sun of intensity 4
// shining along -z (its local +z turned half a turn about y); the camera 4 units up +z looking
// down -z with a 45 degree field of view: one track with those clips. With `box`, a second
// track draws a white box of the 2D layer (window 30..70 x 70..110, left of the square) from
// the first clip's start to the last one's end. Written through the node factories.
std::string SceneProject(const std::vector<tarnel::demo::Clip>& clips, bool box = false)
{
    using tarnel::demo::NodeType;
    tarnel::demo::RegisterSceneNodeLibrary();
    tarnel::demo::Project project;
    project.name = "Scene";
    project.author = "Test crew";
    tarnel::demo::Track& track = project.timelines.front().tracks.emplace_back();
    track.clips = clips;
    tarnel::tools::GraphBuilder g(track.graph);
    g.Add(NodeType::Mesh)
        .Set("assetPath", fmt::format("/{}", kMeshPath))
        .Place(glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.5f));
    g.Add(NodeType::Light)
        .Set("type", 0)
        .Set("color", glm::vec3(1.0f))
        .Set("intensity", 4.0f)
        .Place(glm::vec3(0.0f), tarnel::tools::Quat(0.0f, 1.0f, 0.0f, 0.0f));
    g.Add(NodeType::Camera).Set("fov", 45.0f).Set("zBounds", glm::vec2(0.01f, 250.0f)).Place({0.0f, 0.0f, 4.0f});
    if (box) {
        tarnel::demo::Track& layer = project.timelines.front().tracks.emplace_back();
        layer.clips.push_back({clips.front().start, clips.back().end, 1.0, {}});
        tarnel::tools::GraphBuilder g2(layer.graph);
        const tarnel::tools::NodeRef root = g2.Add(NodeType::Root2D);
        g2.Add(NodeType::Shape2D, root)
            .Set("type", 0)
            .Set("color", glm::vec4(1.0f))
            .Set("translation", glm::vec2(300.0f, 540.0f))
            .Set("scale", glm::vec2(240.0f));
    }
    return tarnel::tools::WriteProjectText(project);
}

std::string GlbText()
{
    const glb_test::Bytes bytes = tarnel::common::test::RedSquareGlb("scene frame red");
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class SceneFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }

    ScratchDirectory m_Scratch;
};

TEST_F(SceneFrame, CameraSunAndGlbMeshShowTheLitMeshOnTheBackground)
{
    ProductionFiles files{SceneProject({{0.0, 0.3, 1.0, {}}})};
    files.extraFiles = {{kMeshPath, GlbText()}};
    const fs::path archive = PackProduction(m_Scratch.Path(), files);
    const int width = static_cast<int>(kWidth);
    const int height = static_cast<int>(kHeight);
    const auto lit = [&](const Capture& c) {
        return c.width >= width && c.height >= height && c.At(width / 2, height / 2).r > 100;
    };
    Capture shot;
    StandaloneHooks hooks;
    hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
        if (stats.index != 0) {
            return;
        }
        const unsigned long window = WaitForWindow("Test crew - Scene", 10s);
        ASSERT_NE(window, 0u);
        shot = GrabUntil(window, lit, 10s);
    };
    RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);

    ASSERT_TRUE(lit(shot)) << "the mesh never showed";
    // On the square (it spans about 90% of the height): the sun lights the red base colour, so
    // red dominates and green equals blue under the white light.
    for (const auto& [x, y] : {std::pair{width / 2, height / 2}, std::pair{width / 2 - 60, height / 2 + 60},
                               std::pair{width / 2 + 60, height / 2 - 60}}) {
        const Rgb mesh = shot.At(x, y);
        EXPECT_GT(mesh.r, 150) << "mesh (" << x << ", " << y << ")";
        EXPECT_GT(mesh.r, mesh.g + 60) << "mesh (" << x << ", " << y << ")";
        EXPECT_NEAR(mesh.g, mesh.b, 3) << "mesh (" << x << ", " << y << ")";
    }
    // Left and right of the square, and the corners: the background without an environment
    // map is black.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{width - 3, height / 2}, std::pair{2, height - 3},
                               std::pair{width - 3, height - 3}, std::pair{30, height / 2}}) {
        const Rgb background = shot.At(x, y);
        EXPECT_LE(background.r + background.g + background.b, 3) << "background (" << x << ", " << y << ")";
    }
}

// What a region of the window shows: every pixel black, every pixel white, or the lit square.
enum class Shows { Black, White, Square };

bool s_Shows(const Capture& c, int x0, int y0, int x1, int y1, Shows what)
{
    for (int y = y0; y <= y1; y += 4) {
        for (int x = x0; x <= x1; x += 4) {
            const Rgb p = c.At(x, y);
            const bool ok = what == Shows::Black   ? p.r + p.g + p.b <= 3
                            : what == Shows::White ? std::min({p.r, p.g, p.b}) >= 250
                                                   : p.r > 150 && p.r > p.g + 60;
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// The scene's clips [0, 0.5) and [0.75, 1), the box over [0, 1): at fixed steps of 0.25 s the
// frames at 0 and 0.25 draw the square, 0.5 falls between the clips (the box alone), 0.75 draws
// again and 1.0 is the end frame (no clip at all). In real time only the end frame is sure to
// be presented. A frame without a scene shows black (the renderer drew nothing: no earlier
// frame's image, through the gamma fix alone, in its place) and the box over it.
TEST_F(SceneFrame, FramesWithoutASceneAreBlackUnderThe2DLayerBetweenClipsAndAtTheEnd)
{
    ProductionFiles files{SceneProject({{0.0, 0.5, 1.0, {}}, {0.75, 1.0, 1.0, {}}}, true)};
    files.extraFiles = {{kMeshPath, GlbText()}};
    const fs::path archive = PackProduction(m_Scratch.Path(), files);
    const int w = static_cast<int>(kWidth) - 1;
    const int h = static_cast<int>(kHeight) - 1;
    // The square's middle, right of the box, and the corners the square does not reach.
    const auto square = [&](const Capture& c, Shows what) { return s_Shows(c, 150, 60, 230, 120, what); };
    const auto box = [&](const Capture& c, Shows what) { return s_Shows(c, 34, 74, 66, 106, what); };
    const auto corners = [&](const Capture& c) {
        return s_Shows(c, 0, 0, 8, 8, Shows::Black) && s_Shows(c, w - 8, h - 8, w, h, Shows::Black);
    };
    using Look = std::function<bool(const Capture&)>;
    const Look drawn = [&](const Capture& c) { return square(c, Shows::Square) && box(c, Shows::White); };
    const Look gap = [&](const Capture& c) { return square(c, Shows::Black) && box(c, Shows::White) && corners(c); };
    const Look end = [&](const Capture& c) { return square(c, Shows::Black) && box(c, Shows::Black) && corners(c); };

    for (const double step : {0.25, 0.0}) {
        SCOPED_TRACE(step > 0.0 ? "fixed steps" : "real time");
        // The frames looked at, by name, and what each must show.
        std::vector<std::pair<std::string, const Look*>> expected{{"end", &end}};
        if (step > 0.0) {
            expected.insert(expected.begin(), {{"drawn", &drawn}, {"gap", &gap}});
        }
        std::vector<std::string> seen;
        StandaloneHooks hooks;
        hooks.fixedStep = step;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            std::string what = stats.time >= 1.0 ? "end" : "";
            if (step > 0.0 && (stats.time == 0.25 || stats.time == 0.5)) {
                what = stats.time == 0.25 ? "drawn" : "gap";
            }
            const auto frame = std::find_if(expected.begin(), expected.end(), [&](auto& e) { return e.first == what; });
            if (frame == expected.end()) {
                return;
            }
            const Look& look = *frame->second;
            const unsigned long window = WaitForWindow("Test crew - Scene", 10s);
            ASSERT_NE(window, 0u);
            const Capture shot = GrabUntil(window, look, 10s);
            ASSERT_EQ(shot.width, static_cast<int>(kWidth));
            ASSERT_EQ(shot.height, static_cast<int>(kHeight));
            const Rgb centre = shot.At(160, 90);
            const Rgb inBox = shot.At(50, 90);
            EXPECT_TRUE(look(shot)) << what << " frame at " << stats.time << " s: centre (" << centre.r << ", "
                                    << centre.g << ", " << centre.b << "), box (" << inBox.r << ", " << inBox.g << ", "
                                    << inBox.b << ")";
            seen.push_back(what);
        };
        RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);
        std::vector<std::string> names;
        for (const auto& [name, look] : expected) {
            names.push_back(name);
        }
        EXPECT_EQ(seen, names);
    }
}

} // namespace
