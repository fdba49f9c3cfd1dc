// The particle passes of the 3D renderer on lavapipe at 320 x 180: one frame (a square, a
// sun) recorded, submitted and waited for, with N particles of one system drawn over it and
// composited, against the same frame without the registry (N = 0: both particle passes
// skipped). The difference is the cost of the two passes; the registry's step is recorded
// and waited for outside the measured time.

#include "BenchScene.h"
#include "engine/render/ParticleSystemRegistry.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>

namespace {

using orv::render::ParticleEmitterDesc;
using orv::render::ParticleSystemDesc;

constexpr std::uint32_t kEmitters = 100;
const ParticleSystemDesc kSystem{.maxParticleCount = 1u << 16, .maxAge = 1000.0f, .maxAgeRandomness = 0.0f};

// A square of side 8 behind the particles.
struct Scene : BenchScene {
    Scene() : BenchScene(4.0f) { instance = orv::render::MeshInstance(&mesh); }

    // A fresh system of `count` particles spread through a box in front of the square, still
    // (dt 0) and alive for the whole run.
    void Populate(std::uint32_t count)
    {
        registry = std::make_unique<orv::render::ParticleSystemRegistry>(device);
        const std::int32_t id = registry->Register(0, kSystem);
        for (std::uint32_t k = 0; k < kEmitters; ++k) {
            registry->AddEmitter(id, ParticleEmitterDesc::Primitive(
                                         float(count / kEmitters), glm::vec3(0.0f, 0.0f, 1.0f),
                                         ParticleEmitterDesc::kBox, glm::vec3(3.0f, 1.6f, 0.5f), false, 0.0f, 0.0f));
        }
        Step();
        registry->EndFrame();
    }

    // The registry's part of a frame before the renderer: registration and step.
    void Step()
    {
        registry->Register(0, kSystem);
        orv::gpu::test::RunNow(device,
                               [&](const orv::gpu::CommandEncoder& encoder) { registry->Update(encoder, 0.0f); });
    }

    void Submit()
    {
        renderer.SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        renderer.AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = 1.0f}, glm::mat4(1.0f));
        renderer.SetCamera(glm::lookAt(glm::vec3(0, 0, 8), glm::vec3(0), glm::vec3(0, 1, 0)),
                           glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
    }

    orv::render::MeshInstance instance;
    std::unique_ptr<orv::render::ParticleSystemRegistry> registry;
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

void BM_ParticleFrame320x180(benchmark::State& state)
{
    Scene& scene = s_Scene();
    const auto count = static_cast<std::uint32_t>(state.range(0));
    scene.Populate(count);
    for (auto _ : state) {
        scene.Step();
        scene.Submit();
        if (count > 0) {
            scene.renderer.SetParticleSystems(scene.registry.get());
        }
        double seconds = 0.0;
        const auto start = std::chrono::steady_clock::now();
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            scene.renderer.Render(encoder, *scene.output);
        });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        scene.registry->EndFrame();
        state.SetIterationTime(seconds);
    }
    scene.device.WaitIdle();
    scene.registry.reset();
    state.counters["particles"] = static_cast<double>(count);
}
BENCHMARK(BM_ParticleFrame320x180)->Arg(0)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
