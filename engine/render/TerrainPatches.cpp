#include "engine/render/TerrainPatches.h"

#include <glm/geometric.hpp>

#include <utility>

namespace orv::render {

namespace {

// The projected size at which a patch is split: a cell of an eighth of the patch width seen
// over this many pixels of a 1303.718-pixel focal length.
constexpr float kCellFraction = 0.125f;
constexpr float kFocalLength = 1303.718f;
constexpr float kSplitPixels = 12.0f;

constexpr glm::vec2 kChildOffsets[4] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.0f, 0.5f}, {0.5f, 0.5f}};

} // namespace

TerrainQuadtree::TerrainQuadtree(const glm::vec2& size, const glm::uvec2& tileCount,
                                 std::vector<std::uint32_t> tileSlots)
    : m_Size(size), m_TileCount(tileCount), m_TileSlots(std::move(tileSlots))
{}

float TerrainQuadtree::SplitDistance(float width)
{
    return (width * kCellFraction * kFocalLength) / kSplitPixels;
}

void TerrainQuadtree::m_SeedTiles()
{
    const glm::vec2 count(m_TileCount);
    for (std::uint32_t i = 0; i < m_TileCount.y; ++i) {
        for (std::uint32_t j = 0; j < m_TileCount.x; ++j) {
            const glm::vec2 corner0(static_cast<float>(j) / count.x * m_Size.x,
                                    static_cast<float>(i) / count.y * m_Size.y);
            const glm::vec2 corner1(static_cast<float>(j + 1) / count.x * m_Size.x,
                                    static_cast<float>(i + 1) / count.y * m_Size.y);
            m_Queue.push_back(Candidate{.patch = {.worldOrigin = corner0,
                                                  .worldSize = corner1 - corner0,
                                                  .uvOffset = glm::vec2(0.0f),
                                                  .uvScale = glm::vec2(1.0f),
                                                  .heightImageId = m_TileSlots[std::size_t{i} * m_TileCount.x + j]},
                                        .depth = 0});
        }
    }
}

const std::vector<TerrainPatch>& TerrainQuadtree::Refine(const glm::vec3& camera)
{
    m_Patches.clear();
    m_Queue.clear();
    m_SeedTiles();
    const glm::vec2 eye(camera.x, camera.z);
    // A first-in first-out queue over one vector: children go to the back, the front moves on.
    for (std::size_t front = 0; front < m_Queue.size(); ++front) {
        const Candidate candidate = m_Queue[front];
        const TerrainPatch& patch = candidate.patch;
        const float distance = glm::distance(eye, patch.worldOrigin + patch.worldSize / 2.0f);
        if (candidate.depth >= kMaxDepth || !(SplitDistance(patch.worldSize.x) > distance)) {
            m_Patches.push_back(patch);
            continue;
        }
        for (const glm::vec2& offset : kChildOffsets) {
            m_Queue.push_back(Candidate{.patch = {.worldOrigin = patch.worldOrigin + patch.worldSize * offset,
                                                  .worldSize = patch.worldSize / 2.0f,
                                                  .uvOffset = patch.uvOffset + patch.uvScale * offset,
                                                  .uvScale = patch.uvScale / 2.0f,
                                                  .heightImageId = patch.heightImageId},
                                        .depth = candidate.depth + 1});
        }
    }
    return m_Patches;
}

} // namespace orv::render
