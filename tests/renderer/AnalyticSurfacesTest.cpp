// Surfaces and lights on lavapipe against answers known in closed form:
// - a lone sunlit plane under a black sky gets no light but the sun's, so indirect light on or
//   off must not change it: rough reflections and diffuse paths whose sampled direction runs
//   into the surface they leave must bring nothing back; what it shows is the sun's light
//   worked out in closed form;
// - a lone plane under a sky of uniform radiance and no lights (a furnace) gathers and reflects
//   the sky's radiance in its diffuse and specular signals at every roughness and view, also
//   up to the horizon, so that a white plane shows the sky's radiance and a grey one the share
//   the resolve's Fresnel split gives it, also where its shading normals face away from the
//   eye;
// - a spot light whose two cones are equal lights its cone exactly as a point light there does,
//   and nothing outside it; a light scaled to nothing along its axis is left out;
// - a grey surface looks the same seen directly (mesh and shape) and in a perfect mirror, also
//   when its metalness and roughness lie outside [0, 1].
// Each test renders at a size of its own, so that no other test's histories are reused.

#include "RendererTestSupport.h"

#include <glm/gtc/constants.hpp>

#include <fmt/format.h>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

// A sun shining straight down (its local +z turned to -z).
const glm::mat4 kSunDown = glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(1, 0, 0));

class AnalyticSurfaces : public RendererSuite {
protected:
    // The square (side 2, facing +z) scaled by `halfSize`, at `at`.
    static glm::mat4 Place(const glm::vec3& at, float halfSize)
    {
        return glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(halfSize));
    }

    static glm::mat4 Perspective(float fovDegrees, std::uint32_t width, std::uint32_t height)
    {
        return glm::perspectiveRH_ZO(glm::radians(fovDegrees), float(width) / float(height), 0.1f, 200.0f);
    }

    // `frames` frames of `plane` placed by `place` with `sky` as the environment and nothing
    // else, seen from `eye` towards `target` (z up): the last frame's G-buffer with `extra`.
    static GBuffer RenderUnderSky(orv::render::MeshInstance& plane, const glm::mat4& place, const orv::gpu::Image& sky,
                                  const glm::vec3& eye, const glm::vec3& target, orv::gpu::Image& output, int frames,
                                  const std::vector<std::uint64_t>& extra)
    {
        GBuffer g;
        for (int frame = 0; frame < frames; ++frame) {
            Renderer().SubmitMeshInstance(&plane, place, 0);
            Renderer().SetEnvironmentMap(sky.GetBindlessHandle().index, 1.0f);
            Renderer().SetCamera(glm::lookAt(eye, target, glm::vec3(0, 0, 1)),
                                 Projection(output.GetWidth(), output.GetHeight()));
            g = RenderFrame(output, extra);
        }
        return g;
    }

    // World position at the centre of pixel (x, y) of a rendered frame.
    static glm::vec3 PixelPosition(const GBuffer& g, int x, int y)
    {
        return PositionAt(g, glm::vec2(x, y) + 0.5f, x, y);
    }

    // The point the resolve lights for pixel (x, y): the pixel's corner at the depth of its
    // centre.
    static glm::vec3 CornerPosition(const GBuffer& g, int x, int y) { return PositionAt(g, glm::vec2(x, y), x, y); }

    // World position of the image point `at` (in pixels) at the depth of pixel (x, y).
    static glm::vec3 PositionAt(const GBuffer& g, const glm::vec2& at, int x, int y)
    {
        orv::gpu::ShaderStruct uniforms = Renderer().GetFrameUniforms();
        const glm::mat4 inverse = uniforms["viewProjInverse"].Get<glm::mat4>();
        const glm::vec2 ndc = at / glm::vec2(g.width, g.height) * 2.0f - 1.0f;
        const glm::vec4 world = inverse * glm::vec4(ndc, g.At(kZBufferR32, x, y).x, 1.0f);
        return glm::vec3(world) / world.w;
    }
};

