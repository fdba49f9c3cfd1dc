// The 2D nodes: Root2D opens a 2D scope where no scope is open; Shape2D and Text2D place a box
// or circle and a text in it, each handing its children its own transform, and their commands
// pass them to the 2D renderer. Coordinates are the 2D renderer's canvas units (1920 x 1080,
// y downward); angles are radians.

#include "engine/gpu/Image.h"
#include "engine/render/Font.h"
#include "runtime/common/Renderer2D.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <cmath>
#include <string>
#include <utility>

namespace tarnel::demo {

namespace {

// translate(translation) x rotate(angle) x scale(scale) as a 3x3 affine matrix.
glm::mat3 s_Local(const glm::vec2& translation, float angle, const glm::vec2& scale)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return glm::mat3(glm::vec3(c * scale.x, s * scale.x, 0.0f), glm::vec3(-s * scale.y, c * scale.y, 0.0f),
                     glm::vec3(translation, 1.0f));
}

// The local transform of a 2D node's pins, turned by `turn` x orientation.
glm::mat3 s_ReadLocal(const Node& node, NodeGraph& graph, double time, float turn)
{
    return s_Local(node.GetInput<glm::vec2>(graph, "translation", time),
                   turn * node.GetInput<float>(graph, "orientation", time),
                   node.GetInput<glm::vec2>(graph, "scale", time));
}

void s_AppendTransformPins2D(std::vector<Property>& pins, glm::vec2 translation, glm::vec2 scale,
                             std::int32_t orientationFlags)
{
    pins.push_back(AnimatedPin("translation", "Translation", "Transform", translation));
    pins.push_back(AnimatedPin("orientation", "Orientation", "Transform", 0.0f, orientationFlags));
    pins.push_back(AnimatedPin("scale", "Scale", "Transform", scale));
}

// An item's transform to the canvas: the parent scope's, then its own, turned the other way
// from a root's. It becomes the scope the item's children receive.
glm::mat3 s_PlaceItem(const Node& node, NodeGraph& graph, double time, NodeContext& context)
{
    const glm::mat3 world = std::get<Context2D>(*context).transform * s_ReadLocal(node, graph, time, -1.0f);
    context = Context2D{world};
    return world;
}

// A node placed in a 2D scope: it hands its children its own transform and appends the
// command that capture(node, graph, time, world transform) makes from its pins.
template <typename Capture>
Node s_MakeItem(NodeType type, std::vector<Property> pins, Capture capture)
{
    return MakeSceneNode(
        type, ScopeRule::Context2DOnly, std::move(pins),
        [capture](Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands) {
            const glm::mat3 world = s_PlaceItem(node, graph, time, context);
            commands.push_back(capture(node, graph, time, world));
            return true;
        });
}

Node s_MakeRoot2D()
{
    std::vector<Property> pins;
    s_AppendTransformPins2D(pins, glm::vec2(0.0f), glm::vec2(1.0f), PropertyFlagNone);
    return MakeSceneNode(NodeType::Root2D, ScopeRule::NoneOnly, std::move(pins),
                         [](Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList&) {
                             context = Context2D{s_ReadLocal(node, graph, time, 1.0f)};
                             return true;
                         });
}

// The strings of both commands are the node's pins (StringPin).
struct ShapeCommand {
    const std::string* imagePath = nullptr;
    std::int32_t type = 0;
    glm::mat3 world{1.0f};
    glm::vec4 color{1.0f};
    glm::vec2 uvOffset{0.0f};
    glm::vec2 uvScale{1.0f};

