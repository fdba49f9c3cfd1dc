// The 3D renderer's costs:
// - RecordRender/N: the host time of one Render call (frame preparation, uploads, the
//   top-level structure's build and the G-buffer's draws recorded) for N submissions of a
//   one-sub-mesh quad with 64 lights; the GPU work is submitted and waited for outside the
//   measured time;
// - Frame320x180: a whole frame (one quad, a sun) recorded, submitted and waited for.

#include "BenchScene.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>

namespace {

struct Scene : BenchScene {
    // `count` instances of the quad on a grid in front of the camera, 64 lights.
    void Submit(std::size_t count, std::size_t lights)
    {
        instances.assign(count, orv::render::MeshInstance(&mesh));
        for (std::size_t i = 0; i < count; ++i) {
            const glm::vec3 at(float(i % 100) * 0.1f - 5.0f, float(i / 100 % 100) * 0.1f - 5.0f, -float(i / 10000));
            renderer.SubmitMeshInstance(&instances[i], glm::translate(glm::mat4(1.0f), at), 0);
        }
        for (std::size_t i = 0; i < lights; ++i) {
            renderer.AddLight({.type = i == 0 ? 0 : 1, .color = glm::vec3(1.0f), .intensity = 1.0f},
                              glm::translate(glm::mat4(1.0f), glm::vec3(float(i), 1.0f, 2.0f)));
        }
        renderer.SetCamera(glm::lookAt(glm::vec3(0, 0, 8), glm::vec3(0), glm::vec3(0, 1, 0)),
                           glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
    }

    std::vector<orv::render::MeshInstance> instances;
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

void BM_RecordRender(benchmark::State& state)
{
    Scene& scene = s_Scene();
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        scene.Submit(count, 64);
        double seconds = 0.0;
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            const auto start = std::chrono::steady_clock::now();
            scene.renderer.Render(encoder, *scene.output);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
    }
    state.counters["submissions"] = static_cast<double>(count);
}
BENCHMARK(BM_RecordRender)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Frame320x180(benchmark::State& state)
{
    Scene& scene = s_Scene();
    for (auto _ : state) {
        scene.Submit(1, 1);
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            scene.renderer.Render(encoder, *scene.output);
        });
    }
}
BENCHMARK(BM_Frame320x180)->Unit(benchmark::kMillisecond);

} // namespace
