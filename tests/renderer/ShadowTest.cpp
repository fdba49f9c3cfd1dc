// The ray-traced shadows on lavapipe at 64 x 36: an occluder's hard shadow on a floor, a point
// light inside a closed box, a spot light's cone, and constant visibility kept exact through
// the accumulation and the filters, checked in the filtered mask and in the resolved image
// against numbers worked out by hand.
//
// The camera looks straight down at the floor (z = 0, facing +z) from height 3; the floor's
// material has roughness 0, so the resolve adds no specular lobe and a lit pixel's radiance is
// the Fresnel-weighted Lambert term below. Pixels of row 18 lie on y = 0.

#include "RendererTestSupport.h"

#include <glm/gtc/constants.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::render::LightDesc;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr int kRow = 18;
constexpr float kEyeHeight = 3.0f;
const glm::vec3 kFloorColour(0.8f, 0.6f, 0.4f);

using Lights = std::vector<std::pair<LightDesc, glm::mat4>>;

glm::mat4 Place(const glm::vec3& at, float angle, const glm::vec3& axis, const glm::vec3& scale)
{
    return glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), at), angle, axis), scale);
}

// The unit quad turned to face -z (down), over x in [x0, x1], y in [-20, 20], at height z.
glm::mat4 Ceiling(float x0, float x1, float z)
{
    return Place({0.5f * (x0 + x1), 0.0f, z}, glm::pi<float>(), {0, 1, 0}, {0.5f * (x1 - x0), 20.0f, 1.0f});
}

const glm::mat4 kFloor = glm::scale(glm::mat4(1.0f), glm::vec3(10.0f, 10.0f, 1.0f));
// A light's local +z turned to point down.
const glm::mat4 kPointingDown = glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(1, 0, 0));

LightDesc Sun(float intensity)
{
    return {.type = 0, .color = glm::vec3(1.0f), .intensity = intensity};
}

// The world point at the corner of pixel (x, 18) on the floor, where the resolve evaluates it.
glm::vec3 FloorCorner(int x)
{
    const float halfWidth = kEyeHeight * std::tan(glm::radians(30.0f)) * float(kWidth) / float(kHeight);
    return {(float(x) / float(kWidth / 2) - 1.0f) * halfWidth, 0.0f, 0.0f};
}

// The resolve's direct light on the floor (metalness 0, roughness 0) at P, seen from straight
// above, from direction L with irradiance E at normal incidence.
glm::vec3 FloorRadiance(const glm::vec3& P, const glm::vec3& L, float E)
{
    const glm::vec3 V = glm::normalize(glm::vec3(0, 0, kEyeHeight) - P);
    const glm::vec3 H = glm::normalize(L + V);
    const float F = 0.04f + 0.96f * std::pow(1.0f - std::max(0.0f, glm::dot(V, H)), 5.0f);
    const glm::vec3 albedo = glm::pow(kFloorColour, glm::vec3(2.2f));
    return (1.0f - F) * albedo / glm::pi<float>() * std::max(0.0f, L.z) * E;
}

void ExpectRadiance(const glm::vec4& actual, const glm::vec3& expected, const std::string& where)
{
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 0.01f * expected[c] + 1e-6f) << where << " channel " << c;
    }
}

class Shadows : public RendererSuite {
protected:
    struct Frame {
        GBuffer g;
        Texels image;

        glm::vec4 Mask(int x, int y = kRow) const { return g.At(kShadowMask, x, y); }
        glm::vec4 Pixel(int x, int y = kRow) const
        {
            return image[static_cast<std::size_t>(y) * g.width + static_cast<std::size_t>(x)];
        }
    };

    void SetUp() override
    {
        RendererSuite::SetUp();
        // The expected values are direct light alone.
        Renderer().SetIndirectLighting(false);
        m_Quad = MakeQuad();
        m_Instance = orv::render::MeshInstance(m_Quad.get());
        m_Instance.materialOverride = AddMaterial("shadow floor", kFloorColour, {0, 0, 0});
    }

    // One frame of the quads and lights, seen from above (x, 0, 3).
    Frame Render(const std::vector<glm::mat4>& quads, const Lights& lights, float eyeX = 0.0f,
                 std::uint32_t width = kWidth, std::uint32_t height = kHeight)
    {
        for (std::size_t i = 0; i < quads.size(); ++i) {
            Renderer().SubmitMeshInstance(&m_Instance, quads[i], static_cast<int>(i));
        }
        for (const auto& [light, transform] : lights) {
            Renderer().AddLight(light, transform);
        }
        const glm::vec3 eye(eyeX, 0.0f, kEyeHeight);
        Renderer().SetCamera(glm::lookAt(eye, eye - glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)), Projection(width, height));
        auto output = MakeOutput(width, height);
        Frame frame{RenderFrame(*output), {}};
        frame.image = ReadBack(*output);
        return frame;
    }

    std::unique_ptr<orv::render::Mesh> m_Quad;
    orv::render::MeshInstance m_Instance;
};

