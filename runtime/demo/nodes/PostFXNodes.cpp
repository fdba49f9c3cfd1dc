// The post-effect nodes: each evaluation reads the node's pins and queues its effect, with a
// parameter record of those values, on the frame's chain. They live under any scope and hand
// it to their children unchanged.

#include "engine/render/PostFXChain.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "runtime/postfx/ColourTransforms.h"
#include "runtime/postfx/MultiPassEffects.h"
#include "runtime/postfx/PostEffects.h"

#include <string_view>
#include <utility>

namespace tarnel::demo {

namespace {

// The command every post-effect node appends: queue Effect with the captured record.
template <typename Effect>
Command QueueEffect(const typename Effect::Params& params)
{
    return [params](EvaluationBackend& backend, EvaluationContextBase& context) {
        // When the PostFX category is off for this scope or the backend has no chain, the command
        // returns without queuing anything; it does not fail, and it checks again each time it
        // runs.
        if (!CategoryEnabled(context, CategoryPostFX) || backend.postFX == nullptr) {
            return;
        }
        // The record is the copy captured when the node was evaluated. The effect therefore gets
        // the pin values at that evaluation time, not values read when the command runs.
        backend.postFX->Add<Effect>(params);
    };
}

// A node of float and vec3 pins; `read` builds the record from the pins at the time.
template <typename Effect, typename Read>
void RegisterEffectNode(NodeType type, std::vector<Property> (*pins)(), Read read)
{
    // The factory keeps the type, the pin-list function and the reader. Each call builds a new
    // node with a new pin list from pins().
    RegisterSceneNode(type, [type, pins, read] {
        return MakeSceneNode(type, ScopeRule::Any, pins(),
                             [read](Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands) {
                                 // The pins are read again on every evaluation, so an animated pin
                                 // gives a new record each frame.
                                 commands.push_back(QueueEffect<Effect>(read(node, graph, time)));
                                 return true;
                             });
    });
}

template <typename Effect>
void RegisterPinlessEffect(NodeType type)
{
    RegisterSceneNode(type, [type] {
        // A pinless node gets a single command with a default-built record at creation. Evaluating
        // it queues the same record every time.
        return MakeCommandNode(static_cast<std::uint32_t>(type), QueueEffect<Effect>(typename Effect::Params{}));
    });
}

// Pin readers at the evaluation time.
struct Pins {
    // The struct holds references, so a Pins value must not outlive the node and graph handed to
    // the reader lambda.
    const Node& node;
    NodeGraph& graph;
    double time;

