/*
 * Exercises NodeGraph from three sides: the walk that evaluates scene nodes from the root, the way
 * a scene node reads its pins, and the value nodes those pins can link to. For the walk,
 * ScopedFactory swaps the registered factory of each scene type for a FakeNodes one while a
 * NodeGraphWalk fixture lives; each fake checks the context it is handed, logs "id:context", may
 * replace that context for its children and appends a command that logs when run later. The pin
 * tests build nodes and value nodes by hand and check which value a read returns (a link, the
 * pin's own value or zero) and the errors raised for value links with no operation or in a cycle.
 * The last tests check FindDataNode's lookup by id as nodes are added and ids change.
 */
#include "runtime/demo/NodeGraph.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarnel::demo;

// Registers a factory for a type code for the life of the object, then puts back what was
// there before.
class ScopedFactory {
public:
    // RegisterNodeFactory returns the factory it replaces; the constructor keeps it and the
    // destructor registers it back, so the static registry is as before once the fixture goes.
    // Copies are deleted so each registration is put back exactly once.
    ScopedFactory(NodeType type, NodeFactory factory)
        : m_Type(static_cast<std::uint32_t>(type)),
          m_Previous(NodeGraph::RegisterNodeFactory(m_Type, std::move(factory)))
    {}
    ~ScopedFactory() { NodeGraph::RegisterNodeFactory(m_Type, std::move(m_Previous)); }
    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
    // Declared before m_Previous because the constructor's initializer for m_Previous reads it;
    // swapping the two would pass an uninitialized type code.
    std::uint32_t m_Type;
    NodeFactory m_Previous;
};

// What a fake node accepts and opens.
enum class Accepts { NoneOr3D, NoneOnly, Only2D, OnlySDF, Any };

// An empty context reads "none"; otherwise the variant's alternative index picks the name, so the
// array's order follows ContextVariant's: index 0 is the 3D context, 2 SDF and 3 2D, matching the
// index checks in Make.
std::string ContextName(const NodeContext& c)
{
    if (!c) {
        return "none";
    }
    static const char* names[] = {"3d", "particles", "sdf", "2d"};
    return names[c->index()];
}

// Fake scene nodes: each evaluation logs "id:context" and appends one command that logs
// "cmd id" when run.
struct FakeNodes {
    // Filled by evaluations and by commands alike; Walk clears it, and tests clear it again before
    // running commands.
    std::vector<std::string> log;

    // The factory and every evaluate and command it makes capture this, so the FakeNodes must
    // outlive them; in the fixture it is declared before the ScopedFactory members, so it is built
    // first and destroyed after the old factories are back.
    NodeFactory Make(NodeType type, Accepts accepts, std::optional<ContextVariant> opens)
    {
        return [this, type, accepts, opens] {
            Node node;
            node.type = static_cast<std::uint32_t>(type);
            PropertyInfo info;
            info.name = "value";
            // One animated pin, so nodes made here have a non-empty properties list and CreateNode
            // has links to size.
            node.properties.push_back(MakeAnimatedProperty(std::move(info), 0.0f));
            node.evaluate = [this, accepts, opens](Node& self, NodeGraph&, double, NodeContext& context,
                                                   CommandList& commands) {
                const bool ok = [&] {
                    switch (accepts) {
                    case Accepts::NoneOr3D:
                        return !context || context->index() == 0;
                    case Accepts::NoneOnly:
                        return !context.has_value();
                    case Accepts::Only2D:
                        return context && context->index() == 3;
                    case Accepts::OnlySDF:
                        return context && context->index() == 2;
                    case Accepts::Any:
                        return true;
                    }
                    // Reached only for an enum value outside the listed ones.
                    return false;
                }();
                // Returning false refuses the context; the graph then throws, as
                // RefusedContextThrowsAndKeepsEarlierCommands shows, and nothing is logged or
                // appended for this node.
                if (!ok) {
                    return false;
                }
                log.push_back(fmt::format("{}:{}", self.id, ContextName(context)));
                commands.push_back([this, id = self.id](EvaluationBackend&, EvaluationContextBase&) {
                    log.push_back(fmt::format("cmd {}", id));
                });
                // The replaced context is what this node's children see; types made with nullopt
                // hand on whatever they received, so an Any node under an SDF shape passes the SDF
                // context down.
                if (opens) {
                    context = *opens;
                }
                return true;
            };
            return node;
        };
    }
};

