// Meshes and GPU skinning on lavapipe: uploaded streams and transform buffers, one structure
// per sub-mesh, the skinned streams read back, the swap of current and previous positions, and
// ray tracing against the structures rebuilt from the skinned positions.
//
// Every test skins a mesh at most once per frame (each Apply is its own submission), which is
// how the renderer drives skins: a second Apply in one frame would make the first frame's
// positions the "previous" ones.

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshData.h"
#include "engine/render/Skin.h"
#include "gpu/GpuTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace orv::render {
namespace {

constexpr float kEps = 1e-4f;
constexpr std::uint32_t kWidth = 64; // of the traced view
constexpr std::uint32_t kHeight = 32;

template <typename T>
std::vector<T> Read(gpu::Device& device, const gpu::Buffer& buffer)
{
    const std::vector<std::byte> bytes = gpu::test::ReadBuffer(device, buffer);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

void ExpectVec3(const glm::vec3& actual, const glm::vec3& expected, const std::string& where)
{
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], kEps) << where << " component " << c;
    }
}

// One device, the skinning pipeline and the test ray-tracing program for the whole suite.
class MeshGpuTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Platform = std::make_unique<platform::Platform>(gpu::test::SmallWindow());
        ASSERT_TRUE(s_Platform->GetVfs().Mount("/", platform::vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)));
        ASSERT_TRUE(s_Platform->GetVfs().Mount("/test-data", platform::vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)));
        s_Device = std::make_unique<gpu::Device>(*s_Platform);
        Skin::Initialize(s_Platform->GetVfs(), *s_Device);
    }

    static void TearDownTestSuite()
    {
        s_Device->WaitIdle();
        Skin::Shutdown();
        s_Device.reset();
        s_Platform.reset();
    }

    void TearDown() override { device.WaitIdle(); }

    // Two joints: a root at the origin and a child one unit up. "move" slides the root from
    // x = 0 to x = 2 over 2 s and turns the child 90 degrees about z at 1 s (step).
    static std::unique_ptr<Skin> MakeSkin()
    {
        std::vector<Skin::Node> nodes(2);
        nodes[0].name = "root";
        nodes[1].name = "child";
        nodes[1].parent = 0;
        nodes[1].translation = glm::vec3(0, 1, 0);
        nodes[1].inverseBind = glm::translate(glm::mat4(1.0f), glm::vec3(0, -1, 0));
        const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
        std::vector<Skin::Animation> animations(1);
        animations[0].name = "move";
        animations[0].duration = 2.0f;
        animations[0].channels = {
            Skin::Channel{.node = 0,
                          .path = Skin::kTranslation,
                          .times = {0.0f, 2.0f},
                          .values = {glm::vec4(0, 0, 0, 1), glm::vec4(2, 0, 0, 1)}},
            Skin::Channel{.node = 1,
                          .path = Skin::kRotation,
                          .times = {0.0f, 1.0f},
                          .values = {glm::vec4(0, 0, 0, 1), glm::vec4(turn.x, turn.y, turn.z, turn.w)},
                          .interpolation = Skin::kStep},
        };
        return std::make_unique<Skin>(std::move(nodes), std::move(animations));
    }

    // A triangle at the lower left of the traced view (x -1.8 .. -0.2, y -0.8 .. 0.8); its
    // apex is bound half to each joint, and one corner carries weights that sum to 0.75.
    std::unique_ptr<Mesh> MakeMesh(bool allStreams)
    {
        MeshData data;
        data.positions = {{-1.8f, -0.8f, 0.0f}, {-0.2f, -0.8f, 0.0f}, {-1.0f, 0.8f, 0.0f}};
        data.joints = {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}};
        data.weights = {{1, 0, 0, 0}, {0.5f, 0.25f, 0, 0}, {0.5f, 0.5f, 0, 0}};
        data.indices = {0, 1, 2};
        data.subMeshes = {SubMeshData{.name = "triangle", .indexCount = 3}};
        if (allStreams) {
            data.normals.assign(3, glm::vec3(0, 0, 1));
            data.uvs = {{0, 0}, {1, 0}, {0.5f, 1}};
            data.tangents.assign(3, glm::vec3(1, 0, 0));
        }
        auto mesh = std::make_unique<Mesh>();
        UploadMeshData(device, data, "skinning test transform", *mesh);
        mesh->skin = MakeSkin();
        mesh->skin->CreateJointBuffer(device, "skinning test joints");
        mesh->BuildAccelerationStructures(device, nullptr);
        m_Bind = data;
        return mesh;
    }

    // One frame's skinning: the joint upload, then the deformation and rebuild.
    void Pose(Mesh& mesh, float time, std::uint32_t animation = 0)
    {
        gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
            encoder.TransferPass(
                [&](const gpu::TransferEncoder& transfer) { mesh.skin->Animate(transfer, time, animation); });
            mesh.skin->Apply(device, encoder, mesh);
        });
    }

    // What the program must write: the weighted sum of the joint matrices, applied to the bind
    // position (weights as stored).
    std::vector<glm::vec3> Expected(float time, std::uint32_t animation, const std::vector<glm::vec3>& input, float w)
    {
        Skin reference(MakeSkin()->GetNodes(), MakeSkin()->GetAnimations());
        const std::vector<glm::mat4> joints = reference.ComputeJointMatrices(time, animation);
        std::vector<glm::vec3> out;
        for (std::size_t v = 0; v < input.size(); ++v) {
            glm::mat4 m(0.0f);
            for (int k = 0; k < 4; ++k) {
                m += m_Bind.weights[v][k] * joints[m_Bind.joints[v][k]];
            }
            out.emplace_back(m * glm::vec4(input[v], w));
        }
        return out;
    }

    gpu::Device& device = *s_Device;
    MeshData m_Bind;

    static inline std::unique_ptr<platform::Platform> s_Platform;
    static inline std::unique_ptr<gpu::Device> s_Device;
};

