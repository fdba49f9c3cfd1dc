// The Light and Camera nodes against a recording renderer: the light record and its units,
// the camera's view and projection, composed transforms, and the frames that set no camera.

#include "demo/SceneNodeHarness.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel::demo::test {
namespace {

// The scene this file's tests build on: Empty3D, Light and Camera registered.
struct LightCameraScene : SceneHarness {
    // Registers the node types before any test adds a node; Empty3D comes from the transform set
    // and serves as a parent.
    LightCameraScene()
    {
        RegisterTransformNodes();
        RegisterLightCameraNodes();
    }
};

// A default light is type 1 with white colour, intensity 10, radius 0 and the identity world
// transform. Its spot angles come back as 15 and 30 degrees expressed in radians.
TEST(LightNode, ADefaultLightIsAPointLightAtTheOriginWithSpotAnglesInRadians)
{
    LightCameraScene scene;
    scene.Add(NodeType::Light);
    // RunFrame returns the number of commands emitted, here the light's single command.
    EXPECT_EQ(scene.RunFrame(), 1u);

    ASSERT_EQ(scene.renderer.lights.size(), 1u);
    const auto& [light, world] = scene.renderer.lights[0];
    EXPECT_EQ(light.type, 1);
    EXPECT_EQ(light.color, glm::vec3(1.0f));
    EXPECT_EQ(light.intensity, 10.0f);
    EXPECT_EQ(light.radius, 0.0f);
    EXPECT_NEAR(light.spotAngles.x, 0.2617994f, 1e-7f);
    EXPECT_NEAR(light.spotAngles.y, 0.5235988f, 1e-7f);
    EXPECT_EQ(world, glm::mat4(1.0f));
}

TEST(LightNode, PassesItsPinsAndItsWorldTransformComposedWithTheParent)
{
    LightCameraScene scene;
    const auto parent = scene.Add(NodeType::Empty3D);
    scene.SetPin(parent, "translation", glm::vec3(10.0f, 0.0f, 0.0f));
    const auto light = scene.Add(NodeType::Light, parent);
    scene.SetPin(light, "type", 2);
    scene.SetPin(light, "color", glm::vec3(1.0f, 0.5f, 0.25f));
    scene.SetPin(light, "intensity", 3.0f);
    scene.SetPin(light, "radius", 0.5f); // passed on as given, whatever the type
    // Spot angles are given in degrees: 90 and 45 come back as pi/2 and pi/4.
    scene.SetPin(light, "spotAngles", glm::vec2(90.0f, 45.0f));
    scene.SetPin(light, "translation", glm::vec3(0.0f, 2.0f, 0.0f));
    // A quarter turn about +y: the light's +z axis points along +x.
    scene.SetPin(light, "orientation", glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.lights.size(), 1u);
    const auto& [desc, world] = scene.renderer.lights[0];
    EXPECT_EQ(desc.type, 2);
    EXPECT_EQ(desc.color, glm::vec3(1.0f, 0.5f, 0.25f));
    EXPECT_EQ(desc.intensity, 3.0f);
    EXPECT_EQ(desc.radius, 0.5f);
    EXPECT_NEAR(desc.spotAngles.x, 1.5707963f, 1e-6f);
    EXPECT_NEAR(desc.spotAngles.y, 0.7853982f, 1e-6f);
    // The world transform is the parent's translation (10, 0, 0) times the light's own transform.
    // Its origin therefore lands at (10, 2, 0), and the quarter turn about +y carries its +z axis
    // to +x.
    ExpectNear(world * glm::vec4(0, 0, 0, 1), glm::vec4(10, 2, 0, 1));
    ExpectNear(world * glm::vec4(0, 0, 1, 0), glm::vec4(1, 0, 0, 0));
}

TEST(LightNode, DoesNothingWithoutARendererOrTheSceneBit)
{
    LightCameraScene scene;
    scene.Add(NodeType::Light);
    // Every category bit except the scene bit is set: the frame still counts the command, yet no
    // renderer call is made.
    scene.context.categoryMask = ~std::uint32_t{CategoryScene3D};
    EXPECT_EQ(scene.RunFrame(), 1u); // the command is emitted and tests the bit itself
    EXPECT_TRUE(scene.renderer.calls.empty());

    scene.context.categoryMask = 0xFFFFFFFFu;
    // With all bits back on but no renderer, there is still nothing to record.
    scene.backend.renderer = nullptr;
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.calls.empty());
}