class NodeGraphWalk : public testing::Test {
protected:
    FakeNodes fakes;
    // Each scene type with what it accepts and what it opens: 3D nodes take none or 3D, the sphere
    // needs an SDF scope, Root2D accepts only the root's empty context and opens 2D, Shape2D needs
    // 2D, and audio takes anything and opens nothing.
    ScopedFactory empty3D{NodeType::Empty3D, fakes.Make(NodeType::Empty3D, Accepts::NoneOr3D, Context3D{})};
    ScopedFactory mesh{NodeType::Mesh, fakes.Make(NodeType::Mesh, Accepts::NoneOr3D, std::nullopt)};
    ScopedFactory particles{NodeType::ParticleSystem,
                            fakes.Make(NodeType::ParticleSystem, Accepts::NoneOr3D, ContextParticles{})};
    ScopedFactory sdfShape{NodeType::SDFShape, fakes.Make(NodeType::SDFShape, Accepts::NoneOr3D, ContextSDF{})};
    ScopedFactory sphere{NodeType::SDFPrim_Sphere,
                         fakes.Make(NodeType::SDFPrim_Sphere, Accepts::OnlySDF, std::nullopt)};
    ScopedFactory root2D{NodeType::Root2D, fakes.Make(NodeType::Root2D, Accepts::NoneOnly, Context2D{})};
    ScopedFactory shape2D{NodeType::Shape2D, fakes.Make(NodeType::Shape2D, Accepts::Only2D, std::nullopt)};
    ScopedFactory audio{NodeType::StreamedAudio, fakes.Make(NodeType::StreamedAudio, Accepts::Any, std::nullopt)};

    NodeGraph graph;

    // CreateNode appends to graph.nodes, so the returned reference is valid only until the next
    // Add; callers use it at once. x falls as the id rises, so if x took part in ordering the
    // expected logs would change.
    Node& Add(NodeType type, std::uint64_t id, std::uint64_t parent, float y = 0.0f)
    {
        graph.CreateNode(static_cast<std::uint32_t>(type), id, parent);
        Node& node = graph.nodes.back();
        node.position = glm::vec2(100.0f - static_cast<float>(id), y); // x plays no part
        return node;
    }

    // Evaluates at time zero and returns only this walk's log; commands go to the caller's list
    // and are not run.
    std::vector<std::string> Walk(CommandList& commands)
    {
        fakes.log.clear();
        graph.Evaluate(0.0, commands);
        return fakes.log;
    }

    std::vector<std::string> Walk()
    {
        CommandList commands;
        return Walk(commands);
    }
};

using Log = std::vector<std::string>;

TEST_F(NodeGraphWalk, OrdersSiblingsByYStableOnTiesAndDepthFirst)
{
    Add(NodeType::Mesh, 1, kRootId, 5.0f);
    Add(NodeType::Mesh, 2, kRootId, 1.0f);
    Add(NodeType::Empty3D, 3, kRootId, 1.0f);
    Add(NodeType::Mesh, 4, 3, 0.0f);
    Add(NodeType::Mesh, 5, kRootId, -2.0f); // created last, smallest y: first
    Add(NodeType::Mesh, 6, 3, 0.0f);
    CommandList commands;
    // Root children sorted by y: 5 (-2), then 2 and 3 tied at 1 in creation order, then 1 (5).
    // Node 3's children 4 and 6 come right after it, seeing the 3D context it opened, before the
    // walk reaches 1.
    EXPECT_EQ(Walk(commands), (Log{"5:none", "2:none", "3:none", "4:3d", "6:3d", "1:none"}));

    // Commands come in walk order and run later.
    ASSERT_EQ(commands.size(), 6u);
    // Cleared so the log then holds only what the commands write.
    fakes.log.clear();
    EvaluationBackend backend;
    DummyEvaluationContext context;
    for (auto& command : commands) {
        command(backend, context);
    }
    EXPECT_EQ(fakes.log, (Log{"cmd 5", "cmd 2", "cmd 3", "cmd 4", "cmd 6", "cmd 1"}));

    // Moving a node re-orders the walk on the next evaluation.
    graph.nodes[0].position.y = -10.0f;
    // graph.nodes[0] is node 1, created first; at y -10 it now sorts ahead of node 5, and the rest
    // keep their order.
    EXPECT_EQ(Walk(), (Log{"1:none", "5:none", "2:none", "3:none", "4:3d", "6:3d"}));
}

