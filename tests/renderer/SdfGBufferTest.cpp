// Signed-distance-field shapes in the G-buffer on lavapipe at 64 x 36, against ray-sphere
// intersections worked out here: a lone sphere (a frame without any mesh), a rasterised
// surface in front of a shape, two shapes hiding each other in either submission order, a
// scaled shape, and a shape left pending by a frame that drew nothing.

#include "RendererTestSupport.h"

#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/platform/DiskProvider.h"

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
const glm::vec3 kEye(0.0f, 0.0f, 5.0f);

orv::render::SDFShapeDesc UnitSphere(std::int32_t material = -1)
{
    return {.aabbMin = glm::vec3(-1.0f),
            .aabbMax = glm::vec3(1.0f),
            .material = material,
            .instructions = {{.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)}}};
}

class SdfGBuffer : public RendererSuite {
protected:
    static glm::mat4 View() { return glm::lookAt(kEye, glm::vec3(0.0f), glm::vec3(0, 1, 0)); }

    // The view-projection the renderer draws with (its clip space has y downward).
    static glm::mat4 ViewProj()
    {
        glm::mat4 projection = Projection(kWidth, kHeight);
        projection[1][1] = -projection[1][1];
        return projection * View();
    }

    // The unit direction from the eye through the centre of pixel (x, y).
    static glm::vec3 PixelRay(int x, int y)
    {
        const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
        const glm::vec4 far = glm::inverse(ViewProj()) * glm::vec4(ndc, 0.5f, 1.0f);
        return glm::normalize(glm::vec3(far) / far.w - kEye);
    }

    // Distance from the eye along the pixel's ray to a sphere, if the ray meets it.
    static std::optional<float> SphereDistance(int x, int y, glm::vec3 centre, float radius)
    {
        const glm::vec3 d = PixelRay(x, y);
        const glm::vec3 oc = kEye - centre;
        const float b = glm::dot(oc, d);
        const float disc = b * b - (glm::dot(oc, oc) - radius * radius);
        if (disc < 0.0f) {
            return std::nullopt;
        }
        return -b - std::sqrt(disc);
    }

    // The octahedral pair of the sphere's outward normal where the pixel's ray meets it
    // (upper half: n.xy over the sum of the magnitudes).
    static glm::vec2 SphereNormalPair(int x, int y, glm::vec3 centre, float distance)
    {
        const glm::vec3 n = glm::normalize(kEye + PixelRay(x, y) * distance - centre);
        return glm::vec2(n) / (std::abs(n.x) + std::abs(n.y) + std::abs(n.z));
    }

    static float DepthAlong(int x, int y, float distance)
    {
        const glm::vec4 clip = ViewProj() * glm::vec4(kEye + PixelRay(x, y) * distance, 1.0f);
        return clip.z / clip.w;
    }

    // The march stops within 0.001 of the surface (in the shape's space), in front of it.
    static void ExpectShapeDepth(const GBuffer& g, int x, int y, float distance)
    {
        const float expected = DepthAlong(x, y, distance);
        EXPECT_NEAR(g.At(kZBufferR32, x, y).x, expected, DepthAlong(x, y, distance + 0.003f) - expected)
            << "pixel " << x << ", " << y;
    }

