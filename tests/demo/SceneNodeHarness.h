#pragma once

// A graph of scene nodes run frame by frame against a recording renderer: evaluate at a time,
// then run the commands as the player does.

#include "demo/RecordingRenderer.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarnel::demo::test {

struct SceneHarness {
    // Register the node families a test uses first (their Register...Nodes); the node table is
    // the process's.
    SceneHarness() { backend.renderer = &renderer; }

    // Adds a node of the type under parent (the graph root by default); returns its id.
    std::uint64_t Add(NodeType type, std::uint64_t parent = kRootId)
    {
        return graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, parent);
    }

    Node& NodeOf(std::uint64_t id)
    {
        auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(), [id](const Node& n) { return n.id == id; });
        EXPECT_NE(it, graph.nodes.end()) << id;
        return *it;
    }

    // Replaces the constant (or static value) of the node's pin, keeping its header and kind.
    template <typename T>
    void SetPin(std::uint64_t id, std::string_view name, T value)
    {
        for (Property& pin : NodeOf(id).properties) {
            if (pin.GetInfo().name != name) {
                continue;
            }
            if constexpr (Animatable<T>) {
                if (pin.IsAnimated()) {
                    pin = MakeAnimatedProperty<T>(pin.GetInfo(), value);
                    return;
                }
            }
            pin = MakeStaticProperty(pin.GetInfo(), value);
            return;
        }
        ADD_FAILURE() << "no pin " << name;
    }

    // Evaluates the graph at the clip-local time and runs its commands in order; returns how
    // many commands the walk appended.
    std::size_t RunFrame(double time = 0.0)
    {
        CommandList commands;
        graph.Evaluate(time, commands);
        for (Command& command : commands) {
            command(backend, context);
        }
        return commands.size();
    }

    NodeGraph graph;
    RecordingRenderer renderer;
    EvaluationBackend backend;
    DummyEvaluationContext context;
};

// Component-wise comparison of a transformed point or direction.
inline void ExpectNear(const glm::vec4& actual, const glm::vec4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

} // namespace tarnel::demo::test
