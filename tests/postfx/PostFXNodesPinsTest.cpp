// The post-effect nodes with pins: each command queues its effect with a record of the pin
// values read at the evaluation time, in the record's own field order.

#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "runtime/postfx/ColourTransforms.h"
#include "runtime/postfx/MultiPassEffects.h"
#include "runtime/postfx/PostEffects.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace tarnel::postfx {
namespace {

// The bytes of a parameter record.
template <typename Params>
std::vector<std::byte> Bytes(const Params& params)
{
    // Copies all sizeof(Params) bytes, so a queued record matches only if every field sits at the
    // same place with the same value, which makes field order part of the comparison.
    std::vector<std::byte> bytes(sizeof(Params));
    std::memcpy(bytes.data(), &params, sizeof(Params));
    return bytes;
}

class PostFXNodePins : public orv::render::test::GpuFixture {
protected:
    // Registration runs in the fixture constructor, so it has already happened when each test
    // creates its nodes of these types.
    PostFXNodePins() { demo::RegisterPostFXNodes(); }

    // Makes a node of the type, gives pin i the value i + 1 (a vec3 pin (i + 1, i + 1.25,
    // i + 1.5)), evaluates it and runs its command against the chain.
    void QueueNumberedNode(demo::NodeType type)
    {
        // Example: pin 3 gets 4.0, and a vec3 pin at index 0 gets (1, 1.25, 1.5); the test bodies
        // derive their expected records from this numbering.
        demo::NodeGraph graph;
        graph.CreateNode(static_cast<std::uint32_t>(type), demo::kNoId, demo::kRootId);
        auto& pins = graph.nodes.back().properties;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const float v = static_cast<float>(i + 1);
            // The pin is viewed as demo::Property::Base and element 1 is its animated-value
            // variant. The code handles only the float and vec3 alternatives; any other
            // alternative makes std::get throw and fails the test.
            auto& animated = std::get<1>(static_cast<demo::Property::Base&>(pins[i]));
            if (auto* f = std::get_if<demo::AnimatedProperty<float>>(&animated)) {
                f->value = v;
            } else {
                std::get<demo::AnimatedProperty<glm::vec3>>(animated).value = glm::vec3(v, v + 0.25f, v + 0.5f);
            }
        }
        demo::CommandList commands;
        graph.Evaluate(0.0, commands);
        // This ASSERT returns only from this helper, not from the test, so the caller goes on to
        // check the chain's queue.
        ASSERT_EQ(commands.size(), 1u);
        // Only postFX is set on the backend, and running the command queues the node's effect into
        // this fixture's chain.
        demo::EvaluationBackend backend;
        backend.postFX = &chain;
        demo::DummyEvaluationContext context;
        commands.front()(backend, context);
    }

    // The helper and the test bodies share this one chain, so effects queued through nodes build
    // up in it until an Execute runs.
    orv::render::PostFXChain chain{device};
};

TEST_F(PostFXNodePins, CommandsQueueTheirPinValuesInRecordOrder)
{
    const auto v = [](float i) { return glm::vec3(i, i + 0.25f, i + 0.5f); };
    struct Case {
        demo::NodeType type;
        std::uint64_t key;
        std::vector<std::byte> record;
    };
    // Each record is built from the numbered pin values in the record's field order. For AgX,
    // slope, offset and power are vec3 pins 1 to 3, then saturation 4 and exposure 5.
    const std::vector<Case> cases{
        {demo::NodeType::FXBloom, Bloom::Name(), Bytes(BloomParams{1, 2, 3, 4})},
        {demo::NodeType::FXColorGrading, ColorGrading::Name(),
         Bytes(ColorGradingParams{1, 2, 3, 4, 5, 6, v(7), v(8), v(9)})},
        {demo::NodeType::FXVignette, Vignette::Name(), Bytes(VignetteParams{1, 2})},
        {demo::NodeType::FXTonemapAGX, TonemapAGX::Name(), Bytes(TonemapAGXParams{v(1), v(2), v(3), 4, 5})},
        // The falloff (fifth pin, 5) comes before the direction (fourth pin, 4) in the record.
        {demo::NodeType::FXAnisotropicFlare, AnisotropicFlare::Name(), Bytes(AnisotropicFlareParams{1, 2, 3, 5, 4})},
        {demo::NodeType::FXDepthOfField, DepthOfField::Name(), Bytes(DepthOfFieldParams{1, 2, 3, 4})},
        {demo::NodeType::FXMotionBlur, MotionBlur::Name(), Bytes(MotionBlurParams{1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<std::uint32_t>(c.type)));
        QueueNumberedNode(c.type);
        ASSERT_EQ(chain.GetQueue().size(), 1u);
        // The queued entry must point at the chain's own effect for the key. The next check rules
        // out both sides being null, which would also pass here.
        EXPECT_EQ(chain.GetQueue().front().effect, chain.FindEffect(c.key));
        EXPECT_NE(chain.FindEffect(c.key), nullptr);
        const auto& params = chain.GetQueue().front().params;
        EXPECT_EQ(params, c.record);
        auto input = MakeFlat(8, 8, glm::vec4(0.5f));
        auto output = MakeFlat(8, 8, glm::vec4(0.0f));
        // Executing runs the queued effect, and the next case expects exactly one queued entry, so
        // it relies on Execute leaving the queue empty.
        Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, *input, *output, {}); });
    }
}

