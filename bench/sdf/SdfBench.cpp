// Frames of signed-distance-field shapes at 320 x 180 on lavapipe, recorded, submitted and
// waited for: Frame/N draws N overlapping shapes (a union of two spheres each, the G-buffer
// pass ray-marching every shape at every pixel, the depth copies and the resolve), without
// any mesh. Frame/0 is the same frame without shapes, for the difference.

#include "engine/platform/DiskProvider.h"
#include "engine/render/SdfShapeBuffer.h"
#include "gpu/GpuTestSupport.h"
#include "runtime/common/HalcyneRenderer.h"
#include "engine/assets/AssetManager.h"
#include "engine/render/Mesh.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

namespace {

struct Scene {
    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    // The shader modules, before the renderer loads them.
    bool mounted = platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)).has_value();
    orv::gpu::Device device{platform};
    orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
    tarnel::common::HalcyneRenderer renderer{device, assets, orv::gpu::EFormat::R16G16B16A16Sfloat};
    std::unique_ptr<orv::gpu::Image> output = std::make_unique<orv::gpu::Image>(
        device, orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R16G16B16A16Sfloat,
                                    .width = 320,
                                    .height = 180,
                                    .usage = orv::gpu::EImageUsage::Storage | orv::gpu::EImageUsage::Sampled});
    // Keeps a frame with no shape drawing (it needs a mesh or a shape).
    orv::render::Mesh mesh;
    orv::render::MeshInstance instance{&mesh};
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

// Two spheres in a round union, in prefix order as the scene nodes append them.
orv::render::SDFShapeDesc s_Shape()
{
    using namespace orv::render;
    return {.aabbMin = glm::vec3(-1.6f, -1.0f, -1.0f),
            .aabbMax = glm::vec3(1.6f, 1.0f, 1.0f),
            .instructions = {{.opcode = kSdfOpUnion, .variant = 1, .data0 = glm::vec4(0.2f, 4.0f, 0.0f, 0.0f)},
                             {.opcode = kSdfOpSphere, .data0 = glm::vec4(-0.6f, 0.0f, 0.0f, 1.0f)},
                             {.opcode = kSdfOpSphere, .data0 = glm::vec4(0.6f, 0.0f, 0.0f, 1.0f)}}};
}

void BM_Frame(benchmark::State& state)
{
    Scene& scene = s_Scene();
    const auto count = static_cast<int>(state.range(0));
    const orv::render::SDFShapeDesc shape = s_Shape();
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            scene.renderer.SubmitSDFShape(shape, glm::translate(glm::mat4(1.0f), glm::vec3(0.3f * float(i), 0, 0)));
        }
        if (count == 0) {
            scene.renderer.SubmitMeshInstance(&scene.instance, glm::mat4(1.0f), 0);
        }
        scene.renderer.SetCamera(glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0), glm::vec3(0, 1, 0)),
                                 glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            scene.renderer.Render(encoder, *scene.output);
        });
    }
    state.counters["shapes"] = static_cast<double>(count);
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
