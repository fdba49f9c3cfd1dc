// The G-buffer and the lighting resolve on lavapipe at 64 x 36, against numbers worked out by
// hand: a square facing the camera (or facing away along -z), its material's channels, its
// encoded normals and depth, the motion of a camera that slides sideways, a sun and a point
// light on a plane, and the environment behind it.

#include "RendererTestSupport.h"

#include <glm/gtc/constants.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr int kCentreX = 32;
constexpr int kCentreY = 18;

class GBufferResolve : public RendererSuite {
protected:
    // The camera on the z axis at distance 3 from the origin, looking at it.
    static glm::mat4 ViewFrom(float z, float x = 0.0f)
    {
        return glm::lookAt(glm::vec3(x, 0, z), glm::vec3(x, 0, 0), glm::vec3(0, 1, 0));
    }

    static float DepthAt(float distance)
    {
        const glm::vec4 clip = Projection(kWidth, kHeight) * glm::vec4(0, 0, -distance, 1);
        return clip.z / clip.w;
    }

    // A pixel of the square seen from the camera, and one of the background.
    static bool OnSquare(int x, int y) { return std::abs(x - kCentreX) < 4 && std::abs(y - kCentreY) < 4; }
};

void ExpectNear4(const glm::vec4& actual, const glm::vec4& expected, float tolerance, const std::string& where)
{
    orv::render::test::ExpectNear(actual, expected, tolerance, where);
}

TEST_F(GBufferResolve, ImagesAreNullBeforeTheFirstDrawnFrame)
{
    HalcyneRenderer fresh(Device(), s_Shared->assets, orv::gpu::EFormat::R16G16B16A16Sfloat);
    EXPECT_EQ(fresh.GetImage(kZBuffer), nullptr);
    EXPECT_EQ(fresh.GetImage(kMotionVectors), nullptr);
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    fresh.SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
    fresh.SetCamera(ViewFrom(3), Projection(kWidth, kHeight));
    auto output = MakeOutput(kWidth, kHeight);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { fresh.Render(encoder, *output); });
    ASSERT_NE(fresh.GetImage(kZBuffer), nullptr);
    EXPECT_EQ(fresh.GetImage(kZBuffer)->GetWidth(), kWidth);
    EXPECT_NE(fresh.GetImage(kMotionVectors), nullptr);
    EXPECT_EQ(fresh.GetImage(orv::HashString("no such image")), nullptr);
    // The first frame has no previous view-projection: the current one stands in for it.
    auto uniforms = fresh.GetFrameUniforms();
    const glm::mat4 viewProj = uniforms["viewProj"].Get<glm::mat4>();
    EXPECT_EQ(uniforms["prevViewProj"].Get<glm::mat4>(), viewProj);
    EXPECT_EQ(uniforms["prevViewProjInverse"].Get<glm::mat4>(), glm::inverse(viewProj));
    Device().WaitIdle();
}

TEST_F(GBufferResolve, MaterialSurfaceFillsTheGBuffer)
{
    const std::int32_t material = AddMaterial("gbuffer metal", {0.2f, 0.4f, 0.6f}, {0, 0.5f, 1}, {0.1f, 0, 0});
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    instance.materialOverride = material;
    Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
    Renderer().SetCamera(ViewFrom(3), Projection(kWidth, kHeight));
    auto output = MakeOutput(kWidth, kHeight);
    const GBuffer g = RenderFrame(*output);

    const float roughness = std::pow(0.5f, 2.2f);
    ExpectNear4(g.At(kGBuffer0, kCentreX, kCentreY), {0.2f, 0.4f, 0.6f, 1.0f}, 1e-3f, "rt0");
    ExpectNear4(g.At(kGBuffer1, kCentreX, kCentreY), {0, 0, 0, 0}, 1e-3f, "rt1 (+z)");
    ExpectNear4(g.At(kGBuffer2, kCentreX, kCentreY), {1.0f, 0, 0, roughness}, 2e-3f, "rt2");
    EXPECT_NEAR(g.At(kZBufferR32, kCentreX, kCentreY).x, DepthAt(3), 1e-6f);
    // Outside the square every image keeps its clear value.
    for (std::uint64_t id : {kGBuffer0, kGBuffer1, kGBuffer2, kMotionVectors}) {
        ExpectNear4(g.At(id, 0, 0), glm::vec4(0), 0.0f, "background");
    }
    EXPECT_EQ(g.At(kZBufferR32, 0, 0).x, 1.0f);
}

