// The scene node library: which node types it registers, which scopes each lives under and
// hands on, and the conventions every family shares.

#include "engine/assets/MaterialLibrary.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarnel::demo;

// Every type code of the project format. The library registers those of the families built
// so far (`landed`); the others, and codes outside the format, stay unknown.
constexpr std::array kAllTypes = {
    NodeType::Mesh,
    NodeType::Light,
    NodeType::Camera,
    NodeType::Environment,
    NodeType::Atmosphere,
    NodeType::Sky,
    NodeType::Terrain,
    NodeType::Empty3D,
    NodeType::MaterialOverride,
    NodeType::MeshArray,
    NodeType::MeshTarnel,
    NodeType::MeshScatter,
    NodeType::MeshArc,
    NodeType::Shape2D,
    NodeType::Text2D,
    NodeType::ParticleSystem,
    NodeType::ParticleEmitter_Point,
    NodeType::ParticleEmitter_Primitive,
    NodeType::ParticleAffector_ConstantForce,
    NodeType::ParticleAffector_Dampen,
    NodeType::ParticleAffector_CurlNoise,
    NodeType::ParticleRenderer,
    NodeType::SDFShape,
    NodeType::SDFPrim_Sphere,
    NodeType::SDFPrim_Box,
    NodeType::SDFOp_Union,
    NodeType::SDFOp_Intersection,
    NodeType::SDFOp_Difference,
    NodeType::FXGrayscale,
    NodeType::FXBloom,
    NodeType::FXTonemap,
    NodeType::FXColorGrading,
    NodeType::FXVignette,
    NodeType::FXTonemapAGX,
    NodeType::FXAnisotropicFlare,
    NodeType::FXDepthOfField,
    NodeType::FXMotionBlur,
    NodeType::FXFXAA,
    NodeType::StreamedAudio,
    NodeType::Root2D,
};
// Adding a type to the list without updating this count, or the reverse, stops the build.
static_assert(kAllTypes.size() == 40);

// What a child of the node receives.
enum class Hands { Unchanged, Scene3D, Particles, SDF, Scope2D };

// Here lives is the scope rule a node needs from its parent, and hands is what its children
// receive.
struct LandedType {
    NodeType type;
    ScopeRule lives;
    Hands hands;
};

// The node types registered so far, with their scope rules. Grows as families land.
const std::vector<LandedType> kLanded = {
    {NodeType::Mesh, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::Light, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::Camera, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::Empty3D, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::MeshArray, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::MeshTarnel, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::MeshScatter, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::MeshArc, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::ParticleSystem, ScopeRule::Scene3DOrNone, Hands::Particles},
    {NodeType::ParticleEmitter_Point, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::ParticleEmitter_Primitive, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::ParticleAffector_ConstantForce, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::ParticleAffector_Dampen, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::ParticleAffector_CurlNoise, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::ParticleRenderer, ScopeRule::ParticlesOnly, Hands::Unchanged},
    {NodeType::FXGrayscale, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXBloom, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXTonemap, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXColorGrading, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXVignette, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXTonemapAGX, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXAnisotropicFlare, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXDepthOfField, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXMotionBlur, ScopeRule::Any, Hands::Unchanged},
    {NodeType::FXFXAA, ScopeRule::Any, Hands::Unchanged},
    {NodeType::StreamedAudio, ScopeRule::Any, Hands::Unchanged},
    {NodeType::Shape2D, ScopeRule::Context2DOnly, Hands::Scope2D},
    {NodeType::Text2D, ScopeRule::Context2DOnly, Hands::Scope2D},
    {NodeType::Root2D, ScopeRule::NoneOnly, Hands::Scope2D},
    {NodeType::SDFShape, ScopeRule::Scene3DOrNone, Hands::SDF},
    {NodeType::SDFPrim_Sphere, ScopeRule::SDFOnly, Hands::Unchanged},
    {NodeType::SDFPrim_Box, ScopeRule::SDFOnly, Hands::Unchanged},
    {NodeType::SDFOp_Union, ScopeRule::SDFOnly, Hands::Unchanged},
    {NodeType::SDFOp_Intersection, ScopeRule::SDFOnly, Hands::Unchanged},
    {NodeType::SDFOp_Difference, ScopeRule::SDFOnly, Hands::Unchanged},
    {NodeType::Environment, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::Atmosphere, ScopeRule::Scene3DOrNone, Hands::Unchanged},
    {NodeType::Sky, ScopeRule::Scene3DOrNone, Hands::Unchanged},
    {NodeType::Terrain, ScopeRule::Scene3DOrNone, Hands::Scene3D},
    {NodeType::MaterialOverride, ScopeRule::Scene3DOrNone, Hands::Scene3D},
};

