// The terrain description file, read and checked as the terrain loader does before it loads
// tiles and builds the grid on the GPU.
#include "FuzzSupport.h"

#include "engine/assets/terrain/TerrainLoader.h"
#include "engine/render/Terrain.h"

using orv::assets::loaders::TerrainLoader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = "/terrain/hills.terrain";
    orv::fuzz::ExpectCleanFailure(path, [&] {
        const auto file = TerrainLoader::Parse(path, orv::fuzz::AsBytes(data, size));
        for (const std::string& tile : file.tilePaths) {
            (void)TerrainLoader::TilePath(path, tile);
        }
        (void)orv::render::MakeTerrainGrid(file.size, file.tileCount);
    });
    return 0;
}
