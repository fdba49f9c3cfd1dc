// The Mesh node: places one loaded mesh in the scene and submits it to the 3D renderer every
// frame, keeping its mesh instance across frames.

#include "runtime/demo/nodes/MeshNodes.h"

#include "engine/assets/MaterialLibrary.h"
#include "engine/core/HashString.h"
#include "engine/render/Mesh.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <any>
#include <utility>

namespace tarnel::demo {

namespace {

// This is the node.state slot that holds the node's MeshInstance. UpdateMeshInstance creates it,
// replaces it, or erases it.
constexpr std::uint64_t kMeshInstanceKey = orv::HashString("meshInstance");

// Loads the mesh, updates the node's instance and submits it with id 0 (the renderer keys
// its previous transforms by instance and id).
Command s_MeshCommand(Node& node, MeshPinValues values, const glm::mat4& world)
{
    // The node is captured by pointer, and the string pointers in values point into its pins. The
    // node must therefore still exist when the command list runs.
    return [node = &node, values = std::move(values), world](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D)) {
            return;
        }
        // The instance is updated at command time, because loading needs backend.assets, which
        // evaluation does not have.
        orv::render::MeshInstance* instance = UpdateMeshInstance(*node, backend, values);
        if (instance != nullptr && backend.renderer != nullptr) {
            backend.renderer->SubmitMeshInstance(instance, world, 0);
        }
    };
}

bool s_EvaluateMesh(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    MeshPinValues values = ReadMeshPins(node, graph, time);
    const glm::mat4 world = ReadWorldTransform(node, graph, time, context);
    // The scope is written even when no command follows, so the children still compose with this
    // node's transform.
    WriteScope3D(context, world);
    // With an empty path no command is appended. UpdateMeshInstance does not run, so an instance
    // from an earlier frame stays in node.state.
    if (!values.assetPath->empty()) {
        commands.push_back(s_MeshCommand(node, std::move(values), world));
    }
    return true;
}

Node s_MakeMesh()
{
    std::vector<Property> pins;
    AppendMeshPins(pins);
    return MakeSceneNode(NodeType::Mesh, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateMesh);
}

} // namespace

void AppendMeshPins(std::vector<Property>& pins)
{
    pins.push_back(AssetPathPin("assetPath", "Asset path", "Mesh", PinAssetKind::Mesh));
    pins.push_back(MaterialNamePin("materialName", "Material", "Mesh"));
    pins.push_back(StaticPin("animation", "Animation", "Mesh", std::string()));
    AppendTransformPins(pins);
}

// The graph is not used here. The strings are pointers into the node's pins, and time is stored
// unchanged.
MeshPinValues ReadMeshPins(const Node& node, NodeGraph&, double time)
{
    return MeshPinValues{
        .assetPath = &StringPin(node, "assetPath"),
        .materialName = &StringPin(node, "materialName"),
        .animation = &StringPin(node, "animation"),
        .time = time,
    };
}

orv::render::MeshInstance* UpdateMeshInstance(Node& node, EvaluationBackend& backend, const MeshPinValues& pins)
{
    orv::render::Mesh* mesh = LoadNamedAsset<orv::render::Mesh>(backend.assets, *pins.assetPath);
    if (mesh == nullptr) {
        node.state.erase(kMeshInstanceKey);
        return nullptr;
    }
    // operator[] creates an empty std::any on first use. any_cast returns null for an empty slot
    // or a slot holding another type, and that leads to the emplace below.
    std::any& slot = node.state[kMeshInstanceKey];
    auto* instance = std::any_cast<orv::render::MeshInstance>(&slot);
    // The instance is rebuilt only when the loaded mesh pointer changes. Otherwise the same
    // instance is kept and edited from frame to frame.
    if (instance == nullptr || instance->mesh != mesh) {
        instance = &slot.emplace<orv::render::MeshInstance>(mesh);
    }
    // backend.assets is not null here, because LoadNamedAsset only returns a mesh when an asset
    // manager was present.
    instance->materialOverride = MaterialIndexOrNone(backend.assets->GetMaterialLibrary(), *pins.materialName);
    instance->animation = *pins.animation; // reuses the instance's storage
    // The double time is narrowed to float for the instance.
    instance->animationTime = static_cast<float>(pins.time);
    return instance;
}

void RegisterMeshNodes()
{
    RegisterSceneNode(NodeType::Mesh, s_MakeMesh);
}

} // namespace tarnel::demo
