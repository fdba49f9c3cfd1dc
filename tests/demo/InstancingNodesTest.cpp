// The mesh-instancing nodes against a recording renderer: instance counts, ids and transforms
// of the four layouts, the same on every frame, and the guards on counts.

#include "assets/TestDirectory.h"
#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"
#include "engine/render/Mesh.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace tarnel::demo::test {
namespace {

// Any ".mesh" file is an empty mesh; a ".nullmesh" file gives no mesh at all.
class EmptyMeshLoader final : public orv::assets::IAssetLoader<orv::render::Mesh> {
public:
    // Both extensions are accepted so that the manager hands the ".nullmesh" file to this loader
    // as well; Load then tells the two apart by the path's suffix alone.
    bool CanLoad(std::string_view extension) const override { return extension == ".mesh" || extension == ".nullmesh"; }
    std::shared_ptr<orv::render::Mesh> Load(std::string_view path, std::span<const std::byte>,
                                            orv::assets::AssetManager&) override
    {
        // The file's bytes are never read. "/a.mesh" yields a fresh empty Mesh and
        // "/none.nullmesh" yields nullptr, which is the case the last test relies on.
        return path.ends_with(".nullmesh") ? nullptr : std::make_shared<orv::render::Mesh>();
    }
};

using Calls = std::vector<RecordingRenderer::MeshCall>;

// A quarter turn about +Y: +x goes to -z.
const glm::quat kQuarterTurnY = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));

// Each test gets a fresh directory holding two files, mounted at the Vfs root. It also gets an
// AssetManager with EmptyMeshLoader registered, which the harness reaches through
// scene.backend.assets.
class InstancingNodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mesh node types are registered before any test adds a node of them.
        RegisterInstancingNodes();
        root = FreshTestDirectory();
        // Add points every node at "/a.mesh"; "none.nullmesh" is used only where a test sets that
        // path itself.
        std::ofstream(root / "a.mesh") << "mesh";
        std::ofstream(root / "none.nullmesh") << "mesh";
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test body
        // runs without the mount.
        ASSERT_TRUE(vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
        assets = std::make_unique<orv::assets::AssetManager>(vfs, orv::assets::AssetManagerDesc{});
        assets->RegisterLoader<orv::render::Mesh>(std::make_unique<EmptyMeshLoader>());
        // The backend keeps a raw pointer; the assets member owns the manager for the whole test.
        scene.backend.assets = assets.get();
    }

    // Adds a node of the given type with assetPath set to the mesh every layout test loads; tests
    // that need an empty path call scene.Add directly.
    std::uint64_t Add(NodeType type)
    {
        const auto id = scene.Add(type);
        scene.SetPin(id, "assetPath", std::string("/a.mesh"));
        return id;
    }

    // Runs two frames; both must submit the same instances (one mesh instance, same ids and
    // transforms). Returns the first frame's submissions.
    Calls TwoFrames()
    {
        // Clearing before each frame leaves meshes holding only that frame's submissions.
        scene.renderer.Clear();
        scene.RunFrame(0.0);
        // This is a copy, not a reference, because the Clear on the next line would otherwise
        // empty what first refers to.
        const Calls first = scene.renderer.meshes;
        scene.renderer.Clear();
        scene.RunFrame(1.0);
        // A reference is enough here, since nothing clears the recorder before the comparisons
        // end.
        const Calls& second = scene.renderer.meshes;
        EXPECT_EQ(second.size(), first.size());
        // Bounding by the smaller size keeps indexing in range when the sizes differ; that
        // mismatch is already reported above.
        for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
            EXPECT_EQ(second[i].transform, first[i].transform) << i;
            EXPECT_EQ(second[i].id, first[i].id) << i;
            // Every second-frame entry is compared with first[0]'s instance, so the whole second
            // frame must reuse the mesh instance of the first frame's first submission.
            EXPECT_EQ(second[i].instance, first[0].instance) << i;
            EXPECT_NE(second[i].instance, nullptr);
        }
        return first;
    }

    std::filesystem::path root;
    // Declared before assets, so on teardown the manager is destroyed first and the Vfs after it;
    // scene, declared last, is destroyed before both.
    orv::platform::Vfs vfs;
    std::unique_ptr<orv::assets::AssetManager> assets;
    SceneHarness scene;
};

// Column 3 of a glm matrix holds the translation.
glm::vec3 Position(const glm::mat4& m)
{
    return glm::vec3(m[3]);
}