TEST_F(MeshGpuTest, UploadMakesStreamsTransformBuffersAndOneStructurePerSubMesh)
{
    // Two sub-meshes of 12 triangles each over one set of streams.
    MeshData data;
    for (int i = 0; i < 24; ++i) {
        data.positions.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
        data.positions.emplace_back(static_cast<float>(i), 1.0f, 0.0f);
        data.positions.emplace_back(static_cast<float>(i), 0.0f, 1.0f);
    }
    for (std::uint32_t i = 0; i < 72; ++i) {
        data.indices.push_back(i);
    }
    data.uvs.assign(data.positions.size(), glm::vec2(0.5f));
    const glm::mat4 placed = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(2.0f));
    data.subMeshes = {
        SubMeshData{.name = "a", .indexCount = 36, .transform = placed},
        SubMeshData{.name = "b", .material = 3, .firstIndex = 36, .indexCount = 36, .transform = glm::mat4(0.0f)}};
    Mesh mesh;
    UploadMeshData(device, data, "upload test transform", mesh);
    mesh.BuildAccelerationStructures(device, nullptr);

    EXPECT_EQ(mesh.vertexCount, 72u);
    EXPECT_EQ(mesh.indexCount, 72u);
    EXPECT_EQ(mesh.positions->GetSize(), 72u * 12);
    EXPECT_EQ(mesh.uvs->GetSize(), 72u * 8);
    EXPECT_EQ(mesh.indexBuffer->GetSize(), 72u * 4);
    EXPECT_FALSE(mesh.normals) << "empty streams stay absent";
    EXPECT_FALSE(mesh.joints);
    const auto matrices = Read<glm::mat4>(device, *mesh.subMeshes[0].transformBuffer);
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(matrices[0], placed);
    EXPECT_EQ(matrices[1], glm::transpose(glm::inverse(placed)));
    EXPECT_EQ(Read<glm::mat4>(device, *mesh.subMeshes[1].transformBuffer)[1], glm::mat4(0.0f))
        << "a zero transform has a zero normal matrix, not infinities";

    const gpu::ASGeometry* first = mesh.subMeshes[0].accelerationStructure.get();
    ASSERT_TRUE(first);
    ASSERT_TRUE(mesh.subMeshes[1].accelerationStructure);
    EXPECT_NE(first, mesh.subMeshes[1].accelerationStructure.get());
    // A rebuild hands the old structures to deferred deletion and makes new ones.
    mesh.BuildAccelerationStructures(device, nullptr);
    ASSERT_TRUE(mesh.subMeshes[0].accelerationStructure);
    EXPECT_NE(mesh.subMeshes[0].accelerationStructure->deviceAddress, 0u);
    device.WaitIdle();
}

