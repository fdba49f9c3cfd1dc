// The pins of the 3D transform, mesh, instancing, light, camera, environment, material and particle nodes: their
// order is the project file's, so names, labels, categories, flags, kinds and defaults are checked pin by pin.

#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::demo {
namespace {

// One expected pin: its name, display label, category, property flags and whether it is animated.
// The first test compares each field with the node's PropertyInfo and with IsAnimated.
struct PinRow {
    const char* name;
    const char* label;
    const char* category;
    std::int32_t flags;
    bool animated;
};

// The translation, orientation and scale pins, in that order. Nodes with a transform list them
// after their own pins; the SDF shape is the exception and lists them first.
const std::vector<PinRow> kTransformRows = {
    {"translation", "Translation", "Transform", PropertyFlagNone, true},
    {"orientation", "Orientation", "Transform", PropertyFlagNone, true},
    {"scale", "Scale", "Transform", PropertyFlagNone, true},
};

// Takes rows by value and appends the three transform rows, so the node's own pins come first;
// Light's five pins become eight, with "translation" at index 5.
std::vector<PinRow> WithTransform(std::vector<PinRow> rows)
{
    rows.insert(rows.end(), kTransformRows.begin(), kTransformRows.end());
    return rows;
}

// The atmosphere pins; the Sky node has "distanceScale" after "densityScale".
std::vector<PinRow> AtmosphereRows(bool sky)
{
    // The Atmosphere and Sky tables both start from these six rows in this order.
    std::vector<PinRow> rows = {
        {"atmosphereThickness", "Thickness", "Geometry", PropertyFlagNone, true},
        {"densityScale", "Density", "Geometry", PropertyFlagNone, true},
        {"rayleighColor", "Color", "Rayleigh", PropertyFlagColor, true},
        {"rayleighStrength", "Strength##rayleighStrength", "Rayleigh", PropertyFlagNone, true},
        {"mieStrength", "Strength##mieStrength", "Mie", PropertyFlagNone, true},
        {"mieAnisotropy", "Anisotropy", "Mie", PropertyFlagNone, true},
    };
    if (sky) {
        // Inserting at begin() + 2 puts "distanceScale" right after "densityScale", so Sky has
        // seven pins and every later pin shifts by one; "rayleighColor" moves from index 2 to
        // index 3, as the defaults test expects.
        rows.insert(rows.begin() + 2, {"distanceScale", "Distance scale", "Geometry", PropertyFlagNone, true});
    }
    return rows;
}

// The Mesh node's pins, then the instancing node's own.
std::vector<PinRow> MeshAnd(std::vector<PinRow> own)
{
    // The Mesh node's three pins come first, then the transform, so an instancing node's own pins
    // start at index 6; MeshAnd({}) is the plain Mesh node with six pins.
    std::vector<PinRow> rows = WithTransform({
        {"assetPath", "Asset path", "Mesh", PropertyFlagAssetPath, false},
        {"materialName", "Material", "Mesh", PropertyFlagMaterialName, false},
        {"animation", "Animation", "Mesh", PropertyFlagNone, false},
    });
    // The instancing node's own rows go last, keeping the order the caller listed them in.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The three set-operation nodes share these rows and differ only in the category string, which is
// each operation's name.
std::vector<PinRow> SdfOperatorRows(const char* category)
{
    return {
        {"variant", "Variant", category, PropertyFlagSelector, false},
        {"r", "Radius", category, PropertyFlagNone, true},
        {"n", "Element count", category, PropertyFlagNone, true},
    };
}

// Builds a fresh node of one type in a throwaway graph. Every registration call runs for each
// node, so any type in the tables can be created whichever test runs first.
Node MakeNode(NodeType type)
{
    RegisterTransformNodes();
    RegisterMeshNodes();
    RegisterLightCameraNodes();
    RegisterInstancingNodes();
    RegisterParticleNodes();
    RegisterSdfNodes();
    RegisterEnvironmentNodes();
    RegisterMaterialOverrideNodes();
    NodeGraph graph;
    // The node is read back as the graph's last entry and moved out, so the returned Node outlives
    // the local graph.
    graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, kRootId);
    return std::move(graph.nodes.back());
}

// Checks every listed node type pin by pin in list order, because a pin's index is its position in
// the project file.
TEST(SceneNodePins, ComeInTheFileOrderWithTheirLabelsCategoriesAndFlags)
{
    struct Case {
        NodeType type;
        std::vector<PinRow> rows;
    };
    // Each case pairs a node type with its full expected pin list. The helpers build the shared
    // parts, so a change to the transform or mesh pins shows up in every node that uses them.
    const Case cases[] = {
        {NodeType::Empty3D, kTransformRows},
        {NodeType::Mesh, MeshAnd({})},
        {NodeType::MeshArray, MeshAnd({
                                  {"arrayCount", "Count", "Array", PropertyFlagNone, false},
                                  {"arrayT", "Array Translation", "Array", PropertyFlagNone, true},
                                  {"arrayR", "Array Orientation", "Array", PropertyFlagNone, true},
                                  {"arrayS", "Array Scale", "Array", PropertyFlagNone, true},
                                  {"arrayAlternateRotation", "arrayAlternateR", "Array", PropertyFlagNone, false},
                              })},
        {NodeType::MeshTarnel,
         MeshAnd({
             {"tarnelSeed", "Seed##tarnelSeed", "Tarnel", PropertyFlagNone, false},
             {"tarnelCount", "Count##tarnelCount", "Tarnel", PropertyFlagNone, false},
             {"tarnelExtent", "Extent##tarnelExtent", "Tarnel", PropertyFlagNone, true},
             {"tarnelTranslation", "Translation##tarnelTranslation", "Tarnel", PropertyFlagNone, true},
             {"tarnelOrientation", "Orientation##tarnelOrientation", "Tarnel", PropertyFlagNone, true},
             {"tarnelRandomOrientationIncrement", "Orientation randomize##tarnelRandomOrientationIncrement", "Tarnel",
              PropertyFlagNone, true},
         })},
        {NodeType::MeshScatter,
         MeshAnd({
             {"scatterCount", "Count##scatterCount", "Scatter", PropertyFlagNone, false},
             {"scatterSeed", "Seed##scatterSeed", "Scatter", PropertyFlagNone, false},
             {"scatterOrigin", "Origin##scatterOrigin", "Scatter", PropertyFlagNone, true},
             {"scatterScale", "Scale##scatterScale", "Scatter", PropertyFlagNone, true},
             {"scatterRandomOrientationIncrement", "Orientation randomize##scatterRandomOrientationIncrement",
              "Scatter", PropertyFlagNone, true},
         })},
        {NodeType::MeshArc, MeshAnd({
                                {"arcCount", "Count##arcCount", "Arc", PropertyFlagNone, false},
                                {"arcSeed", "Seed##arcSeed", "Arc", PropertyFlagNone, false},
                                {"arcRadius", "Radius min/max##arcRadius", "Arc", PropertyFlagNone, true},
                                {"arcAngle", "Angle min/max##arcRadius", "Arc", PropertyFlagNone, true},
                                {"arcRandomize", "Randomize##arcRandomize", "Arc", PropertyFlagNone, false},
                                {"localOrientation", "Local orientation", "Arc", PropertyFlagNone, true},
                            })},
        {NodeType::ParticleSystem,
         {
             {"maxParticleCount", "Max count", "Particle system", PropertyFlagNone, false},
             {"maxAge", "Max age", "Particle system", PropertyFlagNone, false},
             {"maxAgeRandomness", "Max age randomness", "Particle system", PropertyFlagNone, false},
         }},
        {NodeType::ParticleEmitter_Point,
         {
             {"rate", "Rate", "Emission", PropertyFlagNone, true},
             {"initialVelocity", "Velocity", "Emission", PropertyFlagNone, true},
             {"velocityRandomization", "Velocity random", "Emission", PropertyFlagNone, true},
         }},
        {NodeType::ParticleEmitter_Primitive,
         {
             {"primitive", "Primitive", "Primitive shape", PropertyFlagSelector, false},
             {"size", "Size", "Primitive shape", PropertyFlagNone, true},
             {"rate", "Rate", "Primitive", PropertyFlagNone, true},
             {"initialVelocity", "Velocity", "Emission", PropertyFlagNone, true},
             {"velocityRandomization", "Velocity random", "Emission", PropertyFlagNone, true},
             {"emitOnSurface", "Emit on surface", "Emission", PropertyFlagNone, false},
         }},
        {NodeType::ParticleAffector_ConstantForce, {{"force", "Force", "Constant force", PropertyFlagNone, true}}},
        {NodeType::ParticleAffector_Dampen, {{"strength", "Strength", "Dampen", PropertyFlagNone, true}}},
        {NodeType::ParticleAffector_CurlNoise,
         {
             {"frequency", "Frequency", "Curl noise", PropertyFlagNone, true},
             {"strength", "Strength", "Curl noise", PropertyFlagNone, true},
             {"offset", "Offset", "Curl noise", PropertyFlagNone, true},
         }},
        {NodeType::ParticleRenderer,
         {
             {"imagePath", "Image", "Shading", PropertyFlagAssetPath, false},
             {"spritesheetSize", "Spritesheet size", "Shading", PropertyFlagNone, false},
             {"spritesheetAnimationSpeed", "Spritesheet speed", "Shading", PropertyFlagNone, false},
             {"tint", "Tint", "Shading", PropertyFlagColor, true},
             {"alphaFactor", "Alpha / self-illum.", "Shading", PropertyFlagNone, true},
             {"alphaCurve", "Alpha curve", "Shading", PropertyFlagNone, true},
             {"size", "Particle size", "Shading", PropertyFlagNone, true},
             {"oitFeatherStart", "Feathering", "Shading", PropertyFlagNone, false},
             {"emissiveOnly", "Emissive only", "Shading", PropertyFlagNone, false},
             {"rotation", "Initial angle", "Animation", PropertyFlagNone, true},
             {"rotationRandomness", "Initial angle randomness", "Animation", PropertyFlagNone, true},
             {"angularVelocity", "Angular velocity", "Animation", PropertyFlagNone, true},
             {"angularVelocityRandomness", "Angular velocity randomness", "Animation", PropertyFlagNone, true},
         }},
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
        {NodeType::SDFShape,
         {
             kTransformRows[0],
             kTransformRows[1],
             kTransformRows[2],
             {"aabbCenter", "Center", "AABB", PropertyFlagNone, true},
             {"aabbExtent", "Extent", "AABB", PropertyFlagNone, true},
             {"materialName", "Material", "Material", PropertyFlagMaterialName, false},
         }},
        {NodeType::SDFPrim_Sphere,
         {
             {"position", "Position", "SDF primitive", PropertyFlagNone, true},
             {"radius", "Radius", "SDF primitive", PropertyFlagNone, true},
         }},
        {NodeType::SDFPrim_Box,
         {
             {"position", "Position", "SDF primitive", PropertyFlagNone, true},
             {"size", "Size", "SDF primitive", PropertyFlagNone, true},
         }},
        {NodeType::SDFOp_Union, SdfOperatorRows("Union")},
        {NodeType::SDFOp_Intersection, SdfOperatorRows("Intersection")},
        {NodeType::SDFOp_Difference, SdfOperatorRows("Difference")},
        {NodeType::Environment,
         {
             {"imagePath", "Image", "Environment", PropertyFlagAssetPath, false},
             {"intensity", "Intensity", "Environment", PropertyFlagNone, true},
         }},
        {NodeType::Atmosphere, AtmosphereRows(false)},
        {NodeType::Sky, AtmosphereRows(true)},
        {NodeType::Terrain, {{"terrainPath", "Terrain", "Terrain", PropertyFlagAssetPath, false}}},
        {NodeType::MaterialOverride,
         {
             {"materialName", "Material", "Material", PropertyFlagMaterialName, false},
             {"baseColor", "Base Color", "Material", PropertyFlagColor, true},
             {"orm", "Metal/Rough", "Material", PropertyFlagNone, true},
             {"emissive", "Emissive", "Material", PropertyFlagColor, true},
         }},
    };
    for (const Case& c : cases) {
        const Node node = MakeNode(c.type);
        // A count mismatch stops the test here, before the loop below could index past the shorter
        // list. The message prints the node type in hex to show which case failed.
        ASSERT_EQ(node.properties.size(), c.rows.size()) << std::hex << static_cast<std::uint32_t>(c.type);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // Names the pin in any failure report, since pin names such as "rate", "size" and
            // "materialName" appear in several cases.
            SCOPED_TRACE(c.rows[i].name);
            const PropertyInfo& info = node.properties[i].GetInfo();
            EXPECT_EQ(info.name, c.rows[i].name);
            EXPECT_EQ(info.displayName, c.rows[i].label);
            EXPECT_EQ(info.category, c.rows[i].category);
            EXPECT_EQ(info.flags, c.rows[i].flags);
            // Animation is read from the property itself, not its info. Asset paths, material
            // names, selectors, counts and seeds are the pins the tables mark as not animated.
            EXPECT_EQ(node.properties[i].IsAnimated(), c.rows[i].animated);
        }
    }
}

