// Indirect light on lavapipe against numbers worked out by hand.
// - Diffuse: a white floor under an emissive black ceiling 100 units above it (200 x 200
//   units, radiance 1), no lights, no environment. The light reaching a floor point, cosine
//   weighted, is the ceiling's radiance times the form factor from the point to the ceiling
//   rectangle; the ceiling reflects nothing, so there is no further bounce. With the ceiling
//   far above, neighbouring pixels see it under nearly the same angles, so reusing their
//   samples changes little. The denoised signal must converge to that within 3 %.
// - Specular: a perfect mirror (metal, roughness 0, white) under an emissive plane; every
//   mirror pixel reflects the plane, so the indirect specular light and the resolved output
//   are the plane's radiance.
// - Reservoirs: candidate counts bounded (20 from the history plus this frame's sample after
//   the tracer; at most nine of those after the spatial reuse), everything finite, also on
//   the frames after a resize.

#include "RendererTestSupport.h"

#include "engine/gpu/Buffer.h"
#include "runtime/common/halcyne/ReservoirBuffers.h"

#include <glm/gtc/constants.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
const std::uint64_t kDenoisedDiffuse = orv::HashString("Indirect diffuseDenoise_Stabilizer_History");
const std::uint64_t kDenoisedSpecular = orv::HashString("Indirect specularDenoise_Stabilizer_History");

