// The Light node hands one light record with its world transform to the 3D renderer every
// frame; the Camera node builds the view and projection and sets them as the frame's camera.

#include "engine/render/RendererBase.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <cmath>
#include <utility>
#include <vector>

namespace tarnel::demo {

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

bool s_EvaluateLight(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const glm::mat4 world = ReadWorldTransform(node, graph, time, context);
    const orv::render::LightDesc light{
        .type = node.GetInput<std::int32_t>(graph, "type", time),
        .color = node.GetInput<glm::vec3>(graph, "color", time),
        .intensity = node.GetInput<float>(graph, "intensity", time),
        .spotAngles = node.GetInput<glm::vec2>(graph, "spotAngles", time) * kRadiansPerDegree,
        .radius = node.GetInput<float>(graph, "radius", time),
    };
    WriteScope3D(context, world);
    commands.push_back([light, world](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D) || backend.renderer == nullptr) {
            return;
        }
        backend.renderer->AddLight(light, world);
    });
    return true;
}

Node s_MakeLight()
{
    std::vector<Property> pins;
    pins.push_back(ChoicePin("type", "Type", "Light", {"Directional", "Point", "Spot"}, 1));
    pins.push_back(AnimatedPin("color", "Color", "Light", glm::vec3(1.0f), PropertyFlagColor));
    pins.push_back(AnimatedPin("intensity", "Intensity", "Light", 10.0f));
    pins.push_back(AnimatedPin("radius", "Source radius", "Light", 0.0f));
    pins.push_back(AnimatedPin("spotAngles", "Spot Angles", "Light", glm::vec2(15.0f, 30.0f)));
    AppendTransformPins(pins);
    return MakeSceneNode(NodeType::Light, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateLight);
}

// Right-handed perspective with a vertical field of view in degrees: view depth -near maps to
// 0 and -far to 1; the camera looks along -Z with +Y up.
glm::mat4 s_Projection(float fovDegrees, glm::vec2 zBounds, float aspect)
{
    const float nearZ = zBounds.x;
    const float farZ = zBounds.y;
    const float t = std::tan(fovDegrees * kRadiansPerDegree * 0.5f);
    glm::mat4 projection(0.0f);
    projection[0][0] = 1.0f / (t * aspect);
    projection[1][1] = 1.0f / t;
    projection[2][2] = farZ / (nearZ - farZ);
    projection[2][3] = -1.0f;
    projection[3][2] = -(farZ * nearZ) / (farZ - nearZ);
    return projection;
}

bool s_IsFinite(const glm::mat4& matrix)
{
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            if (!std::isfinite(matrix[column][row])) {
                return false;
            }
        }
    }
    return true;
}

Command s_CameraCommand(float fov, glm::vec2 zBounds, const glm::mat4& view)
{
    return [fov, zBounds, view](EvaluationBackend& backend, EvaluationContextBase& scope) {
        if (!CategoryEnabled(scope, CategoryScene3D)) {
            return;
        }
        const glm::mat4 projection = s_Projection(fov, zBounds, backend.aspectRatio);
        if (backend.renderer == nullptr) {
            return;
        }
        // A transform without an inverse (a zero scale), equal depth bounds or a zero field
        // of view give no usable camera: the frame keeps whichever camera was set before, or
        // none, instead of matrices full of Inf and NaN.
        if (!s_IsFinite(view) || !s_IsFinite(projection)) {
            return;
        }
        backend.renderer->SetCamera(view, projection);
    };
}

bool s_EvaluateCamera(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    const glm::mat4 world = ReadWorldTransform(node, graph, time, context);
    const glm::vec2 zBounds = node.GetInput<glm::vec2>(graph, "zBounds", time);
    const float fov = node.GetInput<float>(graph, "fov", time);
    WriteScope3D(context, world);
    // The full inverse: a scale or shear of the chain is inverted too.
    commands.push_back(s_CameraCommand(fov, zBounds, glm::inverse(world)));
    return true;
}

Node s_MakeCamera()
{
    std::vector<Property> pins;
    pins.push_back(AnimatedPin("fov", "FOV", "Camera", 45.0f));
    pins.push_back(AnimatedPin("zBounds", "Depth bounds", "Camera", glm::vec2(0.01f, 250.0f)));
    AppendTransformPins(pins);
    return MakeSceneNode(NodeType::Camera, ScopeRule::Scene3DOrNone, std::move(pins), s_EvaluateCamera);
}

} // namespace

void RegisterLightCameraNodes()
{
    RegisterSceneNode(NodeType::Light, s_MakeLight);
    RegisterSceneNode(NodeType::Camera, s_MakeCamera);
}

} // namespace tarnel::demo
