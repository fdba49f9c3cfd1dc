// The render graph on lavapipe: a plan replayed with pool images (reuse within and across
// executions, pruning through deferred destruction), persistent images and their swaps,
// disabled passes, attachments, and the lookups after an execution.

#include "engine/core/HashString.h"
#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/RenderGraph.h"
#include "engine/render/RenderGraphResourcePool.h"
#include "gpu/DispatchSpy.h"
#include "render/RenderTestSupport.h"

#include <glm/vec4.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace orv::render {
namespace {

using gpu::EFormat;
using gpu::EImageUsage;

constexpr auto kOutput = HashString("output");
constexpr auto kTmp = HashString("tmp");
constexpr auto kTmp2 = HashString("tmp2");
constexpr auto kHistory = HashString("history");
constexpr auto kHistoryPrev = HashString("history_prev");

class RenderGraphExecute : public test::GpuFixture {
protected:
    RenderGraphExecute() : GpuFixture(ORV_TEST_SHADER_DIR) {}

    // A compute pipeline writing (red, x / 255, y / 255, alpha) into the storage slot it is
    // given.
    RGPipeline FillPipeline()
    {
        auto* module = device.GetShaderCache().Get("/shaders/tests/fill_image.spv");
        return std::make_unique<gpu::ComputePipeline>(
            device, gpu::ShaderStageDesc{module, gpu::EShaderStage::Compute, "cs_main"});
    }

    // A compute body filling the image bound to `id` with `colour` in red and alpha.
    std::function<void(const gpu::ComputeEncoder&)> FillBody(RenderGraph& graph, std::uint64_t id, float red)
    {
        return [this, &graph, id, red](const gpu::ComputeEncoder& compute) {
            auto block = device.GetShaderCache()
                             .Get("/shaders/tests/fill_image.spv")
                             ->FindStruct("PushConstants")
                             ->Instantiate();
            block["color"] = glm::vec4(red, 0.0f, 0.0f, 1.0f);
            block["output"] = static_cast<std::uint32_t>(graph.GetBindlessIndex(id));
            compute.PushConstants(block);
            const auto [w, h] = graph.GetExtent();
            compute.Dispatch((w + 7) / 8, (h + 7) / 8, 1);
        };
    }

    // A transfer pass copying `from` into the bound "output".
    void AddCopyToOutput(RenderGraph& graph, std::uint64_t from)
    {
        graph.AddPass("copy")
            .Read(from, EImageUsage::TransferSrc)
            .Write(kOutput, EImageUsage::TransferDst, RGImageDesc{EFormat::Undefined, 0, 0, true})
            .Transfer([&graph, from](const gpu::TransferEncoder& transfer) {
                transfer.CopyImage(*graph.GetImage(from), *graph.GetImage(kOutput));
            });
    }

    void Run(RenderGraph& graph, gpu::Image& output)
    {
        Record([&](const gpu::CommandEncoder& encoder) { graph.Execute(encoder, {{kOutput, &output, MatchSize}}); });
    }

    static constexpr RGImageDesc kColour{EFormat::R32G32B32A32Sfloat, 0, 0, false};
};

TEST_F(RenderGraphExecute, PoolImagesAreReusedWithinAndAcrossExecutions)
{
    RenderGraph graph(device);
    graph.AddPass("fill", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp, 0.25f));
    AddCopyToOutput(graph, kTmp);
    // A second transient of the same format and size, declared after the first is done.
    graph.AddPass("fill 2", FillPipeline())
        .Write(kTmp2, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp2, 0.75f));
    AddCopyToOutput(graph, kTmp2);
    graph.Compile();

    auto output = MakeFlat(16, 9, glm::vec4(0.0f));
    const auto& pool = graph.GetPool();
    for (int execution = 0; execution < 3; ++execution) {
        Run(graph, *output);
        EXPECT_EQ(pool.GetCreatedCount(), 1u) << "execution " << execution;
        EXPECT_TRUE(pool.GetInUse().empty());
        EXPECT_EQ(pool.GetFree().size(), 1u);
    }

    // An image the pool did not lend is ignored.
    graph.GetPool().Release(output.get());
    EXPECT_EQ(pool.GetFree().size(), 1u);
    EXPECT_TRUE(pool.GetInUse().empty());

    // The last copy wins; the texels carry their own coordinates.
    const auto texels = ReadBack(*output);
    test::ExpectNear(texels[0], {0.75f, 0.0f, 0.0f, 1.0f}, 1e-6f, "origin");
    test::ExpectNear(texels[9 * 16 - 1], {0.75f, 15.0f / 255.0f, 8.0f / 255.0f, 1.0f}, 1e-6f, "last texel");

    // External images stay bound after the execution, transient ones do not; the lookup that
    // never throws answers null for them and for ids the graph never heard of.
    EXPECT_EQ(graph.GetImage(kOutput), output.get());
    EXPECT_EQ(graph.FindImage(kOutput), output.get());
    EXPECT_THROW(graph.GetImage(kTmp), std::runtime_error);
    EXPECT_EQ(graph.FindImage(kTmp), nullptr);
    EXPECT_EQ(graph.FindImage(HashString("never declared")), nullptr);
    EXPECT_EQ(graph.GetBindlessIndex(kTmp), -1);
    EXPECT_EQ(graph.GetExtent(), (std::pair<std::uint32_t, std::uint32_t>{16, 9}));
}

