// The renderer's scene interface on its shared device: light elements as the shaders read
// them, the 64-light cap, the end-of-frame reset, previous-frame transforms, the camera
// checks, the image lookup and the mesh table.

#include "RendererTestSupport.h"

#include <limits>

namespace tarnel::common::test {
namespace {

using orv::render::LightDesc;

// Scene tests share one renderer through RendererSuite, so each starts from the state TearDown
// leaves: the frame ended, no capture hook, indirect lighting on.
class SceneInterface : public RendererSuite {
protected:
    // The view reads from `copy`, so each call takes a fresh snapshot of the renderer's light
    // array; each test reads a view before calling again with the same buffer.
    static orv::gpu::ShaderStructView LightElement(std::vector<std::uint8_t>& copy, std::size_t index)
    {
        const auto array = Renderer().GetLightArray();
        copy.assign(array.begin(), array.end());
        return orv::gpu::ShaderStructView::Element(Renderer().GetLightLayout(), copy, index);
    }

    static void SetTestCamera()
    {
        // The 32 by 18 projection matches the outputs these tests render into.
        Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0), glm::vec3(0, 1, 0)), Projection(32, 18));
    }
};

TEST_F(SceneInterface, LightElementsMatchTheShaderLayout)
{
    // Member offsets are checked by name, so a change to the light struct's members, their order
    // or their padding fails here; position, direction and color sit 16 bytes apart although each
    // holds three floats.
    EXPECT_EQ(Renderer().GetLightLayout().size, 68u);
    const std::pair<const char*, std::uint32_t> offsets[] = {
        {"type", 0},       {"position", 4},        {"direction", 20},      {"color", 36},
        {"intensity", 52}, {"spotInnerAngle", 56}, {"spotOuterAngle", 60}, {"radius", 64}};
    for (const auto& [name, offset] : offsets) {
        ASSERT_NE(Renderer().GetLightLayout().FindMember(name), nullptr) << name;
        EXPECT_EQ(Renderer().GetLightLayout().FindMember(name)->offset, offset) << name;
    }
}

TEST_F(SceneInterface, LightsAreConvertedAsTheyAreAdded)
{
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
    Renderer().AddLight(
        {.type = 2, .color = {1, 0.5f, 0.25f}, .intensity = 3, .spotAngles = {0.5f, 0.2f}, .radius = 0.5f}, placed);
    // The angles are given here in the other order; the loop below expects the same stored pair
    // for both lights, so the smaller angle becomes the inner one and both are stored as cosines.
    Renderer().AddLight({.type = 2, .spotAngles = {0.2f, 0.5f}}, glm::mat4(1.0f));
    Renderer().AddLight({.type = 0, .radius = 0.5f}, glm::mat4(1.0f));
    ASSERT_EQ(Renderer().GetLightCount(), 3u);
    std::vector<std::uint8_t> copy;
    for (std::size_t i : {0, 1}) {
        const auto light = LightElement(copy, i);
        EXPECT_FLOAT_EQ(light["spotInnerAngle"].Get<float>(), std::cos(0.2f)) << i;
        EXPECT_FLOAT_EQ(light["spotOuterAngle"].Get<float>(), std::cos(0.5f)) << i;
    }
    // The transform is the translation times the rotation, so the rotation turns the direction
    // while the position stays at the translation (1, 2, 3).
    auto first = LightElement(copy, 0);
    EXPECT_EQ(first["type"].Get<std::int32_t>(), 2);
    EXPECT_EQ(first["position"].Get<glm::vec3>(), glm::vec3(1, 2, 3));
    const glm::vec3 direction = first["direction"].Get<glm::vec3>(); // local +z turned onto +x
    EXPECT_NEAR(direction.x, 1.0f, 1e-6f);
    EXPECT_NEAR(direction.z, 0.0f, 1e-6f);
    EXPECT_EQ(first["color"].Get<glm::vec3>(), glm::vec3(1, 0.5f, 0.25f));
    EXPECT_EQ(first["intensity"].Get<float>(), 3.0f);
    EXPECT_EQ(first["radius"].Get<float>(), 0.5f);
    auto second = LightElement(copy, 1);
    EXPECT_EQ(second["position"].Get<glm::vec3>(), glm::vec3(0));
    EXPECT_EQ(second["direction"].Get<glm::vec3>(), glm::vec3(0, 0, 1));
    // A point light added with radius 0.5 is stored with this much smaller radius, so radius is
    // not copied as given for every type.
    EXPECT_NEAR(LightElement(copy, 2)["radius"].Get<float>(), 0.0087265f, 1e-6f);
}

