// A production with a camera, a sun and a GLB mesh plays through the player's frame: the
// captured window shows the lit red square in the middle and the renderer's black background
// (no environment map) around it.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "player/Standalone.h"
#include "renderer/SquareGlb.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMeshPath = "models/square.glb";

// The square of side 2 scaled by 1.5 at the origin facing +z; a white sun of intensity 4
// shining along -z (its local +z turned half a turn about y); the camera 4 units up +z looking
// down -z with a 45 degree field of view. Written through the node factories.
std::string SceneProject(double length)
{
    using tarnel::demo::NodeType;
    tarnel::demo::RegisterSceneNodeLibrary();
    tarnel::demo::Project project;
    project.name = "Scene";
    project.author = "Test crew";
    tarnel::demo::Track& track = project.timelines.front().tracks.emplace_back();
    track.clips.push_back({0.0, length, 1.0, {}});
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
    ProductionFiles files{SceneProject(0.3)};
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

} // namespace