TEST_F(RenderGraphExecute, ResizedPersistentImagesArePrunedThroughDeferredDestruction)
{
    RenderGraph graph(device);
    graph.AddPersistentImage(kHistory, EFormat::R16G16B16A16Sfloat);
    graph.AddPersistentImage(kHistory, EFormat::R32G32B32A32Sfloat); // the second declaration wins
    graph.AddPass("fill", FillPipeline())
        .Write(kHistory, EImageUsage::Storage)
        .Compute(FillBody(graph, kHistory, 0.5f));
    AddCopyToOutput(graph, kHistory);
    graph.Compile();
    EXPECT_EQ(graph.GetPersistentImages().at(kHistory).format, EFormat::R32G32B32A32Sfloat);
    EXPECT_EQ(graph.FindImage(kHistory), nullptr) << "no image before the first execution";

    auto large = MakeFlat(16, 9, glm::vec4(0.0f));
    auto small = MakeFlat(8, 4, glm::vec4(0.0f));
    Run(graph, *large);
    gpu::Image* first = graph.GetImage(kHistory);
    EXPECT_EQ(graph.FindImage(kHistory), first);
    EXPECT_EQ(first->GetFormat(), EFormat::R32G32B32A32Sfloat);
    Run(graph, *large);
    EXPECT_EQ(graph.GetImage(kHistory), first) << "a persistent image is kept while the extent stays";

    const auto& pool = graph.GetPool();
    auto& bindless = device.GetBindlessTable();
    // The extent changes: the old image goes back to the pool and is idle from then on.
    for (std::uint32_t execution = 1; execution < RenderGraph::kPoolMaxIdle; ++execution) {
        Run(graph, *small);
        EXPECT_EQ(pool.GetFree().size(), 1u) << "execution " << execution;
    }
    EXPECT_NE(graph.GetImage(kHistory), first);
    EXPECT_EQ(graph.GetImage(kHistory)->GetWidth(), 8u);
    const auto liveBefore = bindless.GetLiveImageSlotCount();
    Run(graph, *small); // the fourth idle execution prunes it
    EXPECT_TRUE(pool.GetFree().empty());
    EXPECT_EQ(bindless.GetLiveImageSlotCount(), liveBefore) << "pruned images wait for the frames in flight";
    device.WaitIdle();
    EXPECT_EQ(bindless.GetLiveImageSlotCount(), liveBefore - 1);
    EXPECT_EQ(pool.GetCreatedCount(), 2u);

    const auto texels = ReadBack(*small);
    test::ExpectNear(texels[8 * 4 - 1], {0.5f, 7.0f / 255.0f, 3.0f / 255.0f, 1.0f}, 1e-6f, "last texel");
}

