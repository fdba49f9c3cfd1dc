// The particle nodes: ParticleSystem registers a GPU particle system every frame and opens a
// particle scope; the emitters, affectors and the renderer inside it hand that system this
// frame's records.
//
// A track whose clips overlap evaluates its graph once per active clip, so one frame's
// command list can hold a system's commands twice. The system is registered on the first run
// in a frame only, and each emitter, affector and renderer hands over its record only on the
// first run: the first active clip's values count (its capacity and lifetime too), and a
// second clip does not double the emission rate or the forces.

#include "engine/core/HashString.h"
#include "engine/core/Log.h"
#include "engine/gpu/Image.h"
#include "engine/render/ParticleRecords.h"
#include "engine/render/ParticleSystem.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace tarnel::demo {

namespace {

using orv::render::ParticleAffectorDesc;
using orv::render::ParticleEmitterDesc;
using orv::render::ParticleRendererDesc;
using orv::render::ParticleSystemDesc;
using orv::render::ParticleSystemRegistry;

constexpr std::uint64_t kSystemIdKey = orv::HashString("systemId");
// The system node's count of frames in which it registered its system (a frame is counted
// on its first registration only).
constexpr std::uint64_t kFramesKey = orv::HashString("registeredFrames");
// A child's value of kFramesKey when it last handed over its record.
constexpr std::uint64_t kHandedKey = orv::HashString("handedInFrame");
constexpr std::uint64_t kCapacityLoggedKey = orv::HashString("capacityCapLogged");

template <typename T>
T& s_StateEntry(Node& node, std::uint64_t key, T initial)
{
    std::any& slot = node.state[key];
    if (!slot.has_value()) {
        slot = initial;
    }
    return std::any_cast<T&>(slot);
}

// --- ParticleSystem ---

struct SystemPins {
    std::int32_t maxParticleCount = 0;
    float maxAge = 0.0f;
    float maxAgeRandomness = 0.0f;
};

// The capacity handed to the registry: none for 0 or less, at most the largest the GPU
// programs can step (said once per node).
std::uint64_t s_Capacity(Node& node, std::int32_t requested)
{
    if (requested <= 0) {
        return 0;
    }
    const std::uint64_t capacity = static_cast<std::uint64_t>(requested);
    if (capacity > orv::render::particles::kMaxCapacity) {
        if (node.state.emplace(kCapacityLoggedKey, true).second) {
            orv::Log("ParticleSystem", "a capacity of {} particles is capped to {}", requested,
                     orv::render::particles::kMaxCapacity);
        }
        return orv::render::particles::kMaxCapacity;
    }
    return capacity;
}

Command s_SystemCommand(Node& node, SystemPins pins)
{
    return [node = &node, pins](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryParticles) || backend.particles == nullptr) {
            return;
        }
        std::int32_t& systemId = s_StateEntry<std::int32_t>(*node, kSystemIdKey, -1);
        const ::ParticleSystem* known = systemId == -1 ? nullptr : backend.particles->Find(systemId);
        if (known != nullptr && known->IsAlive()) {
            // Registered already this frame (another active clip): the first registration
            // stands. Registering again with another clip's capacity would replace the system
            // and drop the records its children just handed over.
            return;
        }
        const std::uint64_t capacity = s_Capacity(*node, pins.maxParticleCount);
        if (capacity == 0) {
            // No system: the children see -1 from the next frame on and add nothing.
            systemId = -1;
            return;
        }
        systemId = backend.particles->Register(systemId, ParticleSystemDesc{.maxParticleCount = capacity,
                                                                            .maxAge = pins.maxAge,
                                                                            .maxAgeRandomness = pins.maxAgeRandomness});
        ++s_StateEntry<std::uint64_t>(*node, kFramesKey, 0);
    };
}

bool s_EvaluateSystem(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const std::int32_t systemId = s_StateEntry<std::int32_t>(node, kSystemIdKey, -1);
    commands.push_back(
        s_SystemCommand(node, SystemPins{
                                  .maxParticleCount = node.GetInput<std::int32_t>(graph, "maxParticleCount", time),
                                  .maxAge = node.GetInput<float>(graph, "maxAge", time),
                                  .maxAgeRandomness = node.GetInput<float>(graph, "maxAgeRandomness", time),
                              }));
    context = ContextParticles{.transform = ParentTransform(context), .systemId = systemId};
    return true;
}

// --- Children of the particle scope ---

// What a child's command needs to hand over its record once per frame.
struct ScopeTarget {
    Node* self = nullptr;
    Node* system = nullptr; // the ParticleSystem node that opened the scope, or null
    std::int32_t systemId = -1;
};