TEST_F(SceneInterface, PointLightsFlattenedAlongTheirAxisAreWrittenWithFiniteNumbers)
{
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    struct Case {
        const char* name;
        glm::mat4 transform;
        glm::vec3 position;
    };
    const Case cases[] = {
        {"under a parent scaled (1, 1, 0)", glm::scale(at, glm::vec3(1, 1, 0)), {1, 2, 3}},
        {"in a group scaled to 0", glm::scale(at, glm::vec3(0.0f)), {1, 2, 3}},
        {"under the zero matrix", glm::mat4(0.0f), {0, 0, 0}},
    };
    // Nine lights are added, three per case, yet the count below is three: under each flattened
    // transform only the type 1 light is kept.
    for (const Case& c : cases) {
        Renderer().AddLight({.type = 1, .color = glm::vec3(1), .intensity = 5}, c.transform);
        // The same flattening leaves out the lights that need a direction.
        Renderer().AddLight({.type = 2, .color = glm::vec3(1), .intensity = 5}, c.transform);
        Renderer().AddLight({.type = 0, .color = glm::vec3(1), .intensity = 5}, c.transform);
    }
    ASSERT_EQ(Renderer().GetLightCount(), std::size(cases));
    std::vector<std::uint8_t> copy;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto light = LightElement(copy, i);
        EXPECT_EQ(light["type"].Get<std::int32_t>(), 1) << cases[i].name;
        // The position follows the transform's translation, and the zero matrix gives the origin;
        // the direction stays the default +z with no NaN from normalising a zero vector.
        EXPECT_EQ(light["position"].Get<glm::vec3>(), cases[i].position) << cases[i].name;
        EXPECT_EQ(light["direction"].Get<glm::vec3>(), glm::vec3(0, 0, 1)) << cases[i].name;
        EXPECT_EQ(light["intensity"].Get<float>(), 5.0f) << cases[i].name;
    }
}

TEST_F(SceneInterface, LightsPastTheSixtyFourthAreLeftOutAndTheFrameStillRenders)
{
    // Seventy lights with intensity equal to their index, so the kept element 63 reading 63 shows
    // the first sixty-four are kept and the later six dropped.
    for (int i = 0; i < 70; ++i) {
        Renderer().AddLight({.type = 1, .color = glm::vec3(1), .intensity = float(i)}, glm::mat4(1.0f));
    }
    EXPECT_EQ(Renderer().GetLightCount(), 64u);
    std::vector<std::uint8_t> copy;
    EXPECT_EQ(LightElement(copy, 63)["intensity"].Get<float>(), 63.0f);
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
    SetTestCamera();
    auto output = MakeOutput(32, 18);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    // Render ends the frame itself, so the light list is empty afterwards even with lights beyond
    // the cap.
    EXPECT_EQ(Renderer().GetLightCount(), 0u);
}

TEST_F(SceneInterface, EndFrameResetsTheFrameAndKeepsWhatOutlivesIt)
{
    Renderer().SetEnvironmentMap(5, 2.0f);
    Renderer().SetAtmosphere({.planetRadius = 100000.0f, .atmosphereThickness = 2.0f});
    Renderer().AddLight({}, glm::mat4(1.0f));
    SetTestCamera();
    Renderer().SubmitSDFShape({.instructions = {orv::render::SDFPrimitive{.opcode = 0x1011}}}, glm::mat4(1.0f));
    EXPECT_TRUE(Renderer().HasCamera());
    // The top radius reads twice the planet radius here, so the thickness acts as a multiple of
    // the radius rather than a length added to it.
    EXPECT_EQ(Renderer().GetAtmosphereTopRadius(), 200000.0f);
    EXPECT_EQ(Renderer().GetSDFShapeSubmissions().size(), 1u);
    // After EndFrame the environment map id goes back to -1 while its intensity is kept;
    // atmosphere, camera, lights and SDF submissions are all cleared.
    Renderer().EndFrame();
    EXPECT_EQ(Renderer().GetEnvironmentMapId(), -1);
    EXPECT_EQ(Renderer().GetEnvironmentIntensity(), 2.0f);
    EXPECT_FALSE(Renderer().IsAtmosphereSet());
    EXPECT_FALSE(Renderer().HasCamera());
    EXPECT_EQ(Renderer().GetLightCount(), 0u);
    EXPECT_TRUE(Renderer().GetSDFShapeSubmissions().empty());
}

