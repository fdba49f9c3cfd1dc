/*
 * Tests the data nodes that NodeGraph::CreateDataNode builds for each value operation and element
 * type: which operations get pins and an evaluate function, and what evaluate returns for given
 * pin values and times. Create makes a node and looks it up by the returned id. SetPin swaps one
 * pin's value while keeping its header, and Eval calls the node's evaluate with the graph and a
 * time. Later tests cover the exposed-property node creating, reading and renaming a graph-level
 * property, and show that a node linked to two pins is evaluated once per pin.
 */
#include "runtime/demo/NodeGraph.h"

#include "engine/core/HashString.h"

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tarnel::demo;

template <typename T>
DataNodeT<T>& Create(NodeGraph& graph, ValueOp op, std::uint64_t id = kNoId)
{
    // The node is fetched by the id CreateDataNode returns; std::get throws if the stored node has
    // another element type.
    const std::uint64_t created = graph.CreateDataNode<T>(static_cast<std::uint32_t>(op), id);
    return std::get<DataNodeT<T>>(*graph.FindDataNode(created));
}

// Replaces the value of the pin called name, keeping its header.
template <typename N, typename V>
void SetPin(N& node, const char* name, V value)
{
    // Only the first pin with a matching name is replaced; the FAIL at the end reports a
    // misspelled pin.
    for (Property& pin : node.properties) {
        if (pin.GetInfo().name == name) {
            PropertyInfo info = pin.GetInfo();
            // Animatable types get an animated pin and all others a static one, so int op
            // selectors and string names stay static.
            if constexpr (Animatable<V>) {
                pin = MakeAnimatedProperty<V>(std::move(info), value);
            } else {
                pin = MakeStaticProperty<V>(std::move(info), value);
            }
            return;
        }
    }
    FAIL() << "no pin " << name;
}

template <typename T>
T Eval(NodeGraph& graph, const DataNodeT<T>& node, double time = 0.0)
{
    // evaluate receives the node itself, the graph to resolve linked inputs, and the time.
    return node.evaluate(node, graph, time);
}

void ExpectQuat(const glm::quat& q, float x, float y, float z, float w, float tolerance = 0.0f)
{
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
    EXPECT_NEAR(q.w, w, tolerance);
}

TEST(ValueNodes, CreateDataNodeCases)
{
    NodeGraph graph;
    // An explicit id is used as given and leaves nextDataNodeId at 1; with kNoId, as below, the id
    // comes from the counter, 7, which then moves to 8.
    EXPECT_EQ(graph.CreateDataNode<float>(3, 5), 5u);
    EXPECT_EQ(graph.nextDataNodeId, 1u);
    const auto& unary = std::get<DataNodeT<float>>(graph.dataNodes.back());
    EXPECT_EQ(unary.op, 3u);
    ASSERT_EQ(unary.properties.size(), 2u);
    EXPECT_EQ(unary.properties[0].GetInfo().name, "op");
    EXPECT_EQ(unary.properties[0].GetInfo().flags, PropertyFlagSelector);
    ASSERT_EQ(unary.properties[0].GetInfo().options.size(), 5u);
    EXPECT_EQ(std::get<2>(unary.properties[0].GetInfo().options[2]), "Fract");
    EXPECT_EQ(unary.properties[1].GetInfo().name, "input");
    EXPECT_EQ(unary.properties[1].GetInfo().category, "Unary Math");
    // There is one input slot per pin, and kNoId marks a slot with no link.
    EXPECT_EQ(unary.inputs, (std::vector<std::uint64_t>{kNoId, kNoId}));

    graph.nextDataNodeId = 7;
    EXPECT_EQ(graph.CreateDataNode<glm::vec2>(1, kNoId), 7u);
    EXPECT_EQ(graph.nextDataNodeId, 8u);
    EXPECT_TRUE(std::get<DataNodeT<glm::vec2>>(graph.dataNodes.back()).properties.empty());
    EXPECT_TRUE(std::get<DataNodeT<glm::vec2>>(graph.dataNodes.back()).inputs.empty());

    // Operations that do not exist for the type leave a default node.
    EXPECT_EQ(graph.CreateDataNode<float>(8, 3), 3u);
    EXPECT_EQ(graph.CreateDataNode<float>(7, 4), 4u);
    EXPECT_EQ(graph.CreateDataNode<glm::quat>(9, 6), 6u);
    EXPECT_EQ(graph.CreateDataNode<glm::vec4>(42, 9), 9u);
    // Each unsupported case is a default node: op 0, no pins and no evaluate function.
    for (std::uint64_t id : {3u, 4u, 6u, 9u}) {
        const DataNode& node = *graph.FindDataNode(id);
        std::visit(
            [id](const auto& n) {
                EXPECT_EQ(n.op, 0u) << id;
                EXPECT_TRUE(n.properties.empty()) << id;
                EXPECT_FALSE(n.evaluate) << id;
            },
            node);
    }
    // And the ones that do exist.
    EXPECT_TRUE(Create<glm::vec3>(graph, ValueOp::Lissajous3D, 90).evaluate);
    EXPECT_TRUE(Create<glm::quat>(graph, ValueOp::Rotator, 91).evaluate);
    EXPECT_EQ(Create<glm::quat>(graph, ValueOp::Compose, 92).properties.size(), 4u);
    EXPECT_EQ(Create<glm::vec2>(graph, ValueOp::Compose, 93).properties.size(), 2u);
}

