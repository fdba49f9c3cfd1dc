// The graph reads pins from its own copy of them: every change made through a node's lists
// between two reads must be seen by the second, whichever graph reads.
#include "runtime/demo/NodeGraph.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tarnel::demo;

PropertyInfo Named(const char* name)
{
    PropertyInfo info;
    info.name = name;
    return info;
}

template <typename T>
AnimatedProperty<T>& AnimatedOf(Property& pin)
{
    return std::get<AnimatedProperty<T>>(std::get<1>(static_cast<Property::Base&>(pin)));
}

// A node with a constant, a keyed, a string and an integer pin, read at time 2 through a graph
// holding a float Time node (id 1) and a float Constant node (id 2, value 40).
class PinTable : public testing::Test {
public: // the cases below work on the fixture
    NodeGraph graph;
    Node node;

    void SetUp() override
    {
        graph = NodeGraph();
        graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Time), 1);
        graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Constant), 2);
        ConstantPin() = MakeStaticProperty(Named("value"), 40.0f);
        node = Node();
        node.properties = {
            MakeAnimatedProperty(Named("a"), 1.0f),
            MakeAnimatedProperty(Named("k"), 0.0f, KeyframeTrack<float>{{0, 0, 1}, {10, 100, 1}}),
            MakeStaticProperty<std::int32_t>(Named("i"), 4),
            MakeStaticProperty(Named("s"), std::string("text")),
        };
        node.inputs.assign(node.properties.size(), kNoId);
    }

    Property& ConstantPin() { return std::get<DataNodeT<float>>(*graph.FindDataNode(2)).properties[0]; }

    float Read(const char* name, double time = 2.0) { return node.GetInput<float>(graph, name, time); }

    // Reads every pin, so that the graph holds its copy of the node.
    void ReadAll()
    {
        Read("a");
        Read("k");
        node.GetInput<std::int32_t>(graph, "i", 0.0);
        node.GetInput<std::string>(graph, "s", 0.0);
    }
};

