// GPU particle systems on the machine's Vulkan driver:
// - IdleSystem: one registered system without emitters stepped (recorded, submitted and
//   waited for) at capacity 64 and at the largest capacity, 4,194,240. The simulate pass is
//   sized on the GPU from the live count, so both should cost the same.
// - RecordUpdate: host time of recording one Update of 64 systems (one emitter and one
//   affector each), the player's share of the particle frame.

#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Platform.h"
#include "engine/render/ParticleSystemRegistry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using orv::render::ParticleSystemRegistry;

struct Gpu {
    Gpu()
        : platform(orv::platform::WindowDesc{
              .title = "bench_render", .version = {1, 0, 0}, .width = 64, .height = 36, .mountDisk = false})
    {
        if (!platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_BENCH_DATA_DIR))) {
            throw std::runtime_error("bench_render: cannot mount the data directory");
        }
        device = std::make_unique<orv::gpu::Device>(platform);
        registry = std::make_unique<ParticleSystemRegistry>(*device);
    }
    ~Gpu()
    {
        device->WaitIdle();
        registry.reset();
        device->WaitIdle();
    }

    void Run(const std::function<void(const orv::gpu::CommandEncoder&)>& record)
    {
        auto* commandBuffer = device->AcquireCommandBuffer();
        commandBuffer->Record(record);
        device->SubmitAndWait(commandBuffer);
        device->ReleaseCommandBuffer(commandBuffer);
    }

    orv::platform::Platform platform;
    std::unique_ptr<orv::gpu::Device> device;
    std::unique_ptr<ParticleSystemRegistry> registry;
};

Gpu& s_Gpu()
{
    static Gpu gpu;
    return gpu;
}

void IdleSystem(benchmark::State& state)
{
    auto& gpu = s_Gpu();
    const orv::render::ParticleSystemDesc desc{
        .maxParticleCount = static_cast<std::uint64_t>(state.range(0)), .maxAge = 1.0f, .maxAgeRandomness = 0.0f};
    gpu.registry->Register(1, desc); // created outside the timing
    for (auto _ : state) {
        gpu.registry->Register(1, desc);
        gpu.Run([&](const orv::gpu::CommandEncoder& encoder) { gpu.registry->Update(encoder, 1.0f / 60.0f); });
        gpu.registry->AdvanceFrameIndex();
        gpu.registry->EndFrame();
    }
}
BENCHMARK(IdleSystem)->Arg(64)->Arg(4'194'240)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordUpdate(benchmark::State& state)
{
    auto& gpu = s_Gpu();
    const auto count = static_cast<std::int32_t>(state.range(0));
    const orv::render::ParticleSystemDesc desc{.maxParticleCount = 1024, .maxAge = 1.0f, .maxAgeRandomness = 0.0f};
    for (auto _ : state) {
        for (std::int32_t id = 0; id < count; ++id) {
            gpu.registry->Register(id, desc);
            gpu.registry->AddEmitter(id, orv::render::ParticleEmitterDesc::Point(1.0f, {}, {0.0f, 1.0f, 0.0f}, 0.1f));
            gpu.registry->AddAffector(id, orv::render::ParticleAffectorDesc::ConstantForce({0.0f, -1.0f, 0.0f}));
        }
        double seconds = 0.0;
        gpu.Run([&](const orv::gpu::CommandEncoder& encoder) {
            const auto start = std::chrono::steady_clock::now();
            gpu.registry->Update(encoder, 1.0f / 60.0f);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
        gpu.registry->AdvanceFrameIndex();
        gpu.registry->EndFrame();
    }
}
BENCHMARK(RecordUpdate)->Arg(64)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