TEST(ValueNodes, UnaryMathFloat)
{
    struct Case {
        std::int32_t op;
        float input;
        float expected;
    };
    // Worked numbers: op 0 gives 2 -> -2, op 1 gives -2 -> 2, and op 2 gives -1.25 -> -1.25 - (-2)
    // = 0.75. Op 3 gives -0.5 -> -1, op 4 maps 1.5 to 1 and -1 to 0, and op 7 lies outside the
    // five options and returns the input unchanged.
    const Case cases[] = {{0, 2.0f, -2.0f},  {1, -2.0f, 2.0f}, {2, -1.25f, 0.75f}, {2, -0.25f, 0.75f},
                          {3, -0.5f, -1.0f}, {4, 1.5f, 1.0f},  {4, -1.0f, 0.0f},   {7, -3.0f, -3.0f}};
    for (const Case& c : cases) {
        NodeGraph graph;
        auto& node = Create<float>(graph, ValueOp::UnaryMath);
        SetPin(node, "op", c.op);
        SetPin(node, "input", c.input);
        EXPECT_EQ(Eval(graph, node), c.expected) << "op " << c.op << " input " << c.input;
    }
}

TEST(ValueNodes, UnaryMathVectorAndQuat)
{
    NodeGraph graph;
    auto& v = Create<glm::vec3>(graph, ValueOp::UnaryMath);
    SetPin(v, "op", 2);
    SetPin(v, "input", glm::vec3(-1.25f, 2.5f, 0.0f));
    // For vectors the operation works per component: 2.5 -> 0.5 and 0 -> 0.
    EXPECT_EQ(Eval(graph, v), glm::vec3(0.75f, 0.5f, 0.0f));

    auto& q = Create<glm::quat>(graph, ValueOp::UnaryMath);
    SetPin(q, "input", QuatFromXYZW(1, 2, 3, 4));
    // The default op 0 negates x, y and z of a quaternion but leaves w, and op 1 returns (1, 2, 3,
    // 4).
    ExpectQuat(Eval(graph, q), -1, -2, -3, 4);
    SetPin(q, "op", 1);
    ExpectQuat(Eval(graph, q), 1, 2, 3, 4);
}

