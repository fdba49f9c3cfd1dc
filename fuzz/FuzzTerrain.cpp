// The terrain description file, read as the terrain loader reads it before it loads tiles.
#include "FuzzSupport.h"

#include "engine/assets/loaders/TerrainLoader.h"

using orv::assets::loaders::TerrainLoader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = "/terrain/hills.terrain";
    orv::fuzz::ExpectCleanFailure(path, [&] {
        const auto file = TerrainLoader::Parse(path, orv::fuzz::AsBytes(data, size));
        for (const std::string& tile : file.tilePaths) {
            (void)TerrainLoader::TilePath(path, tile);
        }
    });
    return 0;
}
