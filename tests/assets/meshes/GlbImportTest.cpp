// The CPU half of the GLB mesh loader: geometry, materials, skin and animations of small files
// written by tinygltf's writer, and the errors of bad files.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/render/Skin.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"
#include "assets/meshes/GlbTestFiles.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using glb_test::Bytes;
using glb_test::GlbBuilder;
using glb_test::SkinnedColumn;
using orv::assets::AssetManager;
using orv::assets::loaders::GlbImport;
using orv::assets::loaders::GlbMeshLoader;
using orv::render::Skin;

// Absolute tolerance for each component. Values from decomposing the leaf's matrix, from
// interpolating keys and from generated normals and tangents need not be exact in float.
constexpr float kEps = 1e-5f;

// Checks each of the three components with EXPECT_NEAR and keeps going after a miss, so a failure
// names both the caller's label and the component index.
void ExpectVec3(const glm::vec3& actual, const glm::vec3& expected, const std::string& where)
{
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], kEps) << where << " component " << c;
    }
}

// Each test gets its own fixture, so every test starts with a fresh AssetManager and an empty
// material library. The materials test relies on this when it expects the first of its two files
// to define "shared".
class GlbImportTest : public testing::Test {
protected:
    // The path only names the file in error messages and keys its unnamed materials. The default
    // "/m.glb" serves tests that check neither.
    GlbImport Import(const Bytes& bytes, const std::string& path = "/m.glb")
    {
        return GlbMeshLoader::Import(path, bytes, manager);
    }

    // Declared before manager because members are built in declaration order and manager is
    // constructed from vfs.
    orv::platform::Vfs vfs;
    AssetManager manager{vfs, orv::assets::AssetManagerDesc{}};
};

TEST_F(GlbImportTest, SkinnedColumnKeepsJointsInFileOrderWithParentsFromTheNodeTree)
{
    // Default arguments: inverse bind matrices are present and there is no unskinned primitive.
    // Later tests pass (false) and (true, true) to change those.
    const GlbImport import = Import(SkinnedColumn::Write());
    const auto& data = import.data;
    // Six vertices and twelve indices, that is four triangles, all in one primitive and so one
    // sub-mesh.
    ASSERT_EQ(data.positions.size(), 6u);
    EXPECT_EQ(data.indices.size(), 12u);
    ASSERT_EQ(data.subMeshes.size(), 1u);
    EXPECT_EQ(data.subMeshes[0].name, "column");
    EXPECT_EQ(data.weights[0], glm::vec4(1, 0, 0, 0)) << "weights summing to 2 are normalised";
    // Vertex 4 is bound to the leaf alone; its other three joint slots are 0.
    EXPECT_EQ(data.joints[4], glm::uvec4(SkinnedColumn::kLeaf, 0, 0, 0));
    EXPECT_TRUE(data.uvs.empty());
    EXPECT_TRUE(data.tangents.empty()) << "no texture coordinates, no tangents";
    // The file gives no normals, so they are generated. The column lies in the z = 0 plane, which
    // makes every one face +z.
    for (const glm::vec3& n : data.normals) {
        ExpectVec3(n, glm::vec3(0, 0, 1), "generated normal");
    }

    // Asserted rather than expected because the lines below dereference the skin.
    ASSERT_TRUE(import.skin);
    const auto& nodes = import.skin->GetNodes();
    // Nodes follow the order of the skin's joint list, leaf first, so each parent has a higher
    // index than its child.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "leaf");
    EXPECT_EQ(nodes[0].parent, 1);
    EXPECT_EQ(nodes[1].parent, 2);
    EXPECT_EQ(nodes[2].parent, -1);
    // Parents come before children, root (2) first, so each joint's world matrix can use its
    // parent's, already computed.
    EXPECT_EQ(import.skin->GetEvaluationOrder(), (std::vector<std::uint32_t>{2, 1, 0}));
    // The leaf node is a matrix: its rest pose comes from decomposing it.
    ExpectVec3(nodes[0].translation, glm::vec3(0, 1, 0), "leaf translation");
    ExpectVec3(nodes[0].scale, glm::vec3(2, 1, 1), "leaf scale");
    // Only |w| is checked, because q and -q are the same rotation and a decomposition may return
    // either.
    EXPECT_NEAR(std::abs(nodes[0].rotation.w), 1.0f, kEps);
    // The root's bind matrix is the identity. The middle joint's inverse bind carries a
    // translation of -1 in y, undoing its rest position one unit up.
    EXPECT_EQ(nodes[2].inverseBind, glm::mat4(1.0f));
    ExpectVec3(glm::vec3(nodes[1].inverseBind[3]), glm::vec3(0, -1, 0), "middle inverse bind");
}

