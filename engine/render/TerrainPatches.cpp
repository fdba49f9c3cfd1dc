#include "engine/render/TerrainPatches.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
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

// Each split turns one patch into four, so the patches number the tiles plus three per split.
// A patch at depth d (below kMaxDepth) is a cell of the grid of pitch (w, h) = tile size / 2^d
// and splits only when its centre lies within SplitDistance(w) = k w (k about 13.58) of the
// camera in the x-z plane: inside the square around that disk, which holds at most
// floor(2 k) + 1 = 28 centres along x and floor(2 k w / h) + 1 along z, and never more than
// the grid has. That bounds the splits at each depth whatever the tile count (784 for
// square tiles, about 760 w / h for tiles wider than deep), and their sum over the
// kMaxDepth depths that split bounds them all.
// Refine works in floats: its centres lie up to `drift` from where exact arithmetic puts them
// (a few roundings of the terrain's extent per depth), which widens the square by as much,
// and its distances and split distances round, which widens the disk by a few parts in 2^23.
std::uint64_t TerrainQuadtree::MaxPatches(const glm::vec2& size, const glm::uvec2& tileCount)
{
    const double k = double{kCellFraction} * kFocalLength / kSplitPixels;
    const double unit = std::ldexp(1.0, -23); // float's relative precision
    const double drift = (kMaxDepth + 3) * unit * std::max({1.0, double{size.x}, double{size.y}});
    const glm::dvec2 tile = glm::dvec2(size) / glm::dvec2(glm::max(tileCount, glm::uvec2(1)));
    // Centres within `reach` of a point along an axis of `cells` cells of pitch `pitch`.
    const auto along = [&](double reach, double pitch, std::uint64_t cells) -> std::uint64_t {
        const double centres = std::floor((2.0 * reach + 2.0 * drift) / pitch) + 1.0;
        return pitch > 0.0 && centres < static_cast<double>(cells) ? static_cast<std::uint64_t>(centres) : cells;
    };
    std::uint64_t splits = 0;
    for (std::uint32_t depth = 0; depth < kMaxDepth; ++depth) {
        const glm::dvec2 pitch = tile * std::ldexp(1.0, -static_cast<int>(depth));
        const double reach = k * pitch.x * (1.0 + 4.0 * unit);
        splits += along(reach, pitch.x, std::uint64_t{tileCount.x} << depth) *
                  along(reach, pitch.y, std::uint64_t{tileCount.y} << depth);
    }
    return std::uint64_t{tileCount.x} * tileCount.y + 3 * splits;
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