TEST_F(Shadows, AnOccluderCastsAHardShadowAndLeavesTheRestLit)
{
    // The sun straight down; an occluder above the camera over x < 0 shadows the left half of
    // the floor (columns 0 to 31). Columns 8 and 56 lie farther from that edge than the
    // accumulation's and the filter's reach.
    const Frame frame = Render({kFloor, Ceiling(-20.0f, 0.0f, 5.0f)}, {{Sun(2.0f), kPointingDown}});
    orv::render::test::ExpectNear(frame.Mask(8), {0, 1, 1, 1}, 0.0f, "shadow mask in the shadow");
    orv::render::test::ExpectNear(frame.Mask(56), {1, 1, 1, 1}, 0.0f, "shadow mask in the light");
    orv::render::test::ExpectNear(frame.Pixel(8), {0, 0, 0, 1}, 0.0f, "shadowed floor");
    ExpectRadiance(frame.Pixel(56), FloorRadiance(FloorCorner(56), {0, 0, 1}, 2.0f), "lit floor");
}

TEST_F(Shadows, APointLightInsideAClosedBoxLightsItsFloor)
{
    // A box of 10 x 10 x 4 whose six faces look inwards; the camera and the light (at height
    // 1) are inside, the ceiling behind the camera, the walls outside its view.
    const float quarter = glm::half_pi<float>();
    const std::vector<glm::mat4> box{
        Place({0, 0, 0}, 0.0f, {0, 0, 1}, {5, 5, 1}),     Place({0, 0, 4}, 2 * quarter, {1, 0, 0}, {5, 5, 1}),
        Place({5, 0, 2}, -quarter, {0, 1, 0}, {2, 5, 1}), Place({-5, 0, 2}, quarter, {0, 1, 0}, {2, 5, 1}),
        Place({0, 5, 2}, quarter, {1, 0, 0}, {5, 2, 1}),  Place({0, -5, 2}, -quarter, {1, 0, 0}, {5, 2, 1}),
    };
    const LightDesc bulb{.type = 1, .color = glm::vec3(1.0f), .intensity = 3.0f, .radius = 0.0f};
    const glm::vec3 light(0.0f, 0.0f, 1.0f);
    const Frame frame = Render(box, {{bulb, glm::translate(glm::mat4(1.0f), light)}});
    for (const int x : {4, 32, 60}) {
        const glm::vec3 P = FloorCorner(x);
        const glm::vec3 D = light - P;
        orv::render::test::ExpectNear(frame.Mask(x), {1, 1, 1, 1}, 0.0f, "mask at column " + std::to_string(x));
        ExpectRadiance(frame.Pixel(x), FloorRadiance(P, glm::normalize(D), 3.0f / glm::dot(D, D)),
                       "floor at column " + std::to_string(x));
    }
}

TEST_F(Shadows, ASpotLightReachesOnlyItsCone)
{
    // Pointing down from (-3.6, 0, 1): the outer cone (1.3 rad) meets the floor on a circle of
    // radius tan 1.3 = 3.6 through x = 0, the inner one (1.2 rad) on a circle through x = -1.03.
    // Column 8 (x = -2.31) lies inside the inner cone, column 56 (x = 2.21) outside the outer
    // one, both farther from the outer circle than the filter's reach.
    const LightDesc spot{.type = 2, .color = glm::vec3(1.0f), .intensity = 4.0f, .spotAngles = {1.3f, 1.2f}};
    const glm::vec3 light(-std::tan(1.3f), 0.0f, 1.0f);
    const Frame frame = Render({kFloor}, {{spot, glm::translate(glm::mat4(1.0f), light) * kPointingDown}});
    orv::render::test::ExpectNear(frame.Mask(8), {1, 1, 1, 1}, 0.0f, "mask inside the cone");
    orv::render::test::ExpectNear(frame.Mask(56), {0, 1, 1, 1}, 0.0f, "mask outside the cone");
    const glm::vec3 D = light - FloorCorner(8);
    ExpectRadiance(frame.Pixel(8), FloorRadiance(FloorCorner(8), glm::normalize(D), 4.0f / glm::dot(D, D)),
                   "floor inside the cone");
    orv::render::test::ExpectNear(frame.Pixel(56), {0, 0, 0, 1}, 0.0f, "floor outside the cone");
}

TEST_F(Shadows, ConstantVisibilityStaysExactThroughAccumulationAndFilters)
{
    // A floor wholly lit, then wholly shadowed, over frames with a moving camera (the history
    // is reprojected) and after a resize (the histories are made anew): every pixel's mask is
    // exact in every frame, and the slots without a light stay lit.
    const std::vector<std::pair<float, glm::uvec2>> frames{
        {0.0f, {kWidth, kHeight}}, {0.3f, {kWidth, kHeight}}, {0.6f, {kWidth, kHeight}}, {0.6f, {32, 18}}};
    for (const bool shadowed : {false, true}) {
        std::vector<glm::mat4> quads{kFloor};
        if (shadowed) {
            quads.push_back(Ceiling(-20.0f, 20.0f, 5.0f));
        }
        for (const auto& [eyeX, size] : frames) {
            const Frame frame = Render(quads, {{Sun(1.0f), kPointingDown}}, eyeX, size.x, size.y);
            const glm::vec4 expected(shadowed ? 0.0f : 1.0f, 1.0f, 1.0f, 1.0f);
            int wrong = 0;
            for (std::uint32_t y = 0; y < size.y; ++y) {
                for (std::uint32_t x = 0; x < size.x; ++x) {
                    wrong += frame.Mask(int(x), int(y)) != expected ? 1 : 0;
                }
            }
            EXPECT_EQ(wrong, 0) << (shadowed ? "shadowed" : "lit") << " frame at x " << eyeX << ", " << size.x << " x "
                                << size.y;
        }
    }
}

} // namespace
} // namespace tarnel::common::test