TEST_F(NodeGraphWalk, DisabledSubtreeAndOrphansAreNeverEvaluated)
{
    // Node 1 is disabled, so the walk skips it and its whole subtree, though child 2 is enabled; 3
    // and 4 hang from no node the walk reaches.
    Add(NodeType::Empty3D, 1, kRootId).enabled = false;
    Add(NodeType::Mesh, 2, 1);     // enabled child of a disabled parent
    Add(NodeType::Mesh, 3, kNoId); // unattached
    Add(NodeType::Mesh, 4, 99);    // parent missing
    Add(NodeType::Mesh, 5, kRootId);
    CommandList commands;
    EXPECT_EQ(Walk(commands), (Log{"5:none"}));
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(NodeGraphWalk, SiblingsDoNotSeeEachOthersScope)
{
    Add(NodeType::Empty3D, 1, kRootId);
    Add(NodeType::ParticleSystem, 2, 1, 0.0f);
    Add(NodeType::Mesh, 3, 1, 1.0f);
    Add(NodeType::StreamedAudio, 4, 2); // sees the particle scope
    Add(NodeType::SDFShape, 5, kRootId, 1.0f);
    Add(NodeType::StreamedAudio, 6, 5, 0.0f); // passes the SDF scope on
    Add(NodeType::SDFPrim_Sphere, 7, 6, 0.0f);
    Add(NodeType::Root2D, 8, kRootId, 2.0f);
    Add(NodeType::Shape2D, 9, 8);
    // Root children by y: 1, 5, 8. Node 2 opens the particle scope for its child 4 only; sibling 3
    // still sees the 3D context node 1 opened. Node 6, taking anything and opening nothing, passes
    // SDF on to sphere 7.
    EXPECT_EQ(Walk(), (Log{"1:none", "2:3d", "4:particles", "3:3d", "5:none", "6:sdf", "7:sdf", "8:none", "9:2d"}));
}

TEST_F(NodeGraphWalk, RefusedContextThrowsAndKeepsEarlierCommands)
{
    Add(NodeType::Mesh, 1, kRootId, 0.0f);
    Add(NodeType::SDFPrim_Sphere, 2, kRootId, 1.0f); // needs an SDF scope
    Add(NodeType::Mesh, 3, kRootId, 2.0f);
    CommandList commands;
    try {
        graph.Evaluate(0.0, commands);
        FAIL() << "expected Graph is invalid";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Graph is invalid");
    }
    // The walk stops at the refused node: node 1's command stays in the list and node 3, later in
    // y, is never evaluated.
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(fakes.log, (Log{"1:none"}));
}

TEST_F(NodeGraphWalk, Root2DUnder3DIsInvalid)
{
    Add(NodeType::Empty3D, 1, kRootId);
    // Empty3D opens a 3D context, and Root2D accepts only the empty one.
    Add(NodeType::Root2D, 2, 1);
    CommandList commands;
    EXPECT_THROW(graph.Evaluate(0.0, commands), std::runtime_error);
}

TEST_F(NodeGraphWalk, RepeatedIdsThatLoopEndInAnError)
{
    Add(NodeType::Empty3D, 5, kRootId);
    Add(NodeType::Empty3D, 5, 5); // its own parent, through the repeated id
    CommandList commands;
    // The inner handler checks the message and rethrows so EXPECT_THROW still sees the exception
    // type; the walk reports the loop instead of following it forever.
    EXPECT_THROW(
        {
            try {
                graph.Evaluate(0.0, commands);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "NodeGraph: node parent links form a cycle");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(NodeGraphWalk, DeepNestingWalksWithoutExhaustingTheStack)
{
    // Every node below the one before it, far deeper than a call stack could follow.
    constexpr std::uint64_t kDepth = 200000;
    for (std::uint64_t id = 1; id <= kDepth; ++id) {
        // Each node's parent is the id before it, the first hanging from the root, so one chain of
        // 200000 links.
        graph.CreateNode(static_cast<std::uint32_t>(NodeType::Empty3D), id, id == 1 ? kRootId : id - 1);
    }
    CommandList commands;
    graph.Evaluate(0.0, commands);
    EXPECT_EQ(commands.size(), kDepth);
    // Cut in the middle, the lower half is no longer reached.
    graph.nodes[kDepth / 2].parentId = kNoId;
    // nodes[100000] holds id 100001; detaching it leaves ids 1 to 100000 reachable, hence kDepth /
    // 2 commands.
    commands.clear();
    graph.Evaluate(0.0, commands);
    EXPECT_EQ(commands.size(), kDepth / 2);
}

TEST_F(NodeGraphWalk, CreateNodeSizesLinksAndKeepsIds)
{
    graph.nextNodeId = 10;
    // kNoId asks CreateNode to allocate: it takes nextNodeId, 10, and advances the counter; the
    // parent id is kept as given, though no node 7 exists.
    EXPECT_EQ(graph.CreateNode(static_cast<std::uint32_t>(NodeType::Mesh), kNoId, 7), 10u);
    EXPECT_EQ(graph.nextNodeId, 11u);
    const Node& node = graph.nodes.back();
    EXPECT_EQ(node.id, 10u);
    EXPECT_EQ(node.parentId, 7u);
    EXPECT_EQ(node.type, static_cast<std::uint32_t>(NodeType::Mesh));
    // Every pin starts unlinked: one kNoId per property the factory made.
    EXPECT_EQ(node.inputs, std::vector<std::uint64_t>(node.properties.size(), kNoId));
    EXPECT_TRUE(node.enabled);
}

TEST(NodeGraph, UnknownNodeTypeThrowsAndLeavesADefaultNode)
{
    NodeGraph graph;
    // Each code is first checked to have no factory, so the loop holds whatever else is
    // registered.
    for (std::uint32_t code : {0x0u, 0x11u, 0x10000u /* no post-effect chain registered here */}) {
        ASSERT_FALSE(NodeGraph::HasNodeFactory(code));
        try {
            // CreateNode throws after appending the node: the given id is kept, but the type stays
            // 0 and there is no evaluate.
            graph.CreateNode(code, 42, kRootId);
            FAIL() << "code " << code;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown node type");
        }
        // Each pass appends another node, so back() is the one this pass made.
        EXPECT_EQ(graph.nodes.back().id, 42u);
        EXPECT_EQ(graph.nodes.back().type, 0u);
        EXPECT_FALSE(graph.nodes.back().evaluate);
    }
}

TEST(NodeGraph, CommandNodeHasNoPinsAndAppendsItsCommand)
{
    int ran = 0;
    // The factory builds its node through MakeCommandNode, which wraps one command callable; ran
    // counts its calls.
    ScopedFactory tonemap(NodeType::FXTonemap, [&ran] {
        return MakeCommandNode(static_cast<std::uint32_t>(NodeType::FXTonemap),
                               [&ran](EvaluationBackend&, EvaluationContextBase&) { ++ran; });
    });
    NodeGraph graph;
    graph.CreateNode(static_cast<std::uint32_t>(NodeType::FXTonemap), kNoId, kRootId);
    EXPECT_TRUE(graph.nodes.back().properties.empty());
    EXPECT_TRUE(graph.nodes.back().inputs.empty());
    CommandList commands;
    // Evaluate appends to the list without clearing it, so two evaluations leave two commands.
    graph.Evaluate(1.0, commands);
    graph.Evaluate(2.0, commands);
    ASSERT_EQ(commands.size(), 2u);
    EvaluationBackend backend;
    DummyEvaluationContext context;
    // Only the first command runs: ran becomes 1 and the context's category mask still reads every
    // bit set.
    commands[0](backend, context);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(context.categoryMask, 0xFFFFFFFFu);
}

TEST(NodeGraph, AddNodeAllocatesOnlyForNoId)
{
    NodeGraph graph;
    // AddNode with kNoId takes nextNodeId and advances it; an explicit id is used as given and
    // leaves the counter where it was.
    EXPECT_EQ(graph.AddNode(kNoId).id, 1u);
    EXPECT_EQ(graph.AddNode(kNoId).id, 2u);
    EXPECT_EQ(graph.nextNodeId, 3u);
    EXPECT_EQ(graph.AddNode(7).id, 7u);
    EXPECT_EQ(graph.nextNodeId, 3u);
    const Node& node = graph.nodes.back();
    EXPECT_EQ(node.parentId, kNoId);
    EXPECT_TRUE(node.enabled);
    EXPECT_TRUE(node.properties.empty());
    // AddNode makes a bare node: no parent, no pins and no evaluate, unlike CreateNode, which goes
    // through a factory.
    EXPECT_FALSE(node.evaluate);
}

// --- pin reads ---

PropertyInfo Named(const char* name)
{
    PropertyInfo info;
    info.name = name;
    return info;
}

// A scene node with pins of every kind, a value graph with a float Time node (id 1), a vec3
// Time node (id 2) and a float node without callable (id 3).
class PinReads : public testing::Test {
protected:
    NodeGraph graph;
    Node node;

    // Value nodes: 1 is a float Time node, 2 a vec3 Time node, 3 a float node added with no
    // operation. Every scene pin starts unlinked.
    void SetUp() override
    {
        graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Time), 1);
        graph.CreateDataNode<glm::vec3>(static_cast<std::uint32_t>(ValueOp::Time), 2);
        graph.AddDataNode<float>(3);
        node.properties = {
            MakeAnimatedProperty(Named("f"), 1.5f),
            MakeAnimatedProperty(Named("keyed"), 0.0f, KeyframeTrack<float>{{0, 0, 1}, {10, 100, 1}}),
            MakeAnimatedProperty(Named("v"), glm::vec3(1, 2, 3)),
            MakeStaticProperty<std::int32_t>(Named("i"), 4),
            MakeStaticProperty(Named("s"), std::string("text")),
            MakeStaticProperty(Named("b"), true),
            MakeStaticProperty(Named("size"), glm::ivec2(8, 4)),
            MakeStaticProperty(Named("count"), glm::ivec3(1, 2, 3)),
            MakeAnimatedProperty(Named("f"), 9.0f), // a second pin of the same name is never read
        };
        node.inputs.assign(node.properties.size(), kNoId);
    }

    // Links a pin by its index in properties, not by name.
    void Link(std::size_t pin, std::uint64_t to) { node.inputs[pin] = to; }
};

TEST_F(PinReads, FallbackTable)
{
    struct Case {
        const char* what;
        std::size_t pin;
        std::uint64_t link;
        float expected;
    };
    const Case cases[] = {
        {"unlinked constant", 0, kNoId, 1.5f},
        {"linked to a float Time node", 0, 1, 2.0f},
        {"linked to a vec3 node: own value", 0, 2, 1.5f},
        {"linked to a missing id: own value", 0, 77, 1.5f},
        {"unlinked keyed pin samples its track", 1, kNoId, 20.0f},
        {"keyed pin linked to Time gives the time", 1, 1, 2.0f},
    };
    // SetUp runs again per case to rebuild the node's pins and drop the previous case's link; the
    // value nodes it appends again repeat ids 1 to 3, and lookups take the first of a repeated id.
    for (const Case& c : cases) {
        SetUp();
        Link(c.pin, c.link);
        const char* name = c.pin == 0 ? "f" : "keyed";
        // Worked case: the keyed track runs from 0 at time 0 to 100 at time 10, so at time 2 it
        // samples 20; a vec3 link on a float pin and a link to a missing id both fall back to the
        // pin's own 1.5.
        EXPECT_EQ(node.GetInput<float>(graph, name, 2.0), c.expected) << c.what;
    }
}

TEST_F(PinReads, KindsAndMissingNames)
{
    Link(2, 2); // vec3 pin linked to the vec3 Time node
    Link(3, 1); // int pin linked: links never apply to ints
    Link(4, 1);
    // A vec3 pin linked to the vec3 Time node reads the time in every component: 2.5 gives (2.5,
    // 2.5, 2.5).
    EXPECT_EQ(node.GetInput<glm::vec3>(graph, "v", 2.5), glm::vec3(2.5f));
    // The int and string pins are linked to node 1 yet read their own values.
    EXPECT_EQ(node.GetInput<std::int32_t>(graph, "i", 2.0), 4);
    EXPECT_EQ(node.GetInput<std::string>(graph, "s", 2.0), "text");
    EXPECT_TRUE(node.GetInput<bool>(graph, "b", 2.0));
    EXPECT_EQ(node.GetInput<glm::ivec2>(graph, "size", 2.0), glm::ivec2(8, 4));
    EXPECT_EQ(node.GetInput<glm::ivec3>(graph, "count", 2.0), glm::ivec3(1, 2, 3));
    // Wrong kinds read zero.
    EXPECT_EQ(node.GetInput<std::int32_t>(graph, "f", 0.0), 0);
    EXPECT_FALSE(node.GetInput<bool>(graph, "i", 0.0));
    // No conversion between kinds: an ivec3 pin read as ivec2 and a vec3 pin read as vec2 both
    // give zero, not a truncated value.
    EXPECT_EQ(node.GetInput<glm::ivec2>(graph, "count", 0.0), glm::ivec2(0));
    EXPECT_EQ(node.GetInput<glm::vec2>(graph, "v", 0.0), glm::vec2(0));
    // Missing names read zero; the name is case-sensitive.
    EXPECT_EQ(node.GetInput<float>(graph, "F", 0.0), 0.0f);
    EXPECT_EQ(node.GetInput<glm::vec3>(graph, "nope", 0.0), glm::vec3(0));
    // A missing quaternion reads all four components zero, not the identity.
    EXPECT_EQ(node.GetInput<glm::quat>(graph, "nope", 0.0), QuatFromXYZW(0, 0, 0, 0));
    EXPECT_EQ(node.GetInput<std::string>(graph, "nope", 0.0), "");
}

// Names of every length up to three words: a pin is found under its exact name only, whatever
// byte of the name differs and wherever it falls (names compare a word at a time).
TEST(PinNames, MatchOnlyTheExactNameAtEveryLengthAndPosition)
{
    NodeGraph graph;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t length = 0; length <= 24; ++length) {
        // The alphabet prefix of this length; length 0 gives an empty name, which must still be
        // found.
        const std::string name = alphabet.substr(0, length);
        Node node;
        PropertyInfo info;
        info.name = name;
        node.properties = {MakeAnimatedProperty(PropertyInfo{}, 0.0f), MakeAnimatedProperty(info, 1.0f)};
        // The decoy sits first, so a match that stopped at the shorter name's end would return its
        // 0 instead of 1.
        node.properties[0].GetInfo().name = name + "x"; // one byte longer: never taken for it
        node.inputs.assign(2, kNoId);
        EXPECT_EQ(node.GetInput<float>(graph, name, 0.0), 1.0f) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = name;
            // XOR with 0x20 flips a letter's case, a one-byte change at position at that must
            // miss.
            other[at] = static_cast<char>(other[at] ^ 0x20);
            EXPECT_EQ(node.GetInput<float>(graph, other, 0.0), 0.0f) << length << " at " << at;
        }
        // One byte longer than the stored name: also a miss.
        EXPECT_EQ(node.GetInput<float>(graph, name + "y", 0.0), 0.0f) << length;
    }
}