TEST_F(GlbImportTest, AnimationsKeepFileOrderAndOnlyTheChannelsOfJoints)
{
    const GlbImport import = Import(SkinnedColumn::Write());
    // The skin is dereferenced without a check. The previous test asserts that this same file
    // yields one.
    const auto& animations = import.skin->GetAnimations();
    // Animations keep the file's order, so index 0 is "still" and 1 is "bend".
    ASSERT_EQ(animations.size(), 2u);
    EXPECT_EQ(animations[0].name, "still");
    EXPECT_TRUE(animations[0].channels.empty()) << "it moves a node outside the skin";
    // An animation left with no channels has nothing to time, so its duration is 0.
    EXPECT_EQ(animations[0].duration, 0.0f);

    // The duration is the last key time in the animation, 2 seconds here.
    const Skin::Animation& bend = animations[1];
    EXPECT_EQ(bend.duration, 2.0f);
    ASSERT_EQ(bend.channels.size(), 3u) << "the morph-weight channel is skipped";
    // Channels keep file order: translation of the root, rotation, then scale.
    const Skin::Channel& translation = bend.channels[0];
    EXPECT_EQ(translation.node, SkinnedColumn::kRoot);
    EXPECT_EQ(translation.interpolation, Skin::kLinear);
    // Every channel stores vec4 values, so one layout serves translations, scales and quaternions.
    EXPECT_EQ(translation.values[1], glm::vec4(4, 0, 0, 1)) << "three components widen with w = 1";
    const Skin::Channel& rotation = bend.channels[1];
    EXPECT_EQ(rotation.path, Skin::kRotation);
    EXPECT_EQ(rotation.interpolation, Skin::kStep);
    const glm::quat q1 = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    EXPECT_EQ(rotation.values[1], glm::vec4(q1.x, q1.y, q1.z, q1.w)) << "quaternions unchanged";
    const Skin::Channel& scale = bend.channels[2];
    EXPECT_EQ(scale.interpolation, Skin::kCubicSpline);
    // A cubic-spline output holds an in-tangent, a value and an out-tangent per key. Only the
    // value is kept, so two keys give two vec4s.
    EXPECT_EQ(scale.values, (std::vector<glm::vec4>{{2, 1, 1, 1}, {2, 3, 1, 1}})) << "the middle of each triple";
}

TEST_F(GlbImportTest, PosedColumnMovesEachVertexWithItsJoint)
{
    GlbImport import = Import(SkinnedColumn::Write());
    Skin& skin = *import.skin;
    // Uses only the first joint's matrix and ignores the weights. The expected positions below
    // rest on each listed vertex following a single joint fully.
    const auto skinned = [&](float time, std::size_t vertex) {
        // Joint matrices are recomputed for each case from the time and from the animation index
        // looked up by name.
        const std::vector<glm::mat4> joints = skin.ComputeJointMatrices(time, skin.FindAnimation("bend"));
        const glm::uvec4 j = import.data.joints[vertex];
        return glm::vec3(joints[j.x] * glm::vec4(import.data.positions[vertex], 1.0f));
    };
    struct Case {
        float time;
        std::size_t vertex;
        glm::vec3 expected;
    };
    // t = 0.5: root at x 1, middle unturned (step), leaf scaled (2, 2, 1) halfway between keys.
    // t = 1.5: root at x 3, middle turned 90 degrees about z.
    const Case cases[] = {
        {0.0f, 5, {1, 2, 0}}, {0.5f, 0, {1, 0, 0}}, {0.5f, 4, {1, 2, 0}}, {0.5f, 5, {2, 2, 0}},
        {1.5f, 2, {3, 1, 0}}, {1.5f, 3, {3, 2, 0}}, {3.5f, 2, {3, 1, 0}}, // wraps to 1.5
    };
    // Each failure is labelled with its vertex and time. For example, 3.5 s in a 2 s animation is
    // compared against the pose at 1.5 s.
    for (const Case& c : cases) {
        ExpectVec3(skinned(c.time, c.vertex), c.expected,
                   "vertex " + std::to_string(c.vertex) + " at " + std::to_string(c.time));
    }
    // In the bind pose, world times inverse bind cancels, so joint 0's matrix has a zero
    // translation column.
    ExpectVec3(glm::vec3(skin.ComputeJointMatrices(0.0f, Skin::kBindPose)[0][3]), glm::vec3(0.0f), "bind pose");
}

TEST_F(GlbImportTest, SkinWithoutInverseBindMatricesUsesIdentities)
{
    // Written without inverse bind matrices, so every joint must fall back to the identity.
    const GlbImport import = Import(SkinnedColumn::Write(false));
    for (const auto& node : import.skin->GetNodes()) {
        EXPECT_EQ(node.inverseBind, glm::mat4(1.0f)) << node.name;
    }
}