// Uses a linear search; it returns null for a type not yet registered, so the tests use it as the
// membership check.
const LandedType* FindLanded(NodeType type)
{
    auto it = std::find_if(kLanded.begin(), kLanded.end(), [type](const LandedType& t) { return t.type == type; });
    return it == kLanded.end() ? nullptr : &*it;
}

// Registers the library once, before any test of the suite runs.
class SceneNodeLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterSceneNodeLibrary(); }
};

TEST_F(SceneNodeLibrary, RegistersExactlyTheLandedNodeTypes)
{
    for (NodeType type : kAllTypes) {
        const auto code = static_cast<std::uint32_t>(type);
        // A factory must exist exactly when the type is in kLanded; a mismatch either way fails.
        EXPECT_EQ(NodeGraph::HasNodeFactory(code), FindLanded(type) != nullptr) << std::hex << code;
    }
    // None of these codes is in kAllTypes, so each must have no factory.
    for (std::uint32_t code : {0x0u, 0xEu, 0xFu, 0x400u, 0x1010u, 0x1804u, 0xA0000u, 0x10000001u}) {
        EXPECT_FALSE(NodeGraph::HasNodeFactory(code)) << std::hex << code;
    }
}

TEST_F(SceneNodeLibrary, FactoriesMakeUnattachedEnabledNodesOfTheirType)
{
    for (const LandedType& landed : kLanded) {
        const auto code = static_cast<std::uint32_t>(landed.type);
        NodeGraph graph;
        // Each type gets a fresh graph, so the node is the only one and back() finds it.
        const std::uint64_t id = graph.CreateNode(code, kNoId, kRootId);
        const Node& node = graph.nodes.back();
        EXPECT_EQ(node.type, code);
        EXPECT_EQ(node.id, id);
        EXPECT_TRUE(node.enabled);
        // The factory must install an evaluate function, since the graph walk calls it.
        EXPECT_TRUE(node.evaluate) << std::hex << code;
        // One link entry per pin, none linked.
        ASSERT_EQ(node.inputs.size(), node.properties.size());
        EXPECT_TRUE(std::all_of(node.inputs.begin(), node.inputs.end(), [](auto link) { return link == kNoId; }));
    }
}

// A scope a parent can hand down: none (the graph root) or one of the four kinds.
struct Scope {
    // This label only appears in failure traces.
    const char* name;
    // An empty optional stands for the graph root, where no scope is handed down.
    NodeContext context;
};

// The order none, 3d, particles, sdf, 2d is also the column order of the ScopeRules table below;
// reordering one without the other breaks that test.
std::vector<Scope> AllScopes()
{
    return {
        {"none", std::nullopt},
        {"3d", ContextVariant(Context3D{glm::mat4(2.0f)})},
        {"particles", ContextVariant(ContextParticles{glm::mat4(1.0f), 7})},
        {"sdf", ContextVariant(ContextSDF{})},
        {"2d", ContextVariant(Context2D{glm::mat3(3.0f)})},
    };
}

// A graph of three: a parent that hands down `scope`, the node under test, and a child of it
// that records the scope it receives.
struct ScopeProbe {
    NodeGraph graph;
    // Stays empty unless the child's evaluate ran, which tells a refused walk from one that
    // reached the child.
    std::optional<NodeContext> childSaw;

    // The parent's evaluate overwrites the context with scope, the node under test sits under the
    // parent, and a plain child under that node records what it receives. The child captures this,
    // so the probe must stay where it was built.
    ScopeProbe(NodeType type, const NodeContext& scope)
    {
        Node& parent = graph.AddNode(kNoId);
        parent.parentId = kRootId;
        parent.evaluate = [scope](Node&, NodeGraph&, double, NodeContext& context, CommandList&) {
            context = scope;
            return true;
        };
        // The parent's id is copied before more nodes are added to the graph, so the reference to
        // the parent is not used after those additions.
        const std::uint64_t parentId = parent.id;
        const std::uint64_t nodeId = graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, parentId);
        Node& child = graph.AddNode(kNoId);
        child.parentId = nodeId;
        child.evaluate = [this](Node&, NodeGraph&, double, NodeContext& context, CommandList&) {
            childSaw = context;
            return true;
        };
    }
};