TEST_F(GBufferResolve, AnInstanceThatAppearsHasNoMotion)
{
    auto mesh = MakeQuad();
    orv::render::MeshInstance first(mesh.get());
    orv::render::MeshInstance appearing(mesh.get());
    auto output = MakeOutput(kWidth, kHeight);
    Renderer().SubmitMeshInstance(&first, glm::mat4(1.0f), 0);
    Renderer().SetCamera(ViewFrom(3), Projection(kWidth, kHeight));
    RenderFrame(*output);
    // Same camera; a new instance away from the origin: it did not move from the origin.
    Renderer().SubmitMeshInstance(&appearing, glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.2f, 0)), 5);
    Renderer().SetCamera(ViewFrom(3), Projection(kWidth, kHeight));
    const GBuffer g = RenderFrame(*output);
    ExpectNear4(g.At(kMotionVectors, kCentreX, kCentreY), glm::vec4(0), 0.0f, "motion");
    EXPECT_NE(g.At(kZBufferR32, kCentreX, kCentreY).x, 1.0f);
}

TEST_F(GBufferResolve, FaceAlongMinusZEncodesOnTheLowerHalfOfTheOctahedron)
{
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    const glm::mat4 flipped = glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0));
    Renderer().SubmitMeshInstance(&instance, flipped, 0);
    Renderer().SetCamera(ViewFrom(-3), Projection(kWidth, kHeight));
    auto output = MakeOutput(kWidth, kHeight);
    const GBuffer g = RenderFrame(*output);
    // (0, 0, -1): both normals on a corner of the lower half (any of the four, as the
    // rotation leaves a tiny x), not on +z's (0, 0).
    const glm::vec4 encoded = g.At(kGBuffer1, kCentreX, kCentreY);
    ExpectNear4(glm::abs(encoded), {1, 1, 1, 1}, 1e-3f, "rt1 (-z)");
    // No material table entry asked for: the default surface.
    ExpectNear4(g.At(kGBuffer0, kCentreX, kCentreY), {1, 1, 1, 0}, 1e-3f, "rt0");
}

TEST_F(GBufferResolve, MissingNormalsFallBackToTheFaceTowardsTheViewer)
{
    auto mesh = MakeQuad(false);
    orv::render::MeshInstance instance(mesh.get());
    for (const float eyeZ : {3.0f, -3.0f}) {
        Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        Renderer().SetCamera(ViewFrom(eyeZ), Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        const GBuffer g = RenderFrame(*output);
        const float expected = eyeZ > 0 ? 0.0f : 1.0f; // +z encodes (0, 0), -z (+-1, +-1)
        ExpectNear4(glm::abs(g.At(kGBuffer1, kCentreX, kCentreY)), glm::vec4(expected), 1e-3f, "rt1");
        const glm::vec4 lit = ReadBack(*output)[kCentreY * kWidth + kCentreX];
        EXPECT_FALSE(std::isnan(lit.x)) << eyeZ;
    }
}

TEST_F(GBufferResolve, SlidingCameraGivesAnalyticMotion)
{
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    auto output = MakeOutput(kWidth, kHeight);
    const float slide = 0.25f;
    for (const float x : {0.0f, slide}) {
        Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        Renderer().SetCamera(ViewFrom(3, x), Projection(kWidth, kHeight));
        const GBuffer g = RenderFrame(*output);
        if (x == 0.0f) {
            continue; // the camera before this one is another test's
        }
        // A point at depth 3 moves in NDC x by -P00 x slide / 3; motion is half of that.
        const float expected = -0.5f * Projection(kWidth, kHeight)[0][0] * slide / 3.0f;
        for (const auto& [px, py] : {std::pair{kCentreX, kCentreY}, std::pair{kCentreX + 2, kCentreY - 3}}) {
            const glm::vec4 motion = g.At(kMotionVectors, px, py);
            EXPECT_NEAR(motion.x, expected, 2e-4f) << x;
            EXPECT_NEAR(motion.y, 0.0f, 2e-4f) << x;
        }
    }
}

// The resolve's direct light at a point whose normal, view and light directions coincide:
// F = F0, D = 1 / (pi rho^4), G = 1, so radiance = ((1 - F0)(1 - m) albedo / pi + F0 D / 4) E.
glm::vec3 HeadOnRadiance(const glm::vec3& baseColor, float metalness, float roughness, const glm::vec3& irradiance)
{
    const glm::vec3 albedo = glm::pow(baseColor, glm::vec3(2.2f));
    const glm::vec3 f0 = glm::mix(glm::vec3(0.04f), albedo, metalness);
    const float rho4 = roughness * roughness * roughness * roughness;
    const float d = 1.0f / (glm::pi<float>() * rho4);
    return ((1.0f - f0) * (1.0f - metalness) * albedo / glm::pi<float>() + f0 * d / 4.0f) * irradiance;
}

void ExpectWithinPercent(const glm::vec4& actual, const glm::vec3& expected, const std::string& where)
{
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 0.01f * std::abs(expected[c]) + 1e-6f) << where << " channel " << c;
    }
}

