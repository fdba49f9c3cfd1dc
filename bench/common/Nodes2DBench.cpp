// The 2D nodes' share of a frame on the host: a root with 256 Shape2D children and 8 Text2D
// children evaluated at a new time and their commands run, as the player does every frame
// (without a 2D renderer, so that what is measured is the nodes' own work: pin reads,
// transforms, captured strings).

#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tarnel::demo;

void BM_Evaluate2DLayer(benchmark::State& state)
{
    RegisterSceneNodeLibrary();
    NodeGraph graph;
    const std::uint64_t root = graph.CreateNode(static_cast<std::uint32_t>(NodeType::Root2D), kNoId, kRootId);
    for (int i = 0; i < 256; ++i) {
        graph.CreateNode(static_cast<std::uint32_t>(NodeType::Shape2D), kNoId, root);
    }
    for (int i = 0; i < 8; ++i) {
        graph.CreateNode(static_cast<std::uint32_t>(NodeType::Text2D), kNoId, root);
        Property& text = graph.nodes.back().properties[0];
        text = MakeStaticProperty(text.GetInfo(), std::string("A line of text as long as a subtitle is"));
    }
    EvaluationBackend backend;
    DummyEvaluationContext context;
    CommandList commands;
    double time = 0.0;
    for (auto _ : state) {
        commands.clear();
        graph.Evaluate(time, commands);
        for (Command& command : commands) {
            command(backend, context);
        }
        time += 1.0 / 60.0;
        benchmark::DoNotOptimize(commands.data());
    }
    state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_Evaluate2DLayer)->Unit(benchmark::kMicrosecond);

} // namespace
