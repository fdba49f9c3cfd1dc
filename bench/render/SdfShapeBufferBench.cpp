// Host time of packing one frame's signed-distance-field shapes (headers, records reordered
// for the evaluator) with a packer kept across frames, as the renderer does. Each shape is a
// union of 8 spheres and a difference of two boxes (18 records); 64 and 1,024 shapes.

#include "engine/render/SdfShapeBuffer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace orv::render;

SDFShapeDesc MakeShape()
{
    SDFShapeDesc shape{.aabbMin = glm::vec3(-2.0f), .aabbMax = glm::vec3(2.0f), .material = 3};
    // Difference(Union(8 spheres), Box, Box) as the nodes append it: operators first.
    shape.instructions.push_back({.opcode = kSdfOpDifference});
    shape.instructions.push_back({.opcode = kSdfOpDifference});
    for (int i = 0; i < 7; ++i) {
        shape.instructions.push_back({.opcode = kSdfOpUnion, .data0 = {0.1f, 4.0f, 0.0f, 0.0f}});
    }
    for (int i = 0; i < 8; ++i) {
        shape.instructions.push_back({.opcode = kSdfOpSphere, .data0 = {float(i), 0.0f, 0.0f, 0.5f}});
    }
    shape.instructions.push_back({.opcode = kSdfOpBox, .data1 = {0.5f, 0.5f, 0.5f, 0.0f}});
    shape.instructions.push_back({.opcode = kSdfOpBox, .data1 = {0.25f, 1.0f, 0.25f, 0.0f}});
    return shape;
}

void PackFrame(benchmark::State& state)
{
    const std::vector<SDFShapeDesc> shapes(static_cast<std::size_t>(state.range(0)), MakeShape());
    SdfShapePacker packer;
    for (auto _ : state) {
        packer.Clear();
        for (const SDFShapeDesc& shape : shapes) {
            packer.Add(shape);
        }
        benchmark::DoNotOptimize(packer.Packed().bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(packer.Packed().bytes.size()));
}
BENCHMARK(PackFrame)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
