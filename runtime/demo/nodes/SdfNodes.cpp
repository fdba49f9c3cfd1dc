// The signed-distance-field nodes. An SDFShape places one shape (transform, bounding box,
// material) and opens the SDF scope; the primitives and operators below it append 64-byte
// instruction records to the shape the renderer holds as pending. A shape is handed to the
// renderer by the next SDFShape command or by the renderer's Render.
//
// Records are appended in the walk's order, an operator's records ahead of its operands
// (prefix order); the renderer reorders them for the GPU when it packs the shapes.

#include "engine/assets/MaterialLibrary.h"
#include "engine/render/RendererBase.h"
#include "engine/render/SdfShapeBuffer.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::demo {

namespace {

// The renderer whose pending shape a command fills, or null when the command must do nothing.
orv::render::RendererBase* s_SdfRenderer(EvaluationBackend& backend, const EvaluationContextBase& scope)
{
    if (backend.renderer == nullptr || !CategoryEnabled(scope, CategorySDF)) {
        return nullptr;
    }
    return backend.renderer;
}

struct ShapeCapture {
    std::string materialName;
    glm::vec3 aabbMin{0.0f};
    glm::vec3 aabbMax{0.0f};
    glm::mat4 world{1.0f};
};

void s_RunShapeCommand(const ShapeCapture& shape, EvaluationBackend& backend, EvaluationContextBase& scope)
{
    orv::render::RendererBase* renderer = s_SdfRenderer(backend, scope);
    if (renderer == nullptr) {
        return;
    }
    const std::int32_t material =
        backend.assets == nullptr ? -1 : MaterialIndexOrNone(backend.assets->GetMaterialLibrary(), shape.materialName);
    orv::render::SDFShapeDesc& pending = renderer->pendingShape;
    if (!pending.instructions.empty()) {
        renderer->SubmitSDFShape(pending, renderer->pendingTransform);
    }
    pending.instructions.clear();
    pending.aabbMin = shape.aabbMin;
    pending.aabbMax = shape.aabbMax;
    pending.material = material;
    renderer->pendingTransform = shape.world;
}

bool s_EvaluateShape(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const glm::mat4 world = ReadWorldTransform(node, graph, time, context);
    const auto center = node.GetInput<glm::vec3>(graph, "aabbCenter", time);
    const auto extent = node.GetInput<glm::vec3>(graph, "aabbExtent", time);
    // A negative extent describes the same box: the corners are ordered so that the bounding
    // box the ray-tracing scene is built from always has min <= max.
    ShapeCapture shape{
        .materialName = node.GetInput<std::string>(graph, "materialName", time),
        .aabbMin = glm::min(center - extent, center + extent),
        .aabbMax = glm::max(center - extent, center + extent),
        .world = world,
    };
    context.emplace(std::in_place_type<ContextSDF>, ContextSDF{.transform = world, .primitives = {}});
    commands.push_back([shape = std::move(shape)](EvaluationBackend& backend, EvaluationContextBase& scope) {
        s_RunShapeCommand(shape, backend, scope);
    });
    return true;
}

Node s_MakeShape()
{
    std::vector<Property> pins;
    AppendTransformPins(pins);
    pins.push_back(AnimatedPin("aabbCenter", "Center", "AABB", glm::vec3(0.0f)));
    pins.push_back(AnimatedPin("aabbExtent", "Extent", "AABB", glm::vec3(1.0f)));
    pins.push_back(MaterialNamePin("materialName", "Material", "Material"));
    return MakeSceneNode(NodeType::SDFShape, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateShape);
}

// A command appending the record to the pending shape `count` times.
Command s_AppendCommand(orv::render::SDFPrimitive record, std::int32_t count = 1)
{
    return [record, count](EvaluationBackend& backend, EvaluationContextBase& scope) {
        orv::render::RendererBase* renderer = s_SdfRenderer(backend, scope);
        if (renderer == nullptr) {
            return;
        }
        renderer->pendingShape.instructions.insert(renderer->pendingShape.instructions.end(),
                                                   static_cast<std::size_t>(std::max(count, 0)), record);
    };
}

bool s_EvaluateSphere(Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands)
{
    const auto position = node.GetInput<glm::vec3>(graph, "position", time);
    const auto radius = node.GetInput<float>(graph, "radius", time);
    commands.push_back(s_AppendCommand({.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(position, radius)}));
    return true;
}

bool s_EvaluateBox(Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands)
{
    const auto position = node.GetInput<glm::vec3>(graph, "position", time);
    const auto size = node.GetInput<glm::vec3>(graph, "size", time);
    commands.push_back(s_AppendCommand({
        .opcode = orv::render::kSdfOpBox,
        .data0 = glm::vec4(position, 0.0f),
        .data1 = glm::vec4(size, 0.0f),
    }));
    return true;
}

Node s_MakeSphere()
{
    std::vector<Property> pins;
    pins.push_back(AnimatedPin("position", "Position", "SDF primitive", glm::vec3(0.0f)));
    pins.push_back(AnimatedPin("radius", "Radius", "SDF primitive", 1.0f));
    return MakeSceneNode(NodeType::SDFPrim_Sphere, ScopeRule::SDFOnly, std::move(pins), s_EvaluateSphere);
}

Node s_MakeBox()
{
    std::vector<Property> pins;
    pins.push_back(AnimatedPin("position", "Position", "SDF primitive", glm::vec3(0.0f)));
    pins.push_back(AnimatedPin("size", "Size", "SDF primitive", glm::vec3(0.5f)));
    return MakeSceneNode(NodeType::SDFPrim_Box, ScopeRule::SDFOnly, std::move(pins), s_EvaluateBox);
}

std::int32_t s_OperandCount(const Node& op, const NodeGraph& graph);

// Whether the walk makes the node leave a distance on the evaluator's stack: an enabled
// primitive, or an enabled operator with at least one operand (one alone passes through).
bool s_ProducesSdfValue(const Node& node, const NodeGraph& graph)
{
    if (!node.enabled) {
        return false;
    }
    if (node.type == static_cast<std::uint32_t>(NodeType::SDFPrim_Sphere) ||
        node.type == static_cast<std::uint32_t>(NodeType::SDFPrim_Box)) {
        return true;
    }
    return orv::render::IsSdfOperator(node.type) && s_OperandCount(node, graph) > 0;
}

// The operands an operator folds: its children that produce a distance. A disabled child, an
// operator without operands, or a child of another kind appends no record, and counting it
// would make the operator combine a missing operand.
std::int32_t s_OperandCount(const Node& op, const NodeGraph& graph)
{
    return static_cast<std::int32_t>(std::count_if(graph.nodes.begin(), graph.nodes.end(), [&](const Node& n) {
        return n.parentId == op.id && s_ProducesSdfValue(n, graph);
    }));
}

bool s_EvaluateOperator(Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands)
{
    const auto variant = node.GetInput<std::int32_t>(graph, "variant", time);
    const auto radius = node.GetInput<float>(graph, "r", time);
    const auto elements = node.GetInput<float>(graph, "n", time);
    const orv::render::SDFPrimitive record{
        .opcode = node.type,
        .variant = static_cast<std::uint32_t>(variant),
        .data0 = glm::vec4(radius, elements, 0.0f, 0.0f),
    };
    // An n-ary operator folds its n operands with n - 1 records.
    commands.push_back(s_AppendCommand(record, s_OperandCount(node, graph) - 1));
    return true;
}

NodeFactory s_OperatorFactory(NodeType type, const char* category)
{
    return [type, category] {
        std::vector<Property> pins;
        pins.push_back(ChoicePin("variant", "Variant", category, {"Basic", "Round", "Chamfer", "Columns", "Stairs"}));
        pins.push_back(AnimatedPin("r", "Radius", category, 0.1f));
        pins.push_back(AnimatedPin("n", "Element count", category, 4.0f));
        return MakeSceneNode(type, ScopeRule::SDFOnly, std::move(pins), s_EvaluateOperator);
    };
}

} // namespace

void RegisterSdfNodes()
{
    RegisterSceneNode(NodeType::SDFShape, s_MakeShape);
    RegisterSceneNode(NodeType::SDFPrim_Sphere, s_MakeSphere);
    RegisterSceneNode(NodeType::SDFPrim_Box, s_MakeBox);
    RegisterSceneNode(NodeType::SDFOp_Union, s_OperatorFactory(NodeType::SDFOp_Union, "Union"));
    RegisterSceneNode(NodeType::SDFOp_Intersection, s_OperatorFactory(NodeType::SDFOp_Intersection, "Intersection"));
    RegisterSceneNode(NodeType::SDFOp_Difference, s_OperatorFactory(NodeType::SDFOp_Difference, "Difference"));
}

} // namespace tarnel::demo