TEST_F(PinReads, ShortLinkListReadsAsUnlinked)
{
    // Pin 0 links to Time node 1 and reads the time 3.0; pin "v" has no entry in the shorter list
    // and reads its own value.
    node.inputs = {1}; // only the first pin has an entry
    EXPECT_EQ(node.GetInput<float>(graph, "f", 3.0), 3.0f);
    EXPECT_EQ(node.GetInput<glm::vec3>(graph, "v", 3.0), glm::vec3(1, 2, 3));
    node.inputs.clear();
    // With no entries at all, "f" reads its own 1.5.
    EXPECT_EQ(node.GetInput<float>(graph, "f", 3.0), 1.5f);
}

TEST_F(PinReads, LinkedNodeWithoutOperationEndsInAClearError)
{
    // A file can give a value node an operation its type lacks (Rotator on a float).
    graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Rotator), 4);
    // Node 3 was added without operation and node 4 was given one its float type lacks; either one
    // linked, the read throws and names that node's id.
    for (const std::uint64_t id : {3, 4}) {
        Link(0, id);
        try {
            node.GetInput<float>(graph, "f", 0.0);
            FAIL() << "expected an error for value node " << id;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                std::string(e.what()),
                fmt::format("NodeGraph: a pin is linked to value node {}, which has no operation for its value type",
                            id));
        }
    }
}