bool IsFinite(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The form factor from a point to the corner-aligned rectangle [0, x] x [0, y] in a parallel
// plane at height h (odd in x and y, so rectangles add up with signs).
double CornerFormFactor(double x, double y, double h)
{
    const double X = x / h;
    const double Y = y / h;
    const double sx = std::sqrt(1.0 + X * X);
    const double sy = std::sqrt(1.0 + Y * Y);
    return (X / sx * std::atan(Y / sx) + Y / sy * std::atan(X / sy)) / (2.0 * glm::pi<double>());
}

// ... to the rectangle [x0, x1] x [y0, y1] at height h above the point.
double RectangleFormFactor(double x0, double x1, double y0, double y1, double h)
{
    return CornerFormFactor(x1, y1, h) - CornerFormFactor(x0, y1, h) - CornerFormFactor(x1, y0, h) +
           CornerFormFactor(x0, y0, h);
}

class IndirectLighting : public RendererSuite {
protected:
    // The unit quad (side 2, facing +z) scaled by `halfSize`, facing down when asked, at `at`.
    static glm::mat4 Place(const glm::vec3& at, float halfSize, bool facingDown)
    {
        glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
        if (facingDown) {
            m = glm::rotate(m, glm::pi<float>(), glm::vec3(1, 0, 0));
        }
        return glm::scale(m, glm::vec3(halfSize, halfSize, 1.0f));
    }

    static glm::mat4 ViewFrom(const glm::vec3& eye)
    {
        return glm::lookAt(eye, glm::vec3(0.0f), glm::vec3(0, 0, 1));
    }

    static std::vector<Reservoir> ReadReservoirs(const orv::gpu::Buffer& buffer, std::uint32_t count)
    {
        const auto bytes = orv::gpu::test::ReadBuffer(Device(), buffer, std::uint64_t{count} * sizeof(Reservoir));
        std::vector<Reservoir> reservoirs(count);
        std::memcpy(reservoirs.data(), bytes.data(), bytes.size());
        return reservoirs;
    }
};

TEST_F(IndirectLighting, FloorUnderAnEmissiveCeilingConvergesToTheFormFactor)
{
    const std::int32_t floorMaterial = AddMaterial("indirect floor", {1, 1, 1}, {0, 1, 0});
    const std::int32_t ceilingMaterial = AddMaterial("indirect ceiling", {0, 0, 0}, {0, 1, 0}, {0.1f, 0.1f, 0.1f});
    constexpr float kHeightAbove = 100.0f;
    constexpr float kCeilingHalf = 100.0f;
    auto quad = MakeQuad();
    orv::render::MeshInstance floor(quad.get());
    floor.materialOverride = floorMaterial;
    orv::render::MeshInstance ceiling(quad.get());
    ceiling.materialOverride = ceilingMaterial;
    auto output = MakeOutput(kWidth, kHeight);
    const glm::mat4 view = ViewFrom({0, -3, 3});

    GBuffer g;
    for (int frame = 0; frame < 30; ++frame) {
        Renderer().SubmitMeshInstance(&floor, Place({0, 0, 0}, 60.0f, false), 0);
        Renderer().SubmitMeshInstance(&ceiling, Place({0, 0, kHeightAbove}, kCeilingHalf, true), 1);
        Renderer().SetCamera(view, Projection(kWidth, kHeight));
        g = RenderFrame(*output, {kDenoisedDiffuse});
        for (const glm::vec4& texel : g.images.at(kDenoisedDiffuse)) {
            ASSERT_TRUE(IsFinite(texel)) << "frame " << frame;
        }
    }
    orv::gpu::ShaderStruct uniforms = Renderer().GetFrameUniforms();
    const glm::mat4 inverse = uniforms["viewProjInverse"].Get<glm::mat4>();

    // Away from the image's border, where the blurs and the reuse see fewer neighbours.
    double expectedSum = 0.0;
    double actualSum = 0.0;
    double worst = 0.0;
    for (int y = 4; y < int(kHeight) - 4; ++y) {
        for (int x = 4; x < int(kWidth) - 4; ++x) {
            const float z = g.At(kZBufferR32, x, y).x;
            ASSERT_LT(z, 1.0f) << "every pixel shows the floor";
            const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
            const glm::vec4 world = inverse * glm::vec4(ndc, z, 1.0f);
            const glm::vec3 P = glm::vec3(world) / world.w;
            const double expected = RectangleFormFactor(-kCeilingHalf - P.x, kCeilingHalf - P.x, -kCeilingHalf - P.y,
                                                        kCeilingHalf - P.y, kHeightAbove);
            const double actual = g.At(kDenoisedDiffuse, x, y).y;
            expectedSum += expected;
            actualSum += actual;
            worst = std::max(worst, std::abs(actual / expected - 1.0));
        }
    }
    EXPECT_NEAR(actualSum / expectedSum, 1.0, 0.03) << "mean signal " << actualSum << " against " << expectedSum;
    EXPECT_LT(worst, 0.15) << "worst pixel";
    RecordProperty("worstPixelError", std::to_string(worst));

    // The reservoirs after the frame: the tracer's are at most 20 candidates of the history
    // plus one, the spatial reuse merges at most eight neighbours into them.
    const std::uint32_t count = kWidth * kHeight;
    for (const auto& [buffer, bound] : {std::pair{&Renderer().GetReservoirs().Traced(), 21.0f},
                                        std::pair{&Renderer().GetReservoirs().Previous(), 9.0f * 21.0f}}) {
        float largest = 0.0f;
        for (const Reservoir& r : ReadReservoirs(*buffer, count)) {
            ASSERT_TRUE(IsFinite(r.x1_w) && IsFinite(r.n1_wSum) && IsFinite(r.Lo_M));
            largest = std::max(largest, r.Lo_M.w);
        }
        EXPECT_LE(largest, bound);
        EXPECT_GE(largest, 21.0f) << "the history builds up";
    }

    // A smaller output: the frames after the resize stay finite.
    auto smaller = MakeOutput(48, 27);
    for (int frame = 0; frame < 3; ++frame) {
        Renderer().SubmitMeshInstance(&floor, Place({0, 0, 0}, 60.0f, false), 0);
        Renderer().SubmitMeshInstance(&ceiling, Place({0, 0, kHeightAbove}, kCeilingHalf, true), 1);
        Renderer().SetCamera(view, Projection(48, 27));
        const GBuffer resized = RenderFrame(*smaller, {kDenoisedDiffuse, kDenoisedSpecular});
        for (std::uint64_t id : {kDenoisedDiffuse, kDenoisedSpecular}) {
            for (const glm::vec4& texel : resized.images.at(id)) {
                ASSERT_TRUE(IsFinite(texel)) << "frame " << frame << " after the resize";
            }
        }
        for (const glm::vec4& texel : ReadBack(*smaller)) {
            ASSERT_TRUE(IsFinite(texel)) << "output, frame " << frame << " after the resize";
        }
    }
    Device().WaitIdle();
}

TEST_F(IndirectLighting, UniformSkyLightsAPlaneWithoutLights)
{
    // A size of its own, so that nothing of an earlier test's histories is reused.
    constexpr std::uint32_t kW = 60;
    constexpr std::uint32_t kH = 34;
    // Every path from the plane leaves the scene at once: the cosine-weighted light it
    // gathers is the sky's radiance, which the far sample of the first ray carries.
    const std::int32_t material = AddMaterial("indirect sky plane", {1, 1, 1}, {0, 1, 0});
    auto sky = MakeFlat(8, 4, {0.2f, 0.4f, 0.6f, 1.0f});
    const glm::vec3 radiance = glm::vec3(0.2f, 0.4f, 0.6f) * 1.5f;
    auto quad = MakeQuad();
    orv::render::MeshInstance plane(quad.get());
    plane.materialOverride = material;
    auto output = MakeOutput(kW, kH);
    GBuffer g;
    for (int frame = 0; frame < 3; ++frame) {
        Renderer().SubmitMeshInstance(&plane, Place({0, 0, 0}, 60.0f, false), 0);
        Renderer().SetEnvironmentMap(sky->GetBindlessHandle().index, 1.5f);
        Renderer().SetCamera(ViewFrom({0, -3, 3}), Projection(kW, kH));
        g = RenderFrame(*output, {kDenoisedDiffuse});
    }
    for (int y = 0; y < int(kH); ++y) {
        for (int x = 0; x < int(kW); ++x) {
            const glm::vec3 diffuse(g.At(kDenoisedDiffuse, x, y));
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(diffuse[c], radiance[c], 0.01f * radiance[c]) << "at " << x << ", " << y;
            }
        }
    }
    Device().WaitIdle();
}