TEST_F(MeshGpuTest, SkinnedStreamsEqualTheJointMatricesTimesTheBindStreams)
{
    std::unique_ptr<Mesh> mesh = MakeMesh(true);
    struct Case {
        float time;
        std::uint32_t animation;
    };
    for (const Case c : {Case{0.5f, 0}, Case{1.5f, 0}, Case{1.0f, Skin::kBindPose}}) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << " animation " << c.animation);
        Pose(*mesh, c.time, c.animation);
        const auto positions = Read<glm::vec3>(device, *mesh->skinned[Mesh::kSkinnedPositions]);
        const auto normals = Read<glm::vec3>(device, *mesh->skinned[Mesh::kSkinnedNormals]);
        const auto tangents = Read<glm::vec3>(device, *mesh->skinned[Mesh::kSkinnedTangents]);
        const auto uvs = Read<glm::vec2>(device, *mesh->skinned[Mesh::kSkinnedUVs]);
        const auto expectedPositions = Expected(c.time, c.animation, m_Bind.positions, 1.0f);
        const auto expectedNormals = Expected(c.time, c.animation, m_Bind.normals, 0.0f);
        const auto expectedTangents = Expected(c.time, c.animation, m_Bind.tangents, 0.0f);
        ASSERT_EQ(positions.size(), 3u);
        for (std::size_t v = 0; v < 3; ++v) {
            ExpectVec3(positions[v], expectedPositions[v], "position " + std::to_string(v));
            ExpectVec3(normals[v], expectedNormals[v], "normal " + std::to_string(v));
            ExpectVec3(tangents[v], expectedTangents[v], "tangent " + std::to_string(v));
            EXPECT_EQ(uvs[v], m_Bind.uvs[v]);
        }
        if (c.animation == Skin::kBindPose) {
            ExpectVec3(positions[1], m_Bind.positions[1] * 0.75f, "bind pose: weights as stored");
        }
    }
    EXPECT_FALSE(mesh->skinned[Mesh::kSkinnedJoints]);
    EXPECT_FALSE(mesh->skinned[Mesh::kSkinnedWeights]);
}

TEST_F(MeshGpuTest, EachApplyMakesTheLastPositionsThePreviousOnes)
{
    std::unique_ptr<Mesh> mesh = MakeMesh(false);
    Pose(*mesh, 0.5f);
    EXPECT_FALSE(mesh->previousSkinnedPositions) << "nothing was skinned before the first pass";
    for (std::size_t slot = Mesh::kSkinnedNormals; slot < Mesh::kSkinnedSlotCount; ++slot) {
        EXPECT_FALSE(mesh->skinned[slot]) << "a mesh without normals, UVs and tangents skins positions only";
    }
    const gpu::Buffer* first = mesh->skinned[Mesh::kSkinnedPositions].get();
    const auto firstPositions = Read<glm::vec3>(device, *first);

    Pose(*mesh, 1.5f);
    ASSERT_TRUE(mesh->previousSkinnedPositions);
    EXPECT_EQ(mesh->previousSkinnedPositions.get(), first);
    EXPECT_EQ(Read<glm::vec3>(device, *mesh->previousSkinnedPositions), firstPositions);
    const gpu::Buffer* second = mesh->skinned[Mesh::kSkinnedPositions].get();
    EXPECT_NE(second, first);
    ExpectVec3(Read<glm::vec3>(device, *second)[0], Expected(1.5f, 0, m_Bind.positions, 1.0f)[0], "second pass");

    Pose(*mesh, 0.25f);
    EXPECT_EQ(mesh->skinned[Mesh::kSkinnedPositions].get(), first) << "the two position buffers alternate";
    EXPECT_EQ(mesh->previousSkinnedPositions.get(), second);
}

// Several meshes deformed in one pass (behind one barrier): each gets its own pose, and the
// pass over them twice alternates each one's position buffers as single Applies do.
TEST_F(MeshGpuTest, ApplyAllPosesEveryMeshWithItsOwnSkin)
{
    std::unique_ptr<Mesh> second = MakeMesh(false);
    std::unique_ptr<Mesh> first = MakeMesh(true); // the bind streams kept are this one's
    Mesh* const both[] = {first.get(), second.get()};
    for (const float offset : {0.0f, 1.0f}) {
        gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
            encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
                first->skin->Animate(transfer, 0.5f + offset, 0);
                second->skin->Animate(transfer, 0.25f + offset, 0);
            });
            Skin::ApplyAll(device, encoder, both);
        });
        const auto expectedFirst = Expected(0.5f + offset, 0, m_Bind.positions, 1.0f);
        const auto expectedSecond = Expected(0.25f + offset, 0, m_Bind.positions, 1.0f);
        const auto positionsFirst = Read<glm::vec3>(device, *first->skinned[Mesh::kSkinnedPositions]);
        const auto positionsSecond = Read<glm::vec3>(device, *second->skinned[Mesh::kSkinnedPositions]);
        const auto normalsFirst = Read<glm::vec3>(device, *first->skinned[Mesh::kSkinnedNormals]);
        const auto expectedNormals = Expected(0.5f + offset, 0, m_Bind.normals, 0.0f);
        for (std::size_t v = 0; v < 3; ++v) {
            ExpectVec3(positionsFirst[v], expectedFirst[v], "first mesh, position " + std::to_string(v));
            ExpectVec3(normalsFirst[v], expectedNormals[v], "first mesh, normal " + std::to_string(v));
            ExpectVec3(positionsSecond[v], expectedSecond[v], "second mesh, position " + std::to_string(v));
        }
        EXPECT_TRUE(first->subMeshes[0].accelerationStructure);
        EXPECT_TRUE(second->subMeshes[0].accelerationStructure);
        EXPECT_EQ(static_cast<bool>(second->previousSkinnedPositions), offset > 0.0f);
    }
}

