// Skinned meshes in the 3D renderer on lavapipe at 64 x 36: a quad whose one joint slides it
// along x by the animation time. Its G-buffer follows the pose with the motion of the pose
// since last frame; instances of one mesh share the pose of its first submission, skinned
// once per frame; a skinned mesh without normals shades with its face's normal.

#include "RendererTestSupport.h"

#include "engine/render/Skin.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::render::Skin;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr int kCentreY = 18;
constexpr float kCameraDistance = 3.0f;

class SkinnedGBuffer : public RendererSuite {
protected:
    void SetUp() override
    {
        RendererSuite::SetUp();
        if (!Skin::IsInitialized()) {
            Skin::Initialize(s_Shared->platform.GetVfs(), Device());
        }
    }
    // The skinning pipeline goes before the suite's device.
    static void TearDownTestSuite()
    {
        if (s_Shared) {
            Device().WaitIdle();
        }
        Skin::Shutdown();
        RendererSuite::TearDownTestSuite();
    }

    // MakeQuad's square with every vertex bound to one joint, which "slide" moves from x = 0
    // to x = 4 over 4 s: at time t the square is shifted by (t, 0, 0).
    static std::unique_ptr<orv::render::Mesh> MakeSkinnedQuad(bool withNormals)
    {
        orv::render::MeshData data;
        data.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        if (withNormals) {
            data.normals.assign(4, glm::vec3(0, 0, 1));
        }
        data.joints.assign(4, glm::uvec4(0));
        data.weights.assign(4, glm::vec4(1, 0, 0, 0));
        data.indices = {0, 1, 2, 0, 2, 3};
        data.subMeshes.push_back({.name = "skinned quad", .material = 0, .firstIndex = 0, .indexCount = 6});
        auto mesh = std::make_unique<orv::render::Mesh>();
        orv::render::UploadMeshData(Device(), data, "skinned quad transform", *mesh);

        std::vector<Skin::Node> nodes(1);
        nodes[0].name = "root";
        std::vector<Skin::Animation> animations(1);
        animations[0].name = "slide";
        animations[0].duration = 4.0f;
        animations[0].channels = {Skin::Channel{.node = 0,
                                                .path = Skin::kTranslation,
                                                .times = {0.0f, 4.0f},
                                                .values = {glm::vec4(0, 0, 0, 1), glm::vec4(4, 0, 0, 1)}}};
        mesh->skin = std::make_unique<Skin>(std::move(nodes), std::move(animations));
        mesh->skin->CreateJointBuffer(Device(), "skinned quad joints");
        mesh->BuildAccelerationStructures(Device(), nullptr);
        return mesh;
    }

    static orv::render::MeshInstance Sliding(orv::render::Mesh& mesh, float time)
    {
        orv::render::MeshInstance instance(&mesh);
        instance.animation = "slide";
        instance.animationTime = time;
        return instance;
    }

    static GBuffer RenderFrame(orv::gpu::Image& output)
    {
        Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, kCameraDistance), glm::vec3(0), glm::vec3(0, 1, 0)),
                             Projection(kWidth, kHeight));
        return RendererSuite::RenderFrame(output);
    }

    // The pixel column that sees world x on the plane z = 0.
    static int Column(float x)
    {
        const float ndc = Projection(kWidth, kHeight)[0][0] * x / kCameraDistance;
        return static_cast<int>(std::floor((ndc + 1.0f) * 0.5f * kWidth));
    }

    // The motion of a point of the plane z = 0 that moved by dx along x.
    static float MotionX(float dx) { return 0.5f * Projection(kWidth, kHeight)[0][0] * dx / kCameraDistance; }

    static bool Covered(const GBuffer& g, float x) { return g.At(kZBufferR32, Column(x), kCentreY).x < 1.0f; }
};

