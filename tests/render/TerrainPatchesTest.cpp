// The terrain's quadtree on the host and the proxy grids it accepts or refuses.
#include "engine/render/Terrain.h"
#include "engine/render/TerrainPatches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using orv::render::MakeTerrainGrid;
using orv::render::TerrainPatch;
using orv::render::TerrainQuadtree;

const std::vector<std::uint32_t> kSlots = {10, 11, 12, 13};

void ExpectPatches(const std::vector<TerrainPatch>& actual, const std::vector<TerrainPatch>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("patch " + std::to_string(i));
        EXPECT_EQ(actual[i].worldOrigin, expected[i].worldOrigin);
        EXPECT_EQ(actual[i].worldSize, expected[i].worldSize);
        EXPECT_EQ(actual[i].uvOffset, expected[i].uvOffset);
        EXPECT_EQ(actual[i].uvScale, expected[i].uvScale);
        EXPECT_EQ(actual[i].heightImageId, expected[i].heightImageId);
        EXPECT_EQ(actual[i]._pad0, 0u);
    }
}

// The four quarters of a tile of width 32 at `origin`, in split order.
std::vector<TerrainPatch> Quarters(glm::vec2 origin, std::uint32_t slot)
{
    std::vector<TerrainPatch> quarters;
    for (const glm::vec2 offset : {glm::vec2(0, 0), glm::vec2(0.5f, 0), glm::vec2(0, 0.5f), glm::vec2(0.5f, 0.5f)}) {
        quarters.push_back({origin + 32.0f * offset, glm::vec2(16), offset, glm::vec2(0.5f), slot});
    }
    return quarters;
}

TEST(TerrainQuadtree, FarCameraGivesOneWholePatchPerTileInRowMajorOrder)
{
    TerrainQuadtree tree({64, 64}, {2, 2}, kSlots);
    // The split distance of a 32-unit tile is about 434.6; the y of the camera does not count.
    ExpectPatches(tree.Refine({32.0f, 0.0f, 600.0f}), {{{0, 0}, {32, 32}, {0, 0}, {1, 1}, 10},
                                                       {{32, 0}, {32, 32}, {0, 0}, {1, 1}, 11},
                                                       {{0, 32}, {32, 32}, {0, 0}, {1, 1}, 12},
                                                       {{32, 32}, {32, 32}, {0, 0}, {1, 1}, 13}});
    EXPECT_EQ(tree.Refine({32.0f, 1.0e6f, 600.0f}).size(), 4u);
}

TEST(TerrainQuadtree, NearCameraSplitsTheNearTilesBreadthFirst)
{
    TerrainQuadtree tree({64, 64}, {2, 2}, kSlots);
    // 416 units from the centres of the first row (split), 448 from the second (kept); the
    // quarters, 408 units away or more, stay whole. Kept tiles come before the quarters.
    std::vector<TerrainPatch> expected = {{{0, 32}, {32, 32}, {0, 0}, {1, 1}, 12},
                                          {{32, 32}, {32, 32}, {0, 0}, {1, 1}, 13}};
    for (const auto& quarter : Quarters({0, 0}, 10)) {
        expected.push_back(quarter);
    }
    for (const auto& quarter : Quarters({32, 0}, 11)) {
        expected.push_back(quarter);
    }
    ExpectPatches(tree.Refine({16.0f, 5.0f, -400.0f}), expected);
}

TEST(TerrainQuadtree, SplitsExactlyInsideTheSplitDistance)
{
    EXPECT_NEAR(TerrainQuadtree::SplitDistance(32.0f), 434.57f, 0.01f);
    EXPECT_NEAR(TerrainQuadtree::SplitDistance(16.0f), 217.29f, 0.01f);
    struct Case {
        glm::vec3 camera;
        std::size_t patches;
    };
    // One 32-unit tile centred on (16, 16); its quarter nearest the camera is centred on
    // (24, 24) in the last two cases, the other quarters are farther than 217.3 units.
    const std::vector<Case> cases = {
        {{16, 0, 16 + 434}, 4}, {{16, 0, 16 + 435}, 1}, {{24, 0, 24 + 217}, 7}, {{24, 0, 24 + 218}, 4}};
    for (const Case& c : cases) {
        TerrainQuadtree tree({32, 32}, {1, 1}, {7});
        EXPECT_EQ(tree.Refine(c.camera).size(), c.patches) << "camera at z " << c.camera.z;
    }
}

TEST(TerrainQuadtree, StopsSevenLevelsBelowTheTileAndCoversItExactly)
{
    TerrainQuadtree tree({64, 64}, {2, 2}, kSlots);
    const auto& patches = tree.Refine({20.0f, 0.0f, 20.0f});
    float smallest = 32.0f;
    double area = 0.0;
    for (const TerrainPatch& patch : patches) {
        smallest = std::min(smallest, patch.worldSize.x);
        area += double{patch.worldSize.x} * patch.worldSize.y;
        EXPECT_NEAR(patch.uvScale.x * 32.0f, patch.worldSize.x, 1e-5f);
    }
    EXPECT_EQ(smallest, 32.0f / 128.0f);
    EXPECT_LE(patches.size(), 4u * 16384u);
    EXPECT_DOUBLE_EQ(area, 64.0 * 64.0);
}