// Rays straight down -z over x -2..2, y -1..1 (the test ray-tracing program): red where the
// triangle is hit.
TEST_F(MeshGpuTest, RayTracingSeesTheTriangleWhereSkinningMovedIt)
{
    gpu::ShaderModule* module = device.GetShaderCache().Get("/test-data/shaders/tests/raytrace.spv");
    gpu::RaytracingPipelineDesc desc;
    desc.stages = {{module, gpu::EShaderStage::RaygenKHR, "rgen_main"},
                   {module, gpu::EShaderStage::MissKHR, "miss_main"},
                   {module, gpu::EShaderStage::ClosestHitKHR, "chit_main"}};
    desc.groups = {{0, 0}, {0, 1}, {1, gpu::kShaderUnused, 2}};
    gpu::RaytracingPipeline pipeline(device, desc);
    gpu::Image image(device, gpu::ImageDesc{.format = gpu::EFormat::R8G8B8A8Unorm,
                                            .width = kWidth,
                                            .height = kHeight,
                                            .usage = gpu::EImageUsage::Storage | gpu::EImageUsage::TransferSrc});
    std::unique_ptr<Mesh> mesh = MakeMesh(false);

    // Hit or miss of the texel at (x, y) of the view.
    const auto trace = [&](float time) {
        std::unique_ptr<gpu::AccelerationStructure> scene;
        gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
            encoder.TransferPass([&](const gpu::TransferEncoder& transfer) { mesh->skin->Animate(transfer, time, 0); });
            mesh->skin->Apply(device, encoder, *mesh);
            scene = std::make_unique<gpu::AccelerationStructure>(
                device, encoder,
                std::vector<gpu::ASGeometryInstance>{{.geometry = mesh->subMeshes[0].accelerationStructure.get()}});
            auto block = module->FindStruct("PushConstants")->Instantiate();
            block["scene"] = scene->GetDeviceAddress();
            block["output"] = static_cast<std::uint32_t>(image.GetBindlessHandle().index);
            encoder.TransitionImage(image, gpu::EImageLayout::General);
            encoder.RaytracingPass(pipeline, [&](const gpu::RaytracingEncoder& raytracing) {
                raytracing.PushConstants(block);
                raytracing.TraceRays({kWidth, kHeight, 1});
            });
        });
        void* mapped = nullptr;
        auto host = gpu::test::MakeHostBuffer(device, kWidth * kHeight * 4, &mapped);
        gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) { gpu::test::Read(encoder, image, *host); });
        std::vector<std::array<std::uint8_t, 4>> texels(kWidth * kHeight);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        device.WaitIdle();
        return [texels](float x, float y) {
            const auto px = static_cast<std::uint32_t>((x + 2.0f) / 4.0f * kWidth);
            const auto py = static_cast<std::uint32_t>((y + 1.0f) / 2.0f * kHeight);
            return texels[py * kWidth + px][0] == 255;
        };
    };
    // At t = 0 the triangle is in its bind place; at t = 1 (before the child turns) the root
    // has slid 1 to the right: the bind-pose triangle's centre is now empty and the moved
    // triangle's centre is hit. Corner 1's weights (0.75) pull it towards the origin.
    const auto atBind = trace(0.0f);
    EXPECT_TRUE(atBind(-1.0f, -0.3f));
    EXPECT_FALSE(atBind(0.0f, -0.3f));
    const auto moved = trace(0.99f);
    EXPECT_FALSE(moved(-1.3f, -0.3f)) << "still hit where the bind-pose triangle was";
    EXPECT_TRUE(moved(-0.05f, -0.3f)) << "not hit where skinning moved the triangle";
}

} // namespace
} // namespace orv::render