TEST(ValueLinks, CyclesEndInAClearError)
{
    NodeGraph graph;
    const auto op = static_cast<std::uint32_t>(ValueOp::UnaryMath);
    graph.CreateDataNode<float>(op, 1);
    graph.CreateDataNode<float>(op, 2);
    graph.CreateDataNode<float>(op, 3);
    // 1 -> 2 -> 3 -> 2
    std::get<DataNodeT<float>>(graph.dataNodes[0]).inputs[1] = 2;
    std::get<DataNodeT<float>>(graph.dataNodes[1]).inputs[1] = 3;
    std::get<DataNodeT<float>>(graph.dataNodes[2]).inputs[1] = 2;
    Node node;
    node.properties.push_back(MakeAnimatedProperty(Named("in"), 0.0f));
    node.inputs = {1};
    try {
        node.GetInput<float>(graph, "in", 0.0);
        FAIL() << "expected a cycle error";
    } catch (const std::runtime_error& e) {
        // Only the message's prefix and the word cycle are checked, not which node of the loop is
        // named.
        EXPECT_EQ(std::string(e.what()).rfind("NodeGraph: value node ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("cycle"), std::string::npos) << e.what();
    }
    // The graph is usable again once the cycle is broken.
    std::get<DataNodeT<float>>(graph.dataNodes[2]).inputs[1] = kNoId;
    // After the loop is cut the same graph reads again; the failed read leaves nothing behind that
    // blocks it.
    EXPECT_EQ(node.GetInput<float>(graph, "in", 0.0), 0.0f);
}

TEST(ValueLinks, LongChainsEvaluateAndLongCyclesAreCaught)
{
    // Value node i reads value node i + 1; the last one is unlinked and gives its input -1,
    // which every Abs before it makes 1 (a value lost on the way would read 0 or -1).
    const auto build = [](NodeGraph& graph, std::uint64_t length) {
        const auto op = static_cast<std::uint32_t>(ValueOp::UnaryMath);
        for (std::uint64_t id = 1; id <= length; ++id) {
            graph.CreateDataNode<float>(op, id);
            auto& node = std::get<DataNodeT<float>>(graph.dataNodes.back());
            node.properties[0] = MakeStaticProperty(Named("op"), 1); // Abs
            node.properties[1] = MakeAnimatedProperty(Named("input"), -1.0f);
            // Every node but the last links its input to the next id; the last is unlinked and
            // reads its own -1.
            node.inputs[1] = id < length ? id + 1 : kNoId;
        }
    };
    Node reader;
    reader.properties.push_back(MakeAnimatedProperty(Named("in"), 0.0f));
    reader.inputs = {1};

    // Chains up to 100000 deep must evaluate without running out of stack; a NaN time gives the
    // same 1, since no pin on the chain is keyed.
    for (const std::uint64_t length : {1ull, 5000ull, 100000ull}) {
        NodeGraph graph;
        build(graph, length);
        EXPECT_EQ(reader.GetInput<float>(graph, "in", 0.0), 1.0f) << length;
        EXPECT_EQ(reader.GetInput<float>(graph, "in", std::nan("")), 1.0f) << length;
    }

    // The last node linked back to the first: a cycle longer than any nesting followed at once.
    for (const std::uint64_t length : {3ull, 1000ull, 5000ull}) {
        NodeGraph graph;
        build(graph, length);
        // Linking the last node back to node 1 closes the loop; at 5000 it is as long as a chain
        // that reads fine above.
        std::get<DataNodeT<float>>(graph.dataNodes.back()).inputs[1] = 1;
        try {
            reader.GetInput<float>(graph, "in", 0.0);
            ADD_FAILURE() << "expected a cycle error at length " << length;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::MatchesRegex("NodeGraph: value node [0-9]+ is linked into a cycle"));
        }
        // Broken again, the same graph reads.
        std::get<DataNodeT<float>>(graph.dataNodes.back()).inputs[1] = kNoId;
        // Once cut again the same graph reads 1, so the cycle check leaves no marks on the nodes.
        EXPECT_EQ(reader.GetInput<float>(graph, "in", 0.0), 1.0f) << length;
    }
}

TEST(ValueLinks, FindDataNodeFollowsIdChangesAndTakesTheFirst)
{
    NodeGraph graph;
    graph.AddDataNode<float>(4);
    graph.AddDataNode<glm::vec2>(5);
    graph.AddDataNode<glm::vec3>(5);
    // Two value nodes share id 5; the lookup returns the first, the vec2 one, whose variant index
    // is 1.
    ASSERT_NE(graph.FindDataNode(5), nullptr);
    EXPECT_EQ(graph.FindDataNode(5)->index(), 1u);
    EXPECT_EQ(graph.FindDataNode(6), nullptr);
    // The id is changed on the node itself, without telling the graph; the lookup must find it
    // under 6 and no longer under 4.
    std::get<DataNodeT<float>>(graph.dataNodes[0]).id = 6; // changed in place
    ASSERT_NE(graph.FindDataNode(6), nullptr);
    EXPECT_EQ(graph.FindDataNode(6)->index(), 0u);
    EXPECT_EQ(graph.FindDataNode(4), nullptr);
}

} // namespace