// Where the instance's local axis points.
glm::vec3 Axis(const glm::mat4& m, const glm::vec3& axis)
{
    // A w of 0 leaves the translation out, so only rotation and scale act. Under kQuarterTurnY,
    // (1, 0, 0) maps to (0, 0, -1).
    return glm::vec3(m * glm::vec4(axis, 0.0f));
}

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    // Both sides are padded with w = 0 to reuse the vec4 ExpectNear; the padding compares 0 with
    // 0.
    ExpectNear(glm::vec4(actual, 0.0f), glm::vec4(expected, 0.0f), tolerance);
}

// Requires ids 0, 1, ..., count - 1 in submission order; the ASSERT returns before the loop could
// index past a shorter vector.
void ExpectIds(const Calls& calls, int count)
{
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(calls[k].id, k);
    }
}

// With only the step translation set, the default count gives three instances. The first sits at
// the identity and each next one a further (0, 0, 1) along, so instance k sits at z = k.
TEST_F(InstancingNodes, ArrayStepsEachInstanceFromThePreviousOne)
{
    const auto node = Add(NodeType::MeshArray);
    scene.SetPin(node, "arrayT", glm::vec3(0.0f, 0.0f, 1.0f));
    const Calls calls = TwoFrames();
    ExpectIds(calls, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(calls[k].transform, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, float(k)))) << k;
    }
}

// Trace with step (1, 0, 0) and a quarter turn about Y. Instance 1 sits at (1, 0, 0) with its x
// axis along -z. The next step moves 1 along that turned axis to (1, 0, -1), and the alternation
// turns back, so instance 2's x axis is +x again.
TEST_F(InstancingNodes, ArrayAlternationTurnsBackOnOddSteps)
{
    const auto node = Add(NodeType::MeshArray);
    scene.SetPin(node, "arrayT", glm::vec3(1.0f, 0.0f, 0.0f));
    scene.SetPin(node, "arrayR", kQuarterTurnY);
    scene.SetPin(node, "arrayAlternateRotation", true);
    const Calls calls = TwoFrames();
    ExpectIds(calls, 3);
    EXPECT_EQ(calls[0].transform, glm::mat4(1.0f));
    ExpectVec(Position(calls[1].transform), {1, 0, 0});
    ExpectVec(Axis(calls[1].transform, {1, 0, 0}), {0, 0, -1});
    ExpectVec(Position(calls[2].transform), {1, 0, -1});
    ExpectVec(Axis(calls[2].transform, {1, 0, 0}), {1, 0, 0});
}

// The expected matrices show the defaults: a 3 by 3 grid spaced 0.5 apart, starting at (0, 1, 0),
// with id 3y + x, so x runs innermost.
TEST_F(InstancingNodes, TarnelDefaultsMakeANineInstanceGridAboveTheOrigin)
{
    Add(NodeType::MeshTarnel);
    const Calls calls = TwoFrames();
    ExpectIds(calls, 9);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f * x, 1.0f + 0.5f * y, 0.0f));
            EXPECT_EQ(calls[3 * y + x].transform, expected) << x << "," << y;
        }
    }
}

// R(a) of the layouts for angles in degrees: about Y by a.z, then X by a.x, then Z by a.y.
glm::mat4 Turn(const glm::vec3& degrees)
{
    // The product is Ry(a.z) * Rx(a.x) * Rz(a.y), so when it is applied to a point the Z turn acts
    // first and the Y turn last.
    glm::mat4 r = glm::rotate(glm::mat4(1.0f), glm::radians(degrees.z), glm::vec3(0, 1, 0));
    r = glm::rotate(r, glm::radians(degrees.x), glm::vec3(1, 0, 0));
    return glm::rotate(r, glm::radians(degrees.y), glm::vec3(0, 0, 1));
}

void ExpectMat(const glm::mat4& actual, const glm::mat4& expected)
{
    // Compares column by column within ExpectNear's default tolerance, since turns built from
    // radians do not land exactly.
    for (int c = 0; c < 4; ++c) {
        ExpectNear(actual[c], expected[c]);
    }
}

TEST_F(InstancingNodes, TarnelTurnsByMultiplesChosenBySeed1337sUniforms)
{
    // With seed 1337 the uniforms begin 0.262025, 0.560530, 0.158684, 0.212588, 0.278126,
    // 0.543081: the third of each instance picks X, the second Y, the first Z.
    const auto node = Add(NodeType::MeshTarnel);
    // An increment of 90 degrees on every axis makes each turn a whole number of quarter turns,
    // chosen per instance by the seed's draws.
    scene.SetPin(node, "tarnelRandomOrientationIncrement", glm::vec3(90.0f));
    const Calls calls = TwoFrames();
    ASSERT_EQ(calls.size(), 9u);
    // Instances 0 and 1 keep the default grid positions (0, 1, 0) and (0.5, 1, 0); only their
    // turns differ from the unturned grid.
    ExpectMat(calls[0].transform, glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)) * Turn({0, 180, 90}));
    ExpectMat(calls[1].transform, glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 1, 0)) * Turn({180, 90, 0}));

    // Changing the seed must change at least one of the nine transforms; the test does not require
    // that all of them change.
    scene.SetPin(node, "tarnelSeed", std::int32_t{7});
    scene.renderer.Clear();
    scene.RunFrame();
    bool changed = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        changed = changed || scene.renderer.meshes[i].transform != calls[i].transform;
    }
    EXPECT_TRUE(changed);
}