TEST_F(IndirectLighting, LightSamplesStopAtThePointLight)
{
    // A size of its own, so that nothing of an earlier test's histories is reused.
    constexpr std::uint32_t kW = 56;
    constexpr std::uint32_t kH = 32;
    // A point light between a floor and a white ceiling without a normal stream: paths from
    // the floor reach the ceiling, whose light sample points down at the lamp, with the floor
    // right behind it. Stopping at the light, the ceiling is lit and passes light on to the
    // floor; a sample that ran on to the floor would be shadowed and leave the floor black.
    const std::int32_t floorMaterial = AddMaterial("indirect floor", {1, 1, 1}, {0, 1, 0});
    const std::int32_t ceilingMaterial = AddMaterial("indirect white ceiling", {1, 1, 1}, {0, 1, 0});
    auto quad = MakeQuad();
    auto bare = MakeQuad(false);
    orv::render::MeshInstance floor(quad.get());
    floor.materialOverride = floorMaterial;
    orv::render::MeshInstance ceiling(bare.get());
    ceiling.materialOverride = ceilingMaterial;
    auto output = MakeOutput(kW, kH);
    GBuffer g;
    for (int frame = 0; frame < 8; ++frame) {
        Renderer().SubmitMeshInstance(&floor, Place({0, 0, 0}, 60.0f, false), 0);
        Renderer().SubmitMeshInstance(&ceiling, Place({0, 0, 4}, 60.0f, true), 1);
        Renderer().AddLight({.type = 1, .color = glm::vec3(1.0f), .intensity = 10.0f, .radius = 0.0f},
                            glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2)));
        Renderer().SetCamera(ViewFrom({0, -1.5f, 1.5f}), Projection(kW, kH));
        g = RenderFrame(*output, {kDenoisedDiffuse});
    }
    // Under the lamp the ceiling's radiance is 10 / (pi 2^2) = 0.8; the floor below gathers a
    // good part of that from the lit patch.
    double sum = 0.0;
    for (const glm::vec4& texel : g.images.at(kDenoisedDiffuse)) {
        ASSERT_TRUE(IsFinite(texel));
        sum += texel.y;
    }
    EXPECT_GT(sum / double(kW * kH), 0.1);
    Device().WaitIdle();
}

TEST_F(IndirectLighting, MirrorShowsTheEmissivePlaneAbove)
{
    const std::int32_t mirrorMaterial = AddMaterial("indirect mirror", {1, 1, 1}, {0, 0, 1});
    // Black and metallic: it reflects nothing back onto the mirror.
    const std::int32_t lampMaterial = AddMaterial("indirect lamp", {0, 0, 0}, {0, 1, 1}, {0.05f, 0.1f, 0.15f});
    const glm::vec3 radiance(0.5f, 1.0f, 1.5f);
    auto quad = MakeQuad();
    orv::render::MeshInstance mirror(quad.get());
    mirror.materialOverride = mirrorMaterial;
    orv::render::MeshInstance lamp(quad.get());
    lamp.materialOverride = lampMaterial;
    auto output = MakeOutput(kWidth, kHeight);

    GBuffer g;
    for (int frame = 0; frame < 4; ++frame) {
        Renderer().SubmitMeshInstance(&mirror, Place({0, 0, 0}, 4.0f, false), 0);
        Renderer().SubmitMeshInstance(&lamp, Place({0, 0, 3}, 20.0f, true), 1);
        Renderer().SetCamera(ViewFrom({0, -0.3f, 2}), Projection(kWidth, kHeight));
        g = RenderFrame(*output, {kDenoisedSpecular});
    }
    const orv::render::test::Texels resolved = ReadBack(*output);
    for (int y = 2; y < int(kHeight) - 2; ++y) {
        for (int x = 2; x < int(kWidth) - 2; ++x) {
            const glm::vec3 specular(g.At(kDenoisedSpecular, x, y));
            const glm::vec3 shown(resolved[std::size_t(y) * kWidth + std::size_t(x)]);
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(specular[c], radiance[c], 0.02f * radiance[c]) << "denoised at " << x << ", " << y;
                ASSERT_NEAR(shown[c], radiance[c], 0.02f * radiance[c]) << "output at " << x << ", " << y;
            }
        }
    }
    Device().WaitIdle();
}

} // namespace
} // namespace tarnel::common::test