// Unchanged only requires the child to see the same presence and the same alternative as the
// parent handed; the contents are not compared. The other cases require one given alternative,
// whatever the node received.
bool HandedAsExpected(Hands hands, const NodeContext& received, const NodeContext& handed)
{
    switch (hands) {
    case Hands::Unchanged:
        // index() is only compared when both contexts are present; when both are absent the result
        // is true.
        return received.has_value() == handed.has_value() && (!received || received->index() == handed->index());
    case Hands::Scene3D:
        return handed && std::holds_alternative<Context3D>(*handed);
    case Hands::Particles:
        return handed && std::holds_alternative<ContextParticles>(*handed);
    case Hands::SDF:
        return handed && std::holds_alternative<ContextSDF>(*handed);
    case Hands::Scope2D:
        return handed && std::holds_alternative<Context2D>(*handed);
    }
    return false;
}

TEST_F(SceneNodeLibrary, EachNodeLivesOnlyUnderItsScopesAndHandsItsChildrenTheirs)
{
    for (const LandedType& landed : kLanded) {
        for (const Scope& scope : AllScopes()) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << static_cast<std::uint32_t>(landed.type) << " under " << scope.name);
            ScopeProbe probe(landed.type, scope.context);
            CommandList commands;
            // For a refused scope, Evaluate must throw a runtime_error with exactly this message.
            // The inner catch checks the text and rethrows so that EXPECT_THROW still sees the
            // exception, and the child must never run.
            if (!AcceptsScope(landed.lives, scope.context)) {
                EXPECT_THROW(
                    {
                        try {
                            probe.graph.Evaluate(0.0, commands);
                        } catch (const std::runtime_error& error) {
                            EXPECT_STREQ(error.what(), "Graph is invalid");
                            throw;
                        }
                    },
                    std::runtime_error);
                EXPECT_FALSE(probe.childSaw.has_value());
                continue;
            }
            // For an accepted scope, the walk must finish and reach the child.
            ASSERT_NO_THROW(probe.graph.Evaluate(0.0, commands));
            ASSERT_TRUE(probe.childSaw.has_value());
            EXPECT_TRUE(HandedAsExpected(landed.hands, scope.context, *probe.childSaw));
        }
    }
}

// Each row's five flags line up with AllScopes' order: none, 3d, particles, sdf, 2d.
TEST(ScopeRules, AcceptTheirScopesOnly)
{
    // Rows: rule; columns: none, 3d, particles, sdf, 2d.
    struct Row {
        ScopeRule rule;
        std::array<bool, 5> accepts;
    };
    const Row rows[] = {
        {ScopeRule::Scene3DOrNone, {true, true, false, false, false}},
        {ScopeRule::Context2DOnly, {false, false, false, false, true}},
        {ScopeRule::ParticlesOnly, {false, false, true, false, false}},
        {ScopeRule::SDFOnly, {false, false, false, true, false}},
        {ScopeRule::NoneOnly, {true, false, false, false, false}},
        {ScopeRule::Any, {true, true, true, true, true}},
    };
    const std::vector<Scope> scopes = AllScopes();
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < scopes.size(); ++i) {
            EXPECT_EQ(AcceptsScope(row.rule, scopes[i].context), row.accepts[i])
                << static_cast<int>(row.rule) << " under " << scopes[i].name;
        }
    }
}

// The scene node wrapper checks the received scope before running the body. Under a refused scope
// it returns false and the body never runs.
TEST(ScopeRules, ARefusedScopeIsRefusedBeforeAnyPinIsRead)
{
    bool bodyRan = false;
    Node node = MakeSceneNode(NodeType::Empty3D, ScopeRule::Scene3DOrNone, {},
                              [&](Node&, NodeGraph&, double, NodeContext&, CommandList&) {
                                  bodyRan = true;
                                  return true;
                              });
    NodeGraph graph;
    CommandList commands;
    NodeContext scope2D = ContextVariant(Context2D{});
    EXPECT_FALSE(node.evaluate(node, graph, 0.0, scope2D, commands));
    EXPECT_FALSE(bodyRan);
    NodeContext none;
    // The empty context stands for the root, which Scene3DOrNone accepts, so the body runs and
    // evaluate returns true.
    EXPECT_TRUE(node.evaluate(node, graph, 0.0, none, commands));
    EXPECT_TRUE(bodyRan);
}