    static GBuffer Render(const std::vector<std::pair<orv::render::SDFShapeDesc, glm::mat4>>& shapes,
                          orv::render::MeshInstance* mesh = nullptr, const glm::mat4& meshTransform = glm::mat4(1.0f))
    {
        for (const auto& [shape, transform] : shapes) {
            Renderer().SubmitSDFShape(shape, transform);
        }
        if (mesh) {
            Renderer().SubmitMeshInstance(mesh, meshTransform, 0);
        }
        Renderer().SetCamera(View(), Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        return RenderFrame(*output);
    }
};

void ExpectNear4(const glm::vec4& actual, const glm::vec4& expected, float tolerance, const std::string& where)
{
    orv::render::test::ExpectNear(actual, expected, tolerance, where);
}

TEST_F(SdfGBuffer, ALoneSphereFillsTheGBufferOnAFrameWithoutMeshes)
{
    const int cx = 32;
    const int cy = 18;
    for (int frame = 0; frame < 2; ++frame) {
        // Handed over the way the scene nodes do: left pending, flushed by Render.
        Renderer().pendingShape = UnitSphere();
        Renderer().pendingTransform = glm::mat4(1.0f);
        Renderer().SetCamera(View(), Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        const GBuffer g = RenderFrame(*output);
        ASSERT_EQ(Renderer().GetPackedSdfShapes().offsets, std::vector<std::uint64_t>{0});
        EXPECT_NE(Renderer().GetSdfShapeAddress(), 0u);

        const float distance = *SphereDistance(cx, cy, glm::vec3(0.0f), 1.0f);
        EXPECT_NEAR(distance, 4.0f, 0.01f);
        ExpectShapeDepth(g, cx, cy, distance);
        ExpectNear4(g.At(kGBuffer0, cx, cy), {1, 1, 1, 0}, 1e-3f, "rt0");
        const glm::vec2 normal = SphereNormalPair(cx, cy, glm::vec3(0.0f), distance);
        ExpectNear4(g.At(kGBuffer1, cx, cy), {normal, normal}, 2e-3f, "rt1");
        ExpectNear4(g.At(kGBuffer2, cx, cy), {0, 0, 0, 0.15f}, 1e-3f, "rt2");
        // Beside the sphere nothing is drawn.
        EXPECT_EQ(g.At(kZBufferR32, 0, 0).x, 1.0f);
        ExpectNear4(g.At(kGBuffer0, 0, 0), glm::vec4(0.0f), 0.0f, "background");
        // The resolve ran into the output.
        const glm::vec4 lit = ReadBack(*output)[cy * kWidth + cx];
        EXPECT_NE(lit.x, -1.0f);
        EXPECT_TRUE(std::isfinite(lit.x));
        if (frame == 1) {
            // The camera stood still since the frame before: no motion.
            ExpectNear4(g.At(kMotionVectors, cx, cy), glm::vec4(0.0f), 1e-6f, "motion");
        }
    }
}

TEST_F(SdfGBuffer, ARasterisedSurfaceInFrontHidesTheShape)
{
    // The square covers x in [-2, 0] at z = 2 (distance 3), in front of the sphere's left half.
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    const glm::mat4 square = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 2.0f));
    // A material index past the table: the shape's default surface.
    const GBuffer g = Render({{UnitSphere(100000), glm::mat4(1.0f)}}, &instance, square);

    const int left = 28;
    const int right = 36;
    const int y = 18;
    ASSERT_TRUE(SphereDistance(left, y, glm::vec3(0.0f), 1.0f).has_value());
    EXPECT_NEAR(g.At(kZBufferR32, left, y).x, DepthAlong(left, y, 3.0f / -PixelRay(left, y).z), 2e-6f);

    const float distance = *SphereDistance(right, y, glm::vec3(0.0f), 1.0f);
    ExpectShapeDepth(g, right, y, distance);
    ExpectNear4(g.At(kGBuffer0, right, y), {1, 1, 1, 0}, 1e-3f, "the shape's default base colour");
    EXPECT_NEAR(g.At(kGBuffer2, right, y).w, 0.15f, 1e-3f) << "the shape's default roughness";
}

TEST_F(SdfGBuffer, TwoShapesAreBothVisibleAndTheNearerWinsWhereTheyOverlapInEitherOrder)
{
    const std::int32_t red = AddMaterial("sdf red", {1, 0, 0}, {0, 0.5f, 0});
    const std::int32_t blue = AddMaterial("sdf blue", {0, 0, 1}, {0, 0.7f, 0});
    const glm::vec3 farCentre(-0.6f, 0.0f, 0.0f);
    const glm::vec3 nearCentre(0.6f, 0.0f, 1.0f);
    const std::pair farShape{UnitSphere(red), glm::translate(glm::mat4(1.0f), farCentre)};
    const std::pair nearShape{UnitSphere(blue), glm::translate(glm::mat4(1.0f), nearCentre)};

    struct Pixel {
        int x;
        glm::vec3 colour;
        glm::vec3 centre;
        const char* what;
    };
    const int y = 18;
    const Pixel pixels[] = {
        {22, {1, 0, 0}, farCentre, "only the far shape"},
        {42, {0, 0, 1}, nearCentre, "only the near shape"},
        {31, {0, 0, 1}, nearCentre, "both: the near one"},
    };
    for (const bool nearFirst : {false, true}) {
        const GBuffer g = nearFirst ? Render({nearShape, farShape}) : Render({farShape, nearShape});
        EXPECT_EQ(Renderer().GetPackedSdfShapes().offsets, (std::vector<std::uint64_t>{0, 112}));
        for (const Pixel& p : pixels) {
            SCOPED_TRACE(std::string(p.what) + (nearFirst ? ", near shape first" : ", far shape first"));
            ASSERT_TRUE(SphereDistance(p.x, y, p.centre, 1.0f).has_value());
            if (p.centre == farCentre) {
                ASSERT_FALSE(SphereDistance(p.x, y, nearCentre, 1.0f).has_value());
            }
            const float distance = *SphereDistance(p.x, y, p.centre, 1.0f);
            ExpectShapeDepth(g, p.x, y, distance);
            ExpectNear4(g.At(kGBuffer0, p.x, y), glm::vec4(p.colour, 0.0f), 1e-3f, "rt0");
        }
    }
}

