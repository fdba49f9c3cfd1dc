// The signed-distance-field nodes against a recording renderer: the records each shape's
// subtree appends (operators ahead of their operands), bounds, material, world transform, when
// a pending shape is handed over, and one list packed for the GPU in evaluation order.

#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/platform/Vfs.h"
#include "engine/render/SdfShapeBuffer.h"

#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::demo::test {
namespace {

using orv::render::SDFPrimitive;

// The record a sphere node is expected to produce: position in data0's xyz and radius in its w.
// Members not named are value-initialized to zero.
SDFPrimitive Sphere(glm::vec3 position, float radius)
{
    return {.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(position, radius)};
}

SDFPrimitive Box(glm::vec3 position, glm::vec3 size)
{
    // A box keeps its position in data0 and its size in data1, with w zero in both.
    return {.opcode = orv::render::kSdfOpBox, .data0 = glm::vec4(position, 0.0f), .data1 = glm::vec4(size, 0.0f)};
}

// An operator record carries its variant, with r and n in data0's first two components. The
// defaults 0.1 and 4 match the operator pins' defaults.
SDFPrimitive Operator(std::uint32_t opcode, std::uint32_t variant = 0, float r = 0.1f, float n = 4.0f)
{
    return {.opcode = opcode, .variant = variant, .data0 = glm::vec4(r, n, 0.0f, 0.0f)};
}

// Compares each record byte by byte with memcmp, so every field must match, including those the
// helpers leave at zero. A mismatch prints its opcode and variant in hex.
void ExpectRecords(const std::vector<SDFPrimitive>& actual, const std::vector<SDFPrimitive>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(SDFPrimitive)), 0)
            << std::hex << actual[i].opcode << " variant " << actual[i].variant;
    }
}

class SdfNodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTransformNodes();
        RegisterSdfNodes();
        // The post-effect nodes are registered so a Grayscale node can be placed among an
        // operator's children.
        RegisterPostFXNodes();
        assets = std::make_unique<orv::assets::AssetManager>(vfs, orv::assets::AssetManagerDesc{});
        // The asset manager gives the backend a material library. The material test fills that
        // library, and a shape's material name is looked up in it.
        scene.backend.assets = assets.get();
    }

    // A node under parent, placed after the siblings added before it.
    std::uint64_t Add(NodeType type, std::uint64_t parent = kRootId)
    {
        const auto id = scene.Add(type, parent);
        // The counter is never reset, even when a test replaces scene.graph, so each node gets a
        // larger y than every node added before it.
        scene.NodeOf(id).position.y = static_cast<float>(m_Added++);
        return id;
    }

    // Runs the frame's commands, then a Render on a frame with a camera and a mesh.
    void RunDrawingFrame()
    {
        scene.RunFrame();
        scene.renderer.SetCamera(glm::mat4(1.0f), glm::mat4(1.0f));
        scene.renderer.SubmitMeshInstance(nullptr, glm::mat4(1.0f), 0);
        scene.renderer.RenderFrame();
    }

    std::vector<SDFPrimitive> OnlyShapeRecords()
    {
        // Uses EXPECT rather than ASSERT, so on a wrong count the helper returns an empty list;
        // the record comparison then fails on size instead of reading shapes[0].
        EXPECT_EQ(scene.renderer.shapes.size(), 1u);
        return scene.renderer.shapes.empty() ? std::vector<SDFPrimitive>{}
                                             : scene.renderer.shapes[0].shape.instructions;
    }

    orv::platform::Vfs vfs;
    std::unique_ptr<orv::assets::AssetManager> assets;
    SceneHarness scene;

private:
    int m_Added = 0;
};

