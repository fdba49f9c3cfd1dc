// Per-pass GPU timing of the render graph on lavapipe: off by default, then one timing per pass
// that ran, in order, non-negative, within the frame's wall time, and larger for more work.

#include "engine/core/HashString.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/TimestampQueries.h"
#include "engine/render/RenderGraph.h"
#include "render/RenderTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>

namespace orv::render {
namespace {

using gpu::EFormat;
using gpu::EImageUsage;
using testing::ElementsAre;
using testing::Field;

constexpr auto kOutput = HashString("output");
constexpr auto kSmall = HashString("small");
constexpr auto kSkipped = HashString("skipped");
constexpr auto kLarge = HashString("large");

class RenderGraphTiming : public test::GpuFixture {
protected:
    RenderGraphTiming() : GpuFixture(ORV_TEST_SHADER_DIR)
    {
        // Fills of 8 x 8, none, 1024 x 1024 and the 32 x 18 output texels.
        AddFill("small", kSmall, RGImageDesc{EFormat::R32G32B32A32Sfloat, 8, 8, false});
        AddFill("skipped", kSkipped, RGImageDesc{EFormat::R32G32B32A32Sfloat, 8, 8, false}).EnableIf([] {
            return false;
        });
        AddFill("large", kLarge, RGImageDesc{EFormat::R32G32B32A32Sfloat, 1024, 1024, false});
        AddFill("output", kOutput, RGImageDesc{EFormat::Undefined, 0, 0, true});
    }

    RGPass& AddFill(const std::string& name, std::uint64_t id, const RGImageDesc& image)
    {
        auto* module = device.GetShaderCache().Get("/shaders/tests/fill_image.spv");
        auto pipeline = std::make_unique<gpu::ComputePipeline>(
            device, gpu::ShaderStageDesc{module, gpu::EShaderStage::Compute, "cs_main"});
        return graph.AddPass(name, std::move(pipeline))
            .Write(id, EImageUsage::Storage, image)
            .Compute([this, module, id](const gpu::ComputeEncoder& compute) {
                auto block = module->FindStruct("PushConstants")->Instantiate();
                block["color"] = glm::vec4(1.0f);
                block["output"] = static_cast<std::uint32_t>(graph.GetBindlessIndex(id));
                compute.PushConstants(block);
                const auto* target = graph.GetImage(id);
                compute.Dispatch((target->GetWidth() + 7) / 8, (target->GetHeight() + 7) / 8, 1);
            });
    }

    // Records, submits and waits for one execution; returns its wall time in milliseconds.
    double Run()
    {
        const auto start = std::chrono::steady_clock::now();
        Record([&](const gpu::CommandEncoder& encoder) {
            graph.Execute(encoder, {{kOutput, output.get(), MatchSize}});
        });
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    RenderGraph graph{device};
    std::unique_ptr<gpu::Image> output = MakeFlat(32, 18, glm::vec4(0.0f));
};

TEST_F(RenderGraphTiming, LavapipeWritesTimestampsOnItsQueue)
{
    EXPECT_TRUE(gpu::TimestampQueries::s_Supported(device));
}

TEST_F(RenderGraphTiming, IsOffByDefaultAndEmptyAfterSwitchingOff)
{
    Run();
    EXPECT_TRUE(graph.GetPassTimings().empty());
    ASSERT_TRUE(graph.SetPassTiming(true));
    Run();
    EXPECT_EQ(graph.GetPassTimings().size(), 3u);
    EXPECT_TRUE(graph.SetPassTiming(false));
    EXPECT_TRUE(graph.GetPassTimings().empty());
    Run();
    EXPECT_TRUE(graph.GetPassTimings().empty());
}

TEST_F(RenderGraphTiming, EveryPassThatRanIsTimedInOrderWithinTheFrame)
{
    ASSERT_TRUE(graph.SetPassTiming(true));
    // The fastest of each pass over the frames: one frame's pass can be stretched by the
    // driver's threads being descheduled on a busy machine.
    double fastestSmall = 1e9;
    double fastestLarge = 1e9;
    // Several executions, so that the ring of pools comes round and is read on reuse.
    for (int frame = 0; frame < 5; ++frame) {
        const double wall = Run();
        const auto& timings = graph.GetPassTimings();
        ASSERT_THAT(timings, ElementsAre(Field(&RGPassTiming::name, "small"), Field(&RGPassTiming::name, "large"),
                                         Field(&RGPassTiming::name, "output")))
            << "frame " << frame;
        double sum = 0.0;
        double end = 0.0;
        for (const auto& timing : timings) {
            EXPECT_GE(timing.milliseconds, 0.0) << timing.name;
            EXPECT_GE(timing.startMilliseconds, end) << timing.name << " starts before the previous pass ends";
            end = timing.startMilliseconds + timing.milliseconds;
            sum += timing.milliseconds;
        }
        EXPECT_DOUBLE_EQ(timings[0].startMilliseconds, 0.0);
        EXPECT_LT(sum, wall);
        fastestSmall = std::min(fastestSmall, timings[0].milliseconds);
        fastestLarge = std::min(fastestLarge, timings[1].milliseconds);
    }
    // 16,384 times the texels of the small fill.
    EXPECT_GT(fastestLarge, fastestSmall);
}

} // namespace
} // namespace orv::render
