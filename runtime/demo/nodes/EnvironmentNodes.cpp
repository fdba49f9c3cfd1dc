// The nodes that set the 3D renderer's surroundings every frame: the environment image and
// its intensity, the physically based atmosphere (around a planet placed by the parent
// transform, or the fixed planet of the Sky node) and the terrain.

#include "engine/gpu/Image.h"
#include "engine/render/RendererBase.h"
#include "engine/render/Terrain.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnel::demo {

namespace {

// The Sky node's planet: its surface touches the origin, +Y up.
constexpr float kSkyPlanetRadius = 6341000.0f;
constexpr float kInverseSqrt3 = 0.57735026f;

bool s_EvaluateEnvironment(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const std::string* imagePath = &StringPin(node, "imagePath");
    const float intensity = node.GetInput<float>(graph, "intensity", time);
    WriteScope3D(context, ParentTransform(context));
    commands.push_back([imagePath, intensity](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D)) {
            return;
        }
        // No path, or a loader that produced nothing: no environment image (-1), but the
        // intensity is still set.
        int imageId = -1;
        if (const orv::gpu::Image* image = LoadNamedAsset<orv::gpu::Image>(backend.assets, *imagePath)) {
            imageId = image->GetBindlessHandle().index;
        }
        if (backend.renderer != nullptr) {
            backend.renderer->SetEnvironmentMap(imageId, intensity);
        }
    });
    return true;
}

// The scattering pins both atmosphere nodes share; the planet and the distance scale are the
// caller's.
orv::render::AtmosphereDesc s_ReadScattering(const Node& node, NodeGraph& graph, double time)
{
    return orv::render::AtmosphereDesc{
        .atmosphereThickness = node.GetInput<float>(graph, "atmosphereThickness", time),
        .densityScale = node.GetInput<float>(graph, "densityScale", time),
        .distanceScale = node.GetInput<float>(graph, "distanceScale", time),
        .rayleighColor = node.GetInput<glm::vec3>(graph, "rayleighColor", time),
        .rayleighStrength = node.GetInput<float>(graph, "rayleighStrength", time),
        .mieStrength = node.GetInput<float>(graph, "mieStrength", time),
        .mieAnisotropy = node.GetInput<float>(graph, "mieAnisotropy", time),
    };
}

// Hands the record over as the pins give it: a record the renderer cannot draw (a zero
// radius or thickness) is the renderer's to refuse.
Command s_AtmosphereCommand(const orv::render::AtmosphereDesc& atmosphere)
{
    return [atmosphere](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D) || backend.renderer == nullptr) {
            return;
        }
        backend.renderer->SetAtmosphere(atmosphere);
    };
}

bool s_EvaluateAtmosphere(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    orv::render::AtmosphereDesc atmosphere = s_ReadScattering(node, graph, time);
    // The planet is the unit sphere in the parent's space: its centre is the parent's origin,
    // its radius the length of the parent's image of the unit diagonal.
    const glm::mat4 parent = ParentTransform(context);
    atmosphere.planetCenter = glm::vec3(parent * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    atmosphere.planetRadius = glm::length(glm::vec3(parent * glm::vec4(glm::vec3(kInverseSqrt3), 0.0f)));
    atmosphere.distanceScale = 1.0f;
    commands.push_back(s_AtmosphereCommand(atmosphere));
    return true;
}

bool s_EvaluateSky(Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands)
{
    orv::render::AtmosphereDesc atmosphere = s_ReadScattering(node, graph, time);
    atmosphere.planetCenter = glm::vec3(0.0f, -kSkyPlanetRadius, 0.0f);
    atmosphere.planetRadius = kSkyPlanetRadius;
    commands.push_back(s_AtmosphereCommand(atmosphere));
    return true;
}

bool s_EvaluateTerrain(Node& node, NodeGraph&, double, NodeContext& context, CommandList& commands)
{
    const std::string* terrainPath = &StringPin(node, "terrainPath");
    WriteScope3D(context, ParentTransform(context));
    commands.push_back([terrainPath](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D)) {
            return;
        }
        // Loads also in the preload pass, which has no renderer. A loader that produced
        // nothing counts as no terrain, as an empty path does.
        orv::render::Terrain* terrain = LoadNamedAsset<orv::render::Terrain>(backend.assets, *terrainPath);
        if (terrain != nullptr && backend.renderer != nullptr) {
            backend.renderer->SetTerrain(terrain);
        }
    });
    return true;
}

void s_AppendScatteringColourPins(std::vector<Property>& pins)
{
    pins.push_back(AnimatedPin("rayleighColor", "Color", "Rayleigh", glm::vec3(0.3f, 0.5f, 1.0f), PropertyFlagColor));
    pins.push_back(AnimatedPin("rayleighStrength", "Strength##rayleighStrength", "Rayleigh", 1.0f));
    pins.push_back(AnimatedPin("mieStrength", "Strength##mieStrength", "Mie", 0.1f));
    pins.push_back(AnimatedPin("mieAnisotropy", "Anisotropy", "Mie", 0.76f));
}

// The atmosphere pins; the Sky node has its "distanceScale" after "densityScale".
std::vector<Property> s_AtmospherePins(bool withDistanceScale)
{
    std::vector<Property> pins;
    pins.push_back(AnimatedPin("atmosphereThickness", "Thickness", "Geometry", 1.094f));
    pins.push_back(AnimatedPin("densityScale", "Density", "Geometry", 1.0f));
    if (withDistanceScale) {
        pins.push_back(AnimatedPin("distanceScale", "Distance scale", "Geometry", 4.0f));
    }
    s_AppendScatteringColourPins(pins);
    return pins;
}

Node s_MakeEnvironment()
{
    std::vector<Property> pins;
    pins.push_back(AssetPathPin("imagePath", "Image", "Environment", PinAssetKind::Image));
    pins.push_back(AnimatedPin("intensity", "Intensity", "Environment", 1.0f));
    return MakeSceneNode(NodeType::Environment, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateEnvironment);
}

Node s_MakeAtmosphere()
{
    return MakeSceneNode(NodeType::Atmosphere, ScopeRule::Scene3DOrNone, s_AtmospherePins(false), s_EvaluateAtmosphere);
}

Node s_MakeSky()
{
    return MakeSceneNode(NodeType::Sky, ScopeRule::Scene3DOrNone, s_AtmospherePins(true), s_EvaluateSky);
}

Node s_MakeTerrain()
{
    std::vector<Property> pins;
    pins.push_back(AssetPathPin("terrainPath", "Terrain", "Terrain", PinAssetKind::Terrain));
    return MakeSceneNode(NodeType::Terrain, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateTerrain);
}

} // namespace

void RegisterEnvironmentNodes()
{
    RegisterSceneNode(NodeType::Environment, s_MakeEnvironment);
    RegisterSceneNode(NodeType::Atmosphere, s_MakeAtmosphere);
    RegisterSceneNode(NodeType::Sky, s_MakeSky);
    RegisterSceneNode(NodeType::Terrain, s_MakeTerrain);
}

} // namespace tarnel::demo
