// The Empty3D and Mesh nodes against a recording renderer and an asset manager with a small
// mesh loader: composed world matrices, the kept mesh instance, materials, animation time,
// and the paths that give no mesh.

#include "assets/TestDirectory.h"
#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"
#include "engine/render/Mesh.h"

#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace tarnel::demo::test {
namespace {

// ".mesh": a mesh with as many sub-meshes as the file's number, the second one disabled.
// ".nullmesh": no mesh (a loader may produce nothing).
class CountingMeshLoader final : public orv::assets::IAssetLoader<orv::render::Mesh> {
public:
    bool CanLoad(std::string_view extension) const override { return extension == ".mesh" || extension == ".nullmesh"; }
    // Counts every call, the null case included; for .nullmesh it returns before parsing, so the
    // empty file never reaches stoul. Otherwise the whole file is read as a decimal sub-mesh
    // count: a.mesh's "3" gives three sub-meshes with the second disabled, hence the {true, false,
    // true} flags the first test expects.
    std::shared_ptr<orv::render::Mesh> Load(std::string_view path, std::span<const std::byte> bytes,
                                            orv::assets::AssetManager&) override
    {
        ++loads;
        if (path.ends_with(".nullmesh")) {
            return nullptr;
        }
        auto mesh = std::make_shared<orv::render::Mesh>();
        mesh->subMeshes.resize(std::stoul(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        if (mesh->subMeshes.size() > 1) {
            mesh->subMeshes[1].enabled = false;
        }
        return mesh;
    }

    // Lets tests check that the manager loads a path once however many nodes share it, and that a
    // skipped pass loads nothing.
    int loads = 0;
};

class MeshNodes : public ::testing::Test {
protected:
    // Transform nodes are registered for Empty3D. The loader's raw pointer is taken before
    // ownership moves into the manager, so tests can read its load count afterwards.
    void SetUp() override
    {
        RegisterTransformNodes();
        RegisterMeshNodes();
        root = FreshTestDirectory();
        Write("a.mesh", "3");
        Write("b.mesh", "1");
        Write("none.nullmesh", "");
        ASSERT_TRUE(vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
        assets = std::make_unique<orv::assets::AssetManager>(vfs, orv::assets::AssetManagerDesc{});
        auto owned = std::make_unique<CountingMeshLoader>();
        loader = owned.get();
        assets->RegisterLoader<orv::render::Mesh>(std::move(owned));
        scene.backend.assets = assets.get();
    }

    void Write(const std::string& name, const std::string& content)
    {
        // Writes in binary mode so the loader sees exactly these bytes, with no newline
        // translation.
        std::ofstream(root / name, std::ios::binary) << content;
    }

    std::uint64_t AddMesh(const std::string& path, std::uint64_t parent = kRootId)
    {
        const auto id = scene.Add(NodeType::Mesh, parent);
        scene.SetPin(id, "assetPath", path);
        return id;
    }

    // Returns the mesh the manager holds for the path, for comparing against the pointer a mesh
    // instance carries.
    orv::render::Mesh* Loaded(const std::string& path) { return *assets->Find<orv::render::Mesh>(path); }

    std::filesystem::path root;
    orv::platform::Vfs vfs;
    std::unique_ptr<orv::assets::AssetManager> assets;
    CountingMeshLoader* loader = nullptr;
    SceneHarness scene;
};

TEST_F(MeshNodes, AMeshAtTheRootIsSubmittedAtTheOriginWithIdZeroAndItsOwnSubMeshFlags)
{
    AddMesh("/a.mesh");
    // The frame time 2.5 reaches the instance as its animation time unchanged; at the root the
    // node gets the identity matrix and id 0.
    EXPECT_EQ(scene.RunFrame(2.5), 1u);

    ASSERT_EQ(scene.renderer.meshes.size(), 1u);
    const auto& call = scene.renderer.meshes[0];
    EXPECT_EQ(call.transform, glm::mat4(1.0f));
    EXPECT_EQ(call.id, 0);
    ASSERT_NE(call.instance, nullptr);
    EXPECT_EQ(call.instance->mesh, Loaded("/a.mesh"));
    EXPECT_EQ(call.instance->enabledSubMeshes, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(call.instance->materialOverride, -1);
    EXPECT_EQ(call.instance->animation, "");
    EXPECT_EQ(call.instance->animationTime, 2.5f); // clip-local time
}

TEST_F(MeshNodes, TransformsComposeDownEmptyAndMeshNodes)
{
    const auto group = scene.Add(NodeType::Empty3D);
    scene.SetPin(group, "translation", glm::vec3(1.0f, 2.0f, 3.0f));
    // A quarter turn about +z: +x goes to +y.
    scene.SetPin(group, "orientation", glm::quat(0.70710678f, 0.0f, 0.0f, 0.70710678f));
    const auto parent = AddMesh("/a.mesh", group);
    scene.SetPin(parent, "scale", glm::vec3(2.0f));
    const auto child = AddMesh("/a.mesh", parent);
    scene.SetPin(child, "translation", glm::vec3(1.0f, 0.0f, 0.0f));
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.meshes.size(), 2u);
    const auto& outer = scene.renderer.meshes[0];
    const auto& inner = scene.renderer.meshes[1];
    // (1, 0, 0) in the parent mesh: scaled to (2, 0, 0), turned to (0, 2, 0), moved.
    ExpectNear(outer.transform * glm::vec4(1, 0, 0, 1), glm::vec4(1, 4, 3, 1));
    // The child's origin is (1, 0, 0) of the parent mesh.
    ExpectNear(inner.transform * glm::vec4(0, 0, 0, 1), glm::vec4(1, 4, 3, 1));
    // The child's own (1, 0, 0) is (2, 0, 0) in the parent mesh, then scaled to (4, 0, 0), turned
    // to (0, 4, 0) and moved to (1, 6, 3).
    ExpectNear(inner.transform * glm::vec4(1, 0, 0, 1), glm::vec4(1, 6, 3, 1));
    // One loaded mesh, one instance per node.
    EXPECT_EQ(loader->loads, 1);
    EXPECT_EQ(outer.instance->mesh, inner.instance->mesh);
    EXPECT_NE(outer.instance, inner.instance);
}

TEST_F(MeshNodes, TheInstanceIsKeptAcrossFramesAndRebuiltForAnotherMesh)
{
    const auto id = AddMesh("/a.mesh");
    scene.SetPin(id, "animation", std::string("walk"));
    // Two frames with no pin change: the same instance pointer is submitted both times and only
    // its animation time follows the frame time.
    scene.RunFrame(1.0);
    scene.RunFrame(1.5);
    ASSERT_EQ(scene.renderer.meshes.size(), 2u);
    EXPECT_EQ(scene.renderer.meshes[0].instance, scene.renderer.meshes[1].instance);
    EXPECT_EQ(scene.renderer.meshes[1].instance->animation, "walk");
    EXPECT_EQ(scene.renderer.meshes[1].instance->animationTime, 1.5f);

    scene.renderer.Clear();
    // A new path makes the node build a fresh instance whose sub-mesh flags come from b.mesh, a
    // single enabled one.
    scene.SetPin(id, "assetPath", std::string("/b.mesh"));
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.meshes.size(), 1u);
    EXPECT_EQ(scene.renderer.meshes[0].instance->mesh, Loaded("/b.mesh"));
    EXPECT_EQ(scene.renderer.meshes[0].instance->enabledSubMeshes, std::vector<bool>{true});
}

TEST_F(MeshNodes, AKnownMaterialNameOverridesEverySubMeshAndAnUnknownOneDoesNot)
{
    auto& library = assets->GetMaterialLibrary();
    library.Add("first", orv::assets::Material{});
    const std::int32_t stone = library.Add("stone", orv::assets::Material{});
    const auto known = AddMesh("/a.mesh");
    scene.SetPin(known, "materialName", std::string("stone"));
    const auto unknown = AddMesh("/a.mesh");
    scene.SetPin(unknown, "materialName", std::string("marble"));
    // Moving the unknown-name mesh down in y makes it the second submission, so meshes[1] is it.
    scene.NodeOf(unknown).position.y = 1.0f;
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.meshes.size(), 2u);
    EXPECT_EQ(scene.renderer.meshes[0].instance->materialOverride, stone);
    // An unknown name leaves the override at -1 and does not create the material in the library.
    EXPECT_EQ(scene.renderer.meshes[1].instance->materialOverride, -1);
    EXPECT_FALSE(library.Contains("marble"));
}

TEST_F(MeshNodes, AnEmptyPathEmitsNoCommandButStillPlacesTheChildren)
{
    // A Mesh node with no assetPath pin set appends no command, but its translation (0, 0, 4)
    // still moves the child's origin.
    const auto empty = scene.Add(NodeType::Mesh);
    scene.SetPin(empty, "translation", glm::vec3(0.0f, 0.0f, 4.0f));
    AddMesh("/a.mesh", empty);
    EXPECT_EQ(scene.RunFrame(), 1u); // the child's only
    ASSERT_EQ(scene.renderer.meshes.size(), 1u);
    ExpectNear(scene.renderer.meshes[0].transform * glm::vec4(0, 0, 0, 1), glm::vec4(0, 0, 4, 1));
}

TEST_F(MeshNodes, APathThatGivesNoMeshSubmitsNothingAndForgetsTheInstance)
{
    const auto id = AddMesh("/a.mesh");
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.meshes.size(), 1u);