TEST_F(PinTable, ChangesBetweenReadsAreSeen)
{
    struct Case {
        const char* what;
        std::function<void(PinTable&)> before; // applied before the first read
        std::function<void(PinTable&)> change; // applied between the reads
        std::function<void(PinTable&)> check;
    };
    auto none = [](PinTable&) {};
    const Case cases[] = {
        {"value replaced", none, [](PinTable& t) { t.node.properties[0] = MakeAnimatedProperty(Named("a"), 2.0f); },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 2.0f); }},
        {"value written in place", none, [](PinTable& t) { AnimatedOf<float>(t.node.properties[0]).value = 3.0f; },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 3.0f); }},
        {"kind changed", none,
         [](PinTable& t) { t.node.properties[0] = MakeStaticProperty<std::int32_t>(Named("a"), 5); },
         [](PinTable& t) {
             EXPECT_EQ(t.Read("a"), 0.0f);
             EXPECT_EQ(t.node.GetInput<std::int32_t>(t.graph, "a", 0.0), 5);
         }},
        {"keyframe edited", none, [](PinTable& t) { AnimatedOf<float>(t.node.properties[1]).track->at(1).value = 50; },
         [](PinTable& t) { EXPECT_EQ(t.Read("k", 10.0), 50.0f); }},
        {"track removed", none, [](PinTable& t) { AnimatedOf<float>(t.node.properties[1]).track.reset(); },
         [](PinTable& t) { EXPECT_EQ(t.Read("k", 10.0), 0.0f); }},
        {"pin renamed", none, [](PinTable& t) { t.node.properties[0].GetInfo().name = "b"; },
         [](PinTable& t) {
             EXPECT_EQ(t.Read("a"), 0.0f);
             EXPECT_EQ(t.Read("b"), 1.0f);
         }},
        {"pin appended", none,
         [](PinTable& t) {
             t.node.properties.push_back(MakeAnimatedProperty(Named("c"), 7.0f));
             t.node.inputs.push_back(1);
         },
         [](PinTable& t) { EXPECT_EQ(t.Read("c"), 2.0f); }},
        {"pins replaced whole", none,
         [](PinTable& t) { t.node.properties = std::vector<Property>{MakeAnimatedProperty(Named("k"), 9.0f)}; },
         [](PinTable& t) {
             EXPECT_EQ(t.Read("k", 10.0), 9.0f);
             EXPECT_EQ(t.Read("a"), 0.0f);
         }},
        {"string replaced", none,
         [](PinTable& t) { t.node.properties[3] = MakeStaticProperty(Named("s"), std::string("new")); },
         [](PinTable& t) { EXPECT_EQ(t.node.GetInput<std::string>(t.graph, "s", 0.0), "new"); }},
        {"linked", none, [](PinTable& t) { t.node.inputs[0] = 1; }, [](PinTable& t) { EXPECT_EQ(t.Read("a"), 2.0f); }},
        {"unlinked", [](PinTable& t) { t.node.inputs[0] = 1; }, [](PinTable& t) { t.node.inputs[0] = kNoId; },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 1.0f); }},
        {"links cleared", [](PinTable& t) { t.node.inputs[0] = 1; }, [](PinTable& t) { t.node.inputs.clear(); },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 1.0f); }},
        {"links replaced whole", none,
         [](PinTable& t) {
             t.node.inputs = {2, kNoId, kNoId, kNoId};
         },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 40.0f); }},
        {"linked node's id changed", [](PinTable& t) { t.node.inputs[0] = 1; },
         [](PinTable& t) { std::get<DataNodeT<float>>(*t.graph.FindDataNode(1)).id = 5; },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 1.0f); }},
        {"linked node's pin changed", [](PinTable& t) { t.node.inputs[0] = 2; },
         [](PinTable& t) { t.ConstantPin() = MakeStaticProperty(Named("value"), 41.0f); },
         [](PinTable& t) { EXPECT_EQ(t.Read("a"), 41.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.before(*this);
        ReadAll();
        c.change(*this);
        c.check(*this);
    }
}

TEST_F(PinTable, EachGraphReadsANodeThroughItsOwnLinks)
{
    node.inputs[0] = 1;
    NodeGraph other; // no value node 1: the pin's own value
    EXPECT_EQ(Read("a"), 2.0f);
    EXPECT_EQ(node.GetInput<float>(other, "a", 2.0), 1.0f);
    EXPECT_EQ(Read("a", 3.0), 3.0f);
    other.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Constant), 1);
    EXPECT_EQ(node.GetInput<float>(other, "a", 2.0), 0.0f); // the constant's default
}

