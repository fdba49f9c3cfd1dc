#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace orv::render {

// One patch of the refined terrain, as the terrain shaders read it (`TerrainPatch`, 40 bytes).
struct TerrainPatch {
    glm::vec2 worldOrigin{0.0f};     // minimum x and z corner in world units
    glm::vec2 worldSize{0.0f};       // extent along x and z
    glm::vec2 uvOffset{0.0f};        // where the patch starts in its tile's height image
    glm::vec2 uvScale{1.0f};         // extent of the patch in that image
    std::uint32_t heightImageId = 0; // bindless sampled-image slot of the tile's height image
    std::uint32_t _pad0 = 0;
};
static_assert(sizeof(TerrainPatch) == 40, "TerrainPatch is read by shaders as 40 bytes");

// The per-frame quadtree over the terrain's tiles, on the host: every tile is split into
// four, breadth first, while the camera is close to the patch's centre (in the x-z plane),
// down to kMaxDepth levels below the tile. The scratch queue and the list keep their memory
// from frame to frame.
class TerrainQuadtree {
public:
    static constexpr std::uint32_t kMaxDepth = 7;
    // The most patches one frame refines and uploads: a terrain whose MaxPatches passes it is
    // refused when it is built. Refine takes 10 to 17 ns a patch at this size (bench_terrain:
    // the terrains that come nearest refine in 1.1 to 2.2 ms, an eighth of a 16.7 ms frame at
    // most), and the upload stays under 5 MiB a frame. Millions of patches would spill its
    // lists out of the cache, at about 40 ns a patch.
    static constexpr std::uint64_t kMaxPatchesPerFrame = std::uint64_t{1} << 17;

    // The most patches Refine gives for a terrain of `size` and `tileCount`, wherever the camera
    // is. Refinement around one point splits only the few patches near it at each depth, never
    // every tile: square tiles give the tiles plus about 16,500 however many tiles there are.
    // A patch splits by its width (x) into four, so tiles wider than deep split into slivers,
    // rows of them within reach along z: about 16,000 more for each unit of width over depth.
    static std::uint64_t MaxPatches(const glm::vec2& size, const glm::uvec2& tileCount);

    // `tileSlots` holds the height-image slot of every tile, row-major (row z, column x).
    TerrainQuadtree(const glm::vec2& size, const glm::uvec2& tileCount, std::vector<std::uint32_t> tileSlots);

    // The patches for a camera at `camera`, rows of tiles outer, breadth first within.
    const std::vector<TerrainPatch>& Refine(const glm::vec3& camera);
    const std::vector<TerrainPatch>& GetPatches() const { return m_Patches; }
    const std::vector<std::uint32_t>& GetTileSlots() const { return m_TileSlots; }

    // A patch of width `width` is split while the camera is nearer than this to its centre.
    static float SplitDistance(float width);

private:
    struct Candidate {
        TerrainPatch patch;
        std::uint32_t depth = 0;
    };

    void m_SeedTiles();

    glm::vec2 m_Size;
    glm::uvec2 m_TileCount;
    std::vector<std::uint32_t> m_TileSlots;
    std::vector<Candidate> m_Queue;
    std::vector<TerrainPatch> m_Patches;
};

} // namespace orv::render
