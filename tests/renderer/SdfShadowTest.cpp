// A signed-distance-field sphere's shadow on a rasterised floor on lavapipe at 64 x 36: the
// shadow rays meet the shape, so the floor under it is dark and the rest lit by the sun alone.
//
// The camera looks straight down at the floor (z = 0, facing +z) from height 3; the sphere
// (radius 3.85, centre (-4, 0, 8)) hangs behind the camera, out of its view. The sun shines
// straight down, so the shadow is the disk of radius 3.85 around (-4, 0): at row 18, columns 0
// to 30, 10.4 pixels to the unit.

#include "RendererTestSupport.h"

#include <glm/gtc/constants.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr float kEyeHeight = 3.0f;
constexpr float kRadius = 3.85f;
const glm::vec2 kShadowCentre(-4.0f, 0.0f);
const glm::vec3 kFloorColour(0.8f, 0.6f, 0.4f);

// The floor point seen through the centre of pixel (x, y) (y mirrored: the disk is symmetric).
glm::vec2 FloorPoint(int x, int y)
{
    const float halfHeight = kEyeHeight * std::tan(glm::radians(30.0f));
    const float halfWidth = halfHeight * float(kWidth) / float(kHeight);
    return {((float(x) + 0.5f) / float(kWidth / 2) - 1.0f) * halfWidth,
            ((float(y) + 0.5f) / float(kHeight / 2) - 1.0f) * halfHeight};
}

class SdfShadow : public RendererSuite {};

TEST_F(SdfShadow, ASphereShadowsTheFloorUnderIt)
{
    Renderer().SetIndirectLighting(false); // direct light alone
    auto quad = MakeQuad();
    orv::render::MeshInstance floor(quad.get());
    floor.materialOverride = AddMaterial("sdf shadow floor", kFloorColour, {0, 0, 0});
    const orv::render::SDFShapeDesc sphere{
        .aabbMin = glm::vec3(-1.0f),
        .aabbMax = glm::vec3(1.0f),
        .material = -1,
        .instructions = {{.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)}}};
    Renderer().SubmitSDFShape(sphere, glm::scale(glm::translate(glm::mat4(1.0f), {kShadowCentre, 8.0f}),
                                                 glm::vec3(kRadius)));
    Renderer().SubmitMeshInstance(&floor, glm::scale(glm::mat4(1.0f), glm::vec3(10.0f, 10.0f, 1.0f)), 0);
    const float sun = 2.0f;
    Renderer().AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = sun},
                        glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(1, 0, 0)));
    const glm::vec3 eye(0.0f, 0.0f, kEyeHeight);
    Renderer().SetCamera(glm::lookAt(eye, glm::vec3(0.0f), glm::vec3(0, 1, 0)), Projection(kWidth, kHeight));
    auto output = MakeOutput(kWidth, kHeight);
    const GBuffer g = RenderFrame(*output);
    const Texels image = ReadBack(*output);

    // The filtered mask is exact (0 inside the disk, 1 outside) wherever the rim lies beyond
    // the accumulation's and the filter's reach (15 pixels still see a trace of the rim; 25,
    // 2.4 on the floor, see none).
    constexpr float kReach = 2.4f;
    int wrong = 0;
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < int(kHeight); ++y) {
        for (int x = 0; x < int(kWidth); ++x) {
            const float distance = glm::length(FloorPoint(x, y) - kShadowCentre);
            if (std::abs(distance - kRadius) < kReach) {
                continue;
            }
            const bool shadowed = distance < kRadius;
            (shadowed ? inside : outside) += 1;
            wrong += g.At(kShadowMask, x, y) != glm::vec4(shadowed ? 0.0f : 1.0f, 1, 1, 1) ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 100);
    EXPECT_EQ(wrong, 0) << "pixels of the mask off the disk";

    // Resolved: column 2 lies 28 pixels inside the rim, column 60 30 outside.
    constexpr int kRow = 18;
    orv::render::test::ExpectNear(image[kRow * kWidth + 2], {0, 0, 0, 1}, 0.0f, "shadowed floor");
    // Lit floor, roughness 0 and metalness 0: the Fresnel-weighted Lambert term.
    const glm::vec3 P(FloorPoint(60, kRow), 0.0f);
    const glm::vec3 V = glm::normalize(eye - P);
    const glm::vec3 H = glm::normalize(glm::vec3(0, 0, 1) + V);
    const float F = 0.04f + 0.96f * std::pow(1.0f - std::max(0.0f, glm::dot(V, H)), 5.0f);
    const glm::vec3 expected = (1.0f - F) * glm::pow(kFloorColour, glm::vec3(2.2f)) / glm::pi<float>() * sun;
    const glm::vec4 lit = image[kRow * kWidth + 60];
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lit[c], expected[c], 0.01f * expected[c]) << "lit floor channel " << c;
    }
}

} // namespace
} // namespace tarnel::common::test