// A mesh whose second primitive carries no skinning: its vertices are bound to one more joint
// that stays the identity, so they keep their bind-pose position in every pose, while the
// column's vertices still follow their joints.
TEST_F(GlbImportTest, UnskinnedPrimitiveOfASkinnedMeshKeepsItsBindPose)
{
    // The second argument adds an unskinned primitive: three more vertices after the column's six,
    // nine in all.
    GlbImport import = Import(SkinnedColumn::Write(true, true));
    const auto& data = import.data;
    ASSERT_EQ(data.positions.size(), 9u);
    // Joints and weights cover all nine vertices. The unskinned ones get entries too, bound to the
    // extra joint.
    ASSERT_EQ(data.joints.size(), 9u);
    ASSERT_EQ(data.weights.size(), 9u);
    Skin& skin = *import.skin;
    ASSERT_EQ(skin.GetNodes().size(), 4u) << "the column's three joints and the rest joint";
    // The extra joint is a root, so no animated joint can move it.
    EXPECT_EQ(skin.GetNodes()[3].parent, -1);
    // A full blend of four weighted joint matrices, unlike the earlier lambda. Using joints.at
    // makes a joint index past the skin throw instead of reading out of range.
    const auto skinned = [&](const std::vector<glm::mat4>& joints, std::size_t vertex) {
        glm::mat4 m(0.0f);
        for (int k = 0; k < 4; ++k) {
            m += data.weights[vertex][k] * joints.at(data.joints[vertex][k]);
        }
        return glm::vec3(m * glm::vec4(data.positions[vertex], 1.0f));
    };
    // Three times across both animations and the bind pose. Vertices 6 to 8 must stay where the
    // file puts them in every one of these poses.
    for (const float time : {0.0f, 0.5f, 1.5f}) {
        for (const std::uint32_t animation :
             {skin.FindAnimation("bend"), skin.FindAnimation("still"), Skin::kBindPose}) {
            const std::vector<glm::mat4> joints = skin.ComputeJointMatrices(time, animation);
            ASSERT_EQ(joints.size(), 4u);
            for (std::size_t v = 6; v < 9; ++v) {
                ExpectVec3(skinned(joints, v), data.positions[v],
                           "vertex " + std::to_string(v) + " at " + std::to_string(time));
            }
        }
    }
    // The column still moves: at 0.5 s the root sits at x 1, so vertex 0 at the origin lands on
    // (1, 0, 0).
    ExpectVec3(skinned(skin.ComputeJointMatrices(0.5f, skin.FindAnimation("bend")), 0), {1, 0, 0}, "skinned vertex");
}

