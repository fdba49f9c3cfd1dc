// The pins of the 3D transform, mesh, light and camera nodes: their order is the project
// file's, so names, labels, categories, flags, kinds and defaults are checked pin by pin.

#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::demo {
namespace {

struct PinRow {
    const char* name;
    const char* label;
    const char* category;
    std::int32_t flags;
    bool animated;
};

const std::vector<PinRow> kTransformRows = {
    {"translation", "Translation", "Transform", PropertyFlagNone, true},
    {"orientation", "Orientation", "Transform", PropertyFlagNone, true},
    {"scale", "Scale", "Transform", PropertyFlagNone, true},
};

std::vector<PinRow> WithTransform(std::vector<PinRow> rows)
{
    rows.insert(rows.end(), kTransformRows.begin(), kTransformRows.end());
    return rows;
}

Node MakeNode(NodeType type)
{
    RegisterTransformNodes();
    RegisterMeshNodes();
    RegisterLightCameraNodes();
    NodeGraph graph;
    graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, kRootId);
    return std::move(graph.nodes.back());
}

TEST(SceneNodePins, ComeInTheFileOrderWithTheirLabelsCategoriesAndFlags)
{
    struct Case {
        NodeType type;
        std::vector<PinRow> rows;
    };
    const Case cases[] = {
        {NodeType::Empty3D, kTransformRows},
        {NodeType::Mesh, WithTransform({
                             {"assetPath", "Asset path", "Mesh", PropertyFlagAssetPath, false},
                             {"materialName", "Material", "Mesh", PropertyFlagMaterialName, false},
                             {"animation", "Animation", "Mesh", PropertyFlagNone, false},
                         })},
        {NodeType::Light, WithTransform({
                              {"type", "Type", "Light", PropertyFlagSelector, false},
                              {"color", "Color", "Light", PropertyFlagColor, true},
                              {"intensity", "Intensity", "Light", PropertyFlagNone, true},
                              {"radius", "Source radius", "Light", PropertyFlagNone, true},
                              {"spotAngles", "Spot Angles", "Light", PropertyFlagNone, true},
                          })},
        {NodeType::Camera, WithTransform({
                               {"fov", "FOV", "Camera", PropertyFlagNone, true},
                               {"zBounds", "Depth bounds", "Camera", PropertyFlagNone, true},
                           })},
    };
    for (const Case& c : cases) {
        const Node node = MakeNode(c.type);
        ASSERT_EQ(node.properties.size(), c.rows.size()) << std::hex << static_cast<std::uint32_t>(c.type);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i].name);
            const PropertyInfo& info = node.properties[i].GetInfo();
            EXPECT_EQ(info.name, c.rows[i].name);
            EXPECT_EQ(info.displayName, c.rows[i].label);
            EXPECT_EQ(info.category, c.rows[i].category);
            EXPECT_EQ(info.flags, c.rows[i].flags);
            EXPECT_EQ(node.properties[i].IsAnimated(), c.rows[i].animated);
        }
    }
}

TEST(SceneNodePins, StartWithTheirDefaultsAndOptions)
{
    const Node mesh = MakeNode(NodeType::Mesh);
    ASSERT_EQ(mesh.properties[0].GetInfo().options.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(mesh.properties[0].GetInfo().options[0]), 1); // a mesh
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh.properties[i].GetValue<std::string>(), "");
    }
    EXPECT_EQ(mesh.properties[4].GetValue<glm::quat>(0.0), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(mesh.properties[5].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));

    const Node light = MakeNode(NodeType::Light);
    const auto& choices = light.properties[0].GetInfo().options;
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(std::get<std::string>(choices[0]), "Directional");
    EXPECT_EQ(std::get<std::string>(choices[1]), "Point");
    EXPECT_EQ(std::get<std::string>(choices[2]), "Spot");
    EXPECT_EQ(light.properties[0].GetValue<std::int32_t>(), 1);
    EXPECT_EQ(light.properties[1].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));
    EXPECT_EQ(light.properties[2].GetValue<float>(0.0), 10.0f);
    EXPECT_EQ(light.properties[3].GetValue<float>(0.0), 0.0f);
    EXPECT_EQ(light.properties[4].GetValue<glm::vec2>(0.0), glm::vec2(15.0f, 30.0f));

    const Node camera = MakeNode(NodeType::Camera);
    EXPECT_EQ(camera.properties[0].GetValue<float>(0.0), 45.0f);
    EXPECT_EQ(camera.properties[1].GetValue<glm::vec2>(0.0), glm::vec2(0.01f, 250.0f));
}

} // namespace
} // namespace tarnel::demo