    // The name must match a pin in the node's list, or the reader asks for a pin that does not
    // exist.
    float F(std::string_view name) const { return node.GetInput<float>(graph, name, time); }
    glm::vec3 V(std::string_view name) const { return node.GetInput<glm::vec3>(graph, name, time); }
};

// Every float pin is animated. The flags go straight through, which is how the flare direction
// gets PropertyFlagAngle.
Property Float(std::string_view name, std::string_view label, std::string_view category, float value,
               std::int32_t flags = PropertyFlagNone)
{
    return AnimatedPin(name, label, category, value, flags);
}

// Vec3 pins take no flags and are always animated.
Property Vec3(std::string_view name, std::string_view label, std::string_view category, glm::vec3 value)
{
    return AnimatedPin(name, label, category, value);
}

// These names are the strings the Bloom reader passes to F. Renaming a pin here without changing
// the reader breaks the lookup.
std::vector<Property> BloomPins()
{
    constexpr std::string_view c = "Bloom";
    return {Float("threshold", "Threshold", c, 1.0f), Float("intensity", "Intensity", c, 1.0f),
            Float("radius", "Radius", c, 1.0f), Float("upsampleStrength", "Falloff", c, 1.0f)};
}

std::vector<Property> ColorGradingPins()
{
    constexpr std::string_view c = "Color grading";
    // There are nine pins, and ColorGradingParams takes them in this order: six floats, then lift,
    // gamma and gain.
    return {Float("exposure", "Exposure", c, 0.0f),
            Float("temperature", "Temperature", c, 0.0f),
            Float("tint", "Tint", c, 0.0f),
            Float("contrastPivot", "Contrast pivot", c, 0.5f),
            Float("contrastStrength", "Contrast", c, 1.0f),
            Float("saturation", "Saturation", c, 1.0f),
            Vec3("lift", "Lift", c, glm::vec3(0.0f)),
            Vec3("gamma", "Gamma", c, glm::vec3(1.0f)),
            Vec3("gain", "Gain", c, glm::vec3(1.0f))};
}

std::vector<Property> VignettePins()
{
    constexpr std::string_view c = "Vignette";
    return {Float("intensity", "Intensity", c, 0.5f), Float("smoothness", "Smoothness", c, 1.2f)};
}

std::vector<Property> AgXPins()
{
    constexpr std::string_view c = "AgX";
    // The vec3 pins come before the floats. This matches the order the TonemapAGX reader builds
    // its record in.
    return {Vec3("slope", "Slope", c, glm::vec3(1.0f)), Vec3("offset", "Offset", c, glm::vec3(0.0f)),
            Vec3("power", "Power", c, glm::vec3(1.0f)), Float("saturation", "Saturation", c, 1.0f),
            Float("exposure", "Exposure (EV)", c, 0.0f)};
}

std::vector<Property> FlarePins()
{
    constexpr std::string_view c = "Anisotropic flare";
    // Direction is an angle pin. Its value goes into the record unchanged.
    return {Float("threshold", "Threshold", c, 1.0f), Float("intensity", "Intensity", c, 1.0f),
            Float("length", "Length", c, 1.0f), Float("direction", "Direction", c, 0.0f, PropertyFlagAngle),
            Float("upsampleStrength", "Falloff", c, 1.0f)};
}

std::vector<Property> DepthOfFieldPins()
{
    constexpr std::string_view c = "Depth of field";
    // The labels give the units: millimetres for focal length and sensor height, metres for focus
    // distance. The values are passed on without conversion.
    return {Float("focalLength", "Focal length (mm)", c, 30.0f), Float("fNumber", "F-number", c, 2.8f),
            Float("focusDistance", "Focus distance (m)", c, 1.5f),
            Float("sensorHeight", "Sensor height (mm)", c, 24.0f)};
}

std::vector<Property> MotionBlurPins()
{
    return {Float("strength", "Strength", "Motion blur", 1.0f)};
}

} // namespace

void RegisterPostFXNodes()
{
    using namespace tarnel::postfx;
    // Grayscale, Tonemap and FXAA have no pins and always queue their default parameters.
    RegisterPinlessEffect<Grayscale>(NodeType::FXGrayscale);
    RegisterPinlessEffect<Tonemap>(NodeType::FXTonemap);
    RegisterPinlessEffect<FXAA>(NodeType::FXFXAA);

    RegisterEffectNode<Bloom>(NodeType::FXBloom, BloomPins, [](const Node& n, NodeGraph& g, double t) {
        const Pins p{n, g, t};
        // A braced list is evaluated left to right, so the pins are read in field order. The
        // record's field order must match the order given here.
        return BloomParams{p.F("threshold"), p.F("intensity"), p.F("radius"), p.F("upsampleStrength")};
    });
    RegisterEffectNode<ColorGrading>(
        NodeType::FXColorGrading, ColorGradingPins, [](const Node& n, NodeGraph& g, double t) {
            const Pins p{n, g, t};
            // Each position in this list fills the field at the same position. Swapping two floats
            // would silently send one value to the other's field, since all six are float.
            return ColorGradingParams{
                p.F("exposure"),   p.F("temperature"), p.F("tint"),  p.F("contrastPivot"), p.F("contrastStrength"),
                p.F("saturation"), p.V("lift"),        p.V("gamma"), p.V("gain")};
        });
    RegisterEffectNode<Vignette>(NodeType::FXVignette, VignettePins, [](const Node& n, NodeGraph& g, double t) {
        const Pins p{n, g, t};
        return VignetteParams{p.F("intensity"), p.F("smoothness")};
    });
    RegisterEffectNode<TonemapAGX>(NodeType::FXTonemapAGX, AgXPins, [](const Node& n, NodeGraph& g, double t) {
        const Pins p{n, g, t};
        // slope, offset and power are vec3 pins; saturation and exposure are floats.
        return TonemapAGXParams{p.V("slope"), p.V("offset"), p.V("power"), p.F("saturation"), p.F("exposure")};
    });
    // The pins are read in their order; the record puts the fifth pin (falloff) before the
    // fourth (direction).
    RegisterEffectNode<AnisotropicFlare>(
        NodeType::FXAnisotropicFlare, FlarePins, [](const Node& n, NodeGraph& g, double t) {
            const Pins p{n, g, t};
            const float threshold = p.F("threshold");
            const float intensity = p.F("intensity");
            const float length = p.F("length");
            const float direction = p.F("direction");
            const float falloff = p.F("upsampleStrength");
            return AnisotropicFlareParams{threshold, intensity, length, falloff, direction};
        });
    RegisterEffectNode<DepthOfField>(
        NodeType::FXDepthOfField, DepthOfFieldPins, [](const Node& n, NodeGraph& g, double t) {
            const Pins p{n, g, t};
            // All four values are copied into the record as read; no check is made here for zero
            // or negative values.
            return DepthOfFieldParams{p.F("focalLength"), p.F("fNumber"), p.F("focusDistance"), p.F("sensorHeight")};
        });
    RegisterEffectNode<MotionBlur>(NodeType::FXMotionBlur, MotionBlurPins, [](const Node& n, NodeGraph& g, double t) {
        const Pins p{n, g, t};
        // One pin fills a one-field record.
        return MotionBlurParams{p.F("strength")};
    });
}

} // namespace tarnel::demo