// Same check as the harness helper, with the tolerance fixed at 1e-5.
void ExpectNear(const glm::vec4& actual, const glm::vec4& expected)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
    }
}

TEST(TransformComposition, ScalesThenRotatesThenTranslatesThenAppliesTheParent)
{
    const glm::mat4 parent = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                                       glm::vec4(10, 20, 30, 1)); // translation by (10, 20, 30)
    // 90 degrees about +z: x goes to y.
    const glm::quat quarterTurn(0.70710678f, 0.0f, 0.0f, 0.70710678f);
    // Translation is (1, 2, 3) and scale is (2, 3, 4). The last step, the parent's (10, 20, 30),
    // turns (-2, 2, 3) into (8, 22, 33).
    const glm::mat4 world = ComposeTransform(parent, glm::vec3(1, 2, 3), quarterTurn, glm::vec3(2, 3, 4));
    // (1, 0, 0) scaled to (2, 0, 0), turned to (0, 2, 0), moved to (1, 4, 3), then (11, 24, 33).
    ExpectNear(world * glm::vec4(1, 0, 0, 1), glm::vec4(11, 24, 33, 1));
    // (0, 1, 0) scaled to (0, 3, 0), turned to (-3, 0, 0), moved to (-2, 2, 3).
    ExpectNear(world * glm::vec4(0, 1, 0, 1), glm::vec4(8, 22, 33, 1));
}

TEST(TransformComposition, UsesTheQuaternionAsReadWithoutNormalising)
{
    // (w 0, z 2) is a half turn about z of length 2: used as read, its matrix scales x and y
    // by 1 - 2 z^2 = -7 (a unit quaternion would give -1).
    const glm::mat4 world =
        ComposeTransform(glm::mat4(1.0f), glm::vec3(0.0f), glm::quat(0.0f, 0.0f, 0.0f, 2.0f), glm::vec3(1.0f));
    ExpectNear(world * glm::vec4(1, 0, 0, 1), glm::vec4(-7, 0, 0, 1));
    // The z column of the same matrix is 1 - 2(x^2 + y^2) = 1, so z passes through unchanged.
    ExpectNear(world * glm::vec4(0, 0, 1, 1), glm::vec4(0, 0, 1, 1));
}

TEST(TransformComposition, ReadsThePinsAndComposesWithTheReceivedScope)
{
    std::vector<Property> pins;
    AppendTransformPins(pins);
    Node node = MakeSceneNode(NodeType::Empty3D, ScopeRule::Scene3DOrNone, std::move(pins),
                              [](Node&, NodeGraph&, double, NodeContext&, CommandList&) { return true; });
    NodeGraph graph;

    // The pins' defaults are the identity; at the root the parent is the identity too.
    const NodeContext none;
    // The identity parent times identity defaults gives exactly the identity matrix, so exact
    // equality holds here.
    EXPECT_EQ(ReadWorldTransform(node, graph, 0.0, none), glm::mat4(1.0f));

    // Index 0 is translation, because AppendTransformPins puts the pins in the order translation,
    // orientation, scale.
    node.properties[0] = AnimatedPin("translation", "Translation", "Transform", glm::vec3(1, 0, 0));
    const NodeContext scaled = ContextVariant(Context3D{glm::mat4(2.0f)});
    ExpectNear(ReadWorldTransform(node, graph, 0.0, scaled) * glm::vec4(0, 0, 0, 1), glm::vec4(2, 0, 0, 2));

    NodeContext written = ContextVariant(ContextSDF{});
    // Whatever alternative the context held, here SDF, it is replaced by a Context3D holding the
    // given transform.
    WriteScope3D(written, glm::mat4(5.0f));
    ASSERT_TRUE(std::holds_alternative<Context3D>(*written));
    EXPECT_EQ(std::get<Context3D>(*written).transform, glm::mat4(5.0f));
}