// One file per case, each checked by its own expectations.
TEST_F(GlbImportTest, NodesPrimitivesAndTransforms)
{
    // A unit right triangle in the z = 0 plane, counter-clockwise seen from +z.
    const std::vector<glm::vec3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        // Each case builds its own file and checks the MeshData it imports to.
        std::function<void(GlbBuilder&)> build;
        std::function<void(const orv::render::MeshData&)> check;
    };
    const std::vector<Case> cases{
        {"two primitives on one node",
         [&](GlbBuilder& b) {
             // The second primitive reuses the triangle with its winding reversed, 0, 2, 1.
             const int node = b.Node("n", b.Mesh("pair", {b.Triangles(tri), b.Triangles(tri, {0, 2, 1})}));
             b.model.nodes[static_cast<std::size_t>(node)].translation = {0, 0, 5};
         },
         [](const orv::render::MeshData& d) {
             ASSERT_EQ(d.subMeshes.size(), 2u);
             EXPECT_EQ(d.subMeshes[1].name, "pair");
             // The first primitive's three indices come first, so the second's start at 3.
             EXPECT_EQ(d.subMeshes[1].firstIndex, 3u);
             EXPECT_EQ(d.subMeshes[1].indexCount, 3u);
             EXPECT_EQ(d.subMeshes[1].transform, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)));
             // The second primitive's vertices are stored after the first's three, so its 0, 2, 1
             // become 3, 5, 4.
             EXPECT_EQ(std::vector<std::uint32_t>(d.indices.begin() + 3, d.indices.end()),
                       (std::vector<std::uint32_t>{3, 5, 4}))
                 << "indices are offset by the primitive's first vertex";
         }},
        {"two nodes share a mesh",
         [&](GlbBuilder& b) {
             // One mesh placed by two nodes: its vertices are stored once per node, 2 × 3 = 6
             // positions.
             const int mesh = b.Mesh("shared", {b.Triangles(tri)});
             b.Node("a", mesh);
             const int other = b.Node("b", mesh);
             b.model.nodes[static_cast<std::size_t>(other)].scale = {2, 2, 2};
         },
         [](const orv::render::MeshData& d) {
             EXPECT_EQ(d.positions.size(), 6u);
             ASSERT_EQ(d.subMeshes.size(), 2u);
             EXPECT_EQ(d.subMeshes[1].transform, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
         }},
        {"a mirrored node flips winding",
         [&](GlbBuilder& b) {
             const int node = b.Node("m", b.Mesh("m", {b.Triangles(tri, {0, 1, 2})}));
             // Scaling x by -1 gives the node's matrix a negative determinant, so the triangle's
             // indices are reversed to keep it front-facing.
             b.model.nodes[static_cast<std::size_t>(node)].scale = {-1, 1, 1};
         },
         [](const orv::render::MeshData& d) {
             EXPECT_EQ(d.indices, (std::vector<std::uint32_t>{0, 2, 1}));
             // Generated from the file's winding: the mirror's normal matrix keeps it facing
             // the same way as the flipped triangle in the world.
             ExpectVec3(d.normals[0], glm::vec3(0, 0, 1), "normal of the mirrored triangle");
         }},
        {"child world matrix is parent times local; nodes outside the scene get zeros",
         [&](GlbBuilder& b) {
             const int mesh = b.Mesh("t", {b.Triangles(tri)});
             const int parent = b.Node("parent");
             // The child is reached only through the parent's children list set below. The stray
             // is reached through nothing, so its sub-mesh gets the zero matrix.
             const int child = b.Node("child", mesh, false);
             b.Node("stray", mesh, false);
             b.model.nodes[static_cast<std::size_t>(parent)].translation = {1, 0, 0};
             b.model.nodes[static_cast<std::size_t>(parent)].children = {child};
             b.model.nodes[static_cast<std::size_t>(child)].translation = {0, 2, 0};
         },
         [](const orv::render::MeshData& d) {
             ASSERT_EQ(d.subMeshes.size(), 2u);
             // Parent times local: (1, 0, 0) + (0, 2, 0) = (1, 2, 0).
             EXPECT_EQ(d.subMeshes[0].transform, glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 0)));
             EXPECT_EQ(d.subMeshes[1].transform, glm::mat4(0.0f));
         }},
        {"points are skipped; a primitive without normals gets its own",
         [&](GlbBuilder& b) {
             tinygltf::Primitive points = b.Triangles(tri);
             // Point primitives are dropped, so of three primitives only two sub-meshes remain.
             points.mode = TINYGLTF_MODE_POINTS;
             tinygltf::Primitive lit = b.Triangles(tri);
             lit.attributes["NORMAL"] = b.Accessor(std::vector<glm::vec3>(3, glm::vec3(1, 0, 0)), TINYGLTF_TYPE_VEC3);
             b.Node("n", b.Mesh("mixed", {points, lit, b.Triangles(tri)}));
         },
         [](const orv::render::MeshData& d) {
             ASSERT_EQ(d.subMeshes.size(), 2u);
             // Vertices 0 to 2 come from the lit primitive and keep its given normal. Vertices 3
             // to 5 come from the last primitive, whose normals are generated.
             ExpectVec3(d.normals[0], glm::vec3(1, 0, 0), "given normal");
             ExpectVec3(d.normals[3], glm::vec3(0, 0, 1), "generated normal");
         }},
        {"texture coordinates bring generated tangents",
         [&](GlbBuilder& b) {
             tinygltf::Primitive p = b.Triangles(tri);
             // Only the first primitive has texture coordinates. The second's three vertices are
             // padded, making six, and tangents are generated for all six.
             p.attributes["TEXCOORD_0"] =
                 b.Accessor(std::vector<glm::vec2>{{0, 0}, {1, 0}, {0, 1}}, TINYGLTF_TYPE_VEC2);
             b.Node("n", b.Mesh("uv", {p, b.Triangles(tri)}));
         },
         [](const orv::render::MeshData& d) {
             ASSERT_EQ(d.uvs.size(), 6u) << "padded to the vertex count";
             ASSERT_EQ(d.tangents.size(), 6u);
             // u grows along x from vertex 0 to vertex 1, so the tangent points along +x.
             ExpectVec3(d.tangents[0], glm::vec3(1, 0, 0), "tangent along u");
         }},
        {"a degenerate triangle's vertices get the up normal",
         [&](GlbBuilder& b) {
             // Three collinear points give a zero cross product, so no face normal can be formed.
             b.Node("n", b.Mesh("flat", {b.Triangles({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})}));
         },
         [](const orv::render::MeshData& d) { ExpectVec3(d.normals[1], glm::vec3(0, 1, 0), "degenerate"); }},
    };
    // SCOPED_TRACE puts the case's name on any failure inside check. A fresh builder per case
    // keeps the files independent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlbBuilder b;
        c.build(b);
        c.check(Import(b.Write()).data);
    }
}