TEST_F(SceneInterface, AFrameWithNothingToDrawIsBlackWhateverTheOutputHeld)
{
    auto mesh = MakeQuad();
    orv::render::MeshInstance instance(mesh.get());
    struct Case {
        const char* name;
        bool camera;
        bool meshInstance;
    };
    // The cases run one after another on the shared renderer; each Render ends its frame, so a
    // mesh or camera from one case does not reach the next.
    for (const Case& c : {Case{"a mesh without a camera", false, true}, Case{"a camera without a scene", true, false},
                          Case{"nothing at all", false, false}}) {
        if (c.camera) {
            SetTestCamera();
        }
        if (c.meshInstance) {
            Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        }
        Renderer().AddLight({.type = 1, .color = glm::vec3(1), .intensity = 5}, glm::mat4(1.0f));
        auto output = MakeOutput(8, 4); // every texel -1 before the frame
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
        for (const glm::vec4& texel : ReadBack(*output)) {
            // Every texel was -1 before, so each reading opaque black shows the whole output is
            // written even when nothing is drawn.
            ASSERT_EQ(texel, glm::vec4(0, 0, 0, 1)) << c.name;
        }
        EXPECT_EQ(Renderer().GetLightCount(), 0u) << c.name << ": the frame still ends";
    }
}

TEST_F(SceneInterface, PreviousTransformsFollowTheLastFrameWithOrWithoutCamera)
{
    orv::render::MeshInstance instance;
    auto mesh = MakeQuad();
    instance = orv::render::MeshInstance(mesh.get());
    const glm::mat4 a = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0));
    const glm::mat4 b = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0));
    // Submissions are keyed by instance and number: key 7 is submitted twice, and the later
    // transform b is the one kept.
    Renderer().SubmitMeshInstance(&instance, a, 7);
    Renderer().SubmitMeshInstance(&instance, b, 7);
    Renderer().SubmitMeshInstance(&instance, a, 8);
    auto output = MakeOutput(32, 18);
    // No camera: nothing is drawn, the submissions still become the previous transforms.
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    EXPECT_EQ(Renderer().FindPreviousTransform(&instance, 7), b);
    EXPECT_EQ(Renderer().FindPreviousTransform(&instance, 8), a);
    // A key never submitted has no previous transform.
    EXPECT_FALSE(Renderer().FindPreviousTransform(&instance, 9).has_value());
    Renderer().EndFrame();
    // A further EndFrame with no submissions in between leaves no previous transform for key 7.
    EXPECT_FALSE(Renderer().FindPreviousTransform(&instance, 7).has_value());
}

TEST_F(SceneInterface, DegenerateCamerasAreNotTaken)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0), glm::vec3(0, 1, 0));
    glm::mat4 nanView = view;
    nanView[3][0] = nan;
    // Each row is a view and a projection to reject: a NaN translation, a zero view, near and far
    // both zero, and a zero projection; a rejected call leaves no camera.
    const glm::mat4 cases[][2] = {
        {nanView, Projection(32, 18)},
        {glm::mat4(0.0f), Projection(32, 18)},
        {view, glm::perspectiveRH_ZO(1.0f, 1.0f, 0.0f, 0.0f)}, // zero depth bounds
        {view, glm::mat4(0.0f)},
    };
    for (const auto& c : cases) {
        Renderer().SetCamera(c[0], c[1]);
        EXPECT_FALSE(Renderer().HasCamera());
    }
    Renderer().SetCamera(view, Projection(32, 18));
    EXPECT_TRUE(Renderer().HasCamera());
}