Node* s_FindNode(NodeGraph& graph, std::uint64_t id)
{
    auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(), [id](const Node& n) { return n.id == id; });
    return it == graph.nodes.end() ? nullptr : &*it;
}

// The nearest ParticleSystem above the node, searched up the parent links.
Node* s_SearchOwningSystem(NodeGraph& graph, const Node& node)
{
    for (Node* up = s_FindNode(graph, node.parentId); up != nullptr; up = s_FindNode(graph, up->parentId)) {
        if (up->type == static_cast<std::uint32_t>(NodeType::ParticleSystem)) {
            return up;
        }
    }
    return nullptr;
}

// What a child's state keeps of its system: the system's index in the node list, or -1 for
// none, and the tree it holds for.
constexpr std::uint64_t kOwnerKey = orv::HashString("owningSystem");
struct OwnerIndex {
    std::uint64_t treeRevision = 0;
    std::int64_t index = -1;
};

// The owning system, searched once per change of the graph's tree and kept in the child's
// state (the node list's order is part of the tree: a node added or removed changes it).
Node* s_OwningSystem(NodeGraph& graph, Node& node)
{
    const std::uint64_t revision = graph.GetTreeRevision();
    std::any& slot = node.state[kOwnerKey];
    // Revision 0: no walk has begun (a callable run by hand), nothing is known.
    if (const auto* kept = std::any_cast<OwnerIndex>(&slot); kept && revision != 0 && kept->treeRevision == revision) {
        return kept->index < 0 ? nullptr : &graph.nodes[static_cast<std::size_t>(kept->index)];
    }
    Node* system = s_SearchOwningSystem(graph, node);
    slot = OwnerIndex{revision, system == nullptr ? -1 : system - graph.nodes.data()};
    return system;
}

ScopeTarget s_Target(Node& node, NodeGraph& graph, const NodeContext& context)
{
    return ScopeTarget{.self = &node,
                       .system = s_OwningSystem(graph, node),
                       .systemId = std::get<ContextParticles>(*context).systemId};
}

const glm::mat4& s_ScopeTransform(const NodeContext& context)
{
    return std::get<ContextParticles>(*context).transform;
}

// Command steps of every child: the particle bit, a registry, a registered system, and the
// first run for this system's frame. Returns the registry to hand the record to, or null.
ParticleSystemRegistry* s_HandOver(const ScopeTarget& target, EvaluationBackend& backend,
                                   const EvaluationContextBase& scope)
{
    if (!CategoryEnabled(scope, CategoryParticles) || backend.particles == nullptr || target.systemId == -1) {
        return nullptr;
    }
    if (target.system != nullptr) {
        const std::uint64_t frame = s_StateEntry<std::uint64_t>(*target.system, kFramesKey, 0);
        std::uint64_t& handed = s_StateEntry<std::uint64_t>(*target.self, kHandedKey, 0);
        if (handed == frame) {
            return nullptr;
        }
        handed = frame;
    }
    return backend.particles;
}

// Appends a command that adds the emitter record.
void s_PushEmitter(CommandList& commands, ScopeTarget target, ParticleEmitterDesc desc)
{
    commands.push_back([target, desc](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (ParticleSystemRegistry* registry = s_HandOver(target, backend, scope)) {
            registry->AddEmitter(target.systemId, desc);
        }
    });
}

void s_PushAffector(CommandList& commands, ScopeTarget target, ParticleAffectorDesc desc)
{
    commands.push_back([target, desc](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (ParticleSystemRegistry* registry = s_HandOver(target, backend, scope)) {
            registry->AddAffector(target.systemId, desc);
        }
    });
}

// A rate that is not a finite number emits nothing.
float s_Rate(const Node& node, NodeGraph& graph, double time)
{
    const float rate = node.GetInput<float>(graph, "rate", time);
    return std::isfinite(rate) ? rate : 0.0f;
}

