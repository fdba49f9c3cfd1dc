/*
 * Implements the helpers that the node families share. Pin builders wrap a PinInfo header into a
 * static or animated property. MakeSceneNode puts a scope check from AcceptsScope in front of each
 * node body. ReadWorldTransform composes the parent scope's matrix with the node's transform pins,
 * and WriteScope3D hands the result on to the children. StringPin returns pin strings in place,
 * and commands hold those references. The material lookups test Contains before they index, so a
 * lookup never adds a name.
 */
#include "runtime/demo/nodes/NodeConventions.h"

#include "engine/assets/MaterialLibrary.h"

#include <glm/gtc/matrix_transform.hpp>

#include <utility>

namespace tarnel::demo {

PropertyInfo PinInfo(std::string_view name, std::string_view displayName, std::string_view category, std::int32_t flags,
                     std::vector<PropertyOption> options)
{
    return PropertyInfo{
        .name = std::string(name),
        .displayName = std::string(displayName),
        .category = std::string(category),
        .flags = flags,
        .options = std::move(options),
    };
}

Property AssetPathPin(std::string_view name, std::string_view displayName, std::string_view category, PinAssetKind kind)
{
    // The asset kind is stored as the pin's single option, as its integer value. The pin's value
    // starts as an empty string.
    return MakeStaticProperty(
        PinInfo(name, displayName, category, PropertyFlagAssetPath, {static_cast<std::int32_t>(kind)}), std::string());
}

// Each label becomes one option, in the given order. The chosen index is stored as a static int
// and is not checked against the number of labels.
Property ChoicePin(std::string_view name, std::string_view displayName, std::string_view category,
                   std::initializer_list<std::string_view> choices, std::int32_t chosen)
{
    std::vector<PropertyOption> labels;
    labels.reserve(choices.size());
    for (std::string_view choice : choices) {
        labels.emplace_back(std::string(choice));
    }
    return MakeStaticProperty(PinInfo(name, displayName, category, PropertyFlagSelector, std::move(labels)), chosen);
}

Property MaterialNamePin(std::string_view name, std::string_view displayName, std::string_view category)
{
    return MakeStaticProperty(PinInfo(name, displayName, category, PropertyFlagMaterialName), std::string());
}

void AppendTransformPins(std::vector<Property>& pins)
{
    pins.push_back(AnimatedPin("translation", "Translation", "Transform", glm::vec3(0.0f)));
    pins.push_back(AnimatedPin("orientation", "Orientation", "Transform", glm::quat(1.0f, 0.0f, 0.0f, 0.0f)));
    pins.push_back(AnimatedPin("scale", "Scale", "Transform", glm::vec3(1.0f)));
}

// An empty NodeContext means there is no scope, as at the graph root. Each rule tests which
// alternative the variant holds.
bool AcceptsScope(ScopeRule rule, const NodeContext& context)
{
    switch (rule) {
    case ScopeRule::Scene3DOrNone:
        return !context || std::holds_alternative<Context3D>(*context);
    case ScopeRule::Context2DOnly:
        return context && std::holds_alternative<Context2D>(*context);
    case ScopeRule::ParticlesOnly:
        return context && std::holds_alternative<ContextParticles>(*context);
    case ScopeRule::SDFOnly:
        return context && std::holds_alternative<ContextSDF>(*context);
    case ScopeRule::NoneOnly:
        return !context;
    case ScopeRule::Any:
        return true;
    }
    // Every enumerator returns inside the switch, so this line is reached only by a value outside
    // the enum.
    return false;
}

Node MakeSceneNode(NodeType type, ScopeRule rule, std::vector<Property> pins, NodeEvaluate body)
{
    Node node;
    node.type = static_cast<std::uint32_t>(type);
    node.properties = std::move(pins);
    // The rule is captured by value and the body is moved in. When the scope is refused, the node
    // returns false before the body runs, so it reads no pin and appends no command.
    node.evaluate = [rule, body = std::move(body)](Node& self, NodeGraph& graph, double time, NodeContext& context,
                                                   CommandList& commands) {
        if (!AcceptsScope(rule, context)) {
            return false;
        }
        return body(self, graph, time, context, commands);
    };
    return node;
}

void RegisterSceneNode(NodeType type, NodeFactory factory)
{
    NodeGraph::RegisterNodeFactory(static_cast<std::uint32_t>(type), std::move(factory));
}

glm::mat4 ParentTransform(const NodeContext& context)
{
    if (context) {
        // A scope of any other kind (2D, particles, SDF) also gives the identity matrix.
        if (const auto* scene = std::get_if<Context3D>(&*context)) {
            return scene->transform;
        }
    }
    return glm::mat4(1.0f);
}

glm::mat4 ComposeTransform(const glm::mat4& parent, const glm::vec3& translation, const glm::quat& orientation,
                           const glm::vec3& scale)
{
    // Scale is applied first, then orientation, then translation, then the parent. For example,
    // with an identity parent and orientation, a translation of (1,0,0) and a scale of 2, the
    // local point (1,0,0) maps to (3,0,0).
    return parent * glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(orientation) *
           glm::scale(glm::mat4(1.0f), scale);
}

glm::mat4 ReadWorldTransform(const Node& node, NodeGraph& graph, double time, const NodeContext& context)
{
    const auto translation = node.GetInput<glm::vec3>(graph, "translation", time);
    const auto orientation = node.GetInput<glm::quat>(graph, "orientation", time);
    const auto scale = node.GetInput<glm::vec3>(graph, "scale", time);
    return ComposeTransform(ParentTransform(context), translation, orientation, scale);
}

const std::string& StringPin(const Node& node, std::string_view name)
{
    // The empty string is static, so the returned reference stays valid after return, both when no
    // pin matches and when the pin holds another type.
    static const std::string kEmpty;
    for (const Property& pin : node.properties) {
        // The first pin whose name matches wins, even if its value is not a string.
        if (NameEquals(pin.GetInfo().name, name)) {
            const std::string* value = pin.GetStaticValue<std::string>();
            return value != nullptr ? *value : kEmpty;
        }
    }
    return kEmpty;
}

void WriteScope3D(NodeContext& context, const glm::mat4& transform)
{
    // The emplace replaces whatever scope the context held before, whether that was empty, 2D or
    // 3D.
    context.emplace(std::in_place_type<Context3D>, Context3D{transform});
}

std::int32_t MaterialIndexOrNone(orv::assets::MaterialLibrary& library, std::string_view name)
{
    // An empty name returns -1 without a lookup. Testing Contains first means GetIndex is only
    // called for a name the library already holds.
    if (name.empty() || !library.Contains(name)) {
        return -1;
    }
    return library.GetIndex(name);
}

orv::assets::Material* FindMaterial(orv::assets::MaterialLibrary& library, std::string_view name)
{
    // Get is only reached for a name the library holds. The returned pointer refers to the
    // library's own material, and the library owns it.
    if (!library.Contains(name)) {
        return nullptr;
    }
    return &library.Get(name);
}

} // namespace tarnel::demo
