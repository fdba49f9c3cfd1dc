#pragma once

#include "engine/assets/IAssetLoader.h"

#include <glm/vec2.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assets::loaders {

// What a ".terrain" file describes.
struct TerrainFile {
    glm::vec2 size{0.0f};               // extent along x and z (the file gives one number for both)
    glm::uvec2 tileCount{0};            // tiles along x and z
    std::vector<std::string> tilePaths; // row-major, each in the terrain file's directory
};

// ".terrain": a text file of whitespace-separated tokens: an ignored number, the size, an
// ignored number, the tile counts along x and z, then one tile file name per tile. Makes an
// orv::render::Terrain whose tile images load through the manager (normally ".terraintile").
class TerrainLoader final : public IAssetLoader<render::Terrain> {
public:
    explicit TerrainLoader(gpu::Device* device) : m_Device(device) {}
    bool CanLoad(std::string_view extension) const override;
    // Throws std::invalid_argument "TerrainLoader: '<path>': ..." for a terrain that cannot be
    // built, std::runtime_error naming the tile and the terrain file for a tile that does not
    // load (the tile's own error nested in it) or when memory runs out; GPU errors propagate.
    std::shared_ptr<render::Terrain> Load(std::string_view path, std::span<const std::byte> bytes,
                                          AssetManager& manager) override;

    // Reads the file. A number that does not parse stays 0 (and so do the ones after it). A
    // file holding fewer tile names than its tile counts ask for throws std::runtime_error
    // "TerrainLoader: '<path>' ...".
    static TerrainFile Parse(std::string_view path, std::span<const std::byte> bytes);
    // "<directory of terrainPath>/<last component of tileName>"; '/' and '\' both separate.
    static std::string TilePath(std::string_view terrainPath, std::string_view tileName);

private:
    std::shared_ptr<render::Terrain> m_Load(std::string_view path, std::span<const std::byte> bytes,
                                            AssetManager& manager);

    gpu::Device* m_Device;
};

} // namespace orv::assets::loaders