TEST_F(SceneInterface, MeshTableHoldsEnabledSubMeshesAndKeepsRoomWhenEmpty)
{
    // AddMaterial returns the existing index when the name is already registered, so running this
    // test again on the shared library reuses "table red".
    const std::int32_t red = AddMaterial("table red", {1, 0, 0}, {0, 0.5f, 0});
    // Three sub-meshes on one quad with materials 0, red and 0; the first instance turns sub-mesh
    // 1 off, and the second keeps only sub-mesh 2 and overrides its material with red.
    auto mesh = MakeQuad(true, {0, static_cast<std::uint32_t>(red), 0});
    orv::render::MeshInstance instance(mesh.get());
    instance.enabledSubMeshes[1] = false;
    orv::render::MeshInstance overridden(mesh.get());
    overridden.materialOverride = red;
    overridden.enabledSubMeshes = {false, false, true};
    Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
    Renderer().SubmitMeshInstance(&overridden, glm::mat4(1.0f), 1);
    SetTestCamera();
    auto output = MakeOutput(32, 18);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    const auto table = Renderer().GetMeshTable();
    // Two entries come from the first instance (sub-meshes 0 and 2) and one from the overridden
    // instance, with disabled sub-meshes left out.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].materialId, 0u);
    EXPECT_EQ(table[1].materialId, 0u); // sub-mesh 2 of the first instance
    // The override takes the place of the sub-mesh's own material 0.
    EXPECT_EQ(table[2].materialId, static_cast<std::uint32_t>(red));
    EXPECT_EQ(table[0].indices, mesh->indexBuffer->GetDeviceAddress());
    EXPECT_EQ(table[0].positions, mesh->positions->GetDeviceAddress());
    EXPECT_EQ(table[0].uvs, 0u); // the quad has no texture coordinates
    // The second entry comes from sub-mesh 2, so its local transform address is that sub-mesh's
    // buffer, not sub-mesh 1's.
    EXPECT_EQ(table[1].localTransform, mesh->subMeshes[2].transformBuffer->GetDeviceAddress());
    const auto uploaded = orv::gpu::test::ReadBuffer(Device(), *Renderer().GetMeshTableBuffer());
    ASSERT_GE(uploaded.size(), 3 * sizeof(halcyne::MeshTableEntry));
    // The uploaded buffer must match the table byte for byte over the three entries; any bytes
    // past them are not compared.
    EXPECT_EQ(std::memcmp(uploaded.data(), table.data(), 3 * sizeof(halcyne::MeshTableEntry)), 0);

    // Every sub-mesh disabled: an empty table, the buffer kept, the frame drawn.
    overridden.enabledSubMeshes = {false, false, false};
    // Each submission holds a pointer to the instance, so changing enabledSubMeshes before
    // resubmitting changes what the next frame draws.
    Renderer().SubmitMeshInstance(&overridden, glm::mat4(1.0f), 1);
    SetTestCamera();
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    EXPECT_TRUE(Renderer().GetMeshTable().empty());
    // With no entries the buffer is kept with room for at least one entry, and the count the
    // shaders read is zero.
    EXPECT_GE(Renderer().GetMeshTableCapacity(), 1u);
    auto uniforms = Renderer().GetFrameUniforms();
    EXPECT_EQ(uniforms["meshTableCount"].Get<std::uint32_t>(), 0u);
}

TEST_F(SceneInterface, FrameUniformsMatchTheShaderLayout)
{
    const auto& desc = *Renderer().GetFrameUniforms().desc;
    // The four matrices take 64 bytes each up to the eye at 256; from lights onward the members
    // sit 8 bytes apart, and the total is 344 bytes.
    EXPECT_EQ(desc.size, 344u);
    const std::pair<const char*, std::uint32_t> offsets[] = {{"viewProj", 0},
                                                             {"viewProjInverse", 64},
                                                             {"prevViewProj", 128},
                                                             {"prevViewProjInverse", 192},
                                                             {"eye", 256},
                                                             {"mostImportantLightIndices", 272},
                                                             {"lights", 288},
                                                             {"lightCount", 296},
                                                             {"meshTable", 304},
                                                             {"meshTableCount", 312},
                                                             {"materials", 320},
                                                             {"frameIndex", 328},
                                                             {"environmentMapId", 332},
                                                             {"environmentIntensity", 336}};
    for (const auto& [name, offset] : offsets) {
        ASSERT_NE(desc.FindMember(name), nullptr) << name;
        EXPECT_EQ(desc.FindMember(name)->offset, offset) << name;
    }
}

} // namespace
} // namespace tarnel::common::test