TEST_F(GlbImportTest, MaterialsByNameFirstDefinitionWinsUnnamedOnesByFileAndIndex)
{
    // Both imports below go through this manager, so they share one library. That shared library
    // is what lets the second file meet the first's "shared".
    auto& library = manager.GetMaterialLibrary();
    const std::vector<glm::vec3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Four primitives: one with the named material, one with unnamed material 1, a points
    // primitive with unnamed material 2, and one with no material. Only sharedColour differs
    // between the two files.
    const auto file = [&](glm::vec3 sharedColour) {
        GlbBuilder b;
        const int shared = b.Material("shared", sharedColour);
        const int unnamedA = b.Material("", glm::vec3(0.1f));
        const int unnamedB = b.Material("", glm::vec3(0.2f));
        tinygltf::Primitive points = b.Triangles(tri, {}, unnamedB);
        points.mode = TINYGLTF_MODE_POINTS;
        b.Node("n",
               b.Mesh("m", {b.Triangles(tri, {}, shared), b.Triangles(tri, {}, unnamedA), points, b.Triangles(tri)}));
        return b.Write();
    };
    // Different paths give the unnamed materials different keys in the library.
    const GlbImport first = Import(file(glm::vec3(1, 0, 0)), "/a.glb");
    const GlbImport second = Import(file(glm::vec3(0, 1, 0)), "/b.glb");

    // The named material resolves to one library entry for both files.
    EXPECT_EQ(first.data.subMeshes[0].material, second.data.subMeshes[0].material);
    // The second file's green does not replace the first file's red.
    EXPECT_EQ(library.Get("shared").baseColor.value, glm::vec3(1, 0, 0)) << "the first file defines it";
    // Unnamed materials are keyed by file path, '#material' and their index in the file.
    ASSERT_TRUE(library.Contains("/a.glb#material1"));
    ASSERT_TRUE(library.Contains("/a.glb#material2")) << "a skipped primitive still registers its material";
    ASSERT_TRUE(library.Contains("/b.glb#material1"));
    EXPECT_EQ(library.Get("/a.glb#material1").baseColor.value, glm::vec3(0.1f));
    // The same unnamed index in two files gives two materials.
    EXPECT_NE(first.data.subMeshes[1].material, second.data.subMeshes[1].material);
    // Sub-mesh 2 is the fourth primitive, since the points one is dropped. Having no material, it
    // gets the library's "default".
    EXPECT_EQ(first.data.subMeshes[2].material, static_cast<std::uint32_t>(library.GetIndex("default")));
}

Bytes Truncated(Bytes bytes)
{
    // Keeps the first half of the file, cutting its chunks short.
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// A GLB container around the given JSON text.
Bytes GlbAround(std::string json)
{
    // Pads the JSON with spaces to a multiple of 4, since GLB chunks are 4-byte aligned.
    while (json.size() % 4 != 0) {
        json += ' ';
    }
    // The GLB's 12-byte header (magic, version 2, total length) followed by the JSON chunk's
    // 8-byte header (length, type). Hence the total of 20 + JSON size, with no binary chunk.
    const std::uint32_t header[5] = {0x46546C67, 2, static_cast<std::uint32_t>(20 + json.size()),
                                     static_cast<std::uint32_t>(json.size()), 0x4E4F534A};
    Bytes bytes(sizeof(header) + json.size());
    std::memcpy(bytes.data(), header, sizeof(header));
    std::memcpy(bytes.data() + sizeof(header), json.data(), json.size());
    return bytes;
}

// The GLB with `from` replaced by `to` in its JSON chunk.
Bytes WithJson(const Bytes& glb, std::string_view from, std::string_view to)
{
    // The JSON chunk's length is the first field after the 12-byte file header, and its text
    // starts at byte 20.
    std::uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    std::string json(reinterpret_cast<const char*>(glb.data()) + 20, jsonLength);
    // Only the first occurrence of `from` is replaced.
    const std::size_t at = json.find(from);
    EXPECT_NE(at, std::string::npos) << json;
    json.replace(at, from.size(), to);
    Bytes out = GlbAround(json);
    // Appends everything after the JSON chunk, the binary chunk with its header, unchanged.
    out.insert(out.end(), glb.begin() + 20 + jsonLength, glb.end()); // the binary chunk
    const auto total = static_cast<std::uint32_t>(out.size());
    // GlbAround counted only the JSON, so the total length at byte 8 is rewritten to cover the
    // appended binary chunk.
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

// A fuzzer's file with an accessor of no elements, which copied zero bytes to a null pointer
// (seen under the sanitizers): it imports or ends in an error naming the file.
TEST_F(GlbImportTest, FuzzedFileWithAnEmptyAccessorImportsOrNamesTheFile)
{
    std::ifstream in(std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/assets/meshes/fixtures/glb-empty-accessor.glb",
                     std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    const auto* begin = reinterpret_cast<const std::byte*>(content.data());
    // Stdout is captured so anything the import prints stays out of the test's output. The
    // captured text is then discarded.
    testing::internal::CaptureStdout();
    // Both outcomes pass. Only a thrown error is checked, and it must name the path.
    try {
        Import(Bytes(begin, begin + content.size()), "/fuzzed.glb");
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("/fuzzed.glb"), std::string::npos) << error.what();
    }
    testing::internal::GetCapturedStdout();
}

// A fuzzer's file whose BIN chunk claims 4 bytes more than the file holds: the parser copied
// them from past the end of the data (seen under the sanitizers). It is refused.
TEST_F(GlbImportTest, ChunkRunningPastTheEndOfTheFileIsRefused)
{
    std::ifstream in(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                         "tests/assets/meshes/fixtures/glb-bin-chunk-past-end.glb",
                     std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is pinned because the expected message depends on it: the chunk's data starts at
    // 572 + 8 = 580, and 580 + 52 = 632 is 4 bytes past 628.
    ASSERT_EQ(content.size(), 628u);
    const auto* begin = reinterpret_cast<const std::byte*>(content.data());
    try {
        Import(Bytes(begin, begin + content.size()), "/fuzzed.glb");
        // Reached only if the import returns without throwing.
        ADD_FAILURE() << "imported";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("/fuzzed.glb"), std::string::npos) << text;
        EXPECT_NE(text.find("a chunk of 52 bytes at byte 572 runs past the end of the file (628 bytes)"),
                  std::string::npos)
            << text;
    }
}

// A fuzzer's file whose second buffer has no URI and a byteLength of 0: the parser took it
// for the binary chunk and indexed its first byte, throwing std::out_of_range ("vector::
// _M_range_check") past the loader. It is refused.
TEST_F(GlbImportTest, BufferOfNoBytesIsRefused)
{
    const Bytes bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                         "tests/assets/meshes/fixtures/glb-zero-length-buffer.glb");
    // The whole error text is compared, loader prefix and quoted path included.
    EXPECT_EQ(ErrorText([&] { Import(bytes, "/fuzzed.glb"); }),
              "GlbMeshLoader: GLB parse error: buffers[1].byteLength must be at least 1, not 0 ('/fuzzed.glb')");
}

// Reads a file from the glb subfolder of the mesh fixtures.
Bytes Fixture(const std::string& name)
{
    return orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                            "tests/assets/meshes/fixtures/glb" / name);
}

