// The terrain in the 3D renderer on lavapipe at 64 x 36: a flat tile at height h seen from
// above at an angle gives, at every pixel, the depth of the ray's intersection with the plane
// y = h, the height image's normal as shading normal and (0, 1, 0) as geometric normal, the
// terrain's fixed surface and no motion under a still camera; a terrain alone is a frame; the
// proxy mesh is the last mesh-table entry and top-level instance.

#include "RendererTestSupport.h"

#include "engine/render/Terrain.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::render::Terrain;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
// One tile of 8 x 8 units (one proxy cell). The camera stands 100 units away in x-z, so the
// tile is split once around it: four patches of 4 x 4 units.
constexpr float kSize = 8.0f;
const glm::vec3 kEye(4.0f, 60.0f, 104.0f);

class TerrainGBuffer : public RendererSuite {
protected:
    // A terrain over one flat tile: every texel (height, nx, nz, 1).
    struct FlatTerrain {
        std::unique_ptr<orv::gpu::Image> tile;
        std::unique_ptr<Terrain> terrain;
    };

    static FlatTerrain MakeFlatTerrain(float height, const glm::vec2& normalXZ)
    {
        FlatTerrain flat;
        flat.tile = MakeFlat(2, 2, glm::vec4(height, normalXZ.x, normalXZ.y, 1.0f));
        orv::gpu::Image* image = flat.tile.get();
        flat.terrain = std::make_unique<Terrain>(
            Device(), [image](std::string_view) { return image; }, glm::vec2(kSize), glm::uvec2(1, 1),
            std::vector<std::string>{"flat tile"});
        return flat;
    }

    // A narrow view from kEye down onto the tile's centre.
    static glm::mat4 View(float height)
    {
        return glm::lookAt(kEye, glm::vec3(kSize / 2, height, kSize / 2), glm::vec3(0, 1, 0));
    }
    static glm::mat4 NarrowProjection()
    {
        return glm::perspectiveRH_ZO(glm::radians(6.0f), float(kWidth) / float(kHeight), 1.0f, 500.0f);
    }

    // The view-projection the renderer draws with (clip-space y downward).
    static glm::mat4 DrawnViewProj(float height)
    {
        glm::mat4 projection = NarrowProjection();
        projection[1][1] = -projection[1][1];
        return projection * View(height);
    }

    static GBuffer RenderTerrain(Terrain& terrain, float height)
    {
        Renderer().SetTerrain(&terrain);
        Renderer().SetCamera(View(height), NarrowProjection());
        auto output = MakeOutput(kWidth, kHeight);
        return RenderFrame(*output);
    }
};

// Where the ray through a pixel centre meets the plane y = h.
glm::vec3 PlaneHit(const glm::mat4& viewProj, int x, int y, float h)
{
    const glm::vec2 ndc((float(x) + 0.5f) / kWidth * 2.0f - 1.0f, (float(y) + 0.5f) / kHeight * 2.0f - 1.0f);
    const glm::mat4 inverse = glm::inverse(viewProj);
    glm::vec4 nearPoint = inverse * glm::vec4(ndc, 0.0f, 1.0f);
    glm::vec4 farPoint = inverse * glm::vec4(ndc, 1.0f, 1.0f);
    const glm::vec3 a = glm::vec3(nearPoint) / nearPoint.w;
    const glm::vec3 b = glm::vec3(farPoint) / farPoint.w;
    return a + (b - a) * ((h - a.y) / (b.y - a.y));
}

TEST_F(TerrainGBuffer, FlatTileGivesThePlaneDepthAndTheImageNormal)
{
    struct Case {
        float height;
        glm::vec2 normalXZ; // green and blue of the height image
        glm::vec3 shading;  // the unit normal expected from them
    };
    const float half = std::sqrt(0.5f);
    // The third image holds x and z past the unit circle: its normal is made unit, not NaN.
    for (const Case& c : {Case{0.0f, {0, 0}, {0, 1, 0}}, Case{2.5f, {0.6f, 0}, {0.6f, 0.8f, 0}},
                          Case{-1.0f, {1, 1}, {half, 0, half}}}) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        FlatTerrain flat = MakeFlatTerrain(c.height, c.normalXZ);
        RenderTerrain(*flat.terrain, c.height); // the frame before: the same camera
        const GBuffer g = RenderTerrain(*flat.terrain, c.height);
        EXPECT_EQ(flat.terrain->GetPatches().size(), 4u);

        const glm::mat4 viewProj = DrawnViewProj(c.height);
        int covered = 0;
        for (int y = 0; y < int(kHeight); ++y) {
            for (int x = 0; x < int(kWidth); ++x) {
                const glm::vec3 hit = PlaneHit(viewProj, x, y, c.height);
                const bool inside = hit.x > 0.2f && hit.x < kSize - 0.2f && hit.z > 0.2f && hit.z < kSize - 0.2f;
                const bool outside = hit.x < -0.2f || hit.x > kSize + 0.2f || hit.z < -0.2f || hit.z > kSize + 0.2f;
                const float depth = g.At(kZBufferR32, x, y).x;
                if (outside) {
                    EXPECT_EQ(depth, 1.0f) << x << ", " << y;
                    continue;
                }
                if (!inside) {
                    continue; // an edge pixel
                }
                ++covered;
                const glm::vec4 clip = viewProj * glm::vec4(hit, 1.0f);
                EXPECT_NEAR(depth, clip.z / clip.w, 4e-6f) << x << ", " << y;
                const glm::vec4 rt1 = g.At(kGBuffer1, x, y);
                const glm::vec2 shading = Octahedral(c.shading);
                EXPECT_NEAR(rt1.x, shading.x, 1e-3f) << x << ", " << y;
                EXPECT_NEAR(rt1.y, shading.y, 1e-3f) << x << ", " << y;
                // The geometric normal (0, 1, 0).
                EXPECT_NEAR(rt1.z, 0.0f, 1e-3f) << x << ", " << y;
                EXPECT_NEAR(rt1.w, 1.0f, 1e-3f) << x << ", " << y;
                orv::render::test::ExpectNear(g.At(kGBuffer0, x, y), {1, 1, 1, 0}, 0.0f, "rt0");
                orv::render::test::ExpectNear(g.At(kGBuffer2, x, y), {0, 0, 0, 0.25f}, 1e-4f, "rt2");
                orv::render::test::ExpectNear(g.At(kMotionVectors, x, y), glm::vec4(0), 0.0f, "motion");
            }
        }
        EXPECT_GT(covered, 100);
    }
}

