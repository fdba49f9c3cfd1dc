// The MaterialOverride node: while evaluated it writes its base colour, metal/roughness and
// emission into one named material of the library, so every user of that material shows them.
// The values stay in the material after the node stops running.

#include "engine/assets/MaterialLibrary.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnel::demo {

namespace {

struct MaterialValues {
    const std::string* name = nullptr; // the node's pin (StringPin)
    glm::vec3 baseColor{0.0f};
    glm::vec3 metalRough{0.0f}; // (0, roughness, metal), as the material channel holds it
    glm::vec3 emissive{0.0f};
};

bool s_EvaluateMaterialOverride(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const glm::vec2 orm = node.GetInput<glm::vec2>(graph, "orm", time);
    MaterialValues values{
        .name = &StringPin(node, "materialName"),
        .baseColor = node.GetInput<glm::vec3>(graph, "baseColor", time),
        .metalRough = glm::vec3(0.0f, orm.y, orm.x),
        .emissive = node.GetInput<glm::vec3>(graph, "emissive", time),
    };
    WriteScope3D(context, ParentTransform(context));
    commands.push_back([values = std::move(values)](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D) || backend.assets == nullptr) {
            return;
        }
        orv::assets::MaterialLibrary& library = backend.assets->GetMaterialLibrary();
        orv::assets::Material* material = FindMaterial(library, *values.name);
        if (material == nullptr) {
            return;
        }
        material->baseColor.value = values.baseColor;
        material->metalRough.value = values.metalRough;
        material->emissive.value = values.emissive;
        library.MarkDirty();
    });
    return true;
}

Node s_MakeMaterialOverride()
{
    std::vector<Property> pins;
    pins.push_back(MaterialNamePin("materialName", "Material", "Material"));
    pins.push_back(AnimatedPin("baseColor", "Base Color", "Material", glm::vec3(1.0f), PropertyFlagColor));
    pins.push_back(AnimatedPin("orm", "Metal/Rough", "Material", glm::vec2(0.0f, 0.15f)));
    pins.push_back(AnimatedPin("emissive", "Emissive", "Material", glm::vec3(0.0f), PropertyFlagColor));
    return MakeSceneNode(NodeType::MaterialOverride, ScopeRule::Scene3DOrNone, std::move(pins),
                         s_EvaluateMaterialOverride);
}

} // namespace

void RegisterMaterialOverrideNodes()
{
    RegisterSceneNode(NodeType::MaterialOverride, s_MakeMaterialOverride);
}

} // namespace tarnel::demo
