// The terrain's quadtree refinement, which runs on the main thread every frame a terrain is
// drawn: a 4096 x 4096 terrain of 16 x 16 tiles with the camera over its centre (every tile
// splits there), and the same terrain seen from far away for comparison.
#include "engine/render/TerrainPatches.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

orv::render::TerrainQuadtree MakeQuadtree()
{
    std::vector<std::uint32_t> slots(16 * 16);
    std::iota(slots.begin(), slots.end(), 0u);
    return orv::render::TerrainQuadtree({4096.0f, 4096.0f}, {16, 16}, slots);
}

void Refine(benchmark::State& state, const glm::vec3& camera)
{
    auto tree = MakeQuadtree();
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

} // namespace
