// A whole scene as a production drives the renderer: a GLB mesh loaded through the asset
// manager, a camera and a sun, an environment behind, rendered at 320 x 180; pixel probes on
// the mesh and on the background.

#include "RendererTestSupport.h"
#include "SquareGlb.h"

#include <glm/gtc/constants.hpp>

namespace tarnel::common::test {
namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

class GlbScene : public RendererSuite {};

TEST_F(GlbScene, LitMeshInFrontOfTheEnvironment)
{
    const glb_test::Bytes bytes = RedSquareGlb("glb red");
    auto* mesh = s_Shared->assets.LoadFromMemory<orv::render::Mesh>("/scene/square.glb", bytes, {});
    ASSERT_NE(mesh, nullptr);
    Materials().UploadIfDirty(Device());

    auto environment = MakeFlat(8, 4, {0.1f, 0.2f, 0.3f, 1.0f});
    orv::render::MeshInstance instance(mesh);
    Renderer().SubmitMeshInstance(&instance, glm::scale(glm::mat4(1.0f), glm::vec3(1.5f)), 0);
    Renderer().AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = 4.0f},
                        glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0))); // shining along -z
    Renderer().SetEnvironmentMap(environment->GetBindlessHandle().index, 1.0f);
    Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, 4), glm::vec3(0), glm::vec3(0, 1, 0)),
                         Projection(kWidth, kHeight));
    auto output = MakeOutput(kWidth, kHeight);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    const Texels texels = ReadBack(*output);
    const auto at = [&](int x, int y) { return texels[std::size_t(y) * kWidth + std::size_t(x)]; };

    const glm::vec4 centre = at(160, 90);
    EXPECT_GT(centre.r, 0.5f);
    EXPECT_GT(centre.r, 4.0f * centre.g);
    // Green and blue come from the white sun's highlight (equal) and from the environment
    // reflected by the Fresnel term, about 0.05 near normal incidence: blue exceeds green by
    // about 0.05 x (0.3 - 0.2).
    EXPECT_NEAR(centre.b - centre.g, 0.005f, 0.002f);
    EXPECT_EQ(centre.a, 1.0f);
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{314, 174}, std::pair{20, 90}}) {
        orv::render::test::ExpectNear(at(x, y), {0.1f, 0.2f, 0.3f, 1.0f}, 1e-4f, "background");
    }
}

} // namespace
} // namespace tarnel::common::test
