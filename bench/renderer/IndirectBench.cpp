// The 3D renderer's frame with the indirect-light passes (two tracers, the spatial reuse,
// two denoiser chains) at 320 x 180: a floor, a ceiling lamp and a mirror-like box wall lit
// by a point light, recorded, submitted and waited for. Each pass's GPU time is reported as a
// counter and printed as a table.

#include "BenchScene.h"
#include "PassTimes.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

namespace {

struct IndirectScene : BenchScene {
    IndirectScene()
    {
        orv::assets::MaterialLibrary& materials = assets.GetMaterialLibrary();
        orv::assets::Material lamp;
        lamp.baseColor.value = glm::vec3(0.0f);
        lamp.metalRough.value = glm::vec3(0, 1, 0);
        lamp.emissive.value = glm::vec3(0.2f);
        lamp.registered = true;
        orv::assets::Material metal;
        metal.baseColor.value = glm::vec3(0.9f);
        metal.metalRough.value = glm::vec3(0, 0.3f, 1);
        metal.registered = true;
        lampMaterial = materials.Add("bench lamp", lamp);
        metalMaterial = materials.Add("bench metal", metal);
        materials.UploadIfDirty(device);
        floor.materialOverride = -1;
        ceiling.materialOverride = lampMaterial;
        wall.materialOverride = metalMaterial;
    }

    void Submit()
    {
        const glm::mat4 identity(1.0f);
        renderer.SubmitMeshInstance(&floor, glm::scale(identity, glm::vec3(10, 10, 1)), 0);
        renderer.SubmitMeshInstance(
            &ceiling, glm::scale(glm::rotate(glm::translate(identity, {0, 0, 4}), 3.14159f, {1, 0, 0}), {3, 3, 1}), 1);
        renderer.SubmitMeshInstance(
            &wall, glm::scale(glm::rotate(glm::translate(identity, {0, 3, 2}), 1.5708f, {1, 0, 0}), {4, 2, 1}), 2);
        renderer.AddLight({.type = 1, .color = glm::vec3(1.0f), .intensity = 20.0f, .radius = 0.1f},
                          glm::translate(identity, glm::vec3(1, -1, 3)));
        renderer.SetCamera(glm::lookAt(glm::vec3(0, -6, 3), glm::vec3(0, 0, 1), glm::vec3(0, 0, 1)),
                           glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f));
    }

    orv::render::MeshInstance floor{&mesh};
    orv::render::MeshInstance ceiling{&mesh};
    orv::render::MeshInstance wall{&mesh};
    std::int32_t lampMaterial = 0;
    std::int32_t metalMaterial = 0;
};

void BM_IndirectFrame320x180(benchmark::State& state)
{
    static IndirectScene scene;
    PassTimes passes(state, scene.renderer.GetRenderGraph());
    for (auto _ : state) {
        scene.Submit();
        orv::gpu::test::RunNow(scene.device, [&](const orv::gpu::CommandEncoder& encoder) {
            scene.renderer.Render(encoder, *scene.output);
        });
        passes.Add();
    }
    passes.Report("indirect frame");
}
BENCHMARK(BM_IndirectFrame320x180)->Unit(benchmark::kMillisecond);

} // namespace
