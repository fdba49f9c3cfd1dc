// The Environment, Atmosphere, Sky and Terrain nodes against a recording renderer: the
// environment slot and intensity, the atmosphere record and its planet from the parent
// transform, the terrain handed over, and the paths that give no asset.

#include "assets/TestDirectory.h"
#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"
#include "engine/render/Terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace tarnel::demo::test {
namespace {

// ".ground": a stand-in terrain (the nodes only pass the pointer on, never use it);
// ".nullground": no terrain (".terrain" belongs to the real loader).
class StandInTerrainLoader final : public orv::assets::IAssetLoader<orv::render::Terrain> {
public:
    // Claims both extensions, so a path ending in either reaches this loader; any other extension
    // is left to other loaders.
    bool CanLoad(std::string_view extension) const override
    {
        return extension == ".ground" || extension == ".nullground";
    }
    std::shared_ptr<orv::render::Terrain> Load(std::string_view path, std::span<const std::byte>,
                                               orv::assets::AssetManager&) override
    {
        // Counted before the null check, so a load that produces nothing still counts; the tests
        // use the count to tell a cached result from a repeated load.
        ++loads;
        if (path.ends_with(".nullground")) {
            return nullptr;
        }
        auto owner = std::make_shared<std::max_align_t>();
        // The aliasing shared_ptr constructor gives a non-null pointer that shares ownership of
        // the block above, so it stays valid while any copy, such as the cache's, is held.
        return {owner, reinterpret_cast<orv::render::Terrain*>(owner.get())};
    }

    int loads = 0;
};

// ".nullimage": a loader that produces no image.
class NullImageLoader final : public orv::assets::IAssetLoader<orv::gpu::Image> {
public:
    // Only ".nullimage" paths come here; each Load call is counted and yields null.
    bool CanLoad(std::string_view extension) const override { return extension == ".nullimage"; }
    std::shared_ptr<orv::gpu::Image> Load(std::string_view, std::span<const std::byte>,
                                          orv::assets::AssetManager&) override
    {
        ++loads;
        return nullptr;
    }

    int loads = 0;
};

class EnvironmentNodes : public ::testing::Test {
protected:
    // Node kinds are registered before any node is added. The three files hold one byte each; the
    // loaders ignore the bytes, so only the files' presence under the mounted root matters.
    void SetUp() override
    {
        RegisterTransformNodes();
        Register2DNodes();
        RegisterEnvironmentNodes();
        root = FreshTestDirectory();
        for (const char* name : {"valley.ground", "none.nullground", "sky.nullimage"}) {
            // The temporary ofstream writes and closes at the end of the statement, so the file is
            // complete before the mount.
            std::ofstream(root / name) << "x";
        }
        // A fatal failure in SetUp stops the set-up, and the test body then doesn't run.
        ASSERT_TRUE(vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
        assets = std::make_unique<orv::assets::AssetManager>(vfs, orv::assets::AssetManagerDesc{});
        auto terrainLoader = std::make_unique<StandInTerrainLoader>();
        // Raw pointers are taken before ownership moves to the manager, so the tests can read the
        // load counters; they stay valid while assets lives.
        terrains = terrainLoader.get();
        assets->RegisterLoader<orv::render::Terrain>(std::move(terrainLoader));
        auto imageLoader = std::make_unique<NullImageLoader>();
        images = imageLoader.get();
        assets->RegisterLoader<orv::gpu::Image>(std::move(imageLoader));
        // The harness backend gets the manager so the nodes' asset paths resolve through it.
        scene.backend.assets = assets.get();
    }

    // Adds a node under parent, the root by default, sets one string pin to the path and returns
    // the new node's id.
    std::uint64_t AddWithPath(NodeType type, const char* pin, const std::string& path, std::uint64_t parent = kRootId)
    {
        const auto id = scene.Add(type, parent);
        scene.SetPin(id, pin, path);
        return id;
    }

    // An Empty3D parent with the translation and scale.
    std::uint64_t AddParent(const glm::vec3& translation, const glm::vec3& scale)
    {
        const auto id = scene.Add(NodeType::Empty3D);
        scene.SetPin(id, "translation", translation);
        scene.SetPin(id, "scale", scale);
        return id;
    }

    std::filesystem::path root;
    orv::platform::Vfs vfs;
    // Declared after vfs, so the manager is destroyed before the file system it was built on.
    std::unique_ptr<orv::assets::AssetManager> assets;
    StandInTerrainLoader* terrains = nullptr;
    NullImageLoader* images = nullptr;
    SceneHarness scene;
};

TEST_F(EnvironmentNodes, AnEnvironmentWithoutAnImageStillSetsItsIntensity)
{
    // An empty path and a loader that produces nothing both mean no image (-1).
    const auto empty = scene.Add(NodeType::Environment);
    scene.SetPin(empty, "intensity", 2.5f);
    // This file exists, but its loader returns null, and no intensity pin is set, so the recorded
    // intensity falls back to its default.
    AddWithPath(NodeType::Environment, "imagePath", "/sky.nullimage");
    // RunFrame is expected to report both nodes.
    EXPECT_EQ(scene.RunFrame(), 2u);

    ASSERT_EQ(scene.renderer.environments.size(), 2u);
    EXPECT_EQ(scene.renderer.environments[0].imageId, -1);
    EXPECT_EQ(scene.renderer.environments[0].intensity, 2.5f);
    EXPECT_EQ(scene.renderer.environments[1].imageId, -1);
    EXPECT_EQ(scene.renderer.environments[1].intensity, 1.0f); // the default
    // Only the second node reached the image loader; the empty path never loads.
    EXPECT_EQ(images->loads, 1);
}

TEST_F(EnvironmentNodes, AtmospherePlanetComesFromTheParentTransform)
{
    struct Case {
        glm::vec3 translation;
        glm::vec3 scale;
        glm::vec3 centre;
        float radius;
    };
    // Third row worked through: (1 + 4 + 9) / 3 = 14/3, whose root is about 2.160; the centre is
    // the parent's translation, unchanged by the scale.
    const Case cases[] = {
        {glm::vec3(0.0f), glm::vec3(1.0f), glm::vec3(0.0f), 1.0f},
        {glm::vec3(0.0f, -1000.0f, 0.0f), glm::vec3(1000.0f), glm::vec3(0.0f, -1000.0f, 0.0f), 1000.0f},
        // Non-uniform: the length of the scaled unit diagonal, sqrt((a^2 + b^2 + c^2) / 3).
        {glm::vec3(5.0f, 0.0f, 0.0f), glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(5.0f, 0.0f, 0.0f),
         std::sqrt(14.0f / 3.0f)},
    };
    // Each atmosphere gets its own parent, and the check below relies on the renderer receiving
    // them in the order they were added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        const auto parent = AddParent(c.translation, c.scale);
        scene.Add(NodeType::Atmosphere, parent);
    }
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.atmospheres.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const orv::render::AtmosphereDesc& desc = scene.renderer.atmospheres[i];
        // Centre and radius are packed into one vec4 so a single 1e-3 tolerance covers all four
        // numbers.
        ExpectNear(glm::vec4(desc.planetCenter, desc.planetRadius), glm::vec4(cases[i].centre, cases[i].radius), 1e-3f);
    }
}