TEST(CameraNode, ADefaultCameraHasTheIdentityViewAndTheRightHandedZeroToOneProjection)
{
    LightCameraScene scene;
    scene.Add(NodeType::Camera);
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.cameras.size(), 1u);
    const auto& [view, projection] = scene.renderer.cameras[0];
    EXPECT_EQ(view, glm::mat4(1.0f));
    // fov 45, aspect 16/9, depth bounds (0.01, 250).
    glm::mat4 expected(0.0f);
    // [1][1] = 1 / tan(22.5 degrees) = 2.4142137, and [0][0] = 2.4142137 x 9 / 16 = 1.357995.
    // [2][2] = 250 / (0.01 - 250) = -1.00004, and [3][2] = -250 x 0.01 / (250 - 0.01) =
    // -0.0100004. [2][3] = -1 makes w the negated view depth.
    expected[0][0] = 1.357995f;
    expected[1][1] = 2.4142137f;
    expected[2][2] = -1.00004f;
    expected[2][3] = -1.0f;
    expected[3][2] = -0.0100004f;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(projection[c][r], expected[c][r], 2e-6f) << "[" << c << "][" << r << "]";
        }
    }
    // View depth -near lands on 0, -far on 1; a point up the top edge of the view at depth
    // -1 lands on y = 1.
    const glm::vec4 nearPoint = projection * glm::vec4(0.0f, 0.0f, -0.01f, 1.0f);
    const glm::vec4 farPoint = projection * glm::vec4(0.0f, 0.0f, -250.0f, 1.0f);
    const glm::vec4 topEdge = projection * glm::vec4(0.0f, std::tan(glm::radians(22.5f)), -1.0f, 1.0f);
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-5f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-5f);
    EXPECT_NEAR(topEdge.y / topEdge.w, 1.0f, 1e-5f);
}

TEST(CameraNode, TheViewIsTheFullInverseOfTheComposedTransform)
{
    LightCameraScene scene;
    const auto rig = scene.Add(NodeType::Empty3D);
    scene.SetPin(rig, "translation", glm::vec3(0.0f, 0.0f, 5.0f));
    const auto camera = scene.Add(NodeType::Camera, rig);
    scene.SetPin(camera, "scale", glm::vec3(2.0f));
    scene.SetPin(camera, "fov", 90.0f);
    scene.SetPin(camera, "zBounds", glm::vec2(1.0f, 11.0f));
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.cameras.size(), 1u);
    const auto& [view, projection] = scene.renderer.cameras[0];
    // The camera sits at (0, 0, 5); its scale of 2 halves every distance in view space.
    ExpectNear(view * glm::vec4(0, 0, 5, 1), glm::vec4(0, 0, 0, 1));
    // The camera's world transform is translate (0, 0, 5) times scale 2. Its inverse maps (0, 0,
    // 1), 4 units in front, to depth -4 / 2 = -2.
    ExpectNear(view * glm::vec4(0, 0, 1, 1), glm::vec4(0, 0, -2, 1));
    EXPECT_NEAR(projection[1][1], 1.0f, 1e-6f); // tan(45 degrees)
    EXPECT_NEAR(projection[0][0], 9.0f / 16.0f, 1e-6f);
    // With near 1 and far 11, [2][2] = 11 / (1 - 11) = -1.1 and [3][2] = -11 x 1 / (11 - 1) =
    // -1.1. The aspect stays the default 16/9, which gives 9/16.
    EXPECT_NEAR(projection[2][2], -1.1f, 1e-6f);
    EXPECT_NEAR(projection[3][2], -1.1f, 1e-6f);
}