TEST_F(SdfNodes, ADefaultSphereInADefaultShapeIsHandedOverByRenderAndPacksTo112Bytes)
{
    const auto shape = Add(NodeType::SDFShape);
    Add(NodeType::SDFPrim_Sphere, shape);
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.shapes.empty()); // still pending until Render
    scene.renderer.SetCamera(glm::mat4(1.0f), glm::mat4(1.0f));
    scene.renderer.SubmitMeshInstance(nullptr, glm::mat4(1.0f), 0);
    scene.renderer.RenderFrame();

    ASSERT_EQ(scene.renderer.shapes.size(), 1u);
    const auto& submitted = scene.renderer.shapes[0];
    // With default pins the bounds are center 0 plus and minus extent 1. With no material name,
    // the material is -1.
    EXPECT_EQ(submitted.shape.aabbMin, glm::vec3(-1.0f));
    EXPECT_EQ(submitted.shape.aabbMax, glm::vec3(1.0f));
    EXPECT_EQ(submitted.shape.material, -1);
    EXPECT_EQ(submitted.transform, glm::mat4(1.0f));
    ExpectRecords(submitted.shape.instructions, {Sphere(glm::vec3(0.0f), 1.0f)});
    EXPECT_TRUE(scene.renderer.pendingShape.instructions.empty());

    const auto packed = orv::render::PackSdfShapes(std::vector{submitted.shape});
    // 112 bytes is a 48-byte header followed by one 64-byte record for the single sphere.
    ASSERT_EQ(packed.bytes.size(), 112u);
    orv::render::SdfHeader header;
    std::memcpy(&header, packed.bytes.data(), sizeof(header));
    EXPECT_EQ(header.numInstructions, 1u);
    // The header stores the shape's -1 material as an unsigned value with all bits set, and pads
    // both bounds with w = 0.
    EXPECT_EQ(header.materialId, 0xFFFFFFFFu);
    EXPECT_EQ(header.aabbMin, glm::vec4(-1.0f, -1.0f, -1.0f, 0.0f));
    EXPECT_EQ(header.aabbMax, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
}