TEST_F(SdfGBuffer, AScaledShapeMarchesAgainstTheSurfaceInItsOwnSpace)
{
    // A sphere of radius 2 scaled by 0.5 (radius 1 in the world), in front of a square at
    // distance 4.5: the surface bound is 9 in the shape's space, not 4.5.
    orv::render::SDFShapeDesc shape = UnitSphere();
    shape.aabbMin = glm::vec3(-2.0f);
    shape.aabbMax = glm::vec3(2.0f);
    shape.instructions[0].data0.w = 2.0f;
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    const GBuffer g = Render({{shape, glm::scale(glm::mat4(1.0f), glm::vec3(0.5f))}}, &instance,
                             glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    const int x = 32;
    const int y = 18;
    const float distance = *SphereDistance(x, y, glm::vec3(0.0f), 1.0f);
    ExpectShapeDepth(g, x, y, distance);
    EXPECT_NEAR(g.At(kGBuffer2, x, y).w, 0.15f, 1e-3f) << "the shape, not the square";
    const glm::vec2 normal = SphereNormalPair(x, y, glm::vec3(0.0f), distance);
    ExpectNear4(g.At(kGBuffer1, x, y), {normal, normal}, 2e-3f, "rt1");
}

TEST_F(SdfGBuffer, AStretchedShapeHasTheDepthAndNormalOfItsEllipsoid)
{
    // The unit sphere stretched to x semi-axis 2: the ellipsoid x^2 / 4 + y^2 + z^2 = 1, whose
    // outward normal at (x, y, z) points along (x / 4, y, z).
    const glm::vec3 stretch(2.0f, 1.0f, 1.0f);
    const GBuffer g = Render({{UnitSphere(), glm::scale(glm::mat4(1.0f), stretch)}});
    for (const int x : {32, 38, 41}) {
        const int y = 15;
        SCOPED_TRACE(x);
        // The pixel's ray in the sphere's space meets the unit sphere; the parameter of the
        // hit is the world distance along the world ray.
        const glm::vec3 d = PixelRay(x, y) / stretch;
        const glm::vec3 o = kEye / stretch;
        const float a = glm::dot(d, d);
        const float b = glm::dot(o, d);
        const float disc = b * b - a * (glm::dot(o, o) - 1.0f);
        ASSERT_GT(disc, 0.0f);
        const float distance = (-b - std::sqrt(disc)) / a;
        ExpectShapeDepth(g, x, y, distance);
        const glm::vec3 hit = kEye + PixelRay(x, y) * distance;
        const glm::vec3 n = glm::normalize(glm::vec3(hit.x / 4.0f, hit.y, hit.z));
        const glm::vec2 pair = glm::vec2(n) / (std::abs(n.x) + std::abs(n.y) + std::abs(n.z));
        ExpectNear4(g.At(kGBuffer1, x, y), {pair, pair}, 3e-3f, "rt1");
    }
}

TEST_F(SdfGBuffer, AShapeLeftPendingByAFrameThatDrewNothingDoesNotComeBack)
{
    Renderer().pendingShape = UnitSphere();
    auto output = MakeOutput(kWidth, kHeight);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    EXPECT_TRUE(Renderer().pendingShape.instructions.empty());

    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    const GBuffer g = Render({}, &instance);
    EXPECT_TRUE(Renderer().GetPackedSdfShapes().offsets.empty());
    EXPECT_EQ(Renderer().GetSdfShapeAddress(), 0u);
    // The rasterised square alone, its depth copied into "zbuffer_r32".
    EXPECT_NEAR(g.At(kZBufferR32, 32, 18).x, DepthAlong(32, 18, 5.0f / -PixelRay(32, 18).z), 2e-6f);
}

// Rays straight down -z over x -2..2, y -1..1 through the renderer's top-level structure (the
// test ray-tracing program: green and the custom index in blue where a procedural box is hit,
// red where a triangle is): each shape is a box instance of the procedural hit group carrying
// its header offset, and a shape given with its corners swapped is still there. A shape's box
// structure is built once and rebuilt only when its box changes.
TEST_F(SdfGBuffer, EachShapeIsABoxInstanceOfTheProceduralHitGroupCarryingItsOffset)
{
    static const bool mounted =
        s_Shared->platform.GetVfs().Mount("/test-data", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)).has_value();
    ASSERT_TRUE(mounted);
    orv::gpu::ShaderModule* module = Device().GetShaderCache().Get("/test-data/shaders/tests/raytrace.spv");
    using orv::gpu::EShaderStage;
    orv::gpu::RaytracingPipelineDesc desc;
    desc.stages = {{module, EShaderStage::RaygenKHR, "rgen_main"},
                   {module, EShaderStage::MissKHR, "miss_main"},
                   {module, EShaderStage::ClosestHitKHR, "chit_main"},
                   {module, EShaderStage::IntersectionKHR, "sdf_intersection_main"},
                   {module, EShaderStage::ClosestHitKHR, "sdf_chit_main"}};
    desc.groups = {{.type = 0, .generalShader = 0},
                   {.type = 0, .generalShader = 1},
                   {.type = 1, .closestHitShader = 2},
                   {.type = 2, .closestHitShader = 4, .intersectionShader = 3}};
    orv::gpu::RaytracingPipeline pipeline(Device(), desc);
    orv::gpu::Image hits(
        Device(), orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R8G8B8A8Unorm,
                                      .width = kWidth,
                                      .height = kHeight,
                                      .usage = orv::gpu::EImageUsage::Storage | orv::gpu::EImageUsage::TransferSrc});
    using Texel = std::array<std::uint8_t, 4>;
    // One frame with the two shapes (the second with its corners swapped, `half` its box's
    // half size), traced through the renderer's structure afterwards.
    const auto traceFrame = [&](float half) {
        orv::render::SDFShapeDesc swapped = UnitSphere();
        swapped.aabbMin = glm::vec3(half);
        swapped.aabbMax = glm::vec3(-half);
        Renderer().SubmitSDFShape(UnitSphere(), glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f)));
        Renderer().SubmitSDFShape(swapped, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
        Renderer().SetCamera(View(), Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) {
            Renderer().Render(encoder, *output);
            auto block = module->FindStruct("PushConstants")->Instantiate();
            block["scene"] = Renderer().GetTopLevel()->GetDeviceAddress();
            block["output"] = static_cast<std::uint32_t>(hits.GetBindlessHandle().index);
            encoder.TransitionImage(hits, orv::gpu::EImageLayout::General);
            encoder.RaytracingPass(pipeline, [&](const orv::gpu::RaytracingEncoder& raytracing) {
                raytracing.PushConstants(block);
                raytracing.TraceRays({kWidth, kHeight, 1});
            });
        });
        void* mapped = nullptr;
        auto host = orv::gpu::test::MakeHostBuffer(Device(), kWidth * kHeight * 4, &mapped);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { orv::gpu::test::Read(encoder, hits, *host); });
        std::vector<Texel> texels(kWidth * kHeight);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        return std::function<Texel(float, float)>([texels](float x, float y) {
            const auto px = static_cast<std::uint32_t>((x + 2.0f) / 4.0f * kWidth);
            const auto py = static_cast<std::uint32_t>((y + 1.0f) / 2.0f * kHeight);
            return texels[py * kWidth + px];
        });
    };
    constexpr Texel kFirst{0, 255, 0, 255};    // offset 0
    constexpr Texel kSecond{0, 255, 112, 255}; // offset 48 + 64
    constexpr Texel kNone{0, 0, 0, 255};

    auto at = traceFrame(1.0f);
    EXPECT_EQ(at(-1.0f, 0.1f), kFirst) << "the first shape";
    EXPECT_EQ(at(1.0f, 0.1f), kSecond) << "the second shape";
    EXPECT_EQ(at(1.0f, 0.6f), kSecond) << "inside the second shape's box";
    EXPECT_EQ(at(0.0f, 0.1f), kNone) << "between the boxes";
    const orv::gpu::ASGeometry* first = Renderer().GetSdfBoxStructure(0);
    const orv::gpu::ASGeometry* second = Renderer().GetSdfBoxStructure(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::uint64_t secondAddress = second->deviceAddress;

    // The same shapes again: the box structures are kept as they are.
    at = traceFrame(1.0f);
    EXPECT_EQ(Renderer().GetSdfBoxStructure(0), first);
    EXPECT_EQ(Renderer().GetSdfBoxStructure(1), second);
    EXPECT_EQ(at(1.0f, 0.6f), kSecond);

    // The second shape's box shrinks: its structure is rebuilt in place over the new box.
    at = traceFrame(0.3f);
    EXPECT_EQ(Renderer().GetSdfBoxStructure(0), first);
    EXPECT_EQ(Renderer().GetSdfBoxStructure(1), second);
    EXPECT_EQ(second->deviceAddress, secondAddress);
    EXPECT_EQ(at(-1.0f, 0.1f), kFirst);
    EXPECT_EQ(at(1.0f, 0.1f), kSecond) << "inside the smaller box";
    EXPECT_EQ(at(1.0f, 0.6f), kNone) << "outside the smaller box";
}

} // namespace
} // namespace tarnel::common::test