TEST_F(TerrainGBuffer, TerrainAloneIsAFrameAndANullTerrainIsNone)
{
    FlatTerrain flat = MakeFlatTerrain(0.0f, {0, 0});
    const glm::ivec2 centre(kWidth / 2, kHeight / 2);
    {
        // A null terrain and no mesh: nothing is drawn, the output is the empty scene's black.
        Renderer().SetTerrain(nullptr);
        Renderer().SetCamera(View(0.0f), NarrowProjection());
        auto output = MakeOutput(kWidth, kHeight);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
        EXPECT_EQ(ReadBack(*output)[centre.y * kWidth + centre.x], glm::vec4(0, 0, 0, 1));
    }
    // The terrain alone: resolved into the output, one mesh-table entry and one instance.
    Renderer().SetTerrain(flat.terrain.get());
    Renderer().SetCamera(View(0.0f), NarrowProjection());
    auto output = MakeOutput(kWidth, kHeight);
    const GBuffer g = RenderFrame(*output);
    EXPECT_LT(g.At(kZBufferR32, centre.x, centre.y).x, 1.0f);
    const glm::vec4 lit = ReadBack(*output)[centre.y * kWidth + centre.x];
    EXPECT_NE(lit, glm::vec4(-1.0f));
    EXPECT_TRUE(std::isfinite(lit.r) && std::isfinite(lit.g) && std::isfinite(lit.b));
    ASSERT_EQ(Renderer().GetMeshTable().size(), 1u);
    auto uniforms = Renderer().GetFrameUniforms();
    EXPECT_EQ(uniforms["meshTableCount"].Get<std::uint32_t>(), 1u);
    ASSERT_NE(Renderer().GetTopLevel(), nullptr);
}

TEST_F(TerrainGBuffer, ProxyIsTheLastMeshTableEntryAfterTheSubMeshes)
{
    FlatTerrain flat = MakeFlatTerrain(0.0f, {0, 0});
    // Three sub-meshes, the middle one disabled: two entries, then the terrain's.
    auto mesh = MakeQuad(true, {0, 0, 0});
    orv::render::MeshInstance instance(mesh.get());
    instance.enabledSubMeshes[1] = false;
    Renderer().SubmitMeshInstance(&instance, glm::translate(glm::mat4(1.0f), glm::vec3(4, 1, 4)), 0);
    Renderer().SetTerrain(flat.terrain.get());
    Renderer().SetCamera(View(0.0f), NarrowProjection());
    auto output = MakeOutput(kWidth, kHeight);
    RenderFrame(*output);

    const auto table = Renderer().GetMeshTable();
    ASSERT_EQ(table.size(), 3u);
    const MeshTableEntry& entry = table[2];
    EXPECT_EQ(entry.indices, flat.terrain->GetProxyIndexBuffer().GetDeviceAddress());
    EXPECT_EQ(entry.positions, flat.terrain->GetProxyVertexBuffer().GetDeviceAddress());
    EXPECT_EQ(entry.normals, 0u);
    EXPECT_EQ(entry.uvs, 0u);
    EXPECT_EQ(entry.tangents, 0u);
    EXPECT_EQ(entry.localTransform, 0u);
    EXPECT_EQ(entry.materialId, 0xFFFFFFFFu);
    auto uniforms = Renderer().GetFrameUniforms();
    EXPECT_EQ(uniforms["meshTableCount"].Get<std::uint32_t>(), 3u);
}

} // namespace
} // namespace tarnel::common::test