// Files laid out the way other exporters and the glTF validator's cases write them
// (fixtures/glb/make_glb_fixtures.py): what the reader does not take is named, and an integer
// written as a decimal, below 0 or past what the parser keeps is refused rather than misread
// (assimp refuses the wrapped ones too).
TEST_F(GlbImportTest, FilesNeedingWhatTheReaderDoesNotTakeSayWhatItIs)
{
    struct Case {
        const char* file;
        std::string expected;
    };
    // Each expected string is the text between the loader's "GLB parse error: " prefix and the
    // quoted path that the loop adds.
    const Case cases[] = {
        {"requires-draco.glb",
         "the file requires the extension 'KHR_draco_mesh_compression', which this reader does not take"},
        {"requires-mesh-quantization.glb",
         "the file requires the extension 'KHR_mesh_quantization', which this reader does not take"},
        {"requires-two-extensions.glb", "the file requires the extensions 'EXT_meshopt_compression' and "
                                        "'KHR_texture_transform', which this reader does not take"},
        {"buffer-data-uri-not-base64.glb",
         "buffers[1].uri is a data URI that is not base64 ('data:application/octet-stream,%00%00%01%00%02%00'); "
         "this reader takes base64 data URIs only"},
        {"buffer-external-file.glb", "buffers[1].uri names the file 'triangle-indices.bin'; this reader takes no "
                                     "file besides the GLB, only its binary chunk and base64 data URIs"},
        {"bytelength-written-as-float.glb", "buffers[0].byteLength must be an integer, not 44.0"},
        // The parser would skip an optional integer it cannot read: the triangle would start
        // at the decoy.
        {"byteoffset-written-as-float.glb", "accessors[0].byteOffset must be an integer, not 12.0"},
        // Nor read a negative one (it would start at the decoy), and it keeps every integer but
        // the sizes in an int: each of these had read as another accessor, mesh or none.
        {"byteoffset-negative.glb", "accessors[0].byteOffset must be at least 0, not -12"},
        {"mesh-4294967296.glb", "nodes[0].mesh must be below 2147483648, not 4294967296"},
        {"indices-4294967295.glb", "meshes[0].primitives[0].indices must be below 2147483648, not 4294967295"},
        {"position-view-4294967297.glb", "accessors[0].bufferView must be below 2147483648, not 4294967297"},
    };
    // An exact match: the whole message is rebuilt around each case's text.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText([&] { Import(Fixture(c.file), "/fixture.glb"); }),
                  "GlbMeshLoader: GLB parse error: " + c.expected + " ('/fixture.glb')")
            << c.file;
    }
}

TEST_F(GlbImportTest, ExtensionsOnlyUsedAreIgnoredAndBase64DataUrisRead)
{
    // Both files hold the same triangle, read once through an extension that is only used and once
    // through a base64 data URI.
    for (const char* file : {"uses-emissive-strength.glb", "buffer-data-uri-base64.glb"}) {
        const GlbImport import = Import(Fixture(file));
        EXPECT_EQ(import.data.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})) << file;
        EXPECT_EQ(import.data.indices, (std::vector<std::uint32_t>{0, 1, 2})) << file;
    }
}

// The parser reads "extras" one call deeper per level: 20,000 levels overflowed the stack.
// The document may nest 128 arrays and objects deep (itself counted), no more.
TEST_F(GlbImportTest, JsonNestedDeeperThanTheBoundIsRefusedBeforeTheParserRecursesIntoIt)
{
    // A valid one-triangle file is built once. Only its JSON is varied below.
    GlbBuilder b;
    b.Node("n", b.Mesh("m", {b.Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})}));
    const Bytes triangle = b.Write();
    // The document, its "nodes" and the node hold `levels` arrays of extras.
    const auto nested = [&](std::size_t levels) {
        // Adds to the node an "extras" of `levels` nested empty arrays. Together with the
        // document, "nodes" and the node itself, that gives `levels` + 3 levels.
        return WithJson(triangle, R"("name":"n")",
                        R"("name":"n","extras":)" + std::string(levels, '[') + std::string(levels, ']'));
    };
    // 125 + 3 = 128 levels, exactly the bound, imports. 126 + 3 = 129 is refused.
    EXPECT_EQ(Import(nested(128 - 3)).data.positions.size(), 3u);
    for (const std::size_t levels : {128 - 2, 20000}) {
        EXPECT_EQ(ErrorText([&] { Import(nested(levels), "/deep.glb"); }),
                  "GlbMeshLoader: GLB parse error: the JSON nests arrays and objects more than 128 deep ('/deep.glb')")
            << levels;
    }
}