    void operator()(EvaluationBackend& backend, EvaluationContextBase& context) const
    {
        if (!CategoryEnabled(context, Category2D)) {
            return;
        }
        std::int32_t image = -1;
        if (const orv::gpu::Image* loaded = LoadNamedAsset<orv::gpu::Image>(backend.assets, *imagePath)) {
            image = loaded->GetBindlessHandle().index;
        }
        if (backend.renderer2D == nullptr) {
            return;
        }
        backend.renderer2D->AddShape({
            .type = static_cast<std::uint32_t>(type),
            .transform = world,
            .color = color,
            .imageIsMsdf = false,
            .msdfScale = 0.0f,
            .image = image,
            .uvOffset = uvOffset,
            .uvScale = uvScale,
        });
    }
};

Node s_MakeShape2D()
{
    std::vector<Property> pins;
    pins.push_back(ChoicePin("type", "Type", "Shape", {"Box", "Circle"}));
    pins.push_back(AssetPathPin("imagePath", "Image", "Shape", PinAssetKind::Image));
    pins.push_back(AnimatedPin("color", "Color", "Shape", glm::vec4(1.0f), PropertyFlagColor));
    pins.push_back(AnimatedPin("uvOffset", "UV Offset", "Shape", glm::vec2(0.0f)));
    pins.push_back(AnimatedPin("uvScale", "UV Scale", "Shape", glm::vec2(1.0f)));
    s_AppendTransformPins2D(pins, glm::vec2(910.0f, 490.0f), glm::vec2(100.0f), PropertyFlagAngle);
    return s_MakeItem(NodeType::Shape2D, std::move(pins),
                      [](const Node& node, NodeGraph& graph, double time, const glm::mat3& world) {
                          return ShapeCommand{
                              .imagePath = &StringPin(node, "imagePath"),
                              .type = node.GetInput<int>(graph, "type", time),
                              .world = world,
                              .color = node.GetInput<glm::vec4>(graph, "color", time),
                              .uvOffset = node.GetInput<glm::vec2>(graph, "uvOffset", time),
                              .uvScale = node.GetInput<glm::vec2>(graph, "uvScale", time),
                          };
                      });
}

struct TextCommand {
    const std::string* fontPath = nullptr;
    const std::string* text = nullptr;
    glm::mat3 world{1.0f};
    glm::vec4 color{1.0f};
    float spacing = 1.0f;

    void operator()(EvaluationBackend& backend, EvaluationContextBase& context) const
    {
        if (!CategoryEnabled(context, Category2D) || fontPath->empty()) {
            return;
        }
        const orv::render::Font* font = LoadNamedAsset<orv::render::Font>(backend.assets, *fontPath);
        if (backend.renderer2D == nullptr || font == nullptr) {
            return;
        }
        backend.renderer2D->AddText({
            .font = font,
            .text = *text,
            .transform = world,
            .color = color,
            .spacing = spacing,
        });
    }
};

Node s_MakeText2D()
{
    std::vector<Property> pins;
    pins.push_back(StaticPin("text", "Text", "Text", std::string("Text")));
    pins.push_back(AssetPathPin("fontPath", "Font", "Text", PinAssetKind::Font));
    pins.push_back(AnimatedPin("color", "Color", "Text", glm::vec4(1.0f), PropertyFlagColor));
    pins.push_back(AnimatedPin("spacing", "Spacing", "Text", 1.0f));
    s_AppendTransformPins2D(pins, glm::vec2(910.0f, 490.0f), glm::vec2(1.0f), PropertyFlagAngle);
    return s_MakeItem(NodeType::Text2D, std::move(pins),
                      [](const Node& node, NodeGraph& graph, double time, const glm::mat3& world) {
                          return TextCommand{
                              .fontPath = &StringPin(node, "fontPath"),
                              .text = &StringPin(node, "text"),
                              .world = world,
                              .color = node.GetInput<glm::vec4>(graph, "color", time),
                              .spacing = node.GetInput<float>(graph, "spacing", time),
                          };
                      });
}

} // namespace

void Register2DNodes()
{
    RegisterSceneNode(NodeType::Root2D, s_MakeRoot2D);
    RegisterSceneNode(NodeType::Shape2D, s_MakeShape2D);
    RegisterSceneNode(NodeType::Text2D, s_MakeText2D);
}

} // namespace tarnel::demo