class Lighting : public GBufferResolve {
protected:
    // The square turned to face -z, seen head on from -z; the centre pixel's corner is the
    // origin, where the square's normal, the view and the lights' directions all are -z.
    static glm::vec4 LitCentre(const std::vector<std::pair<orv::render::LightDesc, glm::mat4>>& lights)
    {
        const std::int32_t material = AddMaterial("lit plane", {0.8f, 0.6f, 0.4f}, {0, 0.7f, 0});
        auto mesh = MakeQuad();
        orv::render::MeshInstance instance(mesh.get());
        instance.materialOverride = material;
        Renderer().SubmitMeshInstance(&instance, glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0)), 0);
        for (const auto& [light, transform] : lights) {
            Renderer().AddLight(light, transform);
        }
        Renderer().SetCamera(ViewFrom(-3), Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        RenderFrame(*output);
        return ReadBack(*output)[kCentreY * kWidth + kCentreX];
    }

    static glm::vec3 PlaneRadiance(const glm::vec3& irradiance)
    {
        return HeadOnRadiance({0.8f, 0.6f, 0.4f}, 0.0f, std::pow(0.7f, 2.2f), irradiance);
    }
};

TEST_F(Lighting, SunOnAPlaneFollowsTheIrradianceFormula)
{
    // The sun shines along +z (its local +z), onto the face turned to -z.
    const orv::render::LightDesc sun{.type = 0, .color = {1.0f, 0.9f, 0.8f}, .intensity = 3.0f};
    const glm::vec4 centre = LitCentre({{sun, glm::mat4(1.0f)}});
    ExpectWithinPercent(centre, PlaneRadiance(sun.color * sun.intensity), "sun");
    EXPECT_EQ(centre.w, 1.0f);
}

TEST_F(Lighting, PointLightFallsOffWithTheSquareOfItsHeight)
{
    const orv::render::LightDesc point{.type = 1, .color = glm::vec3(1.0f), .intensity = 5.0f, .radius = 0.0f};
    const auto above = [&](float h) { return glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -h)); };
    const glm::vec4 near = LitCentre({{point, above(1.0f)}});
    const glm::vec4 far = LitCentre({{point, above(2.0f)}});
    ExpectWithinPercent(near, PlaneRadiance(glm::vec3(5.0f)), "h = 1");
    ExpectWithinPercent(far, PlaneRadiance(glm::vec3(5.0f / 4.0f)), "h = 2");
    EXPECT_NEAR(near.x / far.x, 4.0f, 0.04f);
}

TEST_F(Lighting, OnlyTheFourMostImportantLightsAddLight)
{
    // Five equal suns: the fifth is ranked out and adds nothing.
    const orv::render::LightDesc sun{.type = 0, .color = glm::vec3(1.0f), .intensity = 1.0f};
    const glm::vec4 four = LitCentre(std::vector(4, std::pair{sun, glm::mat4(1.0f)}));
    const glm::vec4 five = LitCentre(std::vector(5, std::pair{sun, glm::mat4(1.0f)}));
    ExpectWithinPercent(five, glm::vec3(four), "five suns");
    ExpectWithinPercent(four, PlaneRadiance(glm::vec3(4.0f)), "four suns");
}

TEST_F(Lighting, BackgroundIsTheEnvironmentTimesItsIntensity)
{
    auto environment = MakeFlat(8, 4, {0.2f, 0.4f, 0.6f, 1.0f});
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    auto output = MakeOutput(kWidth, kHeight);
    for (const bool withMap : {true, false}) {
        Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        if (withMap) {
            Renderer().SetEnvironmentMap(environment->GetBindlessHandle().index, 2.0f);
        }
        Renderer().SetCamera(ViewFrom(3), Projection(kWidth, kHeight));
        RenderFrame(*output);
        const Texels texels = ReadBack(*output);
        const glm::vec4 expected = withMap ? glm::vec4(0.4f, 0.8f, 1.2f, 1.0f) : glm::vec4(0, 0, 0, 1);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 35}, std::pair{5, 30}}) {
            ExpectNear4(texels[std::size_t(y) * kWidth + std::size_t(x)], expected, 1e-4f, "background");
        }
    }
}

} // namespace
} // namespace tarnel::common::test
