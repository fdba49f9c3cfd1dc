// Bloom (twelve passes, all but the composite at a quarter of the pixels or fewer) against the
// gamma fix (one pass over every pixel) at 1920x1080, each frame recorded, submitted and waited
// for. The "vs gamma fix" counter of the bloom run is the ratio of the two in this process.

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Platform.h"
#include "engine/render/PostFXChain.h"
#include "gpu/GpuTestSupport.h"
#include "runtime/postfx/MultiPassEffects.h"
#include "runtime/postfx/PostEffects.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace orv;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

struct Bench {
    platform::Platform platform{gpu::test::SmallWindow()};
    gpu::Device device{platform};
    render::PostFXChain chain{device};
    std::unique_ptr<gpu::Image> input;
    std::unique_ptr<gpu::Image> output;
    double gammaFixSeconds = 0.0; // per frame, from the gamma-fix run

    Bench()
    {
        (void)platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_DATA_DIR));
        input = MakeImage("bench input");
        output = MakeImage("bench output");
    }

    std::unique_ptr<gpu::Image> MakeImage(const char* name)
    {
        gpu::ImageDesc desc;
        desc.format = gpu::EFormat::R16G16B16A16Sfloat;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.usage = gpu::EImageUsage::Sampled | gpu::EImageUsage::Storage | gpu::EImageUsage::TransferDst;
        auto image = std::make_unique<gpu::Image>(device, desc);
        image->SetName(name);
        return image;
    }

    // Seconds per frame of whatever `queue` adds to the chain.
    template <typename Queue>
    double Run(benchmark::State& state, Queue queue)
    {
        const auto frame = [&] {
            queue(chain);
            gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
                chain.Execute(device, encoder, *input, *output, {});
            });
        };
        frame(); // effects and pool images made once, outside the measurement
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            frame();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return seconds / static_cast<double>(state.iterations());
    }
};

Bench& Shared()
{
    static Bench bench;
    return bench;
}

void BM_GammaFix1080p(benchmark::State& state)
{
    Bench& bench = Shared();
    bench.gammaFixSeconds =
        bench.Run(state, [](render::PostFXChain& chain) { chain.Add<tarnel::postfx::FixGamma>({}); });
}
BENCHMARK(BM_GammaFix1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Bloom1080p(benchmark::State& state)
{
    Bench& bench = Shared();
    const double seconds = bench.Run(state, [](render::PostFXChain& chain) { chain.Add<tarnel::postfx::Bloom>({}); });
    if (bench.gammaFixSeconds > 0.0) {
        state.counters["vs gamma fix"] = seconds / bench.gammaFixSeconds;
    }
}
BENCHMARK(BM_Bloom1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
