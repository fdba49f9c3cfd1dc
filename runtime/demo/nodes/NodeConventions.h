#pragma once

// What every scene node family shares: making pins, the scope check, composing 3D
// transforms, and the steps of a command (test the category bit, load, skip when a service
// is absent, call).

#include "engine/assets/AssetManager.h"
#include "runtime/demo/Context.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Property.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assets {
class MaterialLibrary;
struct Material;
} // namespace orv::assets

namespace tarnel::demo {

// The asset kind an asset-path pin names (its one option).
enum class PinAssetKind : std::int32_t { Image = 0, Mesh = 1, Sound = 2, Font = 3, Terrain = 4 };

// A pin's header. A display name may carry a "##" suffix; it is part of the label.
PropertyInfo PinInfo(std::string_view name, std::string_view displayName, std::string_view category,
                     std::int32_t flags = PropertyFlagNone, std::vector<PropertyOption> options = {});

// A static pin (bool, int, float, ivec2, ivec3, string...), no keyframes.
template <typename T>
Property StaticPin(std::string_view name, std::string_view displayName, std::string_view category, T value,
                   std::int32_t flags = PropertyFlagNone)
{
    return MakeStaticProperty(PinInfo(name, displayName, category, flags), std::move(value));
}

// An animated pin with a constant and no track.
template <Animatable T>
Property AnimatedPin(std::string_view name, std::string_view displayName, std::string_view category, T value,
                     std::int32_t flags = PropertyFlagNone)
{
    return MakeAnimatedProperty<T>(PinInfo(name, displayName, category, flags), value);
}

// An empty path to an asset of the kind.
Property AssetPathPin(std::string_view name, std::string_view displayName, std::string_view category,
                      PinAssetKind kind);
// An int choosing one of the labels (index `chosen`).
Property ChoicePin(std::string_view name, std::string_view displayName, std::string_view category,
                   std::initializer_list<std::string_view> choices, std::int32_t chosen = 0);
// An empty material name.
Property MaterialNamePin(std::string_view name, std::string_view displayName, std::string_view category);
// "translation", "orientation" and "scale" of the "Transform" category: zero, identity, one.
void AppendTransformPins(std::vector<Property>& pins);

// Which scopes a node type can live under.
enum class ScopeRule {
    Scene3DOrNone, // empty or Context3D
    Context2DOnly,
    ParticlesOnly,
    SDFOnly,
    NoneOnly, // only at the graph root or under nodes that pass the empty scope through
    Any,      // the node does not look at its scope
};
bool AcceptsScope(ScopeRule rule, const NodeContext& context);

// Builds a node of a type: its pins in order, and an evaluate that first checks the scope
// (refusing it before reading any pin) and then runs body.
Node MakeSceneNode(NodeType type, ScopeRule rule, std::vector<Property> pins, NodeEvaluate body);
// Registers a factory for the type code (the node table is the graph's).
void RegisterSceneNode(NodeType type, NodeFactory factory);

// The transform a 3D node composes with: the received Context3D's, else the identity.
glm::mat4 ParentTransform(const NodeContext& context);
// parent x translate(translation) x mat4_cast(orientation) x scale(scale); the quaternion is
// used as read, not normalised.
glm::mat4 ComposeTransform(const glm::mat4& parent, const glm::vec3& translation, const glm::quat& orientation,
                           const glm::vec3& scale);
// Reads the node's transform pins at the time and composes them with the parent's transform.
glm::mat4 ReadWorldTransform(const Node& node, NodeGraph& graph, double time, const NodeContext& context);
// Replaces the scope handed to the children by a Context3D holding the matrix.
void WriteScope3D(NodeContext& context, const glm::mat4& transform);

// The string pin called name as GetInput<std::string> reads it (empty when no pin has that
// name or the pin holds another kind), but in place: the node's own storage, which stays as
// it is while the graph plays. Commands keep a pointer to it instead of a copy.
const std::string& StringPin(const Node& node, std::string_view name);

// Command step 1: whether the context lets the category through.
inline bool CategoryEnabled(const EvaluationContextBase& context, CategoryBits bit)
{
    return (context.categoryMask & bit) != 0;
}

// Command step 2: the asset at path, or null for an empty path, without an asset manager, or
// when the loader produced nothing (a null asset counts as no asset). Throws as
// AssetManager::Load does when no loader takes the path.
template <typename T>
T* LoadNamedAsset(orv::assets::AssetManager* assets, const std::string& path)
{
    if (path.empty() || assets == nullptr) {
        return nullptr;
    }
    return assets->Load<T>(path);
}

// A material's index in the GPU table, or -1 when the library has no material of that name
// (never inserting one: a later mesh's material of that name must still be added).
std::int32_t MaterialIndexOrNone(orv::assets::MaterialLibrary& library, std::string_view name);
// The material of that name, or null when the library has none.
orv::assets::Material* FindMaterial(orv::assets::MaterialLibrary& library, std::string_view name);

} // namespace tarnel::demo