TEST(ValueNodes, BinaryMath)
{
    struct Case {
        std::int32_t op;
        glm::vec2 a, b, expected;
    };
    // Per component these are 5 + 2, 5 - 2, 5 * 2, 6 / 2, and 2^3 = 8 with 9^0.5 = 3; op 9 returns
    // a unchanged.
    const Case cases[] = {{0, {5, 1}, {2, 3}, {7, 4}},     {1, {5, 1}, {2, 3}, {3, -2}},   {2, {5, 1}, {2, 3}, {10, 3}},
                          {3, {6, 1}, {2, 4}, {3, 0.25f}}, {4, {2, 9}, {3, 0.5f}, {8, 3}}, {9, {5, 1}, {2, 3}, {5, 1}}};
    for (const Case& c : cases) {
        NodeGraph graph;
        auto& node = Create<glm::vec2>(graph, ValueOp::BinaryMath);
        SetPin(node, "op", c.op);
        SetPin(node, "a", c.a);
        SetPin(node, "b", c.b);
        EXPECT_EQ(Eval(graph, node), c.expected) << "op " << c.op;
    }

    NodeGraph graph;
    auto& div = Create<glm::vec2>(graph, ValueOp::BinaryMath);
    SetPin(div, "op", 3);
    SetPin(div, "a", glm::vec2(5, 1));
    SetPin(div, "b", glm::vec2(0, 1));
    // Nothing guards the division, so 5 / 0 comes back as infinity.
    EXPECT_EQ(Eval(graph, div).x, std::numeric_limits<float>::infinity());

    auto& q = Create<glm::quat>(graph, ValueOp::BinaryMath);
    SetPin(q, "op", 2);
    SetPin(q, "a", QuatFromXYZW(1, 2, 3, 4));
    SetPin(q, "b", QuatFromXYZW(5, 6, 7, 8));
    // The quaternion multiply op returns a as it is.
    ExpectQuat(Eval(graph, q), 1, 2, 3, 4);
}

TEST(ValueNodes, Trigonometry)
{
    NodeGraph graph;
    auto& f = Create<float>(graph, ValueOp::Trigonometry);
    SetPin(f, "input", 0.5f);
    // Ops 0-2 are sin, cos and tan; op 3 returns the input.
    const float expected[] = {std::sin(0.5f), std::cos(0.5f), std::tan(0.5f), 0.5f};
    for (std::int32_t op = 0; op < 4; ++op) {
        SetPin(f, "op", op);
        EXPECT_FLOAT_EQ(Eval(graph, f), expected[op]) << op;
    }
    auto& q = Create<glm::quat>(graph, ValueOp::Trigonometry);
    SetPin(q, "input", QuatFromXYZW(0.1f, 0.2f, 0.3f, 0.4f));
    for (std::int32_t op = 0; op < 4; ++op) {
        SetPin(q, "op", op);
        // Every op returns a quaternion input unchanged.
        ExpectQuat(Eval(graph, q), 0.1f, 0.2f, 0.3f, 0.4f);
    }
}

TEST(ValueNodes, TimeAndConstant)
{
    NodeGraph graph;
    const auto& q = Create<glm::quat>(graph, ValueOp::Time);
    // A quaternion Time node is the identity at any time; vectors copy the time into every
    // component.
    ExpectQuat(Eval(graph, q, 0.0), 0, 0, 0, 1);
    ExpectQuat(Eval(graph, q, 7.0), 0, 0, 0, 1);
    EXPECT_EQ(Eval(graph, Create<glm::vec3>(graph, ValueOp::Time), 2.5), glm::vec3(2.5f));
    EXPECT_EQ(Eval(graph, Create<float>(graph, ValueOp::Time), 1.25), 1.25f);

    const std::uint64_t time = graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Time), 100);
    auto& constant = Create<float>(graph, ValueOp::Constant);
    EXPECT_FALSE(constant.properties[0].IsAnimated());
    SetPin(constant, "value", 4.0f);
    EXPECT_EQ(Eval(graph, constant, 3.0), 4.0f);
    // A linked Constant evaluates its source at time 0, so the Time node gives 0 at both 3 and 9.
    constant.inputs[0] = time; // linked: read at time 0
    EXPECT_EQ(Eval(graph, constant, 3.0), 0.0f);
    EXPECT_EQ(Eval(graph, constant, 9.0), 0.0f);
}