TEST_F(RenderGraphExecute, PersistentImagesWithAClearColourStartClearedAfterEveryResize)
{
    const glm::vec4 cleared(0.5f, 0.25f, 0.125f, 1.0f);
    RenderGraph graph(device);
    graph.AddPersistentImage(kHistory, EFormat::R32G32B32A32Sfloat);
    graph.ClearPersistentOnCreate(kHistory, cleared);
    // A history read before it is written; a transient of its kind left in the pool holding
    // something else.
    AddCopyToOutput(graph, kHistory);
    graph.AddPass("history", FillPipeline())
        .Write(kHistory, EImageUsage::Storage)
        .Compute(FillBody(graph, kHistory, 0.75f));
    graph.AddPass("fill", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp, 0.25f));
    graph.Compile();

    auto large = MakeFlat(16, 9, glm::vec4(0.0f));
    auto small = MakeFlat(8, 4, glm::vec4(0.0f));
    // The first image, the one after a shrink, and the one after growing back (taken from the
    // pool's earlier images, which hold 0.25 or 0.75) all start cleared.
    for (gpu::Image* output : {large.get(), small.get(), large.get()}) {
        Run(graph, *output);
        const auto texels = ReadBack(*output);
        test::ExpectNear(texels.front(), cleared, 0.0f, "first texel");
        test::ExpectNear(texels.back(), cleared, 0.0f, "last texel");
    }
    // While the extent stays, the history keeps what the last execution wrote.
    Run(graph, *large);
    test::ExpectNear(ReadBack(*large).front(), {0.75f, 0.0f, 0.0f, 1.0f}, 1e-6f, "kept history");

    device.WaitIdle();
}

TEST_F(RenderGraphExecute, DisabledPassesStillSwapButSkipTheirBodies)
{
    RenderGraph graph(device);
    graph.AddPersistentImage(kHistory, EFormat::R32G32B32A32Sfloat);
    graph.AddPersistentImage(kHistoryPrev, EFormat::R32G32B32A32Sfloat);
    int bodies = 0;
    int hooks = 0;
    graph.AddPass("skipped", FillPipeline())
        .Write(kHistory, EImageUsage::Storage)
        .Read(kHistoryPrev, EImageUsage::Sampled)
        .Before([&](const gpu::CommandEncoder&) { ++hooks; })
        .After([&](const gpu::CommandEncoder&) { ++hooks; })
        .EnableIf([] { return false; })
        .Swap(kHistory, kHistoryPrev)
        .Compute([&](const gpu::ComputeEncoder&) { ++bodies; });
    graph.AddPass("fill", FillPipeline())
        .Write(kHistory, EImageUsage::Storage)
        .Compute(FillBody(graph, kHistory, 1.0f));
    AddCopyToOutput(graph, kHistory);

    auto output = MakeFlat(16, 9, glm::vec4(0.0f));
    Run(graph, *output); // compiles on first use
    gpu::Image* current = graph.GetImage(kHistory);
    gpu::Image* previous = graph.GetImage(kHistoryPrev);
    ASSERT_NE(current, previous);
    Run(graph, *output);
    EXPECT_EQ(graph.GetImage(kHistory), previous);
    EXPECT_EQ(graph.GetImage(kHistoryPrev), current);
    EXPECT_EQ(graph.GetPersistentImages().at(kHistory).image, previous);
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(hooks, 0);
    test::ExpectNear(ReadBack(*output)[0], {1.0f, 0.0f, 0.0f, 1.0f}, 1e-6f, "origin");
}

TEST_F(RenderGraphExecute, GraphicsPassesRenderIntoTheSharedAreaOfTheirAttachments)
{
    auto* vs = device.GetShaderCache().Get("/shaders/tests/triangle_vs.spv");
    auto* fs = device.GetShaderCache().Get("/shaders/tests/triangle.spv");
    gpu::GraphicsPipelineDesc desc;
    desc.stages = {{vs, gpu::EShaderStage::Vertex, "vs_main"}, {fs, gpu::EShaderStage::Fragment, "fs_main"}};
    desc.colorFormats = {EFormat::R32G32B32A32Sfloat, EFormat::R32G32B32A32Sfloat};

    RenderGraph graph(device);
    const glm::vec4 red(1.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec4 blue(0.0f, 0.0f, 1.0f, 1.0f);
    int bodies = 0;
    graph.AddPass("clear", std::make_unique<gpu::GraphicsPipeline>(device, desc))
        .Write(kTmp, EImageUsage::ColorAttachment, kColour)
        .Clear(red)
        .Write(kTmp2, EImageUsage::ColorAttachment, RGImageDesc{EFormat::R32G32B32A32Sfloat, -1, -1, false})
        .Clear(blue)
        .Render([&](const gpu::RenderEncoder&) { ++bodies; });
    AddCopyToOutput(graph, kTmp2);
    graph.Compile();
    const auto& pass = graph.GetCompiledPasses().front();
    ASSERT_EQ(pass.colorAttachments.size(), 2u);

    auto output = MakeFlat(16, 8, glm::vec4(0.0f));
    Run(graph, *output);
    EXPECT_EQ(bodies, 1);
    // The half-size attachment was cleared whole; the copy covers only what it holds.
    const auto texels = ReadBack(*output);
    test::ExpectNear(texels[0], blue, 0.0f, "origin");
    test::ExpectNear(texels[3 * 16 + 7], blue, 0.0f, "last texel of the 8x4 area");
}

TEST_F(RenderGraphExecute, AGraphicsPassWithoutAttachmentsRendersOverTheGraphExtent)
{
    // Nothing to take the render area from: it is the graph extent, not the largest u32.
    auto* vs = device.GetShaderCache().Get("/shaders/tests/triangle_vs.spv");
    auto* fs = device.GetShaderCache().Get("/shaders/tests/triangle.spv");
    gpu::GraphicsPipelineDesc desc;
    desc.stages = {{vs, gpu::EShaderStage::Vertex, "vs_main"}, {fs, gpu::EShaderStage::Fragment, "fs_main"}};

    RenderGraph graph(device);
    int bodies = 0;
    graph.AddPass("no attachment", std::make_unique<gpu::GraphicsPipeline>(device, desc))
        .Read(kOutput, EImageUsage::Sampled)
        .Render([&](const gpu::RenderEncoder& render) {
            render.Draw(3, 1, 0, 0);
            ++bodies;
        });
    auto output = MakeFlat(16, 8, glm::vec4(0.0f));
    Run(graph, *output);
    EXPECT_EQ(bodies, 1);
}

TEST_F(RenderGraphExecute, ExecutionNeedsAMatchSizeBindingUnlessNothingIsDeclared)
{
    RenderGraph empty(device);
    Record([&](const gpu::CommandEncoder& encoder) { EXPECT_NO_THROW(empty.Execute(encoder, {})); });
    EXPECT_EQ(empty.GetExtent(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));

    RenderGraph graph(device);
    graph.AddPass("fill", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp, 0.0f));
    AddCopyToOutput(graph, kTmp);
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    Record([&](const gpu::CommandEncoder& encoder) {
        try {
            graph.Execute(encoder, {{kOutput, output.get(), 0}});
            ADD_FAILURE() << "no MatchSize binding was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "RenderGraph needs a binding with the MatchSize flag");
        }
    });
    EXPECT_THROW(graph.GetImage(HashString("never bound")), std::runtime_error);
}

TEST_F(RenderGraphExecute, AUseWithoutAnImageIsReportedByName)
{
    RenderGraph graph(device);
    graph.SetName("Test graph");
    // "missing" is read but neither bound, persistent nor written.
    graph.AddPass("reads nothing")
        .Read(HashString("missing"), EImageUsage::TransferSrc)
        .Transfer([](const gpu::TransferEncoder&) {});
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    Record([&](const gpu::CommandEncoder& encoder) {
        try {
            graph.Execute(encoder, {{kOutput, output.get(), MatchSize}});
            ADD_FAILURE() << "an unbound resource was used";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr("'Test graph': pass 'reads nothing'"));
        }
        // The failure leaves the pass's label and the graph's own label open; a label still
        // open when the queue goes away is never freed by the driver.
        encoder.EndLabel();
        encoder.EndLabel();
    });
}

TEST_F(RenderGraphExecute, APassBodyGetsTheSlotsOfItsDeclaredImagesOnly)
{
    // "tmp" is written by the first pass only; the second pass declares "tmp2" alone, so its
    // shader could reach "tmp" without any barrier of the graph ordering that access.
    RenderGraph graph(device);
    graph.SetName("Test graph");
    graph.AddPass("fill", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp, 0.5f));
    std::int32_t undeclared = 0;
    graph.AddPass("fill other", FillPipeline())
        .Write(kTmp2, EImageUsage::Storage, kColour)
        .Compute([&](const gpu::ComputeEncoder& compute) {
            try {
                undeclared = graph.GetBindlessIndex(kTmp);
                ADD_FAILURE() << "the slot of an undeclared image was handed out";
            } catch (const std::logic_error& error) {
                EXPECT_THAT(error.what(),
                            testing::HasSubstr("'Test graph': pass 'fill other' takes the bindless slot of resource"));
            }
            FillBody(graph, kTmp2, 0.25f)(compute);
        });
    AddCopyToOutput(graph, kTmp2);
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    Run(graph, *output);
    EXPECT_EQ(undeclared, 0);
    // Outside the pass bodies every bound id may be looked up.
    EXPECT_EQ(graph.GetBindlessIndex(kOutput), output->GetBindlessHandle().index);
}