glm::vec3 s_ScopeOrigin(const NodeContext& context)
{
    return glm::vec3(s_ScopeTransform(context) * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

// A direction turned and scaled with the scope, not moved.
glm::vec3 s_ScopeDirection(const NodeContext& context, const glm::vec3& direction)
{
    return glm::vec3(s_ScopeTransform(context) * glm::vec4(direction, 0.0f));
}

bool s_EvaluatePointEmitter(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    s_PushEmitter(
        commands, s_Target(node, graph, context),
        ParticleEmitterDesc::Point(s_Rate(node, graph, time), s_ScopeOrigin(context),
                                   s_ScopeDirection(context, node.GetInput<glm::vec3>(graph, "initialVelocity", time)),
                                   node.GetInput<float>(graph, "velocityRandomization", time)));
    return true;
}

bool s_EvaluatePrimitiveEmitter(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    s_PushEmitter(commands, s_Target(node, graph, context),
                  ParticleEmitterDesc::Primitive(s_Rate(node, graph, time), s_ScopeOrigin(context),
                                                 node.GetInput<std::int32_t>(graph, "primitive", time),
                                                 node.GetInput<glm::vec3>(graph, "size", time),
                                                 node.GetInput<bool>(graph, "emitOnSurface", time),
                                                 node.GetInput<float>(graph, "initialVelocity", time),
                                                 node.GetInput<float>(graph, "velocityRandomization", time)));
    return true;
}

bool s_EvaluateConstantForce(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    s_PushAffector(
        commands, s_Target(node, graph, context),
        ParticleAffectorDesc::ConstantForce(s_ScopeDirection(context, node.GetInput<glm::vec3>(graph, "force", time))));
    return true;
}

bool s_EvaluateDampen(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    s_PushAffector(commands, s_Target(node, graph, context),
                   ParticleAffectorDesc::Dampen(node.GetInput<float>(graph, "strength", time)));
    return true;
}

bool s_EvaluateCurlNoise(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    s_PushAffector(commands, s_Target(node, graph, context),
                   ParticleAffectorDesc::CurlNoise(node.GetInput<glm::vec3>(graph, "offset", time),
                                                   node.GetInput<float>(graph, "frequency", time),
                                                   node.GetInput<float>(graph, "strength", time)));
    return true;
}

// --- ParticleRenderer ---

// The renderer pins as read; the texture slot is filled by the command.
ParticleRendererDesc s_ReadRendererPins(const Node& node, NodeGraph& graph, double time)
{
    const glm::vec3 tint = node.GetInput<glm::vec3>(graph, "tint", time);
    // A sheet of less than one column or row is a single frame along that axis.
    const glm::ivec2 sheet = glm::max(node.GetInput<glm::ivec2>(graph, "spritesheetSize", time), glm::ivec2(1));
    return ParticleRendererDesc{
        .factor = glm::vec4(tint, node.GetInput<float>(graph, "alphaFactor", time)),
        .alphaCurve = node.GetInput<glm::vec4>(graph, "alphaCurve", time),
        .size = node.GetInput<float>(graph, "size", time),
        .textureId = 0xFFFFFFFFu,
        .spritesheetSize = glm::uvec2(sheet),
        .spritesheetStartFrameRandomization = 0.0f,
        .spritesheetAnimationSpeed = node.GetInput<float>(graph, "spritesheetAnimationSpeed", time),
        .rotation = node.GetInput<float>(graph, "rotation", time),
        .rotationRandomization = node.GetInput<float>(graph, "rotationRandomness", time),
        .angularVelocity = node.GetInput<float>(graph, "angularVelocity", time),
        .angularVelocityRandomization = node.GetInput<float>(graph, "angularVelocityRandomness", time),
        .oitFeatherStart = node.GetInput<float>(graph, "oitFeatherStart", time),
        .emissiveOnly = node.GetInput<bool>(graph, "emissiveOnly", time),
    };
}

bool s_EvaluateRenderer(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    commands.push_back([target = s_Target(node, graph, context), imagePath = &StringPin(node, "imagePath"),
                        settings = s_ReadRendererPins(node, graph, time)](EvaluationBackend& backend,
                                                                          EvaluationContextBase& scope) mutable {
        if (!CategoryEnabled(scope, CategoryParticles)) {
            return;
        }
        // The image loads also on the load-time pass, which has no registry.
        if (orv::gpu::Image* image = LoadNamedAsset<orv::gpu::Image>(backend.assets, *imagePath)) {
            settings.textureId = image->GetBindlessHandle().index;
        }
        if (ParticleSystemRegistry* registry = s_HandOver(target, backend, scope)) {
            registry->SetRenderer(target.systemId, settings);
        }
    });
    return true;
}

// --- Factories ---

Node s_MakeParticleSystem()
{
    return MakeSceneNode(NodeType::ParticleSystem, ScopeRule::Scene3DOrNone,
                         {
                             StaticPin("maxParticleCount", "Max count", "Particle system", std::int32_t{65536}),
                             StaticPin("maxAge", "Max age", "Particle system", 1.0f),
                             StaticPin("maxAgeRandomness", "Max age randomness", "Particle system", 0.1f),
                         },
                         s_EvaluateSystem);
}

Node s_MakePointEmitter()
{
    return MakeSceneNode(NodeType::ParticleEmitter_Point, ScopeRule::ParticlesOnly,
                         {
                             AnimatedPin("rate", "Rate", "Emission", 1.0f),
                             AnimatedPin("initialVelocity", "Velocity", "Emission", glm::vec3(0.0f, 1.0f, 0.0f)),
                             AnimatedPin("velocityRandomization", "Velocity random", "Emission", 0.1f),
                         },
                         s_EvaluatePointEmitter);
}

Node s_MakePrimitiveEmitter()
{
    return MakeSceneNode(NodeType::ParticleEmitter_Primitive, ScopeRule::ParticlesOnly,
                         {
                             ChoicePin("primitive", "Primitive", "Primitive shape", {"Circle", "Sphere", "Box"}, 1),
                             AnimatedPin("size", "Size", "Primitive shape", glm::vec3(1.0f)),
                             AnimatedPin("rate", "Rate", "Primitive", 1.0f),
                             AnimatedPin("initialVelocity", "Velocity", "Emission", 1.0f),
                             AnimatedPin("velocityRandomization", "Velocity random", "Emission", 0.1f),
                             StaticPin("emitOnSurface", "Emit on surface", "Emission", false),
                         },
                         s_EvaluatePrimitiveEmitter);
}

Node s_MakeConstantForce()
{
    return MakeSceneNode(NodeType::ParticleAffector_ConstantForce, ScopeRule::ParticlesOnly,
                         {AnimatedPin("force", "Force", "Constant force", glm::vec3(0.0f, -1.0f, 0.0f))},
                         s_EvaluateConstantForce);
}

Node s_MakeDampen()
{
    return MakeSceneNode(NodeType::ParticleAffector_Dampen, ScopeRule::ParticlesOnly,
                         {AnimatedPin("strength", "Strength", "Dampen", 1.0f)}, s_EvaluateDampen);
}

Node s_MakeCurlNoise()
{
    return MakeSceneNode(NodeType::ParticleAffector_CurlNoise, ScopeRule::ParticlesOnly,
                         {
                             AnimatedPin("frequency", "Frequency", "Curl noise", 1.0f),
                             AnimatedPin("strength", "Strength", "Curl noise", 1.0f),
                             AnimatedPin("offset", "Offset", "Curl noise", glm::vec3(0.0f)),
                         },
                         s_EvaluateCurlNoise);
}

Node s_MakeParticleRenderer()
{
    return MakeSceneNode(NodeType::ParticleRenderer, ScopeRule::ParticlesOnly,
                         {
                             AssetPathPin("imagePath", "Image", "Shading", PinAssetKind::Image),
                             StaticPin("spritesheetSize", "Spritesheet size", "Shading", glm::ivec2(1, 1)),
                             StaticPin("spritesheetAnimationSpeed", "Spritesheet speed", "Shading", 10.0f),
                             AnimatedPin("tint", "Tint", "Shading", glm::vec3(1.0f), PropertyFlagColor),
                             AnimatedPin("alphaFactor", "Alpha / self-illum.", "Shading", 1.0f),
                             AnimatedPin("alphaCurve", "Alpha curve", "Shading", glm::vec4(0.1f, 0.1f, 2.0f, 2.0f)),
                             AnimatedPin("size", "Particle size", "Shading", 0.1f),
                             StaticPin("oitFeatherStart", "Feathering", "Shading", 0.05f),
                             StaticPin("emissiveOnly", "Emissive only", "Shading", false),
                             AnimatedPin("rotation", "Initial angle", "Animation", 0.0f),
                             AnimatedPin("rotationRandomness", "Initial angle randomness", "Animation", 0.0f),
                             AnimatedPin("angularVelocity", "Angular velocity", "Animation", 0.0f),
                             AnimatedPin("angularVelocityRandomness", "Angular velocity randomness", "Animation", 0.0f),
                         },
                         s_EvaluateRenderer);
}

} // namespace

void RegisterParticleNodes()
{
    RegisterSceneNode(NodeType::ParticleSystem, s_MakeParticleSystem);
    RegisterSceneNode(NodeType::ParticleEmitter_Point, s_MakePointEmitter);
    RegisterSceneNode(NodeType::ParticleEmitter_Primitive, s_MakePrimitiveEmitter);
    RegisterSceneNode(NodeType::ParticleAffector_ConstantForce, s_MakeConstantForce);
    RegisterSceneNode(NodeType::ParticleAffector_Dampen, s_MakeDampen);
    RegisterSceneNode(NodeType::ParticleAffector_CurlNoise, s_MakeCurlNoise);
    RegisterSceneNode(NodeType::ParticleRenderer, s_MakeParticleRenderer);
}

} // namespace tarnel::demo