// The default scatter gives ten instances. After the origin is set to (1, 0, 0), every instance
// must lie within 1 of (2, 0, 0), with 1e-5 of slack for rounding at the sphere's edge.
TEST_F(InstancingNodes, ScatterPlacesAroundTwiceTheOrigin)
{
    const auto node = Add(NodeType::MeshScatter);
    Calls calls = TwoFrames();
    ExpectIds(calls, 10);
    // Pinning the first default position checks the generator's exact sequence, not only the
    // count.
    ExpectVec(Position(calls[0].transform), {-0.01176f, -0.02999f, 0.15538f}, 1e-4f);

    scene.SetPin(node, "scatterOrigin", glm::vec3(1.0f, 0.0f, 0.0f));
    calls = TwoFrames();
    ASSERT_EQ(calls.size(), 10u);
    for (const auto& call : calls) {
        EXPECT_LE(glm::length(Position(call.transform) - glm::vec3(2, 0, 0)), 1.0f + 1e-5f);
    }
}

// With four instances, instance k sits 4 units out at k quarter turns from +x towards +z. Its
// local x axis points outward and its y axis stays up.
TEST_F(InstancingNodes, ArcSpreadsEvenlyAroundTheRingFacingOutwards)
{
    const auto node = Add(NodeType::MeshArc);
    scene.SetPin(node, "arcCount", std::int32_t{4});
    const Calls calls = TwoFrames();
    ExpectIds(calls, 4);
    const glm::vec3 outwards[] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
    for (int k = 0; k < 4; ++k) {
        ExpectVec(Position(calls[k].transform), 4.0f * outwards[k]);
        ExpectVec(Axis(calls[k].transform, {1, 0, 0}), outwards[k]);
        ExpectVec(Axis(calls[k].transform, {0, 1, 0}), {0, 1, 0});
    }
}

TEST_F(InstancingNodes, RandomArcTakesThreeDrawsPerInstanceAndTurnsAboutYOnly)
{
    const auto node = Add(NodeType::MeshArc);
    scene.SetPin(node, "arcCount", std::int32_t{2});
    scene.SetPin(node, "arcRandomize", true);
    // A quarter turn about Z is set here, yet the expected axes below stay horizontal: in
    // randomized mode only turns about Y reach the instances.
    scene.SetPin(node, "localOrientation", glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)));
    const Calls calls = TwoFrames();
    ExpectIds(calls, 2);
    // Instance 0: angle 0.262025 of the circle, multiple floor(0.158684 x 4) = 0. Instance 1:
    // angle 0.212588, multiple floor(0.543081 x 4) = 2, a half turn about Y.
    const float turns[] = {0.262025f, 0.212588f};
    // Multiple 0 keeps the local x axis pointing outward; multiple 2, a half turn about Y, makes
    // it point back towards the centre.
    const float halfTurns[] = {1.0f, -1.0f};
    for (int k = 0; k < 2; ++k) {
        // The draws are fractions of the circle and 3.1415927 is pi, so instance 0's angle is
        // about 1.646 radians.
        const float a = turns[k] * 2.0f * 3.1415927f;
        const glm::vec3 out(std::cos(a), 0.0f, std::sin(a));
        ExpectVec(Position(calls[k].transform), 4.0f * out, 1e-4f);
        ExpectVec(Axis(calls[k].transform, {1, 0, 0}), halfTurns[k] * out, 1e-4f);
        ExpectVec(Axis(calls[k].transform, {0, 1, 0}), {0, 1, 0}, 1e-4f);
    }
}

