// The MaterialOverride node: what it writes into the named material, what it leaves alone,
// and how the meshes drawn with that material see it through the material table.

#include "assets/TestDirectory.h"
#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"
#include "engine/render/Mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace tarnel::demo::test {
namespace {

// ".mesh": a mesh of one sub-mesh.
class OneSubMeshLoader final : public orv::assets::IAssetLoader<orv::render::Mesh> {
public:
    bool CanLoad(std::string_view extension) const override { return extension == ".mesh"; }
    // Ignores the path and the file's bytes and returns a mesh with one default sub-mesh, so the
    // single byte written to rock.mesh in SetUp never needs parsing.
    std::shared_ptr<orv::render::Mesh> Load(std::string_view, std::span<const std::byte>,
                                            orv::assets::AssetManager&) override
    {
        auto mesh = std::make_shared<orv::render::Mesh>();
        mesh->subMeshes.resize(1);
        return mesh;
    }
};

// Every channel gets its own texture index (7 to 10) and the base color a texture path, so after
// an override the tests can tell that only the values changed and every texture reference stayed.
orv::assets::Material MaterialWithTextures()
{
    orv::assets::Material material;
    material.baseColor = {.value = glm::vec3(0.5f), .texturePath = "/albedo.png", .textureIndex = 7};
    material.metalRough = {.value = glm::vec3(0.0f, 0.9f, 1.0f), .textureIndex = 8};
    material.normal = {.value = glm::vec3(0.0f, 0.0f, 1.0f), .textureIndex = 9};
    material.emissive = {.value = glm::vec3(0.0f), .textureIndex = 10};
    material.registered = true;
    return material;
}

// The value and texture index of one channel record of the material table.
struct ChannelBytes {
    glm::vec3 value;
    std::int32_t textureIndex;
};
// Finds the record by striding kEntrySize bytes per material index and kChannelSize bytes per
// channel within it, then copies the vec3 value from the record's first 12 bytes and the texture
// index from bytes 16 to 19; the tests read channel 0 as base color, 1 as metal-roughness, 2 as
// normal and 3 as emissive.
ChannelBytes ReadChannel(const std::vector<std::byte>& table, std::int32_t index, int channel)
{
    using orv::assets::MaterialLibrary;
    const std::byte* record = table.data() + static_cast<std::size_t>(index) * MaterialLibrary::kEntrySize +
                              channel * MaterialLibrary::kChannelSize;
    ChannelBytes bytes{};
    std::memcpy(&bytes.value, record, 12);
    std::memcpy(&bytes.textureIndex, record + 16, 4);
    return bytes;
}

class MaterialOverrideNode : public ::testing::Test {
protected:
    // The 2D nodes are registered only so the last test can place a Root2D under an override;
    // rock.mesh must exist on disk before the mount so the Mesh node's load finds it.
    void SetUp() override
    {
        RegisterMeshNodes();
        RegisterMaterialOverrideNodes();
        Register2DNodes();
        root = FreshTestDirectory();
        std::ofstream(root / "rock.mesh") << "x";
        ASSERT_TRUE(vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
        assets = std::make_unique<orv::assets::AssetManager>(vfs, orv::assets::AssetManagerDesc{});
        assets->RegisterLoader<orv::render::Mesh>(std::make_unique<OneSubMeshLoader>());
        scene.backend.assets = assets.get();
        // An entry added ahead of stone keeps stone's index off the first slot, so an override
        // written to, or read from, the wrong record does not pass by accident.
        library().Add("first", orv::assets::Material{});
        stone = library().Add("stone", MaterialWithTextures());
    }

    orv::assets::MaterialLibrary& library() { return assets->GetMaterialLibrary(); }

    // Creates the override under the given parent with only its materialName pin set; every other
    // pin keeps its default, which the second test relies on.
    std::uint64_t AddOverride(const std::string& name, std::uint64_t parent = kRootId)
    {
        const auto id = scene.Add(NodeType::MaterialOverride, parent);
        scene.SetPin(id, "materialName", name);
        return id;
    }

    std::filesystem::path root;
    orv::platform::Vfs vfs;
    std::unique_ptr<orv::assets::AssetManager> assets;
    SceneHarness scene;
    // Holds the index Add returned for stone; -1 only before SetUp runs.
    std::int32_t stone = -1;
};

TEST_F(MaterialOverrideNode, WritesItsValuesIntoTheMaterialTableSeenByTheMeshesBelow)
{
    const auto id = AddOverride("stone");
    scene.SetPin(id, "baseColor", glm::vec3(0.2f, 0.4f, 0.6f));
    scene.SetPin(id, "orm", glm::vec2(0.75f, 0.3f)); // metal, roughness
    scene.SetPin(id, "emissive", glm::vec3(4.0f, 0.0f, 1.0f));
    const auto mesh = scene.Add(NodeType::Mesh, id);
    scene.SetPin(mesh, "assetPath", std::string("/rock.mesh"));
    scene.SetPin(mesh, "materialName", std::string("stone"));
    // RunFrame returns the number of commands appended: one from the override and one from the
    // mesh.
    EXPECT_EQ(scene.RunFrame(), 2u);

    ASSERT_EQ(scene.renderer.meshes.size(), 1u);
    EXPECT_EQ(scene.renderer.meshes[0].instance->materialOverride, stone);
    EXPECT_EQ(scene.renderer.meshes[0].transform, glm::mat4(1.0f)); // the identity handed down

    const std::vector<std::byte> table = library().BuildTableBytes();
    const ChannelBytes base = ReadChannel(table, stone, 0);
    const ChannelBytes metalRough = ReadChannel(table, stone, 1);
    const ChannelBytes normal = ReadChannel(table, stone, 2);
    const ChannelBytes emissive = ReadChannel(table, stone, 3);
    EXPECT_EQ(base.value, glm::vec3(0.2f, 0.4f, 0.6f));
    // The orm pin's (metal 0.75, roughness 0.3) lands as (0, roughness, metal): x is 0, roughness
    // goes to y and metal to z.
    EXPECT_EQ(metalRough.value, glm::vec3(0.0f, 0.3f, 0.75f));
    EXPECT_EQ(emissive.value, glm::vec3(4.0f, 0.0f, 1.0f));
    // Textures and the normal channel are left as they were.
    EXPECT_EQ(normal.value, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(base.textureIndex, 7);
    EXPECT_EQ(metalRough.textureIndex, 8);
    EXPECT_EQ(normal.textureIndex, 9);
    EXPECT_EQ(emissive.textureIndex, 10);
    EXPECT_EQ(library().Get("stone").baseColor.texturePath, "/albedo.png");
    EXPECT_TRUE(library().Get("stone").registered);
}

TEST_F(MaterialOverrideNode, DefaultPinsMakeTheMaterialWhiteAndTheValuesStayAfterTheNodeStops)
{
    const auto id = AddOverride("stone");
    scene.RunFrame();
    // Read straight from the library entry rather than the table bytes: an unset orm gives
    // roughness 0.15 in y and metal 0 in z, and base color defaults to white.
    const orv::assets::Material& material = library().Get("stone");
    EXPECT_EQ(material.baseColor.value, glm::vec3(1.0f));
    EXPECT_EQ(material.metalRough.value, glm::vec3(0.0f, 0.15f, 0.0f));
    EXPECT_EQ(material.emissive.value, glm::vec3(0.0f));

    scene.SetPin(id, "baseColor", glm::vec3(0.25f));
    scene.RunFrame();
    // A disabled node is not evaluated, so the next frame writes nothing and the library keeps the
    // 0.25 written the frame before; nothing restores the material's earlier values.
    scene.NodeOf(id).enabled = false;
    scene.RunFrame();
    EXPECT_EQ(library().Get("stone").baseColor.value, glm::vec3(0.25f));
}

TEST_F(MaterialOverrideNode, TheLastOfSeveralOverridesOfOneMaterialWins)
{
    scene.SetPin(AddOverride("stone"), "baseColor", glm::vec3(1.0f, 0.0f, 0.0f));
    const auto second = AddOverride("stone");
    // Placing the second override lower in y makes the walk evaluate it after the first, so its
    // green is the value left in the material.
    scene.NodeOf(second).position.y = 1.0f;
    scene.SetPin(second, "baseColor", glm::vec3(0.0f, 1.0f, 0.0f));
    scene.RunFrame();
    EXPECT_EQ(library().Get("stone").baseColor.value, glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST_F(MaterialOverrideNode, AnUnknownOrEmptyNameOrAClearBitChangesNothing)
{
    const std::vector<std::byte> before = library().BuildTableBytes();
    AddOverride("marble");
    AddOverride("");
    // Both nodes still count toward the two commands, yet neither name creates an entry nor
    // touches the table.
    EXPECT_EQ(scene.RunFrame(), 2u);
    EXPECT_FALSE(library().Contains("marble"));
    EXPECT_FALSE(library().Contains(""));
    EXPECT_EQ(library().BuildTableBytes(), before);

    AddOverride("stone");
    // With the 3D scene bit cleared from the category mask, even the override on a known name
    // leaves the table byte for byte as before.
    scene.context.categoryMask = ~std::uint32_t{CategoryScene3D};
    scene.RunFrame();
    EXPECT_EQ(library().BuildTableBytes(), before);
}

TEST_F(MaterialOverrideNode, AtTheRootHandsTheIdentityContext3DToItsChildren)
{
    // Root2D accepts only an empty context, so the 3D context the override hands down makes the
    // walk refuse it and throw.
    scene.Add(NodeType::Root2D, AddOverride("stone"));
    EXPECT_THROW(scene.RunFrame(), std::runtime_error);
}

} // namespace
} // namespace tarnel::demo::test