TEST_F(PinTable, ReadsOutsideFramesStayCurrentOverManyChanges)
{
    int wrong = 0;
    for (int change = 0; change < 10'000; ++change) {
        AnimatedOf<float>(node.properties[0]).value = static_cast<float>(change);
        wrong += Read("a") != static_cast<float>(change) ? 1 : 0;
        wrong += Read("k", 10.0) != 100.0f ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
}

// A copy of a graph starts with the original's table: a node the original copies again later
// must not be read from the place the copy gave to another node meanwhile.
TEST_F(PinTable, AGraphCopyNeverTakesTheOriginalsPlacesForItsOwn)
{
    ReadAll();
    NodeGraph copy = graph;
    Node second;
    second.properties = {MakeAnimatedProperty(Named("a"), 99.0f), MakeAnimatedProperty(Named("k"), 99.0f),
                         MakeAnimatedProperty(Named("i"), 99.0f), MakeAnimatedProperty(Named("s"), 99.0f)};
    EXPECT_EQ(second.GetInput<float>(copy, "a", 2.0), 99.0f);
    node.properties[0] = MakeAnimatedProperty(Named("a"), 2.0f);
    EXPECT_EQ(Read("a"), 2.0f);
    EXPECT_EQ(node.GetInput<float>(copy, "a", 2.0), 2.0f);
}

// A graph's nodes whose single pin each frame records: copies and moves of the graph read their
// own nodes, before and after a change to the original's.
TEST(PinTableGraphs, CopiedAndMovedGraphsReadTheirOwnPins)
{
    std::vector<float> seen;
    NodeGraph graph;
    Node& node = graph.AddNode(kNoId);
    node.parentId = kRootId;
    node.properties = {MakeAnimatedProperty(Named("a"), 1.0f)};
    node.inputs.assign(1, kNoId);
    node.evaluate = [&seen](Node& self, NodeGraph& g, double time, NodeContext&, CommandList&) {
        seen.push_back(self.GetInput<float>(g, "a", time));
        return true;
    };
    CommandList commands;
    graph.Evaluate(0.0, commands);
    NodeGraph copy = graph;
    graph.nodes[0].properties[0] = MakeAnimatedProperty(Named("a"), 2.0f);
    graph.Evaluate(0.0, commands);
    copy.Evaluate(0.0, commands);
    NodeGraph moved = std::move(graph);
    moved.Evaluate(0.0, commands);
    copy.nodes[0].properties[0] = MakeAnimatedProperty(Named("a"), 3.0f);
    copy.Evaluate(0.0, commands);
    moved.Evaluate(0.0, commands);
    EXPECT_EQ(seen, (std::vector<float>{1, 2, 1, 2, 3, 2}));
}

// A node that writes its own pin every frame reads each frame's value, also across the points
// where the graph empties its table of the copies left behind.
TEST(PinTableGraphs, ANodeWritingItsOwnPinEveryFrameReadsEachValue)
{
    NodeGraph graph;
    Node& node = graph.AddNode(kNoId);
    node.parentId = kRootId;
    node.properties = {MakeAnimatedProperty(Named("a"), 0.0f), MakeStaticProperty<std::int32_t>(Named("n"), 0)};
    node.inputs.assign(2, kNoId);
    int wrong = 0;
    node.evaluate = [&wrong](Node& self, NodeGraph& g, double time, NodeContext&, CommandList&) {
        AnimatedOf<float>(self.properties[0]).value = static_cast<float>(time);
        wrong += self.GetInput<float>(g, "a", time) != static_cast<float>(time) ? 1 : 0;
        return true;
    };
    CommandList commands;
    for (int frame = 0; frame < 10'000; ++frame) {
        graph.Evaluate(frame, commands);
    }
    EXPECT_EQ(wrong, 0);
}

// A node that grows by one pin a frame, walked before one that never changes: once the table is
// emptied, the grown node's copy covers the places the unchanged one had, which must then be
// copied again rather than read from there.
TEST(PinTableGraphs, NodesUnchangedWhenTheTableEmptiesAreCopiedAgain)
{
    NodeGraph graph;
    Node& grower = graph.AddNode(kNoId);
    grower.parentId = kRootId;
    grower.position.y = 0.0f;
    grower.evaluate = [](Node& self, NodeGraph& g, double time, NodeContext&, CommandList&) {
        self.properties.push_back(MakeAnimatedProperty(Named("a"), static_cast<float>(time)));
        return self.GetInput<float>(g, "a", time) == 0.0f; // the first pin named "a" is read
    };
    Node& steady = graph.AddNode(kNoId);
    steady.parentId = kRootId;
    steady.position.y = 1.0f;
    steady.properties = {MakeAnimatedProperty(Named("a"), 7.0f)};
    int wrong = 0;
    steady.evaluate = [&wrong](Node& self, NodeGraph& g, double time, NodeContext&, CommandList&) {
        wrong += self.GetInput<float>(g, "a", time) != 7.0f ? 1 : 0;
        return true;
    };
    CommandList commands;
    for (int frame = 0; frame < 300; ++frame) {
        graph.Evaluate(frame, commands);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
