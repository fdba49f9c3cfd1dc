// Reading ".terrain" files, and the terrains the loader refuses before touching the GPU.
#include "engine/assets/AssetManager.h"
#include "engine/assets/terrain/TerrainLoader.h"
#include "engine/platform/Platform.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orv::assets::loaders::TerrainFile;
using orv::assets::loaders::TerrainLoader;

std::vector<std::byte> Text(std::string_view text)
{
    // No terminator is added; the bytes are the text exactly as a file would hold it.
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

TerrainFile Parse(std::string_view path, std::string_view text)
{
    return TerrainLoader::Parse(path, Text(text));
}

TEST(TerrainLoader, ReadsSizeTileCountsAndTilePathsInFileOrder)
{
    // The first and third words do not show in the result. The one size word sets both axes.
    // Newlines count as separators, and words past the 2 x 3 = 6 names ("extra") are ignored.
    const TerrainFile file = Parse("/assets/land/a.terrain", "7 512 9 2 3\n t0 t1 t2\n t3 t4 t5 extra");
    EXPECT_EQ(file.size, glm::vec2(512.0f, 512.0f));
    EXPECT_EQ(file.tileCount, glm::uvec2(2, 3));
    const std::vector<std::string> expected = {"/assets/land/t0", "/assets/land/t1", "/assets/land/t2",
                                               "/assets/land/t3", "/assets/land/t4", "/assets/land/t5"};
    EXPECT_EQ(file.tilePaths, expected);
    // Parse accepts 0 x 0 tiles. Only Load refuses them.
    EXPECT_TRUE(Parse("/a.terrain", "0 64 0 0 0").tilePaths.empty());
    EXPECT_EQ(Parse("/a.terrain", "0 64.5 0 1 1 t").size, glm::vec2(64.5f));
}

TEST(TerrainLoader, PutsEachTileBesideTheTerrainFile)
{
    struct Case {
        std::string_view terrain;
        std::string_view word;
        std::string_view path;
    };
    const std::vector<Case> cases = {
        {"/assets/land/a.terrain", "tiles/t00.terraintile", "/assets/land/t00.terraintile"},
        {"/assets/land/a.terrain", "C:\\work\\tiles\\t01.terraintile", "/assets/land/t01.terraintile"},
        {"/assets//land//a.terrain", "t02.terraintile", "/assets//land/t02.terraintile"},
        {"/a.terrain", "t03.terraintile", "/t03.terraintile"},
        {"a.terrain", "t04.terraintile", "/t04.terraintile"},
        {"/assets/a.terrain", "tiles/", "/assets/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerrainLoader::TilePath(c.terrain, c.word), c.path) << c.terrain << " naming " << c.word;
    }
}

TEST(TerrainLoader, NumbersThatDoNotParseStayZero)
{
    // Once the size fails to parse, nothing later is read. The counts stay 0 and no names are
    // taken, though "3" and "4" would parse.
    const TerrainFile file = Parse("/a.terrain", "1 wide 2 3 4 t");
    EXPECT_EQ(file.size, glm::vec2(0.0f));
    EXPECT_EQ(file.tileCount, glm::uvec2(0, 0));
    EXPECT_TRUE(file.tilePaths.empty());
}

TEST(TerrainLoader, RefusesAFileWithFewerTileNamesThanTiles)
{
    EXPECT_EQ(ErrorText([] { Parse("/land/a.terrain", "0 64 0 2 2 t0 t1 t2"); }),
              "TerrainLoader: '/land/a.terrain' ends after 3 of the 4 tile names its 2x2 tiles need");
    // A count no file could supply ends where the words end, at once.
    EXPECT_EQ(ErrorText([] { Parse("/land/b.terrain", "0 64 0 4294967295 4294967295 t0"); }),
              "TerrainLoader: '/land/b.terrain' ends after 1 of the 18446744065119617025 tile names its "
              "4294967295x4294967295 tiles need");
}

TEST(TerrainLoader, RefusesTerrainsThatCannotBeBuiltBeforeLoadingAnything)
{
    orv::platform::Vfs vfs;
    orv::assets::AssetManager manager(vfs, orv::assets::AssetManagerDesc{});
    // Nothing is mounted and there is no device, so every refusal below comes before any tile or
    // GPU work. Only the last case gets as far as needing the device.
    TerrainLoader loader(nullptr);
    EXPECT_TRUE(loader.CanLoad(".terrain"));
    // The extension must match exactly, case included.
    EXPECT_FALSE(loader.CanLoad(".Terrain"));
    EXPECT_FALSE(loader.CanLoad(".terraintile"));
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // 8 units give 1 x 1 cells, fewer than 2 tiles along x. For 214000 units there are 26750 cells
    // per side. The vertices are 26751^2 * 12 bytes ≈ 8189 MiB, and the indices 26750^2 * 6 * 4
    // bytes ≈ 16377 MiB.
    const std::vector<Case> cases = {
        {"0 64 0 0 0", "TerrainLoader: '/land/a.terrain': a terrain needs at least one tile along x and z, not 0x0"},
        {"0 64 0 0 5 t", "TerrainLoader: '/land/a.terrain': a terrain needs at least one tile along x and z, not 0x5"},
        {"0 8 0 2 1 t0 t1", "TerrainLoader: '/land/a.terrain': a terrain of (8, 8) units has 1x1 proxy cells of 8 "
                            "units, fewer than its 2x1 tiles"},
        {"0 -64 0 1 1 t", "TerrainLoader: '/land/a.terrain': the size (-64, -64) is not a finite, non-negative extent"},
        {"0 1e30 0 1 1 t", "TerrainLoader: '/land/a.terrain': a terrain of (1e+30, 1e+30) units with 1x1 tiles is too "
                           "large for one proxy mesh of 32-bit indices"},
        // About 20 bytes asking for 8.6 GB of proxy vertices and 17 GB of indices.
        {"0 214000 0 1 1 t", "TerrainLoader: '/land/a.terrain': a terrain of (214000, 214000) units needs a proxy mesh "
                             "of 8189 MiB of vertices and 16377 MiB of indices, more than the 1024 MiB one buffer may "
                             "hold"},
        {"0 64 0 1 1 t", "TerrainLoader: '/land/a.terrain': no GPU device to build the terrain on"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText([&] { loader.Load("/land/a.terrain", Text(c.text), manager); }), c.message) << c.text;
    }
}

// 3 x 1000 tiles 333 times as wide as deep (fixtures/make_thin_terrain.py): split by
// their width, they would refine around one camera point into 2.4 million slivers, 98 MB to
// upload every frame. Refused before a tile loads, naming the file.
TEST(TerrainLoader, RefusesTilesThatRefineIntoMorePatchesThanAFrameTakes)
{
    orv::platform::Vfs vfs;
    orv::assets::AssetManager manager(vfs, orv::assets::AssetManagerDesc{});
    TerrainLoader loader(nullptr);
    const auto bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                        "tests/assets/terrain/fixtures/thin-3x1000.terrain");
    // Parsing accepts all 3000 names; the refusal comes only in Load.
    const TerrainFile file = TerrainLoader::Parse("/land/thin.terrain", bytes);
    EXPECT_EQ(file.tileCount, glm::uvec2(3, 1000));
    EXPECT_EQ(file.tilePaths.size(), 3000u);
    // The empty VFS would make any tile read fail with a different message, so this message shows
    // the patch bound is checked before tiles load.
    EXPECT_EQ(ErrorText([&] { loader.Load("/land/thin.terrain", bytes, manager); }),
              "TerrainLoader: '/land/thin.terrain': a terrain of 3x1000 tiles of 2666.6667 x 8 units may refine into "
              "3049608 patches around one camera point, more than the 131072 a frame may take");
}

} // namespace