// Reads pins by index, so the indices here follow the orders checked in the test above.
TEST(SceneNodePins, StartWithTheirDefaultsAndOptions)
{
    const Node mesh = MakeNode(NodeType::Mesh);
    // The Mesh asset-path pin carries exactly one option, an int. That option is what separates it
    // from the other asset-path pins, which carry different ints.
    ASSERT_EQ(mesh.properties[0].GetInfo().options.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(mesh.properties[0].GetInfo().options[0]), 1); // a mesh
    for (int i = 0; i < 3; ++i) {
        // The first three Mesh pins (asset path, material, animation) are strings that start
        // empty. They are read without a time argument, unlike the animated pins below, which are
        // read at time 0.0.
        EXPECT_EQ(mesh.properties[i].GetValue<std::string>(), "");
    }
    // Index 4 is orientation. glm::quat takes w first, so this is the identity rotation; index 5,
    // scale, starts at one on every axis.
    EXPECT_EQ(mesh.properties[4].GetValue<glm::quat>(0.0), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(mesh.properties[5].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));

    const Node light = MakeNode(NodeType::Light);
    const auto& choices = light.properties[0].GetInfo().options;
    // The Light type selector has three named choices, checked in order. Its stored default below
    // is the int 1.
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(std::get<std::string>(choices[0]), "Directional");
    EXPECT_EQ(std::get<std::string>(choices[1]), "Point");
    EXPECT_EQ(std::get<std::string>(choices[2]), "Spot");
    EXPECT_EQ(light.properties[0].GetValue<std::int32_t>(), 1);
    EXPECT_EQ(light.properties[1].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));
    EXPECT_EQ(light.properties[2].GetValue<float>(0.0), 10.0f);
    EXPECT_EQ(light.properties[3].GetValue<float>(0.0), 0.0f);
    // spotAngles holds two angles, checked as the pair 15 and 30.
    EXPECT_EQ(light.properties[4].GetValue<glm::vec2>(0.0), glm::vec2(15.0f, 30.0f));

    const Node grid = MakeNode(NodeType::MeshTarnel);
    // For MeshTarnel, indices 6, 7 and 8 are tarnelSeed, tarnelCount and tarnelExtent. The count
    // is an integer vector read without a time; the animated extent is read at a time.
    EXPECT_EQ(grid.properties[6].GetValue<std::int32_t>(), 1337);
    EXPECT_EQ(grid.properties[7].GetValue<glm::ivec3>(), glm::ivec3(3, 3, 1));
    EXPECT_EQ(grid.properties[8].GetValue<glm::vec3>(0.0), glm::vec3(1.0f, 1.0f, 0.0f));
    const Node arc = MakeNode(NodeType::MeshArc);
    // For MeshArc, index 6 is arcCount and index 9 is arcAngle. arcAngle's two components are the
    // min and max of the range, here 0 to 360.
    EXPECT_EQ(arc.properties[6].GetValue<std::int32_t>(), 8);
    EXPECT_EQ(arc.properties[9].GetValue<glm::vec2>(0.0), glm::vec2(0.0f, 360.0f));

    const Node primitive = MakeNode(NodeType::ParticleEmitter_Primitive);
    const auto& shapes = primitive.properties[0].GetInfo().options;
    // Of the three shape names, only the first and the last are checked.
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(std::get<std::string>(shapes[0]), "Circle");
    EXPECT_EQ(std::get<std::string>(shapes[2]), "Box");
    EXPECT_EQ(primitive.properties[0].GetValue<std::int32_t>(), 1); // a sphere
    const Node system = MakeNode(NodeType::ParticleSystem);
    // Index 0 of the particle system is maxParticleCount.
    EXPECT_EQ(system.properties[0].GetValue<std::int32_t>(), 65536);
    const Node sprites = MakeNode(NodeType::ParticleRenderer);
    // The renderer's image pin carries the int option 0, the same one the Environment image pin
    // carries below.
    EXPECT_EQ(std::get<std::int32_t>(sprites.properties[0].GetInfo().options[0]), 0); // an image
    EXPECT_EQ(sprites.properties[1].GetValue<glm::ivec2>(), glm::ivec2(1, 1));
    // Index 5 is alphaCurve, a four-component value.
    EXPECT_EQ(sprites.properties[5].GetValue<glm::vec4>(0.0), glm::vec4(0.1f, 0.1f, 2.0f, 2.0f));

    const Node camera = MakeNode(NodeType::Camera);
    // Camera's own pins come before its transform: index 0 is fov and index 1 is the near/far pair
    // of zBounds.
    EXPECT_EQ(camera.properties[0].GetValue<float>(0.0), 45.0f);
    EXPECT_EQ(camera.properties[1].GetValue<glm::vec2>(0.0), glm::vec2(0.01f, 250.0f));

    const Node shape = MakeNode(NodeType::SDFShape);
    // SDFShape lists the transform first, so its bounds start at index 3. Center 0 and extent 1
    // give a default box from -1 to 1, the bounds the SDF tests expect for a default shape.
    EXPECT_EQ(shape.properties[3].GetValue<glm::vec3>(0.0), glm::vec3(0.0f));
    EXPECT_EQ(shape.properties[4].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));
    EXPECT_EQ(shape.properties[5].GetValue<std::string>(), "");
    const Node sphere = MakeNode(NodeType::SDFPrim_Sphere);
    EXPECT_EQ(sphere.properties[0].GetValue<glm::vec3>(0.0), glm::vec3(0.0f));
    EXPECT_EQ(sphere.properties[1].GetValue<float>(0.0), 1.0f);
    const Node box = MakeNode(NodeType::SDFPrim_Box);
    // The box's size, at index 1 after position, defaults to 0.5 on each axis.
    EXPECT_EQ(box.properties[1].GetValue<glm::vec3>(0.0), glm::vec3(0.5f));
    const Node difference = MakeNode(NodeType::SDFOp_Difference);
    const auto& variants = difference.properties[0].GetInfo().options;
    // Five variants are listed; only Difference is checked here, and only its first and last
    // names.
    ASSERT_EQ(variants.size(), 5u);
    EXPECT_EQ(std::get<std::string>(variants[0]), "Basic");
    EXPECT_EQ(std::get<std::string>(variants[4]), "Stairs");
    EXPECT_EQ(difference.properties[0].GetValue<std::int32_t>(), 0);
    // The defaults r = 0.1 and n = 4 are the same ones the Operator helper in the SDF node tests
    // assumes.
    EXPECT_EQ(difference.properties[1].GetValue<float>(0.0), 0.1f);
    EXPECT_EQ(difference.properties[2].GetValue<float>(0.0), 4.0f);
    const Node environment = MakeNode(NodeType::Environment);
    EXPECT_EQ(std::get<std::int32_t>(environment.properties[0].GetInfo().options[0]), 0); // an image
    EXPECT_EQ(environment.properties[0].GetValue<std::string>(), "");
    EXPECT_EQ(environment.properties[1].GetValue<float>(0.0), 1.0f);
    const Node terrain = MakeNode(NodeType::Terrain);
    // The terrain asset pin carries the int option 4.
    EXPECT_EQ(std::get<std::int32_t>(terrain.properties[0].GetInfo().options[0]), 4); // a terrain
    EXPECT_EQ(terrain.properties[0].GetValue<std::string>(), "");
    const Node sky = MakeNode(NodeType::Sky);
    // Sky's first three pins are thickness, density and the inserted distanceScale. That puts the
    // color at index 3 and the three scattering floats at indices 4 to 6.
    const float skyDefaults[] = {1.094f, 1.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sky.properties[i].GetValue<float>(0.0), skyDefaults[i]);
    }
    EXPECT_EQ(sky.properties[3].GetValue<glm::vec3>(0.0), glm::vec3(0.3f, 0.5f, 1.0f));
    const float scatteringDefaults[] = {1.0f, 0.1f, 0.76f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sky.properties[4 + i].GetValue<float>(0.0), scatteringDefaults[i]);
    }
    const Node material = MakeNode(NodeType::MaterialOverride);
    // Unlike the asset-path pins, the material-name pin carries no option at all.
    EXPECT_TRUE(material.properties[0].GetInfo().options.empty());
    EXPECT_EQ(material.properties[0].GetValue<std::string>(), "");
    EXPECT_EQ(material.properties[1].GetValue<glm::vec3>(0.0), glm::vec3(1.0f));
    // orm holds two components, starting at 0 and 0.15.
    EXPECT_EQ(material.properties[2].GetValue<glm::vec2>(0.0), glm::vec2(0.0f, 0.15f));
    EXPECT_EQ(material.properties[3].GetValue<glm::vec3>(0.0), glm::vec3(0.0f));
}

} // namespace
} // namespace tarnel::demo