namespace {

// Lookups between insertions (as building a graph does): every node stays found, the first of
// a repeated id wins, and ids turning sparse mid-way switch the index without losing any.
TEST(ValueLinks, FindDataNodeBetweenInsertionsFindsEveryNode)
{
    NodeGraph graph;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < 3000; ++i) {
        // kNoId lets CreateDataNode allocate consecutive ids; each node must be found right after
        // its insertion, lookups interleaved with growth.
        ids.push_back(graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::Time), kNoId));
        ASSERT_NE(graph.FindDataNode(ids.back()), nullptr) << i;
    }
    // Reusing ids[10] must not move the lookup off dataNodes[10].
    graph.AddDataNode<glm::vec2>(ids[10]); // a repeated id: the earlier node keeps it
    EXPECT_EQ(graph.FindDataNode(ids[10]), &graph.dataNodes[10]);
    // An id far outside the consecutive run; after it and 7777 every earlier node must still be
    // found at its position.
    graph.AddDataNode<glm::vec3>(1ull << 40); // far past the dense range
    EXPECT_EQ(graph.FindDataNode(1ull << 40), &graph.dataNodes.back());
    graph.AddDataNode<glm::vec4>(7777);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(graph.FindDataNode(ids[i]), &graph.dataNodes[i]) << i;
    }
    EXPECT_EQ(graph.FindDataNode(7777), &graph.dataNodes.back());
    // An id never added, lying between 7777 and the large one, finds nothing.
    EXPECT_EQ(graph.FindDataNode(1ull << 39), nullptr);
}

} // namespace
