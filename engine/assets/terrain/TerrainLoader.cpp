/*
 * Turns a ".terrain" text file into a render::Terrain. Load passes m_Load to
 * ReportAllocationFailure together with a handler that throws a runtime_error naming the path.
 * m_Load reads the file with Parse, checks the grid, then hands the device, the tile paths and a
 * tile source to the Terrain constructor. Parse resolves each tile name against the terrain file's
 * directory through TilePath. The tile source loads each tile image through the AssetManager and
 * turns any failure into an error that names both files.
 */
#include "engine/assets/terrain/TerrainLoader.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/render/Terrain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace orv::assets::loaders {

namespace {

// Both '/' and '\' count, so a tile name or terrain path that uses either one splits the same way.
constexpr std::string_view kSeparators = "/\\";

// The terrain's own image loads: a tile that does not load names the tile and the terrain.
render::TerrainImageSource s_TileSource(AssetManager& manager, std::string_view terrainPath)
{
    // The manager is captured by reference and must outlive every call to the returned source. The
    // terrain path is copied because the caller's view may not live as long as the source.
    return [&manager, terrain = std::string(terrainPath)](std::string_view tile) -> gpu::Image* {
        gpu::Image* image = nullptr;
        try {
            image = manager.Load<gpu::Image>(tile);
        } catch (const std::exception& error) {
            // The tile's own exception is nested inside the new error, so std::rethrow_if_nested
            // can still reach it.
            std::throw_with_nested(std::runtime_error(
                fmt::format("TerrainLoader: '{}': the tile '{}' did not load: {}", terrain, tile, error.what())));
        }
        // A load that returns null without throwing is turned into an error too, so the source
        // never yields null.
        if (!image) {
            throw std::runtime_error(
                fmt::format("TerrainLoader: '{}': the tile '{}' did not load (no image)", terrain, tile));
        }
        return image;
    };
}

} // namespace

bool TerrainLoader::CanLoad(std::string_view extension) const
{
    return extension == ".terrain";
}

std::string TerrainLoader::TilePath(std::string_view terrainPath, std::string_view tileName)
{
    // Only the last component of the tile name is kept and joined to the terrain's directory:
    // "maps/a.terrain" with "x\t0.terraintile" gives "maps/t0.terraintile".
    const std::size_t nameStart = tileName.find_last_of(kSeparators);
    const std::string_view name = nameStart == std::string_view::npos ? tileName : tileName.substr(nameStart + 1);
    std::string_view directory;
    if (const std::size_t last = terrainPath.find_last_of(kSeparators); last != std::string_view::npos) {
        directory = terrainPath.substr(0, last);
        // Trailing separators are trimmed from the directory, so "maps//a.terrain" gives "maps".
        // "/a.terrain" leaves the directory empty, giving "/t0.terraintile".
        const std::size_t end = directory.find_last_not_of(kSeparators);
        directory = end == std::string_view::npos ? std::string_view() : directory.substr(0, end + 1);
    }
    return fmt::format("{}/{}", directory, name);
}

TerrainFile TerrainLoader::Parse(std::string_view path, std::span<const std::byte> bytes)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The classic locale keeps '.' as the decimal point for the size, whatever the global locale
    // is.
    in.imbue(std::locale::classic());
    std::uint32_t ignored = 0;
    float size = 0.0f;
    std::uint32_t countX = 0;
    std::uint32_t countY = 0;
    in >> ignored >> size >> ignored >> countX >> countY;

    // The single size in the file fills both components of the extent.
    TerrainFile file{.size = glm::vec2(size), .tileCount = glm::uvec2(countX, countY), .tilePaths = {}};
    // The counts are multiplied in 64 bits so that 65536x65536 does not wrap to 0 tiles, which
    // would accept a file that names no tiles.
    const std::uint64_t tiles = std::uint64_t{countX} * countY;
    // Never more than the file could name: a count far beyond its words is refused below.
    file.tilePaths.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(tiles, bytes.size())));
    std::string word;
    for (std::uint64_t i = 0; i < tiles; ++i) {
        // A missing name stops the read at once. Names beyond the needed count are never read.
        if (!(in >> word)) {
            throw std::runtime_error(fmt::format("TerrainLoader: '{}' ends after {} of the {} tile names its {}x{} "
                                                 "tiles need",
                                                 path, i, tiles, countX, countY));
        }
        file.tilePaths.push_back(TilePath(path, word));
    }
    return file;
}

std::shared_ptr<render::Terrain> TerrainLoader::Load(std::string_view path, std::span<const std::byte> bytes,
                                                     AssetManager& manager)
{
    // The second lambda turns the reason that ReportAllocationFailure reports into this loader's
    // runtime_error, prefixed with the path.
    return ReportAllocationFailure(
        [&] { return m_Load(path, bytes, manager); },
        [&](std::string_view what) { throw std::runtime_error(fmt::format("TerrainLoader: '{}': {}", path, what)); });
}

std::shared_ptr<render::Terrain> TerrainLoader::m_Load(std::string_view path, std::span<const std::byte> bytes,
                                                       AssetManager& manager)
{
    const TerrainFile file = Parse(path, bytes);
    // The grid is not kept; only its error text is used. A size or tile count the renderer rejects
    // is therefore reported before the device is checked.
    if (auto grid = render::MakeTerrainGrid(file.size, file.tileCount); !grid) {
        throw std::invalid_argument(fmt::format("TerrainLoader: '{}': {}", path, grid.error()));
    }
    if (!m_Device) {
        throw std::runtime_error(fmt::format("TerrainLoader: '{}': no GPU device to build the terrain on", path));
    }
    // No tile is loaded here. The Terrain gets the paths and the source that loads them through
    // the manager.
    return std::make_shared<render::Terrain>(*m_Device, s_TileSource(manager, path), file.size, file.tileCount,
                                             file.tilePaths);
}

} // namespace orv::assets::loaders