TEST_F(SkinnedGBuffer, PoseFollowsTheAnimationWithLastFramesPoseAsMotion)
{
    auto mesh = MakeSkinnedQuad(true);
    auto output = MakeOutput(kWidth, kHeight);
    struct Frame {
        float time;
        float motion; // the pose's shift since the previous frame
    };
    // The first frame has no previous pose (no motion of its own); then 0.5 further; then still.
    float previousTime = 0.0f;
    for (const Frame frame : {Frame{0.0f, 0.0f}, Frame{0.5f, 0.5f}, Frame{0.5f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "time " << frame.time << " after " << previousTime);
        orv::render::MeshInstance instance = Sliding(*mesh, frame.time);
        Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        const GBuffer g = RenderFrame(*output);
        // The square covers [time - 1, time + 1] along x.
        EXPECT_TRUE(Covered(g, frame.time - 0.8f));
        EXPECT_TRUE(Covered(g, frame.time + 0.8f));
        EXPECT_FALSE(Covered(g, frame.time - 1.3f));
        EXPECT_FALSE(Covered(g, frame.time + 1.3f));
        for (const float x : {frame.time, frame.time + 0.7f}) {
            const glm::vec4 motion = g.At(kMotionVectors, Column(x), kCentreY);
            EXPECT_NEAR(motion.x, MotionX(frame.motion), 2e-4f) << "at x " << x;
            EXPECT_NEAR(motion.y, 0.0f, 2e-4f) << "at x " << x;
        }
        if (frame.motion != 0.0f) {
            EXPECT_GT(std::abs(g.At(kMotionVectors, Column(frame.time), kCentreY).x), 0.01f);
        }
        previousTime = frame.time;
    }
}

TEST_F(SkinnedGBuffer, InstancesOfOneMeshShareTheFirstSubmissionsPose)
{
    auto mesh = MakeSkinnedQuad(true);
    auto output = MakeOutput(kWidth, kHeight);
    // Half-size squares around x = -1.5 and x = +1.5; the pose's shift t becomes t / 2.
    const glm::mat4 left = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-1.5f, 0, 0)), glm::vec3(0.5f));
    const glm::mat4 right = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, 0, 0)), glm::vec3(0.5f));
    struct Frame {
        float first;
        float second;
    };
    for (const Frame frame : {Frame{0.0f, 1.0f}, Frame{0.5f, 3.0f}}) {
        SCOPED_TRACE(testing::Message() << "times " << frame.first << ", " << frame.second);
        orv::render::MeshInstance a = Sliding(*mesh, frame.first);
        orv::render::MeshInstance b = Sliding(*mesh, frame.second);
        Renderer().SubmitMeshInstance(&a, left, 0);
        Renderer().SubmitMeshInstance(&b, right, 0);
        const GBuffer g = RenderFrame(*output);
        // Both squares in the first submission's pose: [c - 0.5, c + 0.5] + first / 2.
        const float shift = frame.first / 2.0f;
        for (const float centre : {-1.5f, 1.5f}) {
            EXPECT_TRUE(Covered(g, centre + shift - 0.4f)) << centre;
            EXPECT_TRUE(Covered(g, centre + shift + 0.4f)) << centre;
            EXPECT_FALSE(Covered(g, centre + shift + 0.7f)) << centre;
            EXPECT_FALSE(Covered(g, centre + shift - 0.7f)) << centre;
        }
        if (frame.first != 0.0f) {
            // Last frame's pose was the first submission's too (time 0): both moved by 0.25.
            for (const float centre : {-1.5f, 1.5f}) {
                const glm::vec4 motion = g.At(kMotionVectors, Column(centre + shift), kCentreY);
                EXPECT_NEAR(motion.x, MotionX(shift), 2e-4f) << centre;
            }
        }
    }
}

TEST_F(SkinnedGBuffer, SkinnedMeshWithoutNormalsShadesWithItsFace)
{
    auto mesh = MakeSkinnedQuad(false);
    auto output = MakeOutput(kWidth, kHeight);
    const float angle = glm::radians(30.0f);
    orv::render::MeshInstance instance = Sliding(*mesh, 0.0f);
    Renderer().SubmitMeshInstance(&instance, glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 1, 0)), 0);
    const GBuffer g = RenderFrame(*output);
    EXPECT_EQ(mesh->skinned[orv::render::Mesh::kSkinnedNormals], nullptr);
    // The face turned 30 degrees about y: normal (sin 30, 0, cos 30), octahedral (x / |n|1, 0).
    const float expected = std::sin(angle) / (std::sin(angle) + std::cos(angle));
    const glm::vec4 rt1 = g.At(kGBuffer1, kWidth / 2, kCentreY);
    orv::render::test::ExpectNear(rt1, {expected, 0, expected, 0}, 2e-3f, "rt1");
    const glm::vec4 lit = ReadBack(*output)[kCentreY * kWidth + kWidth / 2];
    EXPECT_TRUE(std::isfinite(lit.r) && std::isfinite(lit.g) && std::isfinite(lit.b));
}

TEST_F(SkinnedGBuffer, WithoutTheSkinningPipelineTheBindPoseIsDrawn)
{
    Skin::Shutdown();
    auto mesh = MakeSkinnedQuad(true);
    auto output = MakeOutput(kWidth, kHeight);
    orv::render::MeshInstance instance = Sliding(*mesh, 0.5f);
    Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
    const GBuffer g = RenderFrame(*output);
    Skin::Initialize(s_Shared->platform.GetVfs(), Device());
    EXPECT_EQ(mesh->skinned[orv::render::Mesh::kSkinnedPositions], nullptr);
    EXPECT_TRUE(Covered(g, -0.8f));
    EXPECT_FALSE(Covered(g, 1.3f));
}

} // namespace
} // namespace tarnel::common::test
