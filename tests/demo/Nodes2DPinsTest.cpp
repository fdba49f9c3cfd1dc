// The 2D nodes' pins: their order is part of the project file format, so each node type's
// names, labels, categories, flags, options, kinds and defaults are checked in order.

#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarnel::demo {
namespace {

using Default = std::variant<std::int32_t, std::string, float, glm::vec2, glm::vec4>;

// One expected pin as the test compares it; the alternative held by value also decides whether the
// pin must be animated and which type GetValue is asked for.
struct Pin {
    const char* name;
    const char* label;
    const char* category;
    std::int32_t flags;
    Default value;
    std::vector<PropertyOption> options = {};
};

// Builds the three transform pins in format order: translation, orientation, scale. Orientation's
// default is always the float 0 and only its flags come from the caller.
std::vector<Pin> s_TransformPins(glm::vec2 translation, glm::vec2 scale, std::int32_t orientationFlags)
{
    return {{"translation", "Translation", "Transform", PropertyFlagNone, translation},
            {"orientation", "Orientation", "Transform", orientationFlags, 0.0f},
            {"scale", "Scale", "Transform", PropertyFlagNone, scale}};
}

// Root2D returns only the transform pins. Shape2D, and any other type through the default branch,
// gets its own pins followed by a second transform block at translation (910, 490) with
// orientation flagged as an angle.
std::vector<Pin> s_Expected(NodeType type)
{
    std::vector<Pin> pins;
    switch (type) {
    case NodeType::Root2D:
        // The early return keeps Root2D from getting the appended transform block below, so its
        // list is exactly three pins.
        return s_TransformPins(glm::vec2(0.0f), glm::vec2(1.0f), PropertyFlagNone);
    case NodeType::Shape2D:
        // The selector's default 0 picks the first option, "Box". The asset path pin carries its
        // asset kind as a single integer option.
        pins = {{"type", "Type", "Shape", PropertyFlagSelector, 0, {std::string("Box"), std::string("Circle")}},
                {"imagePath", "Image", "Shape", PropertyFlagAssetPath, std::string(), {std::int32_t{0}}},
                {"color", "Color", "Shape", PropertyFlagColor, glm::vec4(1.0f)},
                {"uvOffset", "UV Offset", "Shape", PropertyFlagNone, glm::vec2(0.0f)},
                {"uvScale", "UV Scale", "Shape", PropertyFlagNone, glm::vec2(1.0f)}};
        break;
    // In the test this branch is reached only by Text2D, but any type other than Root2D and
    // Shape2D would be expected to have these pins.
    default:
        pins = {{"text", "Text", "Text", PropertyFlagNone, std::string("Text")},
                {"fontPath", "Font", "Text", PropertyFlagAssetPath, std::string(), {std::int32_t{3}}},
                {"color", "Color", "Text", PropertyFlagColor, glm::vec4(1.0f)},
                {"spacing", "Spacing", "Text", PropertyFlagNone, 1.0f}};
        break;
    }
    // Shape2D's scale default is (100, 100); Text2D's is (1, 1).
    const glm::vec2 scale = type == NodeType::Shape2D ? glm::vec2(100.0f) : glm::vec2(1.0f);
    // Appended after the family's own pins, so the transform pins always end the list.
    for (Pin& pin : s_TransformPins(glm::vec2(910.0f, 490.0f), scale, PropertyFlagAngle)) {
        pins.push_back(std::move(pin));
    }
    return pins;
}

TEST(Nodes2DPins, EachTypeHasItsPinsInOrderWithTheirHeadersKindsAndDefaults)
{
    // Registers the node factories so that CreateNode below can build each type.
    RegisterSceneNodeLibrary();
    for (NodeType type : {NodeType::Root2D, NodeType::Shape2D, NodeType::Text2D}) {
        NodeGraph graph;
        // The new node is appended to graph.nodes, which is why the next line takes back().
        graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, kRootId);
        const std::vector<Property>& pins = graph.nodes.back().properties;
        const std::vector<Pin> expected = s_Expected(type);
        // This is an ASSERT so that indexing expected[i] below can never run past the expected
        // list; the type code is printed in hex.
        ASSERT_EQ(pins.size(), expected.size()) << std::hex << static_cast<std::uint32_t>(type);
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const PropertyInfo& info = pins[i].GetInfo();
            const Pin& want = expected[i];
            SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(type) << " pin " << want.name);
            EXPECT_EQ(info.name, want.name);
            EXPECT_EQ(info.displayName, want.label);
            EXPECT_EQ(info.category, want.category);
            EXPECT_EQ(info.flags, want.flags);
            EXPECT_EQ(info.options, want.options);
            // Strings and ints are static; every float and vector is animated.
            const bool isStatic =
                std::holds_alternative<std::int32_t>(want.value) || std::holds_alternative<std::string>(want.value);
            // For example, Shape2D's "type" holds the int 0 and must be static, while its "color"
            // holds a vec4 and must be animated.
            EXPECT_EQ(pins[i].IsAnimated(), !isStatic);
            std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    // Animatable types are read at time 0.0; static strings and ints are read
                    // without a time.
                    if constexpr (Animatable<T>) {
                        EXPECT_EQ(pins[i].GetValue<T>(0.0), value);
                    } else {
                        EXPECT_EQ(pins[i].GetValue<T>(), value);
                    }
                },
                want.value);
        }
    }
}

} // namespace
} // namespace tarnel::demo