// One node of each layout gets a zero or negative count, and the first frame submits nothing from
// any of them.
TEST_F(InstancingNodes, NegativeAndZeroCountsSubmitNothingAndHugeOnesAreCapped)
{
    const auto array = Add(NodeType::MeshArray);
    scene.SetPin(array, "arrayCount", std::int32_t{-1});
    const auto grid = Add(NodeType::MeshTarnel);
    scene.SetPin(grid, "tarnelCount", glm::ivec3(3, 0, 2));
    const auto arc = Add(NodeType::MeshArc);
    scene.SetPin(arc, "arcCount", std::int32_t{0});
    const auto scatter = Add(NodeType::MeshScatter);
    scene.SetPin(scatter, "scatterCount", std::int32_t{-5});
    scene.RunFrame();
    EXPECT_TRUE(scene.renderer.meshes.empty());

    scene.SetPin(grid, "tarnelCount", glm::ivec3(-1, -1, 1)); // each axis negative: no grid
    // 2^20 is far over the cap, so the array is cut to 65536 instances.
    scene.SetPin(array, "arrayCount", std::int32_t{1} << 20);
    scene.RunFrame();
    // A total of 65536 means only the capped array submitted. The grid with counts (-1, -1, 1)
    // stayed empty even though the product of its counts is 1.
    ASSERT_EQ(scene.renderer.meshes.size(), 65536u);
    EXPECT_EQ(scene.renderer.meshes.back().id, 65535);
}

// Grid work is bounded by the cap, not by the counts: a zero count does nothing however large
// the others (with counts near 2^31 the loops over the other axes would never end), and huge
// counts visit only the first cells in id order, x innermost.
TEST_F(InstancingNodes, HugeGridCountsCostOnlyTheCappedInstances)
{
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    const auto grid = Add(NodeType::MeshTarnel);
    scene.SetPin(grid, "tarnelTranslation", glm::vec3(0.0f));
    scene.SetPin(grid, "tarnelExtent", glm::vec3(1.0f));
    // A zero on either the first or the last axis must give no instances, even when the other two
    // counts are the largest int32.
    for (const glm::ivec3 counts : {glm::ivec3(0, kHuge, kHuge), glm::ivec3(kHuge, kHuge, 0)}) {
        scene.SetPin(grid, "tarnelCount", counts);
        scene.renderer.Clear();
        scene.RunFrame();
        EXPECT_TRUE(scene.renderer.meshes.empty());
    }

    struct Case {
        glm::ivec3 counts;
        int id;
        glm::vec3 position;
    };
    // With extent 1 and no translation, each position is index / (count - 1) along its axis. Id
    // 65535 is x = 65535 in the first row. With an x count of 1, id 70 is y = 70. With counts 2
    // and 2, id 5 is x = 1, y = 0, z = 1, so x lands on 1 and z on 1 / (2^30 - 1).
    const Case cases[] = {
        {{kHuge, kHuge, kHuge}, 65535, {65535.0f / (kHuge - 1.0f), 0, 0}},
        {{1, kHuge, kHuge}, 70, {0, 70.0f / (kHuge - 1.0f), 0}},
        {{2, 2, 1 << 30}, 5, {1, 0, 1.0f / ((1 << 30) - 1.0f)}},
    };
    for (const Case& c : cases) {
        scene.SetPin(grid, "tarnelCount", c.counts);
        scene.renderer.Clear();
        scene.RunFrame();
        ExpectIds(scene.renderer.meshes, 65536);
        // The expected positions are near 3e-5 or smaller, so the tolerance must be far tighter
        // than the default.
        ExpectVec(Position(scene.renderer.meshes[c.id].transform), c.position, 1e-9f);
    }
}

TEST_F(InstancingNodes, WithoutARendererOrAPathNothingIsSubmitted)
{
    // This uses scene.Add rather than the fixture's Add, so the node starts with an empty path.
    const auto node = scene.Add(NodeType::MeshArray);
    EXPECT_EQ(scene.RunFrame(), 0u); // an empty path appends no command
    scene.SetPin(node, "assetPath", std::string("/a.mesh"));
    scene.backend.renderer = nullptr;
    // With a path but no renderer, the command is still emitted and counted, yet nothing reaches
    // the recorder.
    EXPECT_EQ(scene.RunFrame(), 1u);
    EXPECT_TRUE(scene.renderer.meshes.empty());

    // A loader that produces no mesh: as an empty path, for every layout.
    scene.backend.renderer = &scene.renderer;
    scene.SetPin(node, "assetPath", std::string("/none.nullmesh"));
    for (NodeType type : {NodeType::MeshTarnel, NodeType::MeshScatter, NodeType::MeshArc}) {
        scene.SetPin(scene.Add(type), "assetPath", std::string("/none.nullmesh"));
    }
    // The array node plus the three new ones make four commands, and none of them submits a mesh.
    EXPECT_EQ(scene.RunFrame(), 4u);
    EXPECT_TRUE(scene.renderer.meshes.empty());
}

} // namespace
} // namespace tarnel::demo::test