TEST_F(EnvironmentNodes, AtmosphereAndSkyHandOverTheirPinsWithTheirOwnDistanceScaleAndPlanet)
{
    const auto atmosphere = scene.Add(NodeType::Atmosphere);
    scene.SetPin(atmosphere, "atmosphereThickness", 1.5f);
    scene.SetPin(atmosphere, "densityScale", 0.5f);
    scene.SetPin(atmosphere, "rayleighColor", glm::vec3(0.1f, 0.2f, 0.3f));
    scene.SetPin(atmosphere, "rayleighStrength", 2.0f);
    scene.SetPin(atmosphere, "mieStrength", 0.25f);
    scene.SetPin(atmosphere, "mieAnisotropy", 0.5f);
    // A Sky under a moved parent: its planet stays fixed.
    scene.Add(NodeType::Sky, AddParent(glm::vec3(7.0f), glm::vec3(3.0f)));
    scene.RunFrame();

    ASSERT_EQ(scene.renderer.atmospheres.size(), 2u);
    const orv::render::AtmosphereDesc& a = scene.renderer.atmospheres[0];
    EXPECT_EQ(a.atmosphereThickness, 1.5f);
    EXPECT_EQ(a.densityScale, 0.5f);
    // The Atmosphere keeps a distance scale of 1 while the Sky uses 4; ScopesHandedToChildren
    // relies on this difference to tell them apart.
    EXPECT_EQ(a.distanceScale, 1.0f);
    EXPECT_EQ(a.rayleighColor, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(a.rayleighStrength, 2.0f);
    EXPECT_EQ(a.mieStrength, 0.25f);
    EXPECT_EQ(a.mieAnisotropy, 0.5f);

    const orv::render::AtmosphereDesc& sky = scene.renderer.atmospheres[1];
    // The centre lies one radius below the origin, -6341000 + 6341000 = 0, so the top of the sky's
    // sphere sits at y = 0 whatever the parent's (7, 3) transform.
    EXPECT_EQ(sky.planetCenter, glm::vec3(0.0f, -6341000.0f, 0.0f));
    EXPECT_EQ(sky.planetRadius, 6341000.0f);
    EXPECT_EQ(sky.atmosphereThickness, 1.094f);
    EXPECT_EQ(sky.densityScale, 1.0f);
    EXPECT_EQ(sky.distanceScale, 4.0f);
    EXPECT_EQ(sky.rayleighColor, glm::vec3(0.3f, 0.5f, 1.0f));
    EXPECT_EQ(sky.rayleighStrength, 1.0f);
    EXPECT_EQ(sky.mieStrength, 0.1f);
    EXPECT_EQ(sky.mieAnisotropy, 0.76f);
}

TEST_F(EnvironmentNodes, AnAtmosphereTheRendererCannotDrawIsStillHandedOverAsThePinsSay)
{
    // A zero scale gives a zero radius; the renderer refuses it, not the node.
    scene.Add(NodeType::Atmosphere, AddParent(glm::vec3(0.0f), glm::vec3(0.0f)));
    const auto thin = scene.Add(NodeType::Atmosphere);
    scene.SetPin(thin, "atmosphereThickness", 1.0f);
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.atmospheres.size(), 2u);
    EXPECT_EQ(scene.renderer.atmospheres[0].planetRadius, 0.0f);
    EXPECT_EQ(scene.renderer.atmospheres[1].atmosphereThickness, 1.0f);
}

