// One frame of a track whose graph has 1,000 nodes per unit: 400 scene nodes (10 transform
// groups with 39 mesh-like children each) fed by 600 value nodes, with keyframed pins, and
// exposed properties set from the keyframed parameters of the active clip. Beside it, at each
// size, its floor: a flat loop doing the same keyframe lookups, easing and transforms.
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Project.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <string>

namespace {

using namespace tarnel::demo;

// Builds the metadata every test pin shares: name and display name both set to name, and category
// fixed to Transform.
PropertyInfo Pin(const char* name)
{
    PropertyInfo info;
    info.name = name;
    info.displayName = name;
    info.category = "Transform";
    return info;
}

// Test scene nodes: a transform group opening a 3D scope and a mesh-like leaf emitting one
// command with its world transform and colour.
std::vector<Property> TransformPins()
{
    // The order matters because later code addresses pins by index: 0 is translation, 1
    // orientation and 2 scale, and MakeMeshLike appends colour at 3 and asset path at 4.
    return {MakeAnimatedProperty(Pin("translation"), glm::vec3(0.0f)),
            MakeAnimatedProperty(Pin("orientation"), QuatFromXYZW(0, 0, 0, 1)),
            MakeAnimatedProperty(Pin("scale"), glm::vec3(1.0f))};
}

// The parent is the context's transform only when the context holds its first alternative, read as
// Context3D; an empty context gives identity. Local is translate * rotate * scale, so a point is
// scaled, then rotated, then moved, with the parent applied last.
glm::mat4 Compose(const NodeContext& context, const Node& node, NodeGraph& graph, double time)
{
    const glm::mat4 parent =
        context && context->index() == 0 ? std::get<Context3D>(*context).transform : glm::mat4(1.0f);
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), node.GetInput<glm::vec3>(graph, "translation", time)) *
                            glm::mat4_cast(node.GetInput<glm::quat>(graph, "orientation", time)) *
                            glm::scale(glm::mat4(1.0f), node.GetInput<glm::vec3>(graph, "scale", time));
    return parent * local;
}

Node MakeGroup()
{
    Node node;
    node.type = static_cast<std::uint32_t>(NodeType::Empty3D);
    node.properties = TransformPins();
    // A context of another kind makes the group return false; otherwise it overwrites the context
    // with its own world transform, so a node later evaluated with that context composes under the
    // group.
    node.evaluate = [](Node& self, NodeGraph& graph, double time, NodeContext& context, CommandList&) {
        if (context && context->index() != 0) {
            return false;
        }
        context = Context3D{Compose(context, self, graph, time)};
        return true;
    };
    return node;
}

Node MakeMeshLike()
{
    Node node;
    node.type = static_cast<std::uint32_t>(NodeType::Mesh);
    node.properties = TransformPins();
    node.properties.push_back(MakeAnimatedProperty(Pin("color"), glm::vec4(1.0f)));
    node.properties.push_back(MakeStaticProperty(Pin("assetPath"), std::string("/meshes/cube.glb")));
    // Inputs are read at evaluation time and world and colour are captured by value, so the
    // command needs nothing from the node when it runs.
    node.evaluate = [](Node& self, NodeGraph& graph, double time, NodeContext& context, CommandList& commands) {
        if (context && context->index() != 0) {
            return false;
        }
        const glm::mat4 world = Compose(context, self, graph, time);
        const glm::vec4 color = self.GetInput<glm::vec4>(graph, "color", time);
        commands.push_back([world, color](EvaluationBackend& backend, EvaluationContextBase& ctx) {
            // The command works only when the run context includes the 3D scene category and a
            // renderer is present; BM_EvaluateGraphFrame never runs the commands, so it measures
            // evaluation and closure building alone.
            if ((ctx.categoryMask & CategoryScene3D) == 0 || backend.renderer == nullptr) {
                return;
            }
            benchmark::DoNotOptimize(world * color);
        });
        return true;
    };
    return node;
}

template <typename T>
void SetPin(DataNodeT<T>& node, std::size_t pin, Property value)
{
    node.properties[pin] = std::move(value);
}