// Wherever the camera is (above the terrain, at its edges, outside it), refinement stays
// within the bound the terrain's buffers are sized for, which is far below a tile's full
// refinement times the tiles: large terrains of small tiles fit.
TEST(TerrainQuadtree, RefinementAroundAnyPointStaysWithinItsBound)
{
    struct Case {
        glm::vec2 size;
        glm::uvec2 tiles;
    };
    const Case cases[] = {
        {{64, 64}, {2, 2}},          // large tiles: every one splits to the full depth near the camera
        {{328, 328}, {41, 41}},      // tiny tiles (8 units, one proxy cell each)
        {{800, 800}, {100, 100}},    //
        {{800, 64}, {100, 2}},       // tall tiles: fewer split across them
        {{64, 800}, {2, 100}},       // wide tiles: more split across them
        {{1000, 1000}, {37, 53}},    // sizes that are not powers of two
        {{80000, 80000}, {9999, 1}}, // a long strip, far from the origin
        {{184, 184}, {1, 23}},       // tiles 23 times as wide as deep: rows of slivers
        {{1136, 1136}, {16, 142}},   // and 8.9 times, both just within a frame's patches
    };
    for (const Case& c : cases) {
        const std::uint64_t bound = TerrainQuadtree::MaxPatches(c.size, c.tiles);
        SCOPED_TRACE(::testing::Message() << c.tiles.x << "x" << c.tiles.y << " tiles over (" << c.size.x << ", "
                                          << c.size.y << "), bound " << bound);
        std::vector<std::uint32_t> slots(std::size_t{c.tiles.x} * c.tiles.y, 0u);
        TerrainQuadtree tree(c.size, c.tiles, slots);
        std::size_t most = 0;
        // A lattice of camera points over the terrain and a margin around it, offset from the
        // tiles' grid, and the tile corners and centres near the middle.
        const glm::vec2 tile = c.size / glm::vec2(c.tiles);
        std::vector<glm::vec2> points;
        for (int i = -2; i <= 18; ++i) {
            for (int j = -2; j <= 18; ++j) {
                points.push_back(c.size * glm::vec2(i + 0.37f, j + 0.61f) / 16.0f);
            }
        }
        for (int i = 0; i < 8; ++i) {
            points.push_back(c.size / 2.0f + tile * glm::vec2(i / 4, i % 4) * 0.5f);
        }
        for (const glm::vec2 p : points) {
            most = std::max(most, tree.Refine({p.x, 3.0f, p.y}).size());
        }
        EXPECT_LE(most, bound);
        // and not far above what these cameras reach: within a factor of two.
        EXPECT_LE(bound, 2 * most);
    }
}

TEST(TerrainGrid, SizesTheProxyAtOneCellPerEightUnits)
{
    const auto grid = MakeTerrainGrid({64, 64}, {2, 2});
    ASSERT_TRUE(grid.has_value()) << grid.error();
    EXPECT_EQ(grid->cells, glm::uvec2(8, 8));
    EXPECT_EQ(grid->vertices, glm::uvec2(9, 9));
    EXPECT_EQ(grid->indexCount, 384u);
    const auto truncated = MakeTerrainGrid({71.9f, 24.0f}, {2, 3});
    ASSERT_TRUE(truncated.has_value()) << truncated.error();
    EXPECT_EQ(truncated->cells, glm::uvec2(8, 3));
    EXPECT_EQ(truncated->indexCount, 8u * 3u * 6u);
}

TEST(TerrainGrid, RefusesWhatCannotBeBuilt)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        glm::vec2 size;
        glm::uvec2 tiles;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{64, 64}, {0, 2}, "a terrain needs at least one tile along x and z, not 0x2"},
        {{64, 64}, {3, 0}, "a terrain needs at least one tile along x and z, not 3x0"},
        {{0, 0}, {1, 1}, "a terrain of (0, 0) units has 0x0 proxy cells of 8 units, fewer than its 1x1 tiles"},
        {{64, 64}, {9, 1}, "a terrain of (64, 64) units has 8x8 proxy cells of 8 units, fewer than its 9x1 tiles"},
        {{-8, 64}, {1, 1}, "the size (-8, 64) is not a finite, non-negative extent"},
        {{nan, 64}, {1, 1}, "the size (nan, 64) is not a finite, non-negative extent"},
        {{64, inf}, {1, 1}, "the size (64, inf) is not a finite, non-negative extent"},
        // 2^20 cells along x: more workgroups than a dispatch takes.
        {{8388608.0f, 8},
         {1, 1},
         "a terrain of (8388608, 8) units with 1x1 tiles is too large for one proxy mesh of "
         "32-bit indices"},
        // 65536 x 65536 cells: more than 2^32 vertices and indices.
        {{524288.0f, 524288.0f},
         {1, 1},
         "a terrain of (524288, 524288) units with 1x1 tiles is too large for one "
         "proxy mesh of 32-bit indices"},
        // 100000 cells x 50000 tiles overflows the program's 32-bit tile arithmetic.
        {{800000.0f, 8},
         {50000, 1},
         "a terrain of (800000, 8) units with 50000x1 tiles is too large for one proxy "
         "mesh of 32-bit indices"},
        // Buffers past 1 GiB, the most every device allocates at once: 26750 x 26750 cells
        // (8.6 GB of proxy vertices, 17 GB of indices); 8192 x 8192 cells (805 MB of vertices,
        // 1.6 GB of indices); 6000 x 6000 tiles (36 million patches of 40 bytes, and 16,464
        // more around the camera).
        {{214000.0f, 214000.0f},
         {1, 1},
         "a terrain of (214000, 214000) units needs a proxy mesh of 8189 MiB of vertices and 16377 MiB of indices, "
         "more than the 1024 MiB one buffer may hold"},
        {{65536.0f, 65536.0f},
         {1, 1},
         "a terrain of (65536, 65536) units needs a proxy mesh of 768 MiB of vertices and 1536 MiB of indices, more "
         "than the 1024 MiB one buffer may hold"},
    };
    // Just inside every bound: 6688 x 6688 cells (512 MiB of vertices, 1023.6 MiB of indices).
    for (const auto& [size, tiles] :
         {std::pair{glm::vec2(53504.0f), glm::uvec2(1, 1)}, std::pair{glm::vec2(328.0f, 320.0f), glm::uvec2(41, 40)},
          std::pair{glm::vec2(328.0f), glm::uvec2(41, 41)}}) {
        const auto grid = MakeTerrainGrid(size, tiles);
        EXPECT_TRUE(grid.has_value()) << grid.error();
    }
    for (const Case& c : cases) {
        const auto grid = MakeTerrainGrid(c.size, c.tiles);
        ASSERT_FALSE(grid.has_value()) << c.message;
        EXPECT_EQ(grid.error(), c.message);
    }
}

// Every frame refines and uploads the patches around the camera. Tiles far wider (x) than deep
// (z) split by their width into rows of slivers: 3 x 1000 tiles give 2.4 million patches
// around one point. Square tiles give the tiles plus about 16,500, so the number of tiles
// counts too. Whatever the cause, a terrain that may pass a frame's patches is refused.
TEST(TerrainGrid, RefusesTerrainsThatMayRefineIntoMorePatchesThanAFrameTakes)
{
    struct Case {
        float size;
        glm::uvec2 tiles;
        std::string message;
    };
    const std::vector<Case> refused = {
        {8000.0f,
         {3, 1000},
         "a terrain of 3x1000 tiles of 2666.6667 x 8 units may refine into 3049608 patches around one camera point, "
         "more than the 131072 a frame may take"},
        {8000.0f,
         {10, 1000},
         "a terrain of 10x1000 tiles of 800 x 8 units may refine into 1301140 patches around one camera point, more "
         "than the 131072 a frame may take"},
        {192.0f,
         {1, 24},
         "a terrain of 1x24 tiles of 192 x 8 units may refine into 134112 patches around one camera point, more than "
         "the 131072 a frame may take"},
        {1144.0f,
         {16, 143},
         "a terrain of 16x143 tiles of 71.5 x 8 units may refine into 131624 patches around one camera point, more "
         "than the 131072 a frame may take"},
        {2712.0f,
         {339, 339},
         "a terrain of 339x339 tiles of 8 x 8 units may refine into 131385 patches around one camera point, more than "
         "the 131072 a frame may take"},
        {48000.0f,
         {6000, 6000},
         "a terrain of 6000x6000 tiles of 8 x 8 units may refine into 36016635 patches around one camera point, more "
         "than the 131072 a frame may take"},
    };
    for (const Case& c : refused) {
        const auto grid = MakeTerrainGrid(glm::vec2(c.size), c.tiles);
        ASSERT_FALSE(grid.has_value()) << c.message;
        EXPECT_EQ(grid.error(), c.message);
    }
    // Just inside: the same shapes one row or column smaller, and tiles far deeper than wide,
    // which split by their narrow width.
    const std::vector<std::pair<float, glm::uvec2>> accepted = {
        {184.0f, {1, 23}}, {1136.0f, {16, 142}}, {2712.0f, {338, 339}}, {8000.0f, {1000, 3}}, {800.0f, {100, 100}}};
    for (const auto& [size, tiles] : accepted) {
        const auto grid = MakeTerrainGrid(glm::vec2(size), tiles);
        EXPECT_TRUE(grid.has_value()) << grid.error();
        EXPECT_LE(TerrainQuadtree::MaxPatches(glm::vec2(size), tiles), TerrainQuadtree::kMaxPatchesPerFrame)
            << tiles.x << "x" << tiles.y;
    }
}

} // namespace