// Checks each node's pin names, labels, category and flags, and that the default pins give the
// parameter record's default value.
TEST_F(PostFXNodePins, PinsKeepTheirOrderNamesLabelsAndDefaults)
{
    using Pin = std::pair<const char*, const char*>; // name, label
    struct Case {
        demo::NodeType type;
        const char* category;
        std::vector<Pin> pins;
        std::vector<std::byte> defaults; // the record the default pins give
    };
    const std::vector<Case> cases{
        {demo::NodeType::FXBloom,
         "Bloom",
         {{"threshold", "Threshold"},
          {"intensity", "Intensity"},
          {"radius", "Radius"},
          {"upsampleStrength", "Falloff"}},
         Bytes(BloomParams{})},
        {demo::NodeType::FXColorGrading,
         "Color grading",
         {{"exposure", "Exposure"},
          {"temperature", "Temperature"},
          {"tint", "Tint"},
          {"contrastPivot", "Contrast pivot"},
          {"contrastStrength", "Contrast"},
          {"saturation", "Saturation"},
          {"lift", "Lift"},
          {"gamma", "Gamma"},
          {"gain", "Gain"}},
         Bytes(ColorGradingParams{})},
        {demo::NodeType::FXVignette,
         "Vignette",
         {{"intensity", "Intensity"}, {"smoothness", "Smoothness"}},
         Bytes(VignetteParams{})},
        {demo::NodeType::FXTonemapAGX,
         "AgX",
         {{"slope", "Slope"},
          {"offset", "Offset"},
          {"power", "Power"},
          {"saturation", "Saturation"},
          {"exposure", "Exposure (EV)"}},
         Bytes(TonemapAGXParams{})},
        {demo::NodeType::FXAnisotropicFlare,
         "Anisotropic flare",
         {{"threshold", "Threshold"},
          {"intensity", "Intensity"},
          {"length", "Length"},
          {"direction", "Direction"},
          {"upsampleStrength", "Falloff"}},
         Bytes(AnisotropicFlareParams{})},
        {demo::NodeType::FXDepthOfField,
         "Depth of field",
         {{"focalLength", "Focal length (mm)"},
          {"fNumber", "F-number"},
          {"focusDistance", "Focus distance (m)"},
          {"sensorHeight", "Sensor height (mm)"}},
         Bytes(DepthOfFieldParams{})},
        {demo::NodeType::FXMotionBlur, "Motion blur", {{"strength", "Strength"}}, Bytes(MotionBlurParams{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<std::uint32_t>(c.type)));
        demo::NodeGraph graph;
        graph.CreateNode(static_cast<std::uint32_t>(c.type), demo::kNoId, demo::kRootId);
        const auto& pins = graph.nodes.back().properties;
        // Ending the test on a count mismatch keeps c.pins[i] within range in the loop below.
        ASSERT_EQ(pins.size(), c.pins.size());
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const auto& info = pins[i].GetInfo();
            EXPECT_EQ(info.name, c.pins[i].first);
            EXPECT_EQ(info.displayName, c.pins[i].second);
            EXPECT_EQ(info.category, c.category);
            EXPECT_TRUE(pins[i].IsAnimated());
            // Only the flare's fourth pin, its direction, carries the angle flag. Every other pin
            // must have no flags.
            const bool angle = c.type == demo::NodeType::FXAnisotropicFlare && i == 3;
            EXPECT_EQ(info.flags, angle ? demo::PropertyFlagAngle : demo::PropertyFlagNone);
        }
        demo::CommandList commands;
        graph.Evaluate(0.0, commands);
        demo::EvaluationBackend backend;
        backend.postFX = &chain;
        demo::DummyEvaluationContext context;
        commands.front()(backend, context);
        // Nothing executes the chain in this test, so entries pile up across cases; back() is the
        // one the command just queued.
        const auto& params = chain.GetQueue().back().params;
        EXPECT_EQ(params, c.defaults);
    }
}

} // namespace
} // namespace tarnel::postfx
