// The terrain's quadtree refinement, which runs on the main thread every frame a terrain is
// drawn: a 4096 x 4096 terrain of 16 x 16 tiles with the camera over its centre (every tile
// splits there), the same terrain seen from far away for comparison, and an 800 x 800 terrain
// of 100 x 100 tiles of 8 units (10,000 tiles, most of them left whole).
#include "engine/render/TerrainPatches.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

orv::render::TerrainQuadtree MakeQuadtree(float size = 4096.0f, std::uint32_t tiles = 16)
{
    std::vector<std::uint32_t> slots(std::size_t{tiles} * tiles);
    std::iota(slots.begin(), slots.end(), 0u);
    return orv::render::TerrainQuadtree({size, size}, {tiles, tiles}, slots);
}

void Refine(benchmark::State& state, const glm::vec3& camera, float size = 4096.0f, std::uint32_t tiles = 16)
{
    auto tree = MakeQuadtree(size, tiles);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.Refine(camera).data());
    }
    state.counters["patches"] = static_cast<double>(tree.GetPatches().size());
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

} // namespace