void Build(Track& track, int units)
{
    // Factories are registered on NodeGraph, not on this graph, so CreateNode calls for these two
    // types after this one build the test nodes.
    NodeGraph::RegisterNodeFactory(static_cast<std::uint32_t>(NodeType::Empty3D), MakeGroup);
    NodeGraph::RegisterNodeFactory(static_cast<std::uint32_t>(NodeType::Mesh), MakeMeshLike);
    NodeGraph& g = track.graph;

    auto op = [](ValueOp o) { return static_cast<std::uint32_t>(o); };
    // Replaces each property with that name and copies the name into the replacement, whose info
    // is default-built, so lookups by name still find it; a name that matches nothing leaves the
    // node unchanged.
    auto set = [](auto& node, const char* name, Property value) {
        for (std::size_t i = 0; i < node.properties.size(); ++i) {
            if (node.properties[i].GetInfo().name == name) {
                value.GetInfo().name = name;
                node.properties[i] = std::move(value);
            }
        }
    };
    // Returns the found data node's variant; std::get on it throws bad_variant_access if it holds
    // another value type.
    auto data = [&g](std::uint64_t id) -> auto&
    {
        return *g.FindDataNode(id);
    };

    // Shared value nodes: time, two exposed properties and time * speed.
    const std::uint64_t time = g.CreateDataNode<float>(op(ValueOp::Time), kNoId);
    const std::uint64_t speed = g.CreateDataNode<float>(op(ValueOp::ExposedProperty), kNoId);
    set(std::get<DataNodeT<float>>(data(speed)), "exposedName",
        MakeStaticProperty(PropertyInfo{}, std::string("speed")));
    const std::uint64_t tint = g.CreateDataNode<glm::vec4>(op(ValueOp::ExposedProperty), kNoId);
    set(std::get<DataNodeT<glm::vec4>>(data(tint)), "exposedName",
        MakeStaticProperty(PropertyInfo{}, std::string("tint")));
    const std::uint64_t phase = g.CreateDataNode<float>(op(ValueOp::BinaryMath), kNoId);
    {
        auto& n = std::get<DataNodeT<float>>(data(phase));
        set(n, "op", MakeStaticProperty<std::int32_t>(PropertyInfo{}, 2));
        // phase takes time and speed as its second and third inputs; the first stays unlinked.
        n.inputs = {kNoId, time, speed};
    }

    // One clip over the whole run whose keyframed parameters set the exposed properties.
    Clip& clip = track.clips.emplace_back();
    clip.start = 0.0;
    clip.end = 1000.0;
    // The keyframes end at 20 s, which is where both benchmarks wrap time back to zero.
    clip.parameters.push_back(
        MakeAnimatedProperty(Pin("speed"), 1.0f, KeyframeTrack<float>{{0, 0.5f, 4}, {10, 2.0f, 4}, {20, 1.0f, 5}}));
    clip.parameters.push_back(
        MakeAnimatedProperty(Pin("tint"), glm::vec4(1),
                             KeyframeTrack<glm::vec4>{{0, glm::vec4(1, 0, 0, 1), 1}, {20, glm::vec4(0, 0, 1, 1), 1}}));

    const KeyframeTrack<glm::vec3> pulse{
        {0, glm::vec3(1), 2}, {1, glm::vec3(1.2f), 3}, {2, glm::vec3(0.9f), 5}, {3, glm::vec3(1), 1}};
    const KeyframeTrack<float> swing{{0, 0, 4}, {2, 1.5f, 4}, {4, 0, 4}};

    const int kGroups = 10 * units;
    constexpr int kPerGroup = 39; // 10 + 390 = 400 scene nodes per unit
    // Counts the four shared value nodes already made.
    int valueNodes = 4;
    for (int gi = 0; gi < kGroups; ++gi) {
        const std::uint64_t group = g.CreateNode(static_cast<std::uint32_t>(NodeType::Empty3D), kNoId, kRootId);
        // Groups get decreasing y, so the last one made is lowest.
        g.nodes.back().position.y = static_cast<float>(kGroups - gi);
        for (int mi = 0; mi < kPerGroup; ++mi) {
            const int index = gi * kPerGroup + mi;
            const std::uint64_t mesh = g.CreateNode(static_cast<std::uint32_t>(NodeType::Mesh), kNoId, group);
            Node* node = &g.nodes.back();
            node->position.y = static_cast<float>(mi % 7); // many equal y values among siblings
            // Slot 2 is the scale pin, which becomes keyframed by pulse.
            node->properties[2] = MakeAnimatedProperty(Pin("scale"), glm::vec3(1), pulse);

            // Lissajous path on the translation, driven by time * speed.
            const std::uint64_t path = g.CreateDataNode<glm::vec3>(op(ValueOp::Lissajous3D), kNoId);
            std::get<DataNodeT<glm::vec3>>(data(path)).inputs[0] = phase;
            // The mesh is fetched again after CreateDataNode rather than through a pointer held
            // across that call.
            node = &g.nodes.back();
            node->inputs[0] = path;
            ++valueNodes;
            // Even-indexed meshes also get a rotator, so each unit adds 390 path nodes and 195
            // rotator nodes.
            if (index % 2 == 0) {
                // Keyframed rotation.
                const std::uint64_t rotator = g.CreateDataNode<glm::quat>(op(ValueOp::Rotator), kNoId);
                set(std::get<DataNodeT<glm::quat>>(data(rotator)), "pitch",
                    MakeAnimatedProperty(PropertyInfo{}, 0.0f, swing));
                g.nodes.back().inputs[1] = rotator;
                ++valueNodes;
            }
            // One mesh in eight, 49 per unit, takes its colour from the tint exposed property.
            if (index % 8 == 0) {
                g.nodes.back().inputs[3] = tint;
            }
            (void)mesh;
        }
    }
    // Fill up to 600 value nodes per unit with a chain of math feeding nothing in particular.
    std::uint64_t previous = time;
    // Tops up with a chain of Trigonometry nodes: one unit already has 4 + 390 + 195 = 589 value
    // nodes, so 11 are added to reach 600; ten units have 5,854 and get 146.
    while (valueNodes < 600 * units) {
        const std::uint64_t n = g.CreateDataNode<float>(op(ValueOp::Trigonometry), kNoId);
        std::get<DataNodeT<float>>(data(n)).inputs[1] = previous;
        previous = n;
        ++valueNodes;
    }
}

