// A whole frame of the 3D renderer on lavapipe at 320 x 180 with every pass at work: a floor of
// side 16, three spheres of 3,968 triangles each (one mesh, three instances), one signed-
// distance-field sphere, a sun and two point lights, seen from above at an angle. Recorded,
// submitted and waited for, without and with the atmosphere, and with a particle system of
// 1,000 particles over it. The registry's step is recorded and waited for outside the
// measured time. Each pass's GPU time is reported as a counter and printed as a table.

#include "BenchScene.h"
#include "PassTimes.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "engine/render/SdfShapeBuffer.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <fmt/format.h>

#include <chrono>

namespace {

constexpr std::uint32_t kSegments = 64; // around; half as many from pole to pole

// A unit sphere of 2 x segments x (segments / 2 - 1) triangles.
orv::render::MeshData SphereData()
{
    orv::render::MeshData data;
    const std::uint32_t rings = kSegments / 2;
    for (std::uint32_t r = 0; r <= rings; ++r) {
        const float theta = glm::pi<float>() * float(r) / float(rings);
        for (std::uint32_t s = 0; s <= kSegments; ++s) {
            const float phi = glm::two_pi<float>() * float(s) / float(kSegments);
            const glm::vec3 p(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            data.positions.push_back(p);
            data.normals.push_back(p);
        }
    }
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < kSegments; ++s) {
            const std::uint32_t a = r * (kSegments + 1) + s;
            const std::uint32_t b = a + kSegments + 1;
            if (r != 0) {
                data.indices.insert(data.indices.end(), {a, b, a + 1});
            }
            if (r + 1 != rings) {
                data.indices.insert(data.indices.end(), {a + 1, b, b + 1});
            }
        }
    }
    data.subMeshes.push_back(
        {.name = "sphere", .material = 0, .firstIndex = 0, .indexCount = std::uint32_t(data.indices.size())});
    return data;
}

struct Scene : BenchScene {
    Scene() : BenchScene(8.0f)
    {
        orv::render::UploadMeshData(device, SphereData(), "bench sphere", sphere);
        sphere.BuildAccelerationStructures(device, nullptr);
    }

    void Submit(bool withAtmosphere)
    {
        renderer.SubmitMeshInstance(&floor, glm::mat4(1.0f), 0);
        for (int i = 0; i < 3; ++i) {
            renderer.SubmitMeshInstance(&spheres[i], glm::translate(glm::mat4(1.0f), {-3.0f + 3.0f * float(i), 0, 1}),
                                        i + 1);
        }
        renderer.SubmitSDFShape(
            {.aabbMin = glm::vec3(-1.0f),
             .aabbMax = glm::vec3(1.0f),
             .material = -1,
             .instructions = {{.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(0, 0, 0, 1)}}},
            glm::translate(glm::mat4(1.0f), {0, 3, 1}));
        renderer.AddLight({.type = 0, .color = glm::vec3(1.0f), .intensity = 3.0f},
                          glm::rotate(glm::mat4(1.0f), 2.4f, glm::vec3(1, 0, 0)));
        for (const float x : {-4.0f, 4.0f}) {
            renderer.AddLight({.type = 1, .color = glm::vec3(1.0f), .intensity = 5.0f, .radius = 0.1f},
                              glm::translate(glm::mat4(1.0f), {x, -2, 2}));
        }
        if (withAtmosphere) {
            renderer.SetAtmosphere(EarthSky(glm::vec3{0, 0, 1}));
        }
        renderer.SetCamera(glm::lookAt(glm::vec3(0, -9, 6), glm::vec3(0), glm::vec3(0, 0, 1)),
                           glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
    }

    // A system of 1,000 still particles in a box over the floor.
    void AddParticles()
    {
        const orv::render::ParticleSystemDesc desc{.maxParticleCount = 1u << 12, .maxAge = 1000.0f};
        registry = std::make_unique<orv::render::ParticleSystemRegistry>(device);
        const std::int32_t id = registry->Register(0, desc);
        registry->AddEmitter(id, orv::render::ParticleEmitterDesc::Primitive(
                                     1000.0f, glm::vec3(0, 0, 2), orv::render::ParticleEmitterDesc::kBox,
                                     glm::vec3(4.0f, 2.0f, 1.0f), false, 0.0f, 0.0f));
        Step(desc);
        registry->EndFrame();
        particleDesc = desc;
    }

    void Step(const orv::render::ParticleSystemDesc& desc)
    {
        registry->Register(0, desc);
        orv::gpu::test::RunNow(device,
                               [&](const orv::gpu::CommandEncoder& encoder) { registry->Update(encoder, 0.0f); });
    }

    orv::render::Mesh sphere;
    orv::render::MeshInstance floor{&mesh};
    orv::render::MeshInstance spheres[3]{orv::render::MeshInstance(&sphere), orv::render::MeshInstance(&sphere),
                                         orv::render::MeshInstance(&sphere)};
    std::unique_ptr<orv::render::ParticleSystemRegistry> registry;
    orv::render::ParticleSystemDesc particleDesc;
};

Scene& s_Scene()
{
    static Scene scene;
    return scene;
}

// Arguments: atmosphere (0/1), particles (0/1).
void BM_WholeFrame320x180(benchmark::State& state)
{
    Scene& scene = s_Scene();
    const bool atmosphere = state.range(0) != 0;
    const bool particles = state.range(1) != 0;
    if (particles) {
        scene.AddParticles();
    }
    PassTimes passes(state, scene.renderer.GetRenderGraph());
    for (auto _ : state) {
        if (particles) {
            scene.Step(scene.particleDesc);
        }
        scene.Submit(atmosphere);
        if (particles) {
            scene.renderer.SetParticleSystems(scene.registry.get());
        }
        const auto start = std::chrono::steady_clock::now();
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            scene.renderer.Render(encoder, *scene.output);
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        passes.Add();
        if (particles) {
            scene.registry->EndFrame();
        }
    }
    scene.device.WaitIdle();
    scene.registry.reset();
    passes.Report(fmt::format("atmosphere {}, particles {}", atmosphere ? 1 : 0, particles ? 1 : 0));
}
BENCHMARK(BM_WholeFrame320x180)
    ->ArgNames({"atmosphere", "particles"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