TEST_F(SdfNodes, TheFirstOfTwoShapesIsHandedOverByTheSecondShapesCommandTheSecondByRender)
{
    const auto first = Add(NodeType::SDFShape);
    Add(NodeType::SDFPrim_Box, first);
    const auto second = Add(NodeType::SDFShape);
    scene.SetPin(second, "translation", glm::vec3(5.0f, 0.0f, 0.0f));
    scene.SetPin(second, "aabbExtent", glm::vec3(2.0f));
    Add(NodeType::SDFPrim_Sphere, second);
    Add(NodeType::SDFPrim_Sphere, second);

    scene.RunFrame();
    // Running the second shape's command hands over the first shape. So one shape is submitted
    // before any Render, and it holds only the box.
    ASSERT_EQ(scene.renderer.shapes.size(), 1u);
    ExpectRecords(scene.renderer.shapes[0].shape.instructions, {Box(glm::vec3(0.0f), glm::vec3(0.5f))});
    // The second shape's records are pending, with its own bounds and transform.
    EXPECT_EQ(scene.renderer.pendingShape.instructions.size(), 2u);
    EXPECT_EQ(scene.renderer.pendingShape.aabbMax, glm::vec3(2.0f));

    scene.renderer.SetCamera(glm::mat4(1.0f), glm::mat4(1.0f));
    scene.renderer.SubmitMeshInstance(nullptr, glm::mat4(1.0f), 0);
    scene.renderer.RenderFrame();
    ASSERT_EQ(scene.renderer.shapes.size(), 2u);
    // In glm, transform[3] is the matrix's fourth column, which holds the translation set on the
    // second shape.
    EXPECT_EQ(scene.renderer.shapes[1].transform[3], glm::vec4(5.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(scene.renderer.shapes[1].shape.aabbMin, glm::vec3(-2.0f));

    std::vector<orv::render::SDFShapeDesc> shapes;
    for (const auto& call : scene.renderer.shapes) {
        shapes.push_back(call.shape);
    }
    const auto packed = orv::render::PackSdfShapes(shapes);
    // Offsets are the byte positions of each shape's header. The first shape takes 48 + 64 bytes
    // for its one record, so the second starts at 112.
    EXPECT_EQ(packed.offsets, (std::vector<std::uint64_t>{0, 48 + 64}));
}

TEST_F(SdfNodes, AnOperatorAppendsOneRecordFewerThanItsEnabledDistanceChildren)
{
    struct Case {
        const char* name;
        int enabled;
        int disabled;
        int others;         // children of another kind (a post effect)
        int emptyOperators; // child operators without operands of their own
        std::size_t records;
    };
    // With k enabled distance children, the intersection adds k - 1 records, or none when k is
    // below 2. Disabled children, post effects and operators with no enabled operand count as
    // nothing, so four children give 3.
    const Case cases[] = {
        {"no child", 0, 0, 0, 0, 0},
        {"one child", 1, 0, 0, 0, 0},
        {"four children", 4, 0, 0, 0, 3},
        {"three children, one disabled", 2, 1, 0, 0, 1},
        {"two children and a post effect", 2, 0, 1, 0, 1},
        {"two children and an operator without operands", 2, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty graph, so records from earlier cases cannot add to the
        // count.
        scene.graph = NodeGraph{};
        const auto shape = Add(NodeType::SDFShape);
        const auto op = Add(NodeType::SDFOp_Intersection, shape);
        for (int i = 0; i < c.enabled + c.disabled; ++i) {
            // The first c.enabled spheres stay enabled and the rest are disabled.
            scene.NodeOf(Add(NodeType::SDFPrim_Sphere, op)).enabled = i < c.enabled;
        }
        for (int i = 0; i < c.others; ++i) {
            Add(NodeType::FXGrayscale, op);
        }
        for (int i = 0; i < c.emptyOperators; ++i) {
            const auto inner = Add(NodeType::SDFOp_Union, op);
            // The inner union's only child is disabled, so the union has no operand and must add
            // no record.
            scene.NodeOf(Add(NodeType::SDFPrim_Box, inner)).enabled = false;
        }
        scene.RunFrame();
        const auto& pending = scene.renderer.pendingShape.instructions;
        // The pending list holds the operator's records followed by one sphere record per enabled
        // child.
        ASSERT_EQ(pending.size(), c.records + static_cast<std::size_t>(c.enabled));
        for (std::size_t i = 0; i < c.records; ++i) {
            EXPECT_EQ(pending[i].opcode, orv::render::kSdfOpIntersection);
        }
        // Ends the frame before the next case builds its graph.
        scene.renderer.EndFrame();
    }
}

// Operand counts are kept from frame to frame and found again after every edit of the tree:
// children disabled and enabled, moved between operators, added; a nested operator losing its
// last operand stops being one.
TEST_F(SdfNodes, OperandCountsFollowEditsOfTheTreeBetweenFrames)
{
    const auto shape = Add(NodeType::SDFShape);
    const auto unite = Add(NodeType::SDFOp_Union, shape);
    Add(NodeType::SDFPrim_Sphere, unite);
    const auto b = Add(NodeType::SDFPrim_Sphere, unite);
    const auto inner = Add(NodeType::SDFOp_Intersection, unite);
    const auto c = Add(NodeType::SDFPrim_Box, inner);
    // Records of each operator in one frame.
    const auto records = [&](std::uint32_t opcode) {
        scene.RunFrame();
        const auto& pending = scene.renderer.pendingShape.instructions;
        const auto n =
            std::count_if(pending.begin(), pending.end(), [&](const SDFPrimitive& r) { return r.opcode == opcode; });
        scene.renderer.EndFrame();
        return static_cast<int>(n);
    };
    const auto unions = [&] { return records(orv::render::kSdfOpUnion); };
    EXPECT_EQ(unions(), 2) << "a, b and the intersection";
    EXPECT_EQ(unions(), 2) << "a frame without edits";
    scene.NodeOf(b).enabled = false;
    EXPECT_EQ(unions(), 1) << "b disabled";
    scene.NodeOf(c).enabled = false;
    // With c disabled the intersection has no operand, so it leaves the union as well. Only a
    // remains, so the union adds no record.
    EXPECT_EQ(unions(), 0) << "the intersection has no operand left";
    scene.NodeOf(c).enabled = true;
    scene.NodeOf(b).enabled = true;
    scene.NodeOf(b).parentId = inner;
    EXPECT_EQ(unions(), 1) << "b moved into the intersection";
    // Checked in its own frame: the intersection now has two operands, so it adds one record.
    EXPECT_EQ(records(orv::render::kSdfOpIntersection), 1) << "the intersection folds c and b";
    Add(NodeType::SDFPrim_Box, unite);
    EXPECT_EQ(unions(), 2) << "a box added";
}

TEST_F(SdfNodes, NestedOperatorsEmitInPrefixOrderAndPackToPostfix)
{
    // Union(sphere, Difference(box, sphere), box), with every operator pin set.
    const auto shape = Add(NodeType::SDFShape);
    const auto unite = Add(NodeType::SDFOp_Union, shape);
    scene.SetPin(unite, "variant", std::int32_t{1});
    scene.SetPin(unite, "r", 0.25f);
    const auto a = Add(NodeType::SDFPrim_Sphere, unite);
    scene.SetPin(a, "position", glm::vec3(1.0f, 2.0f, 3.0f));
    scene.SetPin(a, "radius", 0.5f);
    const auto subtract = Add(NodeType::SDFOp_Difference, unite);
    scene.SetPin(subtract, "variant", std::int32_t{9}); // stored as given
    scene.SetPin(subtract, "n", 6.0f);
    const auto b = Add(NodeType::SDFPrim_Box, subtract);
    scene.SetPin(b, "size", glm::vec3(1.0f, 2.0f, 3.0f));
    Add(NodeType::SDFPrim_Sphere, subtract);
    const auto c = Add(NodeType::SDFPrim_Box, unite);
    scene.SetPin(c, "position", glm::vec3(0.0f, -1.0f, 0.0f));
    RunDrawingFrame();

    const SDFPrimitive u = Operator(orv::render::kSdfOpUnion, 1, 0.25f);
    const SDFPrimitive d = Operator(orv::render::kSdfOpDifference, 9, 0.1f, 6.0f);
    const SDFPrimitive sa = Sphere({1.0f, 2.0f, 3.0f}, 0.5f);
    const SDFPrimitive bb = Box(glm::vec3(0.0f), {1.0f, 2.0f, 3.0f});
    const SDFPrimitive sc = Sphere(glm::vec3(0.0f), 1.0f);
    const SDFPrimitive bc = Box({0.0f, -1.0f, 0.0f}, glm::vec3(0.5f));
    const auto records = OnlyShapeRecords();
    // Prefix order puts the union's two records ahead of all its operands, and the difference's
    // one record ahead of its box and sphere. Default pins fill in the rest: r 0.1, n 4, radius 1
    // and size 0.5.
    ExpectRecords(records, {u, u, sa, d, bb, sc, bc});

    // The evaluator's order: every operator after both of its operands, folded from the left.
    const auto postfix = orv::render::ToPostfixOrder(records);
    // Read as a left fold, this is (sa united with (bb minus sc)) united with bc.
    ExpectRecords(postfix, {sa, bb, sc, d, u, bc, u});
    const auto packed = orv::render::PackSdfShapes(std::vector{scene.renderer.shapes[0].shape});
    ASSERT_EQ(packed.bytes.size(), 48u + 64u * 7u);
    std::vector<SDFPrimitive> inBuffer(7);
    std::memcpy(inBuffer.data(), packed.bytes.data() + 48, 64 * 7);
    // After its 48-byte header, the packed buffer holds the records in postfix order, not in the
    // order the nodes emitted them.
    ExpectRecords(inBuffer, postfix);
}

TEST_F(SdfNodes, TheShapeCarriesItsWorldTransformOrderedBoundsAndMaterial)
{
    auto& library = assets->GetMaterialLibrary();
    library.Add("first", orv::assets::Material{});
    // Adding "first" before "chrome" puts chrome at a later index. The check below uses Add's
    // return value rather than a fixed number.
    const std::int32_t chrome = library.Add("chrome", orv::assets::Material{});
    const auto parent = Add(NodeType::Empty3D);
    scene.SetPin(parent, "translation", glm::vec3(0.0f, 10.0f, 0.0f));
    const auto shape = Add(NodeType::SDFShape, parent);
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    scene.SetPin(shape, "translation", glm::vec3(1.0f, 0.0f, 0.0f));
    scene.SetPin(shape, "orientation", turn);
    scene.SetPin(shape, "scale", glm::vec3(2.0f));
    scene.SetPin(shape, "aabbCenter", glm::vec3(1.0f, 0.0f, 0.0f));
    scene.SetPin(shape, "aabbExtent", glm::vec3(-0.5f, 1.0f, 2.0f)); // a negative half-size
    scene.SetPin(shape, "materialName", std::string("chrome"));
    Add(NodeType::SDFPrim_Sphere, shape);
    RunDrawingFrame();

    ASSERT_EQ(scene.renderer.shapes.size(), 1u);
    const auto& submitted = scene.renderer.shapes[0];
    EXPECT_EQ(submitted.shape.material, chrome);
    // Bounds are ordered per axis. On x, center 1 with half-size -0.5 gives 0.5 and 1.5, stored as
    // min 0.5 and max 1.5; y gives -1 to 1 and z gives -2 to 2.
    EXPECT_EQ(submitted.shape.aabbMin, glm::vec3(0.5f, -1.0f, -2.0f));
    EXPECT_EQ(submitted.shape.aabbMax, glm::vec3(1.5f, 1.0f, 2.0f));
    // Local (1, 0, 0): scaled to 2, turned onto +y, moved by (1, 0, 0) and then (0, 10, 0).
    ExpectNear(submitted.transform * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), glm::vec4(1.0f, 12.0f, 0.0f, 1.0f));

    scene.SetPin(shape, "materialName", std::string("marble"));
    RunDrawingFrame();
    ASSERT_EQ(scene.renderer.shapes.size(), 2u);
    // Shapes accumulate in the recording renderer, so the second frame's shape sits at index 1. An
    // unknown material name gives -1, and looking it up does not add it to the library.
    EXPECT_EQ(scene.renderer.shapes[1].shape.material, -1);
    EXPECT_FALSE(library.Contains("marble"));
}

TEST_F(SdfNodes, AShapeWithoutRecordsIsNeverHandedOverAndTheNextShapeReplacesItsBounds)
{
    const auto empty = Add(NodeType::SDFShape);
    scene.SetPin(empty, "aabbExtent", glm::vec3(7.0f));
    const auto allDisabled = Add(NodeType::SDFShape);
    scene.NodeOf(Add(NodeType::SDFPrim_Sphere, allDisabled)).enabled = false;
    const auto last = Add(NodeType::SDFShape);
    Add(NodeType::SDFPrim_Box, last);
    RunDrawingFrame();

    // Neither the empty shape nor the shape whose only sphere is disabled is submitted. The max of
    // 1 comes from the last shape's default extent, not from the empty shape's 7.
    ASSERT_EQ(scene.renderer.shapes.size(), 1u);
    EXPECT_EQ(scene.renderer.shapes[0].shape.aabbMax, glm::vec3(1.0f));
    ExpectRecords(scene.renderer.shapes[0].shape.instructions, {Box(glm::vec3(0.0f), glm::vec3(0.5f))});
}

TEST_F(SdfNodes, AShapeLeftPendingByAFrameThatDrawsNothingIsDroppedNotCarriedOver)
{
    const auto shape = Add(NodeType::SDFShape);
    const auto sphere = Add(NodeType::SDFPrim_Sphere, shape);
    scene.RunFrame();
    // Rendering with no camera and no mesh draws nothing, so the pending shape is not submitted.
    scene.renderer.RenderFrame(); // no camera, no mesh: nothing drawn
    EXPECT_TRUE(scene.renderer.shapes.empty());

    scene.SetPin(sphere, "radius", 3.0f);
    RunDrawingFrame();
    // Only the radius-3 sphere is submitted, so the shape left pending by the first frame was not
    // kept.
    ExpectRecords(OnlyShapeRecords(), {Sphere(glm::vec3(0.0f), 3.0f)});
}

TEST_F(SdfNodes, CommandsDoNothingWithoutTheSdfCategoryOrARenderer)
{
    const auto shape = Add(NodeType::SDFShape);
    Add(NodeType::SDFPrim_Sphere, shape);
    const auto second = Add(NodeType::SDFShape);
    Add(NodeType::SDFPrim_Sphere, second);
    // The mask leaves out only the SDF category, so none of these nodes' commands run.
    scene.context.categoryMask = ~std::uint32_t{CategorySDF};
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.pendingShape.instructions.empty());
    EXPECT_TRUE(scene.renderer.shapes.empty());

    scene.context.categoryMask = CategorySDF;
    scene.backend.renderer = nullptr; // the load pass
    // With only the SDF category and no renderer, RunFrame still returns 4, one per SDF node
    // added. Nothing is recorded and no renderer call is made.
    EXPECT_EQ(scene.RunFrame(), 4u);
    EXPECT_TRUE(scene.renderer.pendingShape.instructions.empty());
    EXPECT_TRUE(scene.renderer.calls.empty());
}

TEST_F(SdfNodes, DistanceNodesOutsideAShapeAndShapesInsideOneMakeTheGraphInvalid)
{
    const auto empty = Add(NodeType::Empty3D);
    Add(NodeType::SDFPrim_Sphere, empty);
    // A sphere whose parent is not a shape makes RunFrame throw.
    EXPECT_THROW(scene.RunFrame(), std::runtime_error);

    scene.graph = NodeGraph{};
    const auto shape = Add(NodeType::SDFShape);
    const auto op = Add(NodeType::SDFOp_Union, shape);
    // A shape nested under an operator inside another shape also makes RunFrame throw.
    Add(NodeType::SDFShape, op);
    EXPECT_THROW(scene.RunFrame(), std::runtime_error);
}

} // namespace
} // namespace tarnel::demo::test