    scene.renderer.Clear();
    scene.SetPin(id, "assetPath", std::string("/none.nullmesh"));
    // The node still appends its command, yet the renderer records no call and the node drops the
    // instance it kept from the previous frame.
    EXPECT_EQ(scene.RunFrame(), 1u);
    EXPECT_TRUE(scene.renderer.calls.empty());
    EXPECT_TRUE(scene.NodeOf(id).state.empty());

    // Without an asset manager there is no mesh either.
    scene.SetPin(id, "assetPath", std::string("/a.mesh"));
    // With no asset manager the node cannot load the path back, so the frame submits nothing even
    // though a.mesh is a valid file.
    scene.backend.assets = nullptr;
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.calls.empty());
}

TEST_F(MeshNodes, ThePreloadPassLoadsAndBuildsWithoutSubmittingAndAClearBitDoesNeither)
{
    const auto id = AddMesh("/a.mesh");
    // Clearing the 3D scene bit skips the node entirely: not even the load runs.
    scene.context.categoryMask = ~std::uint32_t{CategoryScene3D};
    scene.RunFrame();
    EXPECT_EQ(loader->loads, 0);

    scene.context.categoryMask = 0xFFFFFFFFu;
    // With the bit set but no renderer, the frame still loads the mesh and builds the one instance
    // into the node's state, yet no call is recorded.
    scene.backend.renderer = nullptr;
    scene.RunFrame();
    EXPECT_EQ(loader->loads, 1);
    EXPECT_EQ(scene.NodeOf(id).state.size(), 1u);
    EXPECT_TRUE(scene.renderer.calls.empty());
}

TEST_F(MeshNodes, APathNoLoaderTakesEndsTheCommandWithTheManagersError)
{
    Write("a.unknown", "3");
    AddMesh("/a.unknown");
    // No registered loader takes .unknown, and the error the manager reports surfaces from
    // RunFrame as a std::runtime_error.
    EXPECT_THROW(scene.RunFrame(), std::runtime_error);
}

} // namespace
} // namespace tarnel::demo::test