// Steps: the body records each step's barriers between its dispatches through NextStep, may
// take the slots of its current step's images only, and must enter every step.
TEST_F(RenderGraphExecute, StepsRecordTheirBarriersBetweenTheDispatches)
{
    RenderGraph graph(device);
    std::size_t beforeStep = 0;
    std::size_t afterStep = 0;
    gpu::test::DispatchSpy* spy = nullptr;
    graph.AddPass("two rounds", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Step()
        .Write(kTmp, EImageUsage::Storage)
        .Compute([&](const gpu::ComputeEncoder& compute) {
            FillBody(graph, kTmp, 0.25f)(compute);
            beforeStep = spy->imageBarriers.size();
            graph.NextStep();
            afterStep = spy->imageBarriers.size();
            FillBody(graph, kTmp, 0.75f)(compute);
            EXPECT_THROW(graph.NextStep(), std::logic_error);
        });
    AddCopyToOutput(graph, kTmp);
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    {
        gpu::test::DispatchSpy watching(device);
        spy = &watching;
        Run(graph, *output);
        ASSERT_EQ(afterStep, beforeStep + 1);
        const auto& between = watching.imageBarriers[beforeStep];
        EXPECT_EQ(between.oldLayout, VK_IMAGE_LAYOUT_GENERAL);
        EXPECT_EQ(between.newLayout, VK_IMAGE_LAYOUT_GENERAL);
        EXPECT_EQ(between.srcStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT});
        EXPECT_EQ(between.srcAccess, VkAccessFlags2{VK_ACCESS_2_SHADER_WRITE_BIT});
        EXPECT_EQ(between.dstAccess, VkAccessFlags2{VK_ACCESS_2_SHADER_WRITE_BIT});
    }
    test::ExpectNear(ReadBack(*output)[5], {0.75f, 1.0f / 255.0f, 1.0f / 255.0f, 1.0f}, 1e-6f, "second round");

    // A body that records both rounds without entering the second step is refused.
    RenderGraph skipping(device);
    skipping.SetName("Skipping");
    skipping.AddPass("two rounds", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Step()
        .Write(kTmp2, EImageUsage::Storage, kColour)
        .Compute([&](const gpu::ComputeEncoder& compute) {
            FillBody(skipping, kTmp, 0.25f)(compute);
            EXPECT_THROW(skipping.GetBindlessIndex(kTmp2), std::logic_error); // not this step's
        });
    EXPECT_THAT(
        [&] {
            Record([&](const gpu::CommandEncoder& encoder) {
                skipping.Execute(encoder, {{kOutput, output.get(), MatchSize}});
            });
        },
        testing::ThrowsMessage<std::logic_error>(
            testing::HasSubstr("'Skipping': pass 'two rounds' declares 2 steps and its body entered 1")));
}

// A conditional pass decides before the first pass runs; left out, it records nothing, not
// even the barriers of its uses.
TEST_F(RenderGraphExecute, ConditionalPassesLeftOutRecordNoBarriers)
{
    RenderGraph graph(device);
    bool capture = false;
    int predicateCalls = 0;
    int captures = 0;
    graph.AddPass("fill", FillPipeline())
        .Write(kTmp, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp, 0.5f));
    graph.AddPass("capture")
        .Read(kTmp, EImageUsage::TransferSrc)
        .DeclareIf([&] {
            ++predicateCalls;
            return capture;
        })
        .Transfer([&](const gpu::TransferEncoder&) { ++captures; });
    graph.AddPass("sample", FillPipeline())
        .Read(kTmp, EImageUsage::Sampled)
        .Write(kTmp2, EImageUsage::Storage, kColour)
        .Compute(FillBody(graph, kTmp2, 0.25f));
    AddCopyToOutput(graph, kTmp2);
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    const auto transferSources = [&](bool on) {
        capture = on;
        gpu::test::DispatchSpy spy(device);
        Run(graph, *output);
        return std::count_if(spy.imageBarriers.begin(), spy.imageBarriers.end(), [](const auto& barrier) {
            return barrier.newLayout == VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        });
    };
    EXPECT_EQ(transferSources(false), 1); // only the copy's source
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(transferSources(true), 2);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(predicateCalls, 2);
    test::ExpectNear(ReadBack(*output)[0], {0.25f, 0.0f, 0.0f, 1.0f}, 1e-6f, "origin");
}

} // namespace
} // namespace orv::render