TEST_F(GlbImportTest, BadFilesEndInErrorsNamingTheFile)
{
    const std::vector<glm::vec3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Builds a valid indexed triangle, lets `change` alter the model, then writes it. Each bad
    // case differs from a good file in one place.
    const auto tampered = [&](const std::function<void(GlbBuilder&)>& change) {
        GlbBuilder b;
        b.Node("n", b.Mesh("m", {b.Triangles(tri, {0, 1, 2})}));
        change(b);
        return b.Write();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    };
    // Each expected text need only appear in the error (checked with find), beside the quoted
    // path.
    std::vector<Case> cases{
        {"truncated", Truncated(SkinnedColumn::Write()), "GlbMeshLoader: GLB parse error: "},
        {"not a GLB", Bytes(64, std::byte{'x'}), "GlbMeshLoader: GLB parse error: "},
        {"bad JSON", GlbAround("{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [ {"), "GLB parse error: "},
        {"no meshes", GlbAround("{\"asset\": {\"version\": \"2.0\"}}"),
         "GlbMeshLoader: GLB contains no meshes ('/bad.glb')"},
        {"only points", tampered([](GlbBuilder& b) { b.model.meshes[0].primitives[0].mode = TINYGLTF_MODE_POINTS; }),
         "GlbMeshLoader: GLB contains no usable geometry ('/bad.glb')"},
        {"index past the vertices", tampered([&](GlbBuilder& b) {
             // Index 3 is one past the primitive's three vertices.
             b.model.meshes[0].primitives[0].indices = b.Accessor(
                 std::vector<std::uint32_t>{0, 1, 3}, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
         }),
         "GLB data error: index 3 is not below the primitive's 3 vertices"},
        {"accessor past its view", tampered([](GlbBuilder& b) { b.model.accessors[0].count = 1000; }),
         "GLB data error: accessor 0 (1000 elements at 0) reads past buffer view 0"},
        {"view past its buffer", tampered([](GlbBuilder& b) { b.model.bufferViews[0].byteLength = 1 << 20; }),
         "lies outside its buffer"},
        {"stride shorter than an element", tampered([](GlbBuilder& b) { b.model.bufferViews[0].byteStride = 4; }),
         "in a stride of 4 bytes"},
        {"missing accessor", tampered([](GlbBuilder& b) { b.model.meshes[0].primitives[0].attributes["NORMAL"] = 42; }),
         "names accessor 42, which does not exist"},
        {"normals of another count", tampered([](GlbBuilder& b) {
             b.model.meshes[0].primitives[0].attributes["NORMAL"] =
                 b.Accessor(std::vector<glm::vec3>(2), TINYGLTF_TYPE_VEC3);
         }),
         "NORMAL has 2 elements for 3 positions"},
        {"joint past the skin", tampered([](GlbBuilder& b) {
             // Vertex 1's first joint is 1 (bytes 4 to 7 are 1, 0, 0, 0), but the skin lists one
             // joint, index 0 only.
             b.model.meshes[0].primitives[0].attributes["JOINTS_0"] =
                 b.Accessor(std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, TINYGLTF_TYPE_VEC4,
                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
             tinygltf::Skin skin;
             skin.joints = {0};
             b.model.skins.push_back(skin);
         }),
         "JOINTS_0 names joint 1 of a skin of 1 joints"},
    };
    // A skinned triangle whose skin and animation are changed by `change`.
    const auto skinned = [&](const std::function<void(GlbBuilder&, tinygltf::Skin&)>& change) {
        return tampered([&](GlbBuilder& b) {
            b.model.meshes[0].primitives[0].attributes["JOINTS_0"] =
                b.Accessor(std::vector<std::uint8_t>(12, 0), TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
            b.model.meshes[0].primitives[0].attributes["WEIGHTS_0"] =
                b.Accessor(std::vector<glm::vec4>(3, glm::vec4(1, 0, 0, 0)), TINYGLTF_TYPE_VEC4);
            tinygltf::Skin skin;
            skin.joints = {0};
            change(b, skin);
            b.model.skins.push_back(skin);
        });
    };
    // An accessor without a buffer view: glTF reads it as zeros, whatever count it claims.
    const auto withoutData = [](GlbBuilder& b, int type, std::size_t count) {
        tinygltf::Accessor accessor;
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.type = type;
        accessor.count = count;
        b.model.accessors.push_back(accessor);
        return static_cast<int>(b.model.accessors.size()) - 1;
    };
    // Kept apart and appended to cases below, then checked by the same loop.
    const std::vector<Case> claims{
        {"version 1",
         [&] {
             Bytes bytes = tampered([](GlbBuilder&) {});
             // Byte 4 is the low byte of the little-endian version field, so the header now says
             // version 1.
             bytes[4] = std::byte{1};
             return bytes;
         }(),
         "GlbMeshLoader: GLB parse error: the header says version 1"},
        // 220 bytes claiming 300,000,000 positions of zeros, and nothing else.
        {"positions without data", GlbAround(R"({"asset": {"version": "2.0"}, "nodes": [{"mesh": 0}],
             "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
             "accessors": [{"componentType": 5126, "count": 300000000, "type": "VEC3"}]})"),
         "accessor 0 (POSITION) has no data but claims 300000000 elements, more than the 0"},
        {"positions without data beside indices", tampered([&](GlbBuilder& b) {
             // A count of three billion against the three positions of the file's indexed
             // triangle.
             b.model.meshes[0].primitives[0].attributes["POSITION"] = withoutData(b, TINYGLTF_TYPE_VEC3, 3000000000);
         }),
         "(POSITION) has no data but claims 3000000000 elements, more than the 3"},
        {"key times and values without data", skinned([&](GlbBuilder& b, tinygltf::Skin&) {
             tinygltf::Animation animation;
             b.Channel(animation, 0, "translation", "LINEAR", {0.0f, 1.0f}, std::vector<glm::vec3>(2));
             // The sampler's key times and values are swapped for accessors that have no data.
             animation.samplers[0].input = withoutData(b, TINYGLTF_TYPE_SCALAR, 300000000);
             animation.samplers[0].output = withoutData(b, TINYGLTF_TYPE_VEC3, 300000000);
             b.model.animations.push_back(animation);
         }),
         "(key times) has no data but claims 300000000 elements, more than the 0"},
        // Names from the file are cut short and shown without control characters, so that
        // the message keeps its end (the file's name).
        {"ten required extensions, one with a NUL", GlbAround(R"({"asset": {"version": "2.0"},
             "extensionsRequired": ["A\u0000B", "B", "C", "D", "E", "F", "G", "H", "I", "J"]})"),
         "requires the extensions 'A?B', 'B', 'C', 'D', 'E', 'F', 'G', 'H' and 2 more, which this reader does not "
         "take"},
        {"one required extension named twice", GlbAround(R"({"asset": {"version": "2.0"},
             "extensionsRequired": ["KHR_draco_mesh_compression", "KHR_draco_mesh_compression"]})"),
         "requires the extension 'KHR_draco_mesh_compression', which this reader does not take"},
        // Valid glTF (its elements all zero), which the parser does not take as indices.
        {"indices without a buffer view", GlbAround(R"({"asset": {"version": "2.0"}, "nodes": [{"mesh": 0}],
             "meshes": [{"primitives": [{"attributes": {"POSITION": 1}, "indices": 0}]}],
             "accessors": [{"componentType": 5123, "count": 3, "type": "SCALAR"},
                           {"componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [0, 0, 0]}]})"),
         "GLB parse error: meshes[0].primitives[0].indices names accessor 0, which has no buffer view; this reader "
         "does not take indices without a buffer view (all zero)"},
        // A skin must name joints: JOINTS_0 is checked against its count even when that is 0.
        // (tinygltf's writer leaves an empty joint list out: it is put back in the JSON.)
        {"skin of no joints",
         WithJson(skinned([](GlbBuilder& b, tinygltf::Skin& skin) {
                      skin.joints.clear();
                      skin.name = "jointless";
                      b.model.meshes[0].primitives[0].attributes["JOINTS_0"] =
                          b.Accessor(std::vector<std::uint8_t>(12, 200), TINYGLTF_TYPE_VEC4,
                                     TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
                  }),
                  R"("name":"jointless")", R"("joints":[],"name":"jointless")"),
         "JOINTS_0 names joint 200 of a skin of 0 joints"},
    };
    // The claims join the earlier cases, and all are checked in one loop.
    cases.insert(cases.end(), claims.begin(), claims.end());
    for (const Case& c : cases) {
        const std::string error = ErrorText([&] { Import(c.bytes, "/bad.glb"); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("'/bad.glb'"), std::string::npos) << c.name << ": " << error;
    }
    // Inverse bind matrices without data may claim more than the joints: only theirs are read.
    const GlbImport import = Import(skinned([&](GlbBuilder& b, tinygltf::Skin& skin) {
        skin.inverseBindMatrices = withoutData(b, TINYGLTF_TYPE_MAT4, 300000000);
    }));
    ASSERT_TRUE(import.skin);
    ASSERT_EQ(import.skin->GetNodes().size(), 1u);
    // An accessor without data reads as zeros, so the joint's inverse bind is the zero matrix.
    EXPECT_EQ(import.skin->GetNodes()[0].inverseBind, glm::mat4(0.0f));
}

} // namespace