TEST_F(EnvironmentNodes, ATerrainIsLoadedAndSetAndNoTerrainSetsNothing)
{
    AddWithPath(NodeType::Terrain, "terrainPath", "/valley.ground");
    scene.Add(NodeType::Terrain);
    AddWithPath(NodeType::Terrain, "terrainPath", "/none.nullground");
    // Three Terrain nodes are evaluated, but the one with no path never reaches the loader and the
    // null one sets nothing, so one terrain is recorded from two loads.
    EXPECT_EQ(scene.RunFrame(), 3u);

    ASSERT_EQ(scene.renderer.terrains.size(), 1u);
    // The pointer handed to the renderer is the one the asset manager holds for that path.
    EXPECT_EQ(scene.renderer.terrains[0], *assets->Find<orv::render::Terrain>("/valley.ground"));
    EXPECT_NE(scene.renderer.terrains[0], nullptr);
    EXPECT_EQ(terrains->loads, 2);

    // Set again every frame, from the cache.
    scene.RunFrame();
    EXPECT_EQ(scene.renderer.terrains.size(), 2u);
    // The second frame records the terrain again but loads nothing, so even the null result for
    // ".nullground" isn't loaded again.
    EXPECT_EQ(terrains->loads, 2);
}

TEST_F(EnvironmentNodes, ThePreloadPassLoadsWithoutARendererAndAClearBitDoesNothing)
{
    scene.Add(NodeType::Sky);
    scene.Add(NodeType::Atmosphere);
    AddWithPath(NodeType::Terrain, "terrainPath", "/valley.ground");
    AddWithPath(NodeType::Environment, "imagePath", "/sky.nullimage");

    // With only the Scene3D bit cleared, all four nodes still count as evaluated, yet no asset is
    // loaded and nothing reaches the renderer.
    scene.context.categoryMask = ~std::uint32_t{CategoryScene3D};
    EXPECT_EQ(scene.RunFrame(), 4u);
    EXPECT_EQ(terrains->loads + images->loads, 0);
    EXPECT_TRUE(scene.renderer.calls.empty());

    scene.context.categoryMask = 0xFFFFFFFFu;
    // With every bit set but no renderer in the backend, the terrain and image are each loaded
    // once, and the recording renderer, now detached, sees no calls.
    scene.backend.renderer = nullptr;
    scene.RunFrame();
    EXPECT_EQ(terrains->loads, 1);
    EXPECT_EQ(images->loads, 1);
    EXPECT_TRUE(scene.renderer.calls.empty());
}

TEST_F(EnvironmentNodes, ScopesHandedToChildren)
{
    // Environment and Terrain hand on the received transform (identity at the root);
    // Atmosphere and Sky leave the scope as they got it.
    const auto parent = AddParent(glm::vec3(0.0f, 3.0f, 0.0f), glm::vec3(1.0f));
    // Each type sits under the parent at y = 3 with a child Atmosphere, giving six descriptions:
    // four children plus the Atmosphere and Sky parents themselves.
    for (NodeType type : {NodeType::Environment, NodeType::Terrain, NodeType::Atmosphere, NodeType::Sky}) {
        const auto under = scene.Add(type, parent);
        scene.Add(NodeType::Atmosphere, under);
    }
    scene.RunFrame();
    ASSERT_EQ(scene.renderer.atmospheres.size(), 6u);
    for (const auto& desc : scene.renderer.atmospheres) {
        // A distance scale of 1 leaves out the Sky, whose planet is fixed; every other description
        // must carry the parent's translation, so each type passes the transform on to its child.
        if (desc.distanceScale == 1.0f) {
            EXPECT_EQ(desc.planetCenter, glm::vec3(0.0f, 3.0f, 0.0f));
        }
    }

    // At the root an Environment hands down the identity Context3D: a Root2D below it is refused.
    for (NodeType type : {NodeType::Environment, NodeType::Terrain}) {
        // A fresh harness per type keeps the thrown frame from affecting the next one.
        SceneHarness fresh;
        const auto at = fresh.Add(type);
        fresh.Add(NodeType::Root2D, at);
        EXPECT_THROW(fresh.RunFrame(), std::runtime_error);
    }
    // The Sky leaves the root scope as it was, so a Root2D beneath it is accepted.
    SceneHarness sky;
    sky.Add(NodeType::Root2D, sky.Add(NodeType::Sky));
    EXPECT_NO_THROW(sky.RunFrame());
}

} // namespace
} // namespace tarnel::demo::test
