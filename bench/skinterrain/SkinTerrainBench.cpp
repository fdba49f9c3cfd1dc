// Skinned meshes and the terrain in the 3D renderer's frame, whole frames at 320 x 180
// recorded, submitted and waited for:
// - SkinnedInstances/N: N instances of one skinned quad (1,024 vertices) with different
//   animation times; the mesh is skinned once whatever N is;
// - TerrainFrame: a terrain of 4 x 4 tiles of 64 units seen from inside, its patches refined
//   around the eye, alone in the frame.

#include "engine/assets/AssetManager.h"
#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshData.h"
#include "engine/render/Skin.h"
#include "engine/render/Terrain.h"
#include "gpu/GpuTestSupport.h"
#include "runtime/common/HalcyneRenderer.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

namespace {

using orv::render::Skin;

constexpr std::uint32_t kGrid = 32; // vertices per side of the skinned quad

struct Scene {
    Scene()
    {
        Skin::Initialize(platform.GetVfs(), device);
        orv::render::MeshData data;
        for (std::uint32_t y = 0; y < kGrid; ++y) {
            for (std::uint32_t x = 0; x < kGrid; ++x) {
                data.positions.emplace_back(float(x) / (kGrid - 1) * 2 - 1, float(y) / (kGrid - 1) * 2 - 1, 0);
            }
        }
        for (std::uint32_t y = 0; y + 1 < kGrid; ++y) {
            for (std::uint32_t x = 0; x + 1 < kGrid; ++x) {
                const std::uint32_t v = y * kGrid + x;
                data.indices.insert(data.indices.end(), {v, v + 1, v + kGrid + 1, v, v + kGrid + 1, v + kGrid});
            }
        }
        data.normals.assign(data.positions.size(), glm::vec3(0, 0, 1));
        data.joints.assign(data.positions.size(), glm::uvec4(0));
        data.weights.assign(data.positions.size(), glm::vec4(1, 0, 0, 0));
        data.subMeshes.push_back(
            {.name = "grid", .firstIndex = 0, .indexCount = static_cast<std::uint32_t>(data.indices.size())});
        orv::render::UploadMeshData(device, data, "skinned grid", mesh);
        std::vector<Skin::Node> nodes(1);
        std::vector<Skin::Animation> animations(1);
        animations[0] = {.name = "slide",
                         .duration = 4.0f,
                         .channels = {Skin::Channel{.node = 0,
                                                    .path = Skin::kTranslation,
                                                    .times = {0.0f, 4.0f},
                                                    .values = {glm::vec4(0, 0, 0, 1), glm::vec4(4, 0, 0, 1)}}}};
        mesh.skin = std::make_unique<Skin>(std::move(nodes), std::move(animations));
        mesh.skin->CreateJointBuffer(device, "skinned grid joints");
        mesh.BuildAccelerationStructures(device, nullptr);

        const std::vector<glm::vec4> flat(4, glm::vec4(0, 0, 0, 1));
        tile = std::make_unique<orv::gpu::Image>(
            device, orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R32G32B32A32Sfloat,
                                        .width = 2,
                                        .height = 2,
                                        .usage = orv::gpu::EImageUsage::Sampled | orv::gpu::EImageUsage::TransferDst,
                                        .addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge,
                                        .data = flat.data()});
        orv::gpu::Image* image = tile.get();
        terrain = std::make_unique<orv::render::Terrain>(
            device, [image](std::string_view) { return image; }, glm::vec2(256.0f), glm::uvec2(4, 4),
            std::vector<std::string>(16, "flat"));
        output = std::make_unique<orv::gpu::Image>(
            device, orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R16G16B16A16Sfloat,
                                        .width = 320,
                                        .height = 180,
                                        .usage = orv::gpu::EImageUsage::Storage | orv::gpu::EImageUsage::Sampled});
    }
    ~Scene()
    {
        device.WaitIdle();
        Skin::Shutdown();
    }

    void Frame()
    {
        orv::gpu::test::RunNow(device,
                               [&](const orv::gpu::CommandEncoder& encoder) { renderer.Render(encoder, *output); });
    }

    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    bool mounted = platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)).has_value();
    orv::gpu::Device device{platform};
    orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
    tarnel::common::HalcyneRenderer renderer{device, assets, orv::gpu::EFormat::R16G16B16A16Sfloat};
    orv::render::Mesh mesh;
    std::unique_ptr<orv::gpu::Image> tile;
    std::unique_ptr<orv::render::Terrain> terrain;
    std::unique_ptr<orv::gpu::Image> output;
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

const glm::mat4 kProjection = glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 1000.0f);

void BM_SkinnedInstances(benchmark::State& state)
{
    Scene& scene = s_Scene();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<orv::render::MeshInstance> instances(count, orv::render::MeshInstance(&scene.mesh));
    float time = 0.0f;
    for (auto _ : state) {
        time += 1.0f / 60.0f;
        for (std::size_t i = 0; i < count; ++i) {
            instances[i].animation = "slide";
            instances[i].animationTime = time + 0.1f * float(i);
            const glm::vec3 at(float(i % 8) * 2.5f - 9.0f, float(i / 8) * 2.5f - 4.0f, 0.0f);
            scene.renderer.SubmitMeshInstance(&instances[i], glm::translate(glm::mat4(1.0f), at), 0);
        }
        scene.renderer.SetCamera(glm::lookAt(glm::vec3(0, 0, 20), glm::vec3(0), glm::vec3(0, 1, 0)), kProjection);
        scene.Frame();
    }
    state.counters["instances"] = static_cast<double>(count);
}
BENCHMARK(BM_SkinnedInstances)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_TerrainFrame(benchmark::State& state)
{
    Scene& scene = s_Scene();
    for (auto _ : state) {
        scene.renderer.SetTerrain(scene.terrain.get());
        scene.renderer.SetCamera(glm::lookAt(glm::vec3(128, 20, 128), glm::vec3(160, 0, 100), glm::vec3(0, 1, 0)),
                                 kProjection);
        scene.Frame();
    }
    state.counters["patches"] = static_cast<double>(scene.terrain->GetPatches().size());
}
BENCHMARK(BM_TerrainFrame)->Unit(benchmark::kMillisecond);

} // namespace
