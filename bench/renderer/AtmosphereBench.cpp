// The atmosphere's passes on lavapipe, each recorded alone, submitted and waited for, from the
// push block and frame uniforms of a rendered frame (an Earth-like sky, one sun):
// - Table/<entry>: the transmittance, multiple-scattering and sky-view tables and the
//   aerial-perspective volume (32 slices with a barrier between them); fixed sizes;
// - Environment4096x2048: the equirectangular environment map, whose size does not depend on
//   the output's;
// - Frame320x180/<atmosphere>: a whole frame without and with the atmosphere (eye inside).

#include "engine/render/RendererBase.h"
#include "BenchScene.h"
#include "renderer/AtmosphereChain.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>

namespace {

using namespace tarnel::common::halcyne;

struct Scene : BenchScene {
    Scene()
    {
        Frame(true);
        chain = std::make_unique<tarnel::common::test::AtmosphereChain>(
            device, renderer.GetAtmospherePushConstants(), kEnvironmentTarget.width, kEnvironmentTarget.height,
            orv::gpu::EFormat::R16G16B16A16Sfloat);
        // The tables the later entries read.
        orv::gpu::test::RunNow(device, [&](const orv::gpu::CommandEncoder& encoder) { chain->RecordTables(encoder); });
    }

    // One frame: the quad 3 m ahead, a sun 45 degrees up, with or without the Sky node's
    // atmosphere.
    void Frame(bool withAtmosphere)
    {
        renderer.SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        renderer.AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = 20.0f},
                          glm::rotate(glm::mat4(1.0f), 2.4f, glm::vec3(1, 0, 0)));
        if (withAtmosphere) {
            renderer.SetAtmosphere(EarthSky(glm::vec3{0, 1, 0}));
        }
        renderer.SetCamera(glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0), glm::vec3(0, 1, 0)),
                           glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
        orv::gpu::test::RunNow(device,
                               [&](const orv::gpu::CommandEncoder& encoder) { renderer.Render(encoder, *output); });
    }

    orv::render::MeshInstance instance{&mesh};
    std::unique_ptr<tarnel::common::test::AtmosphereChain> chain;
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

// Wall time of one submission of `record`, waited for.
template <typename Record>
void s_Time(benchmark::State& state, Record record)
{
    Scene& scene = s_Scene();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        orv::gpu::test::RunNow(scene.device, record);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_Table(benchmark::State& state, const AtmosphereTarget* target)
{
    s_Time(state, [&](const orv::gpu::CommandEncoder& encoder) { s_Scene().chain->Record(encoder, *target); });
}
BENCHMARK_CAPTURE(BM_Table, Transmittance, &kTransmittanceTarget)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Table, Multiscatter, &kMultiscatterTarget)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Table, SkyView, &kSkyViewTarget)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AerialPerspective(benchmark::State& state)
{
    s_Time(state, [](const orv::gpu::CommandEncoder& encoder) { s_Scene().chain->RecordAerialPerspective(encoder); });
}
BENCHMARK(BM_AerialPerspective)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Environment4096x2048(benchmark::State& state)
{
    s_Time(state,
           [](const orv::gpu::CommandEncoder& encoder) { s_Scene().chain->Record(encoder, kEnvironmentTarget); });
}
BENCHMARK(BM_Environment4096x2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Frame320x180(benchmark::State& state)
{
    Scene& scene = s_Scene();
    for (auto _ : state) {
        scene.Frame(state.range(0) != 0);
    }
}
BENCHMARK(BM_Frame320x180)->ArgName("atmosphere")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