float Luminance(const glm::vec3& c)
{
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

glm::vec3 Schlick(float F0, float cosine)
{
    return glm::vec3(F0 + (1.0f - F0) * std::pow(1.0f - std::max(cosine, 0.0f), 5.0f));
}

// A surface of roughness 1 and metalness 0 under irradiance E from direction L: the BRDF of
// the resolve and of the tracers agree there (roughness 1 squared is 1), D = 1 / pi, k = 1 / 2,
// so the radiance towards V is ((1 - F) albedo / pi NL + F G / (4 pi NV)) E with
// G = G1(NV) G1(NL), G1(x) = x / (x / 2 + 1 / 2) and F at V.H.
glm::vec3 RoughRadiance(const glm::vec3& albedo, const glm::vec3& N, const glm::vec3& V, const glm::vec3& L,
                        float irradiance)
{
    const float NV = glm::dot(N, V);
    const float NL = glm::dot(N, L);
    const glm::vec3 F = Schlick(0.04f, glm::dot(V, glm::normalize(L + V)));
    const auto G1 = [](float x) { return x / (x * 0.5f + 0.5f); };
    const float pi = glm::pi<float>();
    return ((1.0f - F) * albedo / pi * NL + F * G1(NV) * G1(NL) / (4.0f * pi * NV)) * irradiance;
}

TEST_F(AnalyticSurfaces, LoneSunlitPlaneLooksTheSameWithIndirectLight)
{
    constexpr std::uint32_t kW = 52;
    constexpr std::uint32_t kH = 30;
    struct Case {
        const char* name;
        glm::vec3 baseColor;
        glm::vec3 normal; // of the vertices; the face's is +z
        glm::vec3 eye;
    };
    // Roughness 1: about half of a grazing view's reflection samples point into the plane.
    // Vertex normals leaning 37 degrees off the face: some reflection and diffuse directions
    // around them point into the plane.
    const Case cases[] = {
        {"white, grazing", {1, 1, 1}, {0, 0, 1}, {0, -8, 0.7f}},
        {"grey, 45 degrees", {0.5f, 0.5f, 0.5f}, {0, 0, 1}, {0, -3, 3}},
        {"white, leaning normals", {1, 1, 1}, {0.6f, 0, 0.8f}, {0, -3, 3}},
    };
    for (const Case& c : cases) {
        const std::int32_t material = AddMaterial(std::string("lone plane ") + c.name, c.baseColor, {0, 1, 0});
        auto quad = MakeQuad(true, {0}, c.normal);
        orv::render::MeshInstance plane(quad.get());
        plane.materialOverride = material;
        auto output = MakeOutput(kW, kH);
        constexpr float kIrradiance = 2.0f;
        const orv::render::LightDesc sun{.type = 0, .color = glm::vec3(1.0f), .intensity = kIrradiance};
        // Tilted so that the light falls on the plane at an angle.
        const glm::mat4 sunTransform = glm::rotate(kSunDown, 0.4f, glm::vec3(0, 1, 0));
        GBuffer g;
        const auto frame = [&](bool indirect) {
            Renderer().SetIndirectLighting(indirect);
            Renderer().SubmitMeshInstance(&plane, Place({0, 0, 0}, 60.0f), 0);
            Renderer().AddLight(sun, sunTransform);
            Renderer().SetCamera(glm::lookAt(c.eye, glm::vec3(0, 0, 0), glm::vec3(0, 0, 1)), Projection(kW, kH));
            g = RenderFrame(*output);
            return ReadBack(*output);
        };
        frame(false);
        const Texels direct = frame(false);
        if (c.normal == glm::vec3(0, 0, 1)) {
            // The sun's light in closed form where the plane shades with its face's normal.
            const glm::vec3 L = -glm::normalize(glm::vec3(sunTransform * glm::vec4(0, 0, 1, 0)));
            const glm::vec3 albedo = glm::pow(c.baseColor, glm::vec3(2.2f));
            int compared = 0;
            for (int y = 0; y < int(kH); ++y) {
                for (int x = 0; x < int(kW); ++x) {
                    if (g.At(kZBufferR32, x, y).x >= 1.0f) {
                        continue;
                    }
                    const glm::vec3 P = CornerPosition(g, x, y);
                    const float expected =
                        Luminance(RoughRadiance(albedo, c.normal, glm::normalize(c.eye - P), L, kIrradiance));
                    ASSERT_NEAR(Luminance(glm::vec3(direct[std::size_t(y) * kW + std::size_t(x)])), expected,
                                0.005f * expected)
                        << c.name << ", pixel " << x << ", " << y;
                    ++compared;
                }
            }
            EXPECT_GT(compared, int(kW * kH) / 3) << c.name;
        }
        // Two frames: the first after the switch, and one whose denoiser holds a history.
        for (int i = 0; i < 2; ++i) {
            const Texels lit = frame(true);
            double directSum = 0.0;
            double litSum = 0.0;
            for (std::size_t p = 0; p < lit.size(); ++p) {
                const float expected = Luminance(glm::vec3(direct[p]));
                const float actual = Luminance(glm::vec3(lit[p]));
                ASSERT_TRUE(std::isfinite(actual)) << c.name << " pixel " << p;
                // 1 %: nothing but the float arithmetic of one identical direct term may differ.
                ASSERT_NEAR(actual, expected, 0.01f * expected + 1e-6f) << c.name << ", frame " << i << ", pixel " << p;
                directSum += expected;
                litSum += actual;
            }
            EXPECT_GT(directSum, 0.0) << c.name << ": the sun lights the plane";
            RecordProperty(std::string("meanRatio ") + c.name, std::to_string(litSum / directSum));
        }
    }
}

TEST_F(AnalyticSurfaces, LeaningNormalsGatherOnlyTheSkyAboveTheFace)
{
    // A white plane whose vertex normals lean theta = 37 degrees off its face, under a uniform
    // sky of radiance L and nothing else. Cosine-weighted directions around the leaning normal
    // project uniformly onto its unit disk, where the face's plane cuts off the part between
    // the circle and a half ellipse of minor axis cos theta: a share (1 - cos theta) / 2 = 10 %
    // lies below the face and sees no sky, so the diffuse light gathered is L (1 + cos theta) / 2.
    // A path that ran into its own face would bounce off it and find the sky after all.
    constexpr std::uint32_t kW = 58;
    constexpr std::uint32_t kH = 33;
    const std::uint64_t denoised = orv::HashString("Indirect diffuseDenoise_Stabilizer_History");
    const std::int32_t material = AddMaterial("leaning sky plane", {1, 1, 1}, {0, 1, 0});
    const glm::vec3 leaning(0.6f, 0.0f, 0.8f);
    const float theta = std::acos(leaning.z);
    const float below = (1.0f - std::cos(theta)) / 2.0f;
    auto sky = MakeFlat(8, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    auto quad = MakeQuad(true, {0}, leaning);
    orv::render::MeshInstance plane(quad.get());
    plane.materialOverride = material;
    auto output = MakeOutput(kW, kH);
    const GBuffer g =
        RenderUnderSky(plane, Place({0, 0, 0}, 60.0f), *sky, {0, -3, 3}, {0, 0, 0}, *output, 3, {denoised});
    double sum = 0.0;
    for (const glm::vec4& texel : g.images.at(denoised)) {
        ASSERT_TRUE(std::isfinite(texel.y));
        sum += texel.y;
    }
    const double mean = sum / double(kW * kH);
    // 3 %: the mean of one path per pixel over three frames and its reuse, measured 0.9 % low;
    // paths into the face measured 7.2 % high.
    EXPECT_NEAR(mean, 0.5 * (1.0 - below), 0.03 * 0.5) << "share below the face " << below;
    RecordProperty("leaningSkyRatio", std::to_string(mean / (0.5 * (1.0 - below))));
    Device().WaitIdle();
}

TEST_F(AnalyticSurfaces, PlaneUnderUniformSkyReflectsTheSky)
{
    // A furnace: a lone plane (metalness 0) under a sky of uniform radiance L and nothing else.
    // Every direction above the plane sees L, so the diffuse signal (the light gathered over the
    // hemisphere) and the specular signal (the mean light over the directions the lobe reflects
    // into) both equal L, and the resolve's split (1 - Fi) albedo diffuse + Fi specular shows
    // (1 - Fi) albedo L + Fi L: L on a white plane. Reflections drawn into the plane are no
    // samples of that mean; counted as dark they pull it down, most at rough and grazing views.
    // Nor is the background beyond the horizon (no light in the diffuse signal) a sample of the
    // plane: blurred in, it darkens every row a blur reaches from the horizon.
    constexpr std::uint32_t kW = 56;
    constexpr std::uint32_t kH = 32;
    constexpr float kSky = 0.5f;
    const std::uint64_t diffuse = orv::HashString("Indirect diffuseDenoise_Stabilizer_History");
    const std::uint64_t specular = orv::HashString("Indirect specularDenoise_Stabilizer_History");
    struct View {
        const char* name;
        glm::vec3 eye;
        glm::vec3 target;
        int skyRows; // rows of background at the top
        int frames;
    };
    const View views[] = {
        {"from above", {0, -1, 6}, {0, 0, 0}, 0, 4},
        {"at 45 degrees", {0, -3, 3}, {0, 0, 0}, 0, 4},
        // Pitched down 31 degrees: the top rows see the plane 89 degrees off its normal and
        // the horizon stays out of the picture.
        {"grazing", {0, -8, 0.7f}, {0, -8 + 0.857f, 0.7f - 0.515f}, 0, 4},
        // The horizon 14 rows from the top, the plane's far edge just below it. The stabiliser
        // clamps its history to the 3 x 3 neighbourhood, which spans the background on the row
        // by the horizon, so that row comes to its value by 0.3 per frame from where it
        // started: 20 frames bring it within 0.1 %.
        {"to the horizon", {0, -8, 0.7f}, {0, 0, 0}, 14, 20},
    };
    auto sky = MakeFlat(8, 4, glm::vec4(kSky, kSky, kSky, 1.0f));
    auto quad = MakeQuad();
    auto output = MakeOutput(kW, kH);
    int run = 0;
    for (const float base : {1.0f, 0.5f}) {
        for (const float roughness : {0.3f, 1.0f}) {
            const std::string material = fmt::format("furnace {} {}", base, roughness);
            orv::render::MeshInstance plane(quad.get());
            plane.materialOverride = AddMaterial(material, glm::vec3(base), {0, roughness, 0});
            const float albedo = std::pow(base, 2.2f);
            for (const View& view : views) {
                // Each run at a height of its own: no history of the run before lies on its plane.
                const glm::vec3 lift(0.0f, 0.0f, 0.5f * float(run++));
                const GBuffer g = RenderUnderSky(plane, Place(lift, 60.0f), *sky, view.eye + lift, view.target + lift,
                                                 *output, view.frames, {diffuse, specular});
                const Texels shown = ReadBack(*output);
                const std::string what = material + ", " + view.name;
                // The largest relative error per signal, and where.
                struct Worst {
                    float error = 0.0f;
                    glm::ivec2 at{-1};
                    void Add(float actual, float expected, int x, int y)
                    {
                        const float e = std::abs(actual - expected) / expected;
                        if (!(e <= error)) {
                            error = e;
                            at = {x, y};
                        }
                    }
                } gatheredWorst, reflectedWorst, shownWorst;
                double gatheredSum = 0.0;
                double reflectedSum = 0.0;
                double shownRatio = 0.0;
                int count = 0;
                for (int y = 0; y < int(kH); ++y) {
                    for (int x = 0; x < int(kW); ++x) {
                        if (g.At(kZBufferR32, x, y).x >= 1.0f) {
                            continue;
                        }
                        const glm::vec3 V = glm::normalize(view.eye + lift - CornerPosition(g, x, y));
                        const float Fi = Schlick(0.04f, V.z).x;
                        const float expected = ((1.0f - Fi) * albedo + Fi) * kSky;
                        const float gathered = g.At(diffuse, x, y).y;
                        const float reflected = g.At(specular, x, y).y;
                        const float actual = shown[std::size_t(y) * kW + std::size_t(x)].y;
                        gatheredWorst.Add(gathered, kSky, x, y);
                        reflectedWorst.Add(reflected, kSky, x, y);
                        shownWorst.Add(actual, expected, x, y);
                        gatheredSum += gathered;
                        reflectedSum += reflected;
                        shownRatio += actual / expected;
                        ++count;
                    }
                }
                ASSERT_EQ(count, int(kW * (kH - view.skyRows))) << what << ": the plane fills the rows below the sky";
                // Half a percent: the sky is uniform, so every sample is exact and only the
                // half floats on the way round.
                EXPECT_LE(gatheredWorst.error, 0.005f)
                    << what << ": diffuse signal at " << gatheredWorst.at.x << ", " << gatheredWorst.at.y << ", mean "
                    << gatheredSum / count / kSky << " of the sky";
                EXPECT_LE(reflectedWorst.error, 0.005f)
                    << what << ": specular signal at " << reflectedWorst.at.x << ", " << reflectedWorst.at.y
                    << ", mean " << reflectedSum / count / kSky << " of the sky";
                EXPECT_LE(shownWorst.error, 0.005f)
                    << what << ": shown at " << shownWorst.at.x << ", " << shownWorst.at.y << ", mean "
                    << shownRatio / count << " of the expected";
                RecordProperty("diffuse " + what, std::to_string(gatheredSum / count / kSky));
                RecordProperty("specular " + what, std::to_string(reflectedSum / count / kSky));
                RecordProperty("shown " + what, std::to_string(shownRatio / count));
            }
        }
    }
    Device().WaitIdle();
}

TEST_F(AnalyticSurfaces, ShadingNormalsTurnedFromTheViewStillReflectTheSky)
{
    // A plane whose vertex normals lean 53 degrees off its face, seen low from the side they
    // lean away from: at many pixels the shading normal faces away from the eye, so no lobe
    // draw and not even the mirror direction about that normal leaves the face; the mirror
    // direction about the face itself does. Under a sky of uniform radiance L the specular
    // signal is L everywhere, and where the normal faces away the resolve's Fresnel term is 1,
    // so such a pixel shows L, not black.
    constexpr std::uint32_t kW = 60;
    constexpr std::uint32_t kH = 34;
    constexpr float kSky = 0.5f;
    const std::uint64_t specular = orv::HashString("Indirect specularDenoise_Stabilizer_History");
    const glm::vec3 leaning(0.8f, 0.0f, 0.6f);
    const glm::vec3 eye(-6.0f, 0.0f, 1.5f);
    // Pitched down 35 degrees: the horizon stays out of the picture.
    const glm::vec3 target = eye + glm::vec3(0.819f, 0.0f, -0.574f);
    auto sky = MakeFlat(8, 4, glm::vec4(kSky, kSky, kSky, 1.0f));
    auto quad = MakeQuad(true, {0}, leaning);
    orv::render::MeshInstance plane(quad.get());
    plane.materialOverride = AddMaterial("turned normals", glm::vec3(1.0f), {0, 1, 0});
    auto output = MakeOutput(kW, kH);
    const GBuffer g = RenderUnderSky(plane, Place({0, 0, 0}, 60.0f), *sky, eye, target, *output, 3, {specular});
    const Texels shown = ReadBack(*output);
    int turned = 0;
    for (int y = 0; y < int(kH); ++y) {
        for (int x = 0; x < int(kW); ++x) {
            ASSERT_LT(g.At(kZBufferR32, x, y).x, 1.0f) << "the plane fills the picture";
            ASSERT_NEAR(g.At(specular, x, y).y, kSky, 0.005f * kSky) << "specular signal at " << x << ", " << y;
            if (glm::dot(glm::normalize(eye - CornerPosition(g, x, y)), leaning) < 0.0f) {
                ++turned;
                ASSERT_NEAR(shown[std::size_t(y) * kW + std::size_t(x)].y, kSky, 0.005f * kSky)
                    << "shown at " << x << ", " << y;
            }
        }
    }
    EXPECT_GT(turned, int(kW * kH) / 4);
    Device().WaitIdle();
}

TEST_F(AnalyticSurfaces, HardConeSpotLightsItsConeLikeAPointLight)
{
    constexpr std::uint32_t kW = 80;
    constexpr std::uint32_t kH = 45;
    constexpr float kCone = 1.0f; // radians, both cones
    constexpr float kHeight = 1.5f;
    const std::int32_t material = AddMaterial("spot plane", {0.8f, 0.8f, 0.8f}, {0, 0.7f, 0});
    auto quad = MakeQuad();
    orv::render::MeshInstance plane(quad.get());
    plane.materialOverride = material;
    auto output = MakeOutput(kW, kH);
    const glm::vec3 eye(0, -0.5f, 3);
    const glm::mat4 lamp = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, kHeight)) * kSunDown;
    const auto frame = [&](const std::vector<std::pair<orv::render::LightDesc, glm::mat4>>& lights) {
        Renderer().SetIndirectLighting(false);
        Renderer().SubmitMeshInstance(&plane, Place({0, 0, 0}, 4.0f), 0);
        for (const auto& [light, transform] : lights) {
            Renderer().AddLight(light, transform);
        }
        Renderer().SetCamera(glm::lookAt(eye, glm::vec3(0, 0, 0), glm::vec3(0, 1, 0)), Projection(kW, kH));
        const GBuffer g = RenderFrame(*output);
        return std::pair{g, ReadBack(*output)};
    };
    const orv::render::LightDesc point{.type = 1, .color = glm::vec3(1.0f), .intensity = 3.0f};
    orv::render::LightDesc spot = point;
    spot.type = 2;
    spot.spotAngles = glm::vec2(kCone);
    // A second spot squashed flat along its axis: no direction, so it is left out.
    const glm::mat4 flat = lamp * glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0));
    const auto [g, pointLit] = frame({{point, lamp}});
    const Texels spotLit = frame({{spot, lamp}, {spot, flat}}).second;
    orv::gpu::ShaderStruct uniforms = Renderer().GetFrameUniforms();
    EXPECT_EQ(uniforms["lightCount"].Get<std::uint32_t>(), 1u);
    const glm::mat4 inverse = uniforms["viewProjInverse"].Get<glm::mat4>();
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < int(kH); ++y) {
        for (int x = 0; x < int(kW); ++x) {
            // The resolve lights the point of the pixel's corner.
            const glm::vec2 ndc = glm::vec2(x, y) / glm::vec2(kW, kH) * 2.0f - 1.0f;
            const glm::vec4 near = inverse * glm::vec4(ndc, 0.0f, 1.0f);
            const glm::vec4 far = inverse * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 a = glm::vec3(near) / near.w;
            const glm::vec3 b = glm::vec3(far) / far.w;
            const glm::vec3 P = a + (b - a) * (a.z / (a.z - b.z));
            const float angle = std::acos(glm::dot(glm::normalize(P - glm::vec3(0, 0, kHeight)), glm::vec3(0, 0, -1)));
            const std::size_t i = std::size_t(y) * kW + std::size_t(x);
            // Inside, 0.3 radians (14 pixels) clear of the edge, where the shadow filter's
            // rounds end: the filtered mask's tails (the mask is 0 outside the cone) still
            // reach there by up to 0.05 %, so 1 %. Outside, 0.01 radians past the edge (the
            // corner point and the cone's cosine in single precision): exactly nothing.
            if (angle < kCone - 0.3f) {
                ++inside;
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_NEAR(spotLit[i][ch], pointLit[i][ch], 0.01f * pointLit[i][ch]) << x << ", " << y;
                }
            } else if (angle > kCone + 0.01f && std::abs(P.x) < 4.0f && std::abs(P.y) < 4.0f) {
                ++outside;
                EXPECT_GT(pointLit[i].x, 0.0f) << x << ", " << y;
                ASSERT_EQ(glm::vec3(spotLit[i]), glm::vec3(0.0f)) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(inside, 400);
    EXPECT_GT(outside, 50);
    (void)g;
}

TEST_F(AnalyticSurfaces, GreySurfaceLooksTheSameDirectlyAndInAMirror)
{
    // A grey square on the ground under a sun straight above it, and a grey box shape beside
    // it, seen from far away; a perfect mirror stands upright behind them, facing the camera.
    // The mirror (white metal, roughness 0) has Fresnel 1, so what it shows is the square's
    // radiance towards the mirror. Metalness and roughness out of range must be held to [0, 1]
    // like the in-range ones, on the mesh, on the shape and in the reflection.
    struct Case {
        const char* name;
        glm::vec3 metalRough;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"in range", {0, 1, 0}, 160, 90},
        {"out of range", {0, 1.6f, -0.5f}, 128, 72},
    };
    constexpr float kIrradiance = 3.0f;
    constexpr float kSquareHalf = 4.0f;
    constexpr float kMirrorY = 14.0f;
    const glm::vec3 eye(0, -40, 40);
    const glm::vec3 albedo(std::pow(0.5f, 2.2f));
    const std::int32_t mirrorMaterial = AddMaterial("analytic mirror", {1, 1, 1}, {0, 0, 1});
    auto quad = MakeQuad();
    for (const Case& c : cases) {
        const std::int32_t grey = AddMaterial(std::string("analytic grey ") + c.name, glm::vec3(0.5f), c.metalRough);
        orv::render::MeshInstance square(quad.get());
        square.materialOverride = grey;
        orv::render::MeshInstance mirror(quad.get());
        mirror.materialOverride = mirrorMaterial;
        const glm::mat4 upright = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0, kMirrorY, 0)),
                                              glm::half_pi<float>(), glm::vec3(1, 0, 0));
        Renderer().SubmitMeshInstance(&square, Place({0, 0, 0}, kSquareHalf), 0);
        Renderer().SubmitMeshInstance(&mirror, glm::scale(upright, glm::vec3(12.0f, 12.0f, 1.0f)), 1);
        // The box's top face lies on the ground plane, left of the square.
        Renderer().SubmitSDFShape({.aabbMin = glm::vec3(-3.1f, -3.1f, -0.6f),
                                   .aabbMax = glm::vec3(3.1f, 3.1f, 0.1f),
                                   .material = grey,
                                   .instructions = {{.opcode = orv::render::kSdfOpBox,
                                                     .data0 = glm::vec4(0.0f, 0.0f, -0.5f, 0.0f),
                                                     .data1 = glm::vec4(3.0f, 3.0f, 0.5f, 0.0f)}}},
                                  glm::translate(glm::mat4(1.0f), glm::vec3(-10.0f, 0.0f, 0.0f)));
        Renderer().AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = kIrradiance}, kSunDown);
        Renderer().SetCamera(glm::lookAt(eye, glm::vec3(0, 12, 0), glm::vec3(0, 0, 1)),
                             Perspective(26.0f, c.width, c.height));
        auto output = MakeOutput(c.width, c.height);
        const GBuffer g = RenderFrame(*output);
        const Texels shown = ReadBack(*output);

        // Per pixel, the shown radiance over the one worked out for its view; pixels two or
        // more away from every edge only (the denoiser's half-pixel blur and its 3 x 3 clamp).
        double ratios[3] = {0, 0, 0}; // mesh, shape, mirror
        int counts[3] = {0, 0, 0};
        for (int y = 2; y < int(c.height) - 2; ++y) {
            for (int x = 2; x < int(c.width) - 2; ++x) {
                bool interior = true;
                int kind = -1;
                glm::vec3 seenFrom(0.0f);
                for (int dy = -2; dy <= 2 && interior; ++dy) {
                    for (int dx = -2; dx <= 2 && interior; ++dx) {
                        const glm::vec3 P = PixelPosition(g, x + dx, y + dy);
                        int k = -1;
                        glm::vec3 from(0.0f);
                        if (std::abs(P.z) < 1e-3f && std::abs(P.x) < kSquareHalf && std::abs(P.y) < kSquareHalf) {
                            k = 0;
                            from = eye;
                        } else if (std::abs(P.z) < 1e-2f && std::abs(P.x + 10.0f) < 3.0f && std::abs(P.y) < 3.0f) {
                            k = 1;
                            from = eye;
                        } else if (std::abs(P.y - kMirrorY) < 1e-2f) {
                            // The reflected ray goes on from P as the eye's ray mirrored in y; it
                            // meets the ground at the mirror image of where the straight ray would.
                            const glm::vec3 d = P - eye;
                            const glm::vec3 beyond = eye + d * (eye.z / (eye.z - P.z));
                            const glm::vec3 Q(beyond.x, 2.0f * kMirrorY - beyond.y, 0.0f);
                            if (std::abs(Q.x) < kSquareHalf && std::abs(Q.y) < kSquareHalf) {
                                k = 2;
                                from = P; // the square is seen from the mirror point
                            }
                        }
                        if (k < 0 || (kind >= 0 && k != kind)) {
                            interior = false;
                        }
                        if (dx == 0 && dy == 0) {
                            seenFrom = from;
                        }
                        kind = k;
                    }
                }
                if (!interior) {
                    continue;
                }
                const glm::vec3 P = PixelPosition(g, x, y);
                glm::vec3 surface = P;
                if (kind == 2) {
                    const glm::vec3 beyond = eye + (P - eye) * (eye.z / (eye.z - P.z));
                    surface = glm::vec3(beyond.x, 2.0f * kMirrorY - beyond.y, 0.0f);
                }
                const glm::vec3 expected = RoughRadiance(albedo, glm::vec3(0, 0, 1), glm::normalize(seenFrom - surface),
                                                         glm::vec3(0, 0, 1), kIrradiance);
                const glm::vec3 actual(shown[std::size_t(y) * c.width + std::size_t(x)]);
                ratios[kind] += Luminance(actual) / Luminance(expected);
                ++counts[kind];
            }
        }
        const char* kinds[3] = {"mesh", "shape", "mirror"};
        for (int k = 0; k < 3; ++k) {
            ASSERT_GT(counts[k], 12) << c.name << ", " << kinds[k] << ": pixels compared";
            const double ratio = ratios[k] / counts[k];
            // 1 %: measured, the direct views lie within 0.01 % and the first frame's denoised
            // reflection 0.5-0.7 % below (half-float images on the way, the half-pixel blur);
            // the faults guarded against are factors of 2.2 (colour) and 1.5 (metalness).
            EXPECT_NEAR(ratio, 1.0, 0.01) << c.name << ", " << kinds[k];
            RecordProperty(std::string(c.name) + " " + kinds[k], std::to_string(ratio));
        }
    }
    Device().WaitIdle();
}

} // namespace
} // namespace tarnel::common::test
