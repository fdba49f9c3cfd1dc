// The signed-distance-field nodes. An SDFShape places one shape (transform, bounding box,
// material) and opens the SDF scope; the primitives and operators below it append 64-byte
// instruction records to the shape the renderer holds as pending. A shape is handed to the
// renderer by the next SDFShape command or by the renderer's Render.
//
// Records are appended in the walk's order, an operator's records ahead of its operands
// (prefix order); the renderer reorders them for the GPU when it packs the shapes.

#include "engine/assets/MaterialLibrary.h"
#include "engine/core/HashString.h"
#include "engine/render/RendererBase.h"
#include "engine/render/SdfShapeBuffer.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <string>
#include <unordered_map>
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
    const std::string* materialName = nullptr; // the node's pin (StringPin)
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
        backend.assets == nullptr ? -1 : MaterialIndexOrNone(backend.assets->GetMaterialLibrary(), *shape.materialName);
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
        .materialName = &StringPin(node, "materialName"),
        .aabbMin = glm::min(center - extent, center + extent),
        .aabbMax = glm::max(center - extent, center + extent),
        .world = world,
    };
    context.emplace(std::in_place_type<ContextSDF>, ContextSDF{.transform = world, .primitives = {}});
    commands.push_back([shape](EvaluationBackend& backend, EvaluationContextBase& scope) {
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

// What an operator's state keeps of its operand count: the count and the tree it holds for.
constexpr std::uint64_t kOperandsKey = orv::HashString("sdfOperands");
struct OperandCount {
    std::uint64_t treeRevision = 0;
    std::int32_t count = 0;
};

bool s_IsSdfPrimitive(std::uint32_t type)
{
    return type == static_cast<std::uint32_t>(NodeType::SDFPrim_Sphere) ||
           type == static_cast<std::uint32_t>(NodeType::SDFPrim_Box);
}

// The operands every operator of the graph folds, found from the tree in one pass and kept in
// each operator's state for `revision`. An operand is a child that leaves a distance on the
// evaluator's stack: an enabled primitive, or an enabled operator with at least one operand
// of its own (one alone passes through). A disabled child, an operator without operands or a
// child of another kind appends no record, and counting it would make the operator combine a
// missing operand. Operators sharing an id share their children and their count.
void s_CountOperands(NodeGraph& graph, std::uint64_t revision)
{
    std::unordered_map<std::uint64_t, std::uint32_t> slotOf; // operator id -> slot
    for (const Node& node : graph.nodes) {
        if (orv::render::IsSdfOperator(node.type)) {
            slotOf.emplace(node.id, static_cast<std::uint32_t>(slotOf.size()));
        }
    }
    std::vector<std::int32_t> count(slotOf.size(), 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> operatorChildren; // (parent slot, child slot)
    for (const Node& node : graph.nodes) {
        const auto parent = slotOf.find(node.parentId);
        if (!node.enabled || parent == slotOf.end()) {
            continue;
        }
        if (s_IsSdfPrimitive(node.type)) {
            ++count[parent->second];
        } else if (orv::render::IsSdfOperator(node.type)) {
            operatorChildren.emplace_back(parent->second, slotOf.at(node.id));
        }
    }
    // Operator children by parent slot, then resolved deepest first (an explicit stack: nesting
    // is bounded by memory only). A slot met again while open (parents that loop) counts as
    // no operand; the walk refuses such a graph anyway.
    std::sort(operatorChildren.begin(), operatorChildren.end());
    enum : std::uint8_t { kNew, kOpen, kDone };
    std::vector<std::uint8_t> mark(count.size(), kNew);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack; // slot, next entry of operatorChildren
    const auto firstChild = [&](std::uint32_t slot) {
        return static_cast<std::size_t>(
            std::lower_bound(operatorChildren.begin(), operatorChildren.end(), std::make_pair(slot, 0u)) -
            operatorChildren.begin());
    };
    for (std::uint32_t root = 0; root < count.size(); ++root) {
        if (mark[root] != kNew) {
            continue;
        }
        mark[root] = kOpen;
        stack.emplace_back(root, firstChild(root));
        while (!stack.empty()) {
            auto& [slot, next] = stack.back();
            if (next < operatorChildren.size() && operatorChildren[next].first == slot) {
                const std::uint32_t child = operatorChildren[next++].second;
                if (mark[child] == kNew) {
                    mark[child] = kOpen;
                    stack.emplace_back(child, firstChild(child));
                }
                continue;
            }
            // Every child operator of this slot is resolved (or open in a loop): add them.
            for (std::size_t i = firstChild(slot); i < operatorChildren.size() && operatorChildren[i].first == slot;
                 ++i) {
                const std::uint32_t child = operatorChildren[i].second;
                if (mark[child] == kDone && count[child] > 0) {
                    ++count[slot];
                }
            }
            mark[slot] = kDone;
            stack.pop_back();
        }
    }
    for (Node& node : graph.nodes) {
        if (orv::render::IsSdfOperator(node.type)) {
            node.state[kOperandsKey] = OperandCount{revision, count[slotOf.at(node.id)]};
        }
    }
}

// The operator's operand count for the tree being walked: kept across frames, found again
// for the whole graph once the tree changed.
std::int32_t s_OperandCount(Node& op, NodeGraph& graph)
{
    const std::uint64_t revision = graph.GetTreeRevision();
    if (const auto it = op.state.find(kOperandsKey); it != op.state.end()) {
        // Revision 0: no walk has begun (a callable run by hand), nothing is known.
        if (const auto* kept = std::any_cast<OperandCount>(&it->second);
            kept && revision != 0 && kept->treeRevision == revision) {
            return kept->count;
        }
    }
    s_CountOperands(graph, revision);
    return std::any_cast<const OperandCount&>(op.state.at(kOperandsKey)).count;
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