TEST(TransformPins, AreTranslationOrientationScaleOfTheTransformCategory)
{
    std::vector<Property> pins;
    AppendTransformPins(pins);
    ASSERT_EQ(pins.size(), 3u);
    const char* names[] = {"translation", "orientation", "scale"};
    const char* labels[] = {"Translation", "Orientation", "Scale"};
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].GetInfo().name, names[i]);
        EXPECT_EQ(pins[i].GetInfo().displayName, labels[i]);
        EXPECT_EQ(pins[i].GetInfo().category, "Transform");
        EXPECT_EQ(pins[i].GetInfo().flags, PropertyFlagNone);
        EXPECT_TRUE(pins[i].IsAnimated());
    }
    // glm::quat takes w first, so this is the identity rotation.
    EXPECT_EQ(pins[1].GetValue<glm::quat>(0.0), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(pins[2].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));
}

TEST(PinHelpers, AssetChoiceAndMaterialPinsCarryTheirFlagsAndOptions)
{
    const Property asset = AssetPathPin("fontPath", "Font", "Text", PinAssetKind::Font);
    EXPECT_EQ(asset.GetInfo().flags, PropertyFlagAssetPath);
    ASSERT_EQ(asset.GetInfo().options.size(), 1u);
    // The asset kind is stored as the pin's only option, here 3 for PinAssetKind::Font; the
    // default path is empty.
    EXPECT_EQ(std::get<std::int32_t>(asset.GetInfo().options[0]), 3);
    EXPECT_EQ(asset.GetValue<std::string>(), "");

    const Property choice = ChoicePin("type", "Type", "Light", {"Directional", "Point", "Spot"}, 1);
    EXPECT_EQ(choice.GetInfo().flags, PropertyFlagSelector);
    ASSERT_EQ(choice.GetInfo().options.size(), 3u);
    // The choice labels become the options in order, and the default is the index 1, so "Point" is
    // selected.
    EXPECT_EQ(std::get<std::string>(choice.GetInfo().options[2]), "Spot");
    EXPECT_EQ(choice.GetValue<std::int32_t>(), 1);

    const Property material = MaterialNamePin("materialName", "Material", "Mesh");
    EXPECT_EQ(material.GetInfo().flags, PropertyFlagMaterialName);
    // A material name pin is told apart by its flag alone and has no options.
    EXPECT_TRUE(material.GetInfo().options.empty());
}

TEST(PinReaders, ReadBoolAndIntegerVectorPinsOfTheirOwnKindOnly)
{
    Node node;
    node.properties = {
        StaticPin("loop", "Loop", "Audio", true),
        StaticPin("grid", "Grid", "Array", glm::ivec2(3, 4)),
        StaticPin("tarnelCount", "Count", "Tarnel", glm::ivec3(2, 3, 5)),
        StaticPin("wrong", "Wrong", "Array", 7),
    };
    node.inputs.assign(node.properties.size(), kNoId);
    NodeGraph graph;
    EXPECT_TRUE(node.GetInput<bool>(graph, "loop", 0.0));
    EXPECT_EQ(node.GetInput<glm::ivec2>(graph, "grid", 0.0), glm::ivec2(3, 4));
    EXPECT_EQ(node.GetInput<glm::ivec3>(graph, "tarnelCount", 0.0), glm::ivec3(2, 3, 5));
    // Another kind, or no pin of that name, reads zero.
    EXPECT_FALSE(node.GetInput<bool>(graph, "wrong", 0.0));
    EXPECT_EQ(node.GetInput<glm::ivec3>(graph, "grid", 0.0), glm::ivec3(0));
    EXPECT_EQ(node.GetInput<glm::ivec2>(graph, "missing", 0.0), glm::ivec2(0));
}

TEST(MaterialLookups, AnUnknownNameFindsNothingAndLeavesTheLibraryAlone)
{
    orv::assets::MaterialLibrary library;
    const std::int32_t added = library.Add("stone", orv::assets::Material{});

    // The lookup returns the same index that Add handed back for the name.
    EXPECT_EQ(MaterialIndexOrNone(library, "stone"), added);
    EXPECT_NE(FindMaterial(library, "stone"), nullptr);
    for (const char* name : {"", "marble"}) {
        // Both the empty name and an unknown name give -1 instead of any valid index.
        EXPECT_EQ(MaterialIndexOrNone(library, name), -1) << name;
        EXPECT_EQ(FindMaterial(library, name), nullptr) << name;
        // No entry was made: a mesh loaded later can still add its material of that name.
        EXPECT_FALSE(library.Contains(name)) << name;
    }
}

} // namespace
