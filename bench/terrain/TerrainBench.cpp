// The terrain's quadtree refinement, which runs on the main thread every frame a terrain is
// drawn: a 4096 x 4096 terrain of 16 x 16 tiles with the camera over its centre (every tile
// splits there), the same terrain seen from far away for comparison, an 800 x 800 terrain of
// 100 x 100 tiles of 8 units (10,000 tiles, most of them left whole), and the terrains that
// give the most patches a frame may take: the most square tiles, and tiles far wider than deep
// (which split into rows of slivers), each seen from where it refines into the most patches.
#include "engine/render/TerrainPatches.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

using orv::render::TerrainQuadtree;

TerrainQuadtree MakeQuadtree(const glm::vec2& size, const glm::uvec2& tiles)
{
    std::vector<std::uint32_t> slots(std::size_t{tiles.x} * tiles.y);
    std::iota(slots.begin(), slots.end(), 0u);
    return TerrainQuadtree(size, tiles, slots);
}

void Refine(benchmark::State& state, TerrainQuadtree& tree, const glm::vec3& camera)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.Refine(camera).data());
    }
    const std::size_t patches = tree.GetPatches().size();
    state.counters["patches"] = static_cast<double>(patches);
    state.counters["uploadMiB"] = static_cast<double>(patches * sizeof(orv::render::TerrainPatch)) / (1 << 20);
    state.counters["patchRate"] =
        benchmark::Counter(static_cast<double>(patches), benchmark::Counter::kIsIterationInvariantRate);
}

void Refine(benchmark::State& state, const glm::vec3& camera, float size = 4096.0f, std::uint32_t tiles = 16)
{
    auto tree = MakeQuadtree(glm::vec2(size), glm::uvec2(tiles));
    Refine(state, tree, camera);
}

// The camera point over the terrain (or just beside it) that gives the most patches: a
// lattice over the terrain, then a finer one around its best point.
glm::vec3 MostPatchesCamera(TerrainQuadtree& tree, const glm::vec2& size)
{
    std::size_t most = 0;
    glm::vec2 best(0.0f);
    const auto visit = [&](const glm::vec2& point) {
        if (const std::size_t patches = tree.Refine({point.x, 10.0f, point.y}).size(); patches > most) {
            most = patches;
            best = point;
        }
    };
    constexpr int kSteps = 24;
    const glm::vec2 step = size / static_cast<float>(kSteps);
    for (int i = -1; i <= kSteps + 1; ++i) {
        for (int j = -1; j <= kSteps + 1; ++j) {
            visit(glm::vec2(i + 0.37f, j + 0.61f) * step);
        }
    }
    const glm::vec2 centre = best;
    for (int i = -8; i <= 8; ++i) {
        for (int j = -8; j <= 8; ++j) {
            visit(centre + glm::vec2(i, j) * step / 16.0f);
        }
    }
    return {best.x, 10.0f, best.y};
}

void RefineAtItsMost(benchmark::State& state, const glm::vec2& size, const glm::uvec2& tiles)
{
    auto tree = MakeQuadtree(size, tiles);
    state.counters["bound"] = static_cast<double>(TerrainQuadtree::MaxPatches(size, tiles));
    Refine(state, tree, MostPatchesCamera(tree, size));
}

void BM_RefineCameraAtCentre(benchmark::State& state)
{
    Refine(state, {2048.0f, 50.0f, 2048.0f});
}
BENCHMARK(BM_RefineCameraAtCentre)->Unit(benchmark::kMicrosecond);

void BM_RefineCameraFarAway(benchmark::State& state)
{
    Refine(state, {2048.0f, 50.0f, 100000.0f});
}
BENCHMARK(BM_RefineCameraFarAway)->Unit(benchmark::kMicrosecond);

void BM_RefineManyTinyTiles(benchmark::State& state)
{
    Refine(state, {401.3f, 50.0f, 402.9f}, 800.0f, 100);
}
BENCHMARK(BM_RefineManyTinyTiles)->Unit(benchmark::kMicrosecond);

// 338 x 339 tiles of 8 units: the most square tiles a terrain may have.
void BM_RefineMostSquareTiles(benchmark::State& state)
{
    RefineAtItsMost(state, glm::vec2(2712.0f), {338, 339});
}
BENCHMARK(BM_RefineMostSquareTiles)->Unit(benchmark::kMicrosecond);

// One column of 23 tiles, each 23 times as wide as deep: the most patches per tile.
void BM_RefineThinnestTiles(benchmark::State& state)
{
    RefineAtItsMost(state, glm::vec2(184.0f), {1, 23});
}
BENCHMARK(BM_RefineThinnestTiles)->Unit(benchmark::kMicrosecond);

// 16 x 142 tiles, each 8.9 times as wide as deep.
void BM_RefineThinTiles(benchmark::State& state)
{
    RefineAtItsMost(state, glm::vec2(1136.0f), {16, 142});
}
BENCHMARK(BM_RefineThinTiles)->Unit(benchmark::kMicrosecond);

} // namespace