TEST(CameraNode, TheProjectionTakesTheBackendsAspectRatio)
{
    LightCameraScene scene;
    scene.Add(NodeType::Camera);
    scene.backend.aspectRatio = 2.0f;
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.cameras.size(), 1u);
    // Only [0][0] depends on the aspect: 2.4142137 / 2.
    EXPECT_NEAR(scene.renderer.cameras[0].projection[0][0], 2.4142137f / 2.0f, 1e-6f);
}

TEST(CameraNode, ADegenerateCameraSetsNoCameraAndLeavesAnEarlierOne)
{
    struct Case {
        const char* what;
        glm::vec3 scale;
        glm::vec2 zBounds;
        float fov;
    };
    // Each case breaks one input of the later camera, and the frame must keep the earlier good
    // camera as the only one set.
    const Case cases[] = {
        {"zero scale", glm::vec3(1.0f, 0.0f, 1.0f), glm::vec2(0.01f, 250.0f), 45.0f},
        {"zero depth bounds", glm::vec3(1.0f), glm::vec2(0.0f, 0.0f), 45.0f},
        {"equal depth bounds", glm::vec3(1.0f), glm::vec2(5.0f, 5.0f), 45.0f},
        {"zero field of view", glm::vec3(1.0f), glm::vec2(0.01f, 250.0f), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightCameraScene scene;
        const auto good = scene.Add(NodeType::Camera);
        scene.SetPin(good, "translation", glm::vec3(0.0f, 1.0f, 0.0f));
        // Position y values of 0 and 1 order the walk, so the good camera is reached first.
        scene.NodeOf(good).position.y = 0.0f;
        const auto bad = scene.Add(NodeType::Camera);
        scene.NodeOf(bad).position.y = 1.0f; // walked after the good camera
        scene.SetPin(bad, "scale", c.scale);
        scene.SetPin(bad, "zBounds", c.zBounds);
        scene.SetPin(bad, "fov", c.fov);
        // Both camera commands are emitted, but only one of them sets a camera.
        EXPECT_EQ(scene.RunFrame(), 2u);
        ASSERT_EQ(scene.renderer.cameras.size(), 1u);
        ExpectNear(scene.renderer.cameras[0].view * glm::vec4(0, 1, 0, 1), glm::vec4(0, 0, 0, 1));

        scene.renderer.Clear();
        // With the good camera disabled, the degenerate one on its own sets nothing.
        scene.NodeOf(good).enabled = false;
        scene.RunFrame();
        EXPECT_TRUE(scene.renderer.cameras.empty());
    }
}

TEST(CameraNode, ANearBoundOfZeroStillGivesACamera)
{
    LightCameraScene scene;
    const auto camera = scene.Add(NodeType::Camera);
    scene.SetPin(camera, "zBounds", glm::vec2(0.0f, 100.0f));
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.cameras.size(), 1u);
    // With near 0, [3][2] = -100 x 0 / (100 - 0) = 0, and the camera is still set, unlike the
    // equal-bounds cases.
    EXPECT_EQ(scene.renderer.cameras[0].projection[3][2], 0.0f);
}

TEST(CameraNode, TheLastCameraOfTheWalkIsSetLastAndDoesNothingWithoutARenderer)
{
    LightCameraScene scene;
    const auto first = scene.Add(NodeType::Camera);
    scene.SetPin(first, "translation", glm::vec3(1.0f, 0.0f, 0.0f));
    // The child camera's transform composes with the first camera's, and the walk reaches it after
    // its parent, so it is set second.
    const auto second = scene.Add(NodeType::Camera, first); // walked after its parent
    scene.SetPin(second, "translation", glm::vec3(0.0f, 1.0f, 0.0f));
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.cameras.size(), 2u);
    // The child camera is mounted on the first: it sits at (1, 1, 0).
    ExpectNear(scene.renderer.cameras[1].view * glm::vec4(1, 1, 0, 1), glm::vec4(0, 0, 0, 1));

    scene.renderer.Clear();
    // Without a renderer, neither camera records anything.
    scene.backend.renderer = nullptr;
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.calls.empty());
}

} // namespace
} // namespace tarnel::demo::test