TEST(ValueNodes, Fader)
{
    struct Case {
        float input, scale, expected;
    };
    const Case cases[] = {{0.5f, 2, 1}, {0.25f, 2, 0.75f}, {0, 2, 0},    {1, 2, 0},
                          {-3, 2, 0},   {0.25f, 1, 0.5f},  {0.5f, 0, 0}, {0.3f, 0, 0}};
    for (const Case& c : cases) {
        NodeGraph graph;
        auto& node = Create<float>(graph, ValueOp::Fader);
        SetPin(node, "input", c.input);
        if (c.scale != 0) {
            SetPin(node, "scale", c.scale);
        }
        EXPECT_FLOAT_EQ(Eval(graph, node), c.expected) << c.input << " scale " << c.scale;
    }
    NodeGraph graph;
    auto& v = Create<glm::vec2>(graph, ValueOp::Fader);
    SetPin(v, "input", glm::vec2(0.5f, 0.25f));
    SetPin(v, "scale", glm::vec2(2.0f, 2.0f));
    EXPECT_EQ(Eval(graph, v), glm::vec2(1.0f, 0.75f));
}

TEST(ValueNodes, LissajousAndRotator)
{
    NodeGraph graph;
    auto& l = Create<glm::vec3>(graph, ValueOp::Lissajous3D);
    SetPin(l, "input", 0.7f);
    const glm::vec3 r = Eval(graph, l);
    // The three components are sin(t), sin(1.41t) and sin(1.73t).
    EXPECT_FLOAT_EQ(r.x, std::sin(0.7f));
    EXPECT_FLOAT_EQ(r.y, std::sin(1.41f * 0.7f));
    EXPECT_FLOAT_EQ(r.z, std::sin(1.73f * 0.7f));

    auto& rot = Create<glm::quat>(graph, ValueOp::Rotator);
    EXPECT_EQ(rot.properties[0].GetInfo().flags, PropertyFlagAngle);
    SetPin(rot, "roll", glm::pi<float>());
    // Roll π gives z = sin(π/2) = 1 and w = cos(π/2) ≈ 0, within 1e-6.
    ExpectQuat(Eval(graph, rot), 0, 0, 1, 0, 1e-6f);
    SetPin(rot, "roll", 0.0f);
    SetPin(rot, "pitch", glm::half_pi<float>());
    // Pitch π/2 turns about x by a half angle of π/4.
    ExpectQuat(Eval(graph, rot), std::sin(glm::quarter_pi<float>()), 0, 0, std::cos(glm::quarter_pi<float>()), 1e-6f);
}

TEST(ValueNodes, Compose)
{
    NodeGraph graph;
    const std::uint64_t vec2Node = graph.CreateDataNode<glm::vec2>(static_cast<std::uint32_t>(ValueOp::Time), 50);
    const std::uint64_t floatTime = graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Time), 51);
    auto& v = Create<glm::vec4>(graph, ValueOp::Compose);
    SetPin(v, "x", 1.0f);
    SetPin(v, "y", 2.0f);
    SetPin(v, "z", 3.0f);
    SetPin(v, "w", 4.0f);
    EXPECT_EQ(Eval(graph, v, 6.0), glm::vec4(1, 2, 3, 4));
    // Compose only follows links to float nodes, and unlike Constant it evaluates them at the
    // given time, so z becomes 6.
    v.inputs[1] = vec2Node; // not a float node: the pin's own value
    v.inputs[2] = floatTime;
    EXPECT_EQ(Eval(graph, v, 6.0), glm::vec4(1, 2, 6, 4));

    auto& q = Create<glm::quat>(graph, ValueOp::Compose);
    SetPin(q, "x", 1.0f);
    SetPin(q, "w", 4.0f);
    // The pins y and z stay at their default 0.
    ExpectQuat(Eval(graph, q), 1, 0, 0, 4);
}

TEST(ValueNodes, ExposedPropertyCreatesReadsAndFollowsRenames)
{
    NodeGraph graph;
    auto& node = Create<float>(graph, ValueOp::ExposedProperty);
    // With no name set, the node reads 0, creates no property and stores no state.
    EXPECT_EQ(Eval(graph, node), 0.0f);
    EXPECT_TRUE(graph.exposedProperties.empty());
    EXPECT_TRUE(node.state.empty());

    SetPin(node, "exposedName", std::string("N"));
    EXPECT_EQ(Eval(graph, node), 0.0f);
    // Setting the name "N" creates an animated property named and displayed as "N", with one
    // string option holding that name, and stores "N" under previousName.
    ASSERT_EQ(graph.exposedProperties.size(), 1u);
    const Property& created = graph.exposedProperties[0];
    EXPECT_TRUE(created.IsAnimated());
    EXPECT_EQ(created.GetInfo().name, "N");
    EXPECT_EQ(created.GetInfo().displayName, "N");
    ASSERT_EQ(created.GetInfo().options.size(), 1u);
    EXPECT_EQ(std::get<2>(created.GetInfo().options[0]), "N");
    EXPECT_EQ(std::any_cast<std::string>(node.state.at(orv::HashString("previousName"))), "N");

    // A clip sets it (with a keyframe track here): the node reads it at its time.
    PropertyInfo info = created.GetInfo();
    graph.exposedProperties[0] =
        MakeAnimatedProperty(std::move(info), 2.0f, KeyframeTrack<float>{{0, 0, 1}, {10, 10, 1}});
    // Keys rising from 0 at time 0 to 10 at time 10 read 4 at time 4, and no second property is
    // made.
    EXPECT_EQ(Eval(graph, node, 4.0), 4.0f);
    EXPECT_EQ(graph.exposedProperties.size(), 1u);

    // Rename N -> M: the same property is renamed in place and keeps its keys.
    SetPin(node, "exposedName", std::string("M"));
    // No property is called M yet, so the node finds N through the stored previous name and
    // renames it in place, keys kept; the last option still says N.
    EXPECT_EQ(Eval(graph, node, 5.0), 5.0f);
    ASSERT_EQ(graph.exposedProperties.size(), 1u);
    const PropertyInfo& renamed = graph.exposedProperties[0].GetInfo();
    EXPECT_EQ(renamed.name, "M");
    EXPECT_EQ(renamed.displayName, "M");
    ASSERT_EQ(renamed.options.size(), 1u);
    EXPECT_EQ(std::get<2>(renamed.options.back()), "N");
    // The next frame finds it under M and records M as its previous name.
    EXPECT_EQ(Eval(graph, node, 6.0), 6.0f);
    EXPECT_EQ(std::get<2>(graph.exposedProperties[0].GetInfo().options.back()), "M");
}

TEST(ValueNodes, ExposedPropertyOfAnotherTypeReadsZeroAndAppendsOption)
{
    NodeGraph graph;
    PropertyInfo info;
    info.name = "speed";
    // A non-string last option is left alone, and the name is appended after it as a new string
    // option.
    info.options.emplace_back(std::in_place_index<1>, 3); // a last option that is not a string
    graph.exposedProperties.push_back(MakeAnimatedProperty(std::move(info), glm::vec3(1)));
    auto& node = Create<float>(graph, ValueOp::ExposedProperty);
    SetPin(node, "exposedName", std::string("speed"));
    // The property holds a vec3, so the float node reads 0.
    EXPECT_EQ(Eval(graph, node), 0.0f);
    ASSERT_EQ(graph.exposedProperties[0].GetInfo().options.size(), 2u);
    EXPECT_EQ(std::get<2>(graph.exposedProperties[0].GetInfo().options[1]), "speed");
}

TEST(ValueNodes, TwoPinsOnOneNodeEvaluateItTwice)
{
    NodeGraph graph;
    int calls = 0;
    auto& counted = graph.AddDataNode<float>(9);
    // The node returns how many times it has been called.
    counted.evaluate = [&calls](const DataNodeT<float>&, NodeGraph&, double) { return static_cast<float>(++calls); };
    auto& sum = Create<float>(graph, ValueOp::BinaryMath);
    // Slot 0 is the op selector; a and b both link to node 9.
    sum.inputs = {kNoId, 9, 9};
    // There is no caching: each linked pin evaluates node 9 again, giving 1 + 2.
    EXPECT_EQ(Eval(graph, sum), 3.0f); // 1 + 2
    EXPECT_EQ(calls, 2);
}

} // namespace
