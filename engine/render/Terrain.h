#pragma once

#include "engine/render/TerrainPatches.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
class Image;
struct ASGeometry;
} // namespace orv::gpu

namespace orv::render {

// Gives the height image of a tile path. The asset side provides it (its image cache owns the
// images); it throws, or returns null, for a tile it cannot load.
using TerrainImageSource = std::function<gpu::Image*(std::string_view path)>;

// The coarse proxy mesh a terrain's size makes: one cell per 8 world units (truncated).
struct TerrainGrid {
    glm::uvec2 cells{0};
    glm::uvec2 vertices{0}; // cells + 1 along each axis
    std::uint32_t indexCount = 0;
};

// The proxy grid of a terrain of `size` world units and `tileCount` tiles, or the reason such
// a terrain cannot be built: no tile, a size that is not a finite, non-negative extent, fewer
// proxy cells than tiles along an axis, a grid beyond 32-bit vertex indices and index counts
// or the dispatch size every device takes, a proxy buffer (vertices or indices) above 1 GiB,
// the most every Vulkan device allocates in one piece, or a refinement around some camera
// point that may give more patches than a frame may take (TerrainQuadtree::kMaxPatchesPerFrame).
std::expected<TerrainGrid, std::string> MakeTerrainGrid(const glm::vec2& size, const glm::uvec2& tileCount);

// A height-mapped ground over [0, size.x] x [0, size.y] made of a grid of tiles, each with its
// own height image (height in red, normal x and z in green and blue). Holds a static proxy
// mesh with its bottom-level acceleration structure (ray tracing and the mesh table: indices
// and positions only) and, every frame, the patches of a quadtree refined around the camera
// in a GPU buffer the terrain shaders draw from. Main thread only.
class Terrain {
public:
    // Loads the tile images in path order (row-major: row z, column x) and builds the proxy
    // mesh on the GPU; waits for the GPU before returning. Throws std::invalid_argument
    // "Terrain: ..." for a layout MakeTerrainGrid refuses or a path count other than
    // tileCount.x * tileCount.y, std::runtime_error for a tile with no sampled image; errors
    // of the image source and the GPU layer propagate.
    Terrain(gpu::Device& device, const TerrainImageSource& loadImage, const glm::vec2& size,
            const glm::uvec2& tileCount, const std::vector<std::string>& tilePaths);
    ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    // Refines the patch list for a camera at `camera` and records its upload on `encoder`
    // (before the passes that draw the patches). The patch buffer is reused while the list
    // fits; a larger list replaces it and the old one is released after the frames in flight.
    void GeneratePatches(const gpu::CommandEncoder& encoder, const glm::vec3& camera);

    // The last generated patches; the patch buffer holds them on the GPU once the encoder's
    // commands ran ("Terrain patches", null before the first GeneratePatches).
    const std::vector<TerrainPatch>& GetPatches() const { return m_Patches.GetPatches(); }
    const gpu::Buffer* GetPatchBuffer() const { return m_PatchBuffer.get(); }

    // The proxy mesh: positions (one glm::vec3 per vertex, "Terrain proxy VB"), 32-bit
    // indices ("Terrain proxy IB"), their count and the structure built over them.
    const gpu::Buffer& GetProxyVertexBuffer() const { return *m_ProxyVertices; }
    const gpu::Buffer& GetProxyIndexBuffer() const { return *m_ProxyIndices; }
    std::uint32_t GetProxyIndexCount() const { return m_Grid.indexCount; }
    const TerrainGrid& GetProxyGrid() const { return m_Grid; }
    const gpu::ASGeometry& GetProxyGeometry() const { return *m_ProxyGeometry; }

    const glm::vec2& GetSize() const { return m_Size; }
    const glm::uvec2& GetTileCount() const { return m_TileCount; }
    // Not owned (the image cache owns them), row-major.
    const std::vector<gpu::Image*>& GetTileImages() const { return m_TileImages; }

private:
    std::vector<std::uint32_t> m_LoadTiles(const TerrainImageSource& loadImage,
                                           const std::vector<std::string>& tilePaths);
    void m_BuildProxyVertices(const std::vector<std::uint32_t>& tileSlots);
    void m_BuildProxyIndices();

    gpu::Device* m_Device;
    glm::vec2 m_Size;
    glm::uvec2 m_TileCount;
    TerrainGrid m_Grid;
    std::vector<gpu::Image*> m_TileImages;
    TerrainQuadtree m_Patches;
    std::unique_ptr<gpu::Buffer> m_PatchBuffer;
    std::unique_ptr<gpu::Buffer> m_ProxyVertices;
    std::unique_ptr<gpu::Buffer> m_ProxyIndices;
    std::unique_ptr<gpu::ASGeometry> m_ProxyGeometry;
};

} // namespace orv::render