void BM_EvaluateGraphFrame(benchmark::State& state)
{
    // This is integer division, so only a multiple of 1,000 builds the size asked for; any other
    // argument fails the check below.
    const int units = static_cast<int>(state.range(0)) / 1000;
    Track track;
    Build(track, units);
    // Groups, meshes and value nodes together must equal the argument: 10 + 390 + 600 = 1,000 per
    // unit.
    if (track.graph.nodes.size() + track.graph.dataNodes.size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("graph is not of the size asked");
        return;
    }
    CommandList commands;
    // Only meshes push commands, at most 390 per unit, so this reservation keeps clear and
    // push_back from reallocating inside the timed loop.
    commands.reserve(static_cast<std::size_t>(400 * units));
    double t = 0.0;
    for (auto _ : state) {
        commands.clear();
        track.Evaluate(t, commands);
        benchmark::DoNotOptimize(commands.data());
        t += 1.0 / 60.0;
        // Wraps after 20 s so every frame falls within the keyframed span.
        if (t > 20.0) {
            t = 0.0;
        }
    }
    state.counters["commands"] = static_cast<double>(commands.size());
    // An inverted, iteration-invariant rate gives time per node; for example, 1,000 nodes in a 50
    // µs frame read as 50 ns each.
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateGraphFrame)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The floor: the same mesh transforms and colours computed in one flat loop over plain
// records, with the same keyframe lookups and easing, the results written to a flat array.
struct FlatMesh {
    // rotates and tinted follow the same even and one-in-eight choices as Build, and groupY
    // numbers the mesh's group of 39.
    bool rotates = false;
    bool tinted = false;
    float groupY = 0.0f;
};

void BM_FlatLoopFloor(benchmark::State& state)
{
    const int units = static_cast<int>(state.range(0)) / 1000;
    const KeyframeTrack<float> speed{{0, 0.5f, 4}, {10, 2.0f, 4}, {20, 1.0f, 5}};
    const KeyframeTrack<glm::vec4> tint{{0, glm::vec4(1, 0, 0, 1), 1}, {20, glm::vec4(0, 0, 1, 1), 1}};
    const KeyframeTrack<glm::vec3> pulse{
        {0, glm::vec3(1), 2}, {1, glm::vec3(1.2f), 3}, {2, glm::vec3(0.9f), 5}, {3, glm::vec3(1), 1}};
    const KeyframeTrack<float> swing{{0, 0, 4}, {2, 1.5f, 4}, {4, 0, 4}};
    std::vector<FlatMesh> meshes;
    for (int i = 0; i < 390 * units; ++i) {
        meshes.push_back({.rotates = i % 2 == 0, .tinted = i % 8 == 0, .groupY = static_cast<float>(i / 39)});
    }
    std::vector<glm::mat4> worlds(meshes.size());
    std::vector<glm::vec4> colors(meshes.size());
    const glm::vec3 periodicity(1.0f, 1.41f, 1.73f);
    double t = 0.0;
    for (auto _ : state) {
        const auto time = static_cast<float>(t);
        // Speed, tint and a fallback scale are sampled once per frame, as the shared value nodes
        // are; value_or keeps each result defined when a track gives no value.
        const float phase = time * SampleTrack(speed, time).value_or(1.0f);
        const glm::vec4 tinted = SampleTrack(tint, time).value_or(glm::vec4(1.0f));
        const glm::vec3 scale = SampleTrack(pulse, time).value_or(glm::vec3(1.0f));
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            const FlatMesh& mesh = meshes[i];
            const glm::mat4 group = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, mesh.groupY, 0.0f));
            const glm::vec3 translation = glm::sin(periodicity * phase);
            // Swing and pulse are sampled again for each mesh, matching the graph, where each
            // rotator and each mesh pin does its own lookup.
            const glm::quat rotation = mesh.rotates
                                           ? glm::quat(glm::vec3(SampleTrack(swing, time).value_or(0.0f), 0, 0))
                                           : QuatFromXYZW(0, 0, 0, 1);
            worlds[i] = group * glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) *
                        glm::scale(glm::mat4(1.0f), SampleTrack(pulse, time).value_or(scale));
            colors[i] = mesh.tinted ? tinted : glm::vec4(1.0f);
        }
        benchmark::DoNotOptimize(worlds.data());
        benchmark::DoNotOptimize(colors.data());
        t += 1.0 / 60.0;
        if (t > 20.0) {
            t = 0.0;
        }
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlatLoopFloor)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace
