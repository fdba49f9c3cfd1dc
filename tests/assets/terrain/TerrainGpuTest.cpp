// Terrains loaded through the asset manager on the GPU (lavapipe under Xvfb): the proxy mesh
// the GPU builds from the tile images, the per-frame patch buffer, and the terrains and tiles
// that are refused with their names.
#include "engine/assets/AssetManager.h"
#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/Terrain.h"
#include "engine/render/TerrainPatches.h"

#include "assets/ErrorText.h"
#include "assets/TestImages.h"
#include "gpu/GpuTestSupport.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace assets_test;
using orv::render::Terrain;
using orv::render::TerrainPatch;

// Each test gets its own asset manager, so `Contains` checks only see that test's loads. The
// platform, its mounts and the device are built once and shared by the whole suite.
class TerrainOnGpu : public testing::Test {
protected:
    // One device for the suite: the shader modules at "/", the test's files at "/land".
    static void SetUpTestSuite()
    {
        // The process id in the directory name keeps separate test processes out of each other's
        // files. `remove_all` clears whatever an earlier run with the same id left there.
        s_Root = fs::path(ORV_TEST_BINARY_DIR) / "tests-assets-files" / ("TerrainOnGpu." + std::to_string(getpid()));
        fs::remove_all(s_Root);
        fs::create_directories(s_Root);
        s_Platform = std::make_unique<orv::platform::Platform>(orv::gpu::test::SmallWindow());
        // Shader modules are read from the test data directory at "/". The files the tests write
        // are read from "/land". So `Write` takes bare names, while loads use "/land/<name>".
        ASSERT_TRUE(s_Platform->GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)));
        ASSERT_TRUE(s_Platform->GetVfs().Mount("/land", orv::platform::vfs::MakeDiskProvider(s_Root.string())));
        // The device is built from the platform, so the platform must exist first and outlive it.
        s_Device = std::make_unique<orv::gpu::Device>(*s_Platform);
    }

    static void TearDownTestSuite()
    {
        // Teardown runs in reverse order of construction: the device goes before the platform it
        // was built from.
        s_Device.reset();
        s_Platform.reset();
    }

    void Write(const std::string& name, const Bytes& bytes)
    {
        // The temporary stream is flushed and closed at the end of the full expression, so the
        // file is complete before any later load reads it.
        std::ofstream(s_Root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void WriteText(const std::string& name, const std::string& text)
    {
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(s_Root / name, std::ios::binary) << text;
    }

    // A tile of 2 x 1 texels whose heights are `left` and `right` (base 0, range 65535: the
    // stored u16 is the height).
    void WriteTile(const std::string& name, std::uint16_t left, std::uint16_t right)
    {
        // With base 0 and range 65535, WriteTile(name, 10, 14) gives heights of exactly 10 and 14
        // units.
        Write(name, Tile(2, 1, 0.0f, 65535.0f, {left, right}, {0, 0}));
    }

    template <typename T>
    std::vector<T> ReadBack(const orv::gpu::Buffer& buffer)
    {
        // Only whole elements of T are kept: the size is divided down, so trailing bytes short of
        // sizeof(T) are dropped. `memcpy` avoids reading the byte vector through a T pointer.
        const auto bytes = orv::gpu::test::ReadBuffer(device, buffer);
        std::vector<T> values(bytes.size() / sizeof(T));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
        return values;
    }

    // `static inline` lets the static suite hooks and the per-test members share these without
    // out-of-class definitions.
    static inline fs::path s_Root;
    static inline std::unique_ptr<orv::platform::Platform> s_Platform;
    static inline std::unique_ptr<orv::gpu::Device> s_Device;

    // This reference is valid only between SetUpTestSuite and TearDownTestSuite.
    orv::gpu::Device& device = *s_Device;
    orv::assets::AssetManager manager{s_Platform->GetVfs(), orv::assets::AssetManagerDesc{.device = s_Device.get()}};
};

// The height a 2 x 1 tile of heights (left, right) gives at u under linear filtering with
// clamped edges (texel centres at u = 0.25 and 0.75).
float TileHeight(float left, float right, float u)
{
    // Texel centres at 0.25 and 0.75 map through u * 2 - 0.5 to 0 and 1. For example, u = 1/3
    // gives about 0.1667, so tile (20, 24) yields about 20.67. Beyond the centres the clamp holds
    // the edge texel.
    return left + (right - left) * std::clamp(u * 2.0f - 0.5f, 0.0f, 1.0f);
}

TEST_F(TerrainOnGpu, ProxySamplesEachVertexFromTheTileUnderIt)
{
    // Tile k (row-major) holds the heights 10(k + 1) and 10(k + 1) + 4.
    const std::vector<std::string> names = {"t00.terraintile", "t01.terraintile", "t10.terraintile", "t11.terraintile"};
    // Tile k holds heights 10(k + 1) and 10(k + 1) + 4. For example, k = 0 gives 10 and 14, and k
    // = 3 gives 40 and 44.
    for (std::size_t k = 0; k < names.size(); ++k) {
        WriteTile(names[k], static_cast<std::uint16_t>(10 * (k + 1)), static_cast<std::uint16_t>(10 * (k + 1) + 4));
    }
    struct Case {
        float size;
        glm::uvec2 tiles;
        std::uint32_t cells;
    };
    // 8 cells over 2 tiles: four per tile. 3 cells over 2 tiles: the tiles' boundary falls
    // inside a cell, vertex 2 lies a third into the second tile.
    for (const Case& c : {Case{64.0f, {2, 2}, 8}, Case{24.0f, {2, 1}, 3}}) {
        // Each size writes its own terrain file, so the two cases never share a cached terrain.
        SCOPED_TRACE(fmt::format("size {}", c.size));
        const std::string path = fmt::format("/land/size{}.terrain", c.size);
        // The words are: one the loader ignores, the size (used for both x and z), another ignored
        // word, the tile counts along x and z, then the tile names. "tiles/" is dropped by the
        // loader, which keeps only the file name beside the terrain.
        std::string text = fmt::format("1 {} 1 {} {}", c.size, c.tiles.x, c.tiles.y);
        // Tiles are named in row-major order; the 2 x 1 case uses only the first two names.
        for (std::uint32_t k = 0; k < c.tiles.x * c.tiles.y; ++k) {
            text += " tiles/" + names[k];
        }
        WriteText(fs::path(path).filename().string(), text);
        Terrain* terrain = manager.Load<Terrain>(path);
        ASSERT_NE(terrain, nullptr);
        // Both cases have 8-unit cells. Size 64 gives 8 cells, 9 x 9 vertices and 384 indices;
        // size 24 gives 3 cells, 4 x 4 vertices and 54 indices.
        const std::uint32_t vx = c.cells + 1;
        EXPECT_EQ(terrain->GetProxyGrid().vertices, glm::uvec2(vx, vx));
        EXPECT_EQ(terrain->GetProxyIndexCount(), c.cells * c.cells * 6);
        EXPECT_NE(terrain->GetProxyGeometry().deviceAddress, 0u);
        ASSERT_EQ(terrain->GetTileImages().size(), c.tiles.x * c.tiles.y);
        // The terrain's first tile image is the very image the manager caches under that tile's
        // path.
        EXPECT_EQ(terrain->GetTileImages()[0], manager.Load<orv::gpu::Image>("/land/t00.terraintile"));

        const auto positions = ReadBack<glm::vec3>(terrain->GetProxyVertexBuffer());
        ASSERT_EQ(positions.size(), std::size_t{vx} * vx);
        for (std::uint32_t z = 0; z < vx; ++z) {
            for (std::uint32_t x = 0; x < vx; ++x) {
                // Scaling x by the tile count and dividing by the cell count finds the tile under
                // the vertex. The min keeps the far-edge vertex on the last tile, at u = 1.
                const std::uint32_t scaled = x * c.tiles.x;
                const std::uint32_t tileX = std::min(scaled / c.cells, c.tiles.x - 1);
                const std::uint32_t tileZ = std::min(z * c.tiles.y / c.cells, c.tiles.y - 1);
                // With 3 cells over 2 tiles, x = 2 gives scaled = 4, tileX = 1 and u = (4 - 3) / 3
                // = 1/3. That is a third into the second tile, at height 20 + 4/3 * 0.5 ≈ 20.67.
                const float u = static_cast<float>(scaled - tileX * c.cells) / static_cast<float>(c.cells);
                const float left = 10.0f * static_cast<float>(tileZ * c.tiles.x + tileX + 1);
                const glm::vec3 expected(c.size * static_cast<float>(x) / static_cast<float>(c.cells),
                                         TileHeight(left, left + 4.0f, u),
                                         c.size * static_cast<float>(z) / static_cast<float>(c.cells));
                const glm::vec3& actual = positions[std::size_t{z} * vx + x];
                EXPECT_NEAR(actual.x, expected.x, 1e-4f) << "vertex " << x << ", " << z;
                // Heights are sampled from the tile images on the GPU, so they get a looser
                // tolerance than the x and z positions.
                EXPECT_NEAR(actual.y, expected.y, 0.05f) << "vertex " << x << ", " << z;
                EXPECT_NEAR(actual.z, expected.z, 1e-4f) << "vertex " << x << ", " << z;
            }
        }
        const auto indices = ReadBack<std::uint32_t>(terrain->GetProxyIndexBuffer());
        ASSERT_EQ(indices.size(), std::size_t{c.cells} * c.cells * 6);
        // Cell (row 0, column 1) and the last cell.
        const std::vector<std::uint32_t> second(indices.begin() + 6, indices.begin() + 12);
        // Cells are emitted in row-major order, six indices each, as two triangles over the cell's
        // top-left corner t. With vx = 9, cell (0, 1) is {1, 11, 2, 1, 10, 11}.
        EXPECT_EQ(second, (std::vector<std::uint32_t>{1, vx + 2, 2, 1, vx + 1, vx + 2}));
        // w is the top-left vertex of the last cell. With 8 cells it is 7 * 9 + 7 = 70, so the
        // cell is {70, 80, 71, 70, 79, 80}.
        const std::uint32_t w = (c.cells - 1) * vx + c.cells - 1;
        const std::vector<std::uint32_t> last(indices.end() - 6, indices.end());
        EXPECT_EQ(last, (std::vector<std::uint32_t>{w, w + vx + 1, w + 1, w, w + vx, w + vx + 1}));
    }
}

TEST_F(TerrainOnGpu, PatchBufferHoldsTheListAndGrowsOnlyWhenItMustTo)
{
    for (const char* name : {"p00.terraintile", "p01.terraintile", "p10.terraintile", "p11.terraintile"}) {
        // All four tiles are identical, so how far the list refines depends only on the camera.
        WriteTile(name, 1, 2);
    }
    WriteText("patches.terrain", "0 64 0 2 2 p00.terraintile p01.terraintile p10.terraintile p11.terraintile");
    Terrain& terrain = *manager.Load<Terrain>("/land/patches.terrain");
    // The patch buffer does not exist until patches are first generated.
    EXPECT_EQ(terrain.GetPatchBuffer(), nullptr);

    // The lambda generates patches for the camera and waits for the GPU work. It then checks that
    // the buffer starts with exactly the CPU list's bytes; the buffer may be larger. It returns
    // the buffer so callers can compare identity.
    const auto generate = [&](const glm::vec3& camera) {
        orv::gpu::test::RunNow(
            device, [&](const orv::gpu::CommandEncoder& encoder) { terrain.GeneratePatches(encoder, camera); });
        const auto& patches = terrain.GetPatches();
        const auto onGpu = ReadBack<std::byte>(*terrain.GetPatchBuffer());
        EXPECT_GE(onGpu.size(), patches.size() * sizeof(TerrainPatch));
        EXPECT_EQ(std::memcmp(onGpu.data(), patches.data(), patches.size() * sizeof(TerrainPatch)), 0);
        return terrain.GetPatchBuffer();
    };
    // The far camera is about 1000 units past the terrain, so each tile stays one patch. The near
    // camera stands inside the first tile.
    const glm::vec3 far(32.0f, 0.0f, 1000.0f);
    const glm::vec3 near(20.0f, 0.0f, 20.0f);

    const orv::gpu::Buffer* first = generate(far);
    ASSERT_EQ(terrain.GetPatches().size(), 4u);
    // Patch 2 is tile p10 (row 1, column 0). Its heightImageId is the bindless index of the image
    // the manager holds for that tile.
    EXPECT_EQ(
        terrain.GetPatches()[2].heightImageId,
        static_cast<std::uint32_t>(manager.Load<orv::gpu::Image>("/land/p10.terraintile")->GetBindlessHandle().index));
    EXPECT_EQ(first->GetSize(), 4 * sizeof(TerrainPatch));
    // The same patch count reuses the same buffer object.
    EXPECT_EQ(generate(far), first);

    const orv::gpu::Buffer* grown = generate(near);
    EXPECT_NE(grown, first);
    EXPECT_GT(terrain.GetPatches().size(), 4u);
    // When the buffer grows, it is sized exactly for the new list.
    EXPECT_EQ(grown->GetSize(), terrain.GetPatches().size() * sizeof(TerrainPatch));

    // Fewer patches keep the larger buffer.
    EXPECT_EQ(generate(far), grown);
    // The list is back to one patch per tile, while the buffer keeps its larger size.
    EXPECT_EQ(terrain.GetPatches().size(), 4u);
}

// Terrains of many 8-unit tiles (one proxy cell each, all one tile image), and of tiles nearly
// 9 times as wide as deep that split into rows of slivers: they load, and refinement around a
// camera over the middle or a corner fills a patch buffer that stays within the bound the
// terrain was accepted by, and within a frame's patches.
TEST_F(TerrainOnGpu, LargeTerrainsOfTinyOrThinTilesLoadAndRefineWithinTheirBound)
{
    // A single tile file serves every tile.
    WriteTile("tiny.terraintile", 3, 5);
    for (const glm::uvec2 tiles : {glm::uvec2(41, 41), glm::uvec2(100, 100), glm::uvec2(16, 142)}) {
        SCOPED_TRACE(fmt::format("{}x{} tiles", tiles.x, tiles.y));
        const std::uint32_t count = tiles.x * tiles.y;
        // The size follows the longer side at 8 units per tile. For 16 x 142 it is 1136, so each
        // tile is 71 units wide and 8 deep, about 8.9 to 1.
        const float size = 8.0f * static_cast<float>(std::max(tiles.x, tiles.y));
        std::string text = fmt::format("0 {} 0 {} {}", size, tiles.x, tiles.y);
        for (std::uint32_t k = 0; k < count; ++k) {
            text += " tiny.terraintile";
        }
        const std::string name = fmt::format("tiny{}x{}.terrain", tiles.x, tiles.y);
        WriteText(name, text);
        Terrain& terrain = *manager.Load<Terrain>("/land/" + name);
        ASSERT_EQ(terrain.GetTileImages().size(), count);
        // This bound is the one the terrain was accepted by, and it must itself stay within a
        // frame's patch limit.
        const std::uint64_t bound = orv::render::TerrainQuadtree::MaxPatches(glm::vec2(size), tiles);
        EXPECT_LE(bound, orv::render::TerrainQuadtree::kMaxPatchesPerFrame);
        for (const glm::vec3 camera :
             {glm::vec3(size / 2 + 1.3f, 5.0f, size / 2 + 2.9f), glm::vec3(0.5f, 5.0f, 0.5f)}) {
            orv::gpu::test::RunNow(
                device, [&](const orv::gpu::CommandEncoder& encoder) { terrain.GeneratePatches(encoder, camera); });
            const auto& patches = terrain.GetPatches();
            // Refinement splits tiles, so there are more patches than tiles.
            EXPECT_GT(patches.size(), count);
            EXPECT_LE(patches.size(), bound);
            const auto onGpu = ReadBack<std::byte>(*terrain.GetPatchBuffer());
            ASSERT_GE(onGpu.size(), patches.size() * sizeof(TerrainPatch));
            // The buffer never grows past room for the bound.
            EXPECT_LE(onGpu.size(), bound * sizeof(TerrainPatch));
            EXPECT_EQ(std::memcmp(onGpu.data(), patches.data(), patches.size() * sizeof(TerrainPatch)), 0);
        }
    }
}

// The fixture's 3 x 1000 tiles, 333 times as wide as deep, would refine into 2.4 million
// slivers around one camera point: refused, naming the file, with its tile at hand.
TEST_F(TerrainOnGpu, TilesFarWiderThanDeepAreRefusedNamingTheFile)
{
    // The tile is loadable, so the refusal cannot come from a tile that fails to read.
    WriteTile("flat.terraintile", 1, 2);
    fs::copy_file(fs::path(ORV_TEST_SOURCE_DIR) / "tests/assets/terrain/fixtures/thin-3x1000.terrain",
                  s_Root / "thin.terrain", fs::copy_options::overwrite_existing);
    // The size is 8000, so each of the 3 tiles across is 8000 / 3 ≈ 2666.67 units wide and each of
    // the 1000 down is 8 deep.
    EXPECT_EQ(ErrorText([&] { manager.Load<Terrain>("/land/thin.terrain"); }),
              "TerrainLoader: '/land/thin.terrain': a terrain of 3x1000 tiles of 2666.6667 x 8 units may refine into "
              "3049608 patches around one camera point, more than the 131072 a frame may take");
    EXPECT_FALSE(manager.Contains("/land/thin.terrain"));
    // The tile is not cached either: the patch bound was checked before any tile loaded.
    EXPECT_FALSE(manager.Contains("/land/flat.terraintile"));
}

TEST_F(TerrainOnGpu, TileThatDoesNotLoadNamesTheTileAndTheTerrain)
{
    WriteTile("good.terraintile", 1, 2);
    Bytes wrongMagic = Tile(2, 1, 0.0f, 1.0f, {1, 2}, {0, 0});
    // Overwriting the first byte breaks the magic-number check.
    wrongMagic[0] = std::byte{'X'};
    Write("magic.terraintile", wrongMagic);
    Bytes truncated = Tile(2, 1, 0.0f, 1.0f, {1, 2}, {0, 0});
    // One byte short: 39 of the 40 bytes a 2 x 1 tile takes.
    truncated.resize(truncated.size() - 1);
    Write("short.terraintile", truncated);
    struct Case {
        std::string tile;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"magic.terraintile", "TerrainTileLoader: '/land/magic.terraintile' is not a terrain tile (no \"TLIT\" magic "
                              "number)"},
        {"short.terraintile", "TerrainTileLoader: '/land/short.terraintile' is truncated: 39 bytes, a 2x1 tile takes "
                              "40"},
        {"missing.terraintile", "AssetManager: cannot read '/land/missing.terraintile': "},
        {"tiles/", "AssetManager: cannot read '/land/': "},
    };
    for (const Case& c : cases) {
        // The good tile comes first, so the error names the second tile as the one that failed.
        WriteText("bad.terrain", "0 16 0 2 1 good.terraintile " + c.tile);
        const std::string error = ErrorText([&] { manager.Load<Terrain>("/land/bad.terrain"); });
        // For "tiles/", `filename()` is empty, giving '/land/'.
        const std::string expected = fmt::format("TerrainLoader: '/land/bad.terrain': the tile '/land/{}' did not "
                                                 "load: {}",
                                                 fs::path(c.tile).filename().string(), c.reason);
        // Only the prefix is compared, because the read errors end with a system reason that
        // varies.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << c.tile;
        // A terrain whose tile failed to load is not cached.
        EXPECT_FALSE(manager.Contains("/land/bad.terrain"));
    }
}

TEST_F(TerrainOnGpu, TerrainRefusesPathsAndImagesItCannotUse)
{
    auto image = [&](orv::gpu::EImageUsage usage) {
        // The texel is four 16-bit zeros, one 1 x 1 pixel of R16G16B16A16Sfloat.
        const std::vector<std::uint16_t> texel(4, 0);
        return std::make_unique<orv::gpu::Image>(device,
                                                 orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R16G16B16A16Sfloat,
                                                                     .width = 1,
                                                                     .height = 1,
                                                                     .usage = usage,
                                                                     .data = texel.data()});
    };
    const auto sampled = image(orv::gpu::EImageUsage::Sampled);
    const auto storage = image(orv::gpu::EImageUsage::Storage);
    struct Case {
        orv::gpu::Image* image;
        std::vector<std::string> paths;
        std::string message;
    };
    // The first case has a usable image, so only the path count can fail. In the other two, tile
    // 'a' is named, the first path.
    const std::vector<Case> cases = {
        {sampled.get(), {"a", "b", "c"}, "Terrain: 2x1 tiles need 2 tile paths, not 3"},
        {nullptr, {"a", "b"}, "Terrain: the tile 'a' gave no image"},
        {storage.get(), {"a", "b"}, "Terrain: the tile image 'a' cannot be sampled"},
    };
    for (const Case& c : cases) {
        // The source returns the same image for every path.
        const auto source = [&](std::string_view) { return c.image; };
        EXPECT_EQ(ErrorText([&] { Terrain terrain(device, source, {64, 64}, {2, 1}, c.paths); }), c.message);
    }
    EXPECT_EQ(ErrorText([&] {
                  // With 0 x 1 tiles the empty path list matches the count, so only the tile-count
                  // rule can refuse it.
                  Terrain terrain(device, [](std::string_view) { return nullptr; }, {64, 64}, {0, 1}, {});
              }),
              "Terrain: a terrain needs at least one tile along x and z, not 0x1");
}

} // namespace
