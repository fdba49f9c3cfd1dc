// The GPU layer under concurrent use: the shader cache asked for the same and for different
// paths from several threads at once, pipelines built by a PipelineBatch's threads and handed
// back to the thread that made them, and a pool whose threads cannot all start.
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/PipelineImpl.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"

#include <gmock/gmock.h>

#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orv::gpu {
namespace {

using Texel = std::array<std::uint8_t, 4>;

class GpuConcurrency : public testing::Test {
protected:
    GpuConcurrency() { EXPECT_TRUE(platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR))); }

    ShaderModule* Module(std::string_view name)
    {
        return device.GetShaderCache().Get(std::string("/shaders/tests/") + std::string(name));
    }

    // Runs `compute`, a pipeline of "fill_image.spv", over a 16x9 image and checks the texels.
    void ExpectFillsRed(ComputePipeline& compute)
    {
        Image image(device, test::FillTargetDesc());
        auto block = Module("fill_image.spv")->FindStruct("PushConstants")->Instantiate();
        block["color"] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
        block["output"] = static_cast<std::uint32_t>(image.GetBindlessHandle().index);
        void* mapped = nullptr;
        auto readBack = test::MakeHostBuffer(device, 16 * 9 * 4, &mapped);
        test::RunNow(device, [&](const CommandEncoder& encoder) {
            encoder.TransitionImage(image, EImageLayout::General);
            encoder.ComputePass({&compute}, [&](const ComputeEncoder& pass) {
                pass.PushConstants(block);
                pass.Dispatch(2, 2, 1);
            });
        });
        test::RunNow(device, [&](const CommandEncoder& encoder) { test::Read(encoder, image, *readBack); });
        std::vector<Texel> texels(16 * 9);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        EXPECT_EQ(texels[0], (Texel{255, 0, 0, 255}));
        EXPECT_EQ(texels[9 * 16 - 1], (Texel{255, 15, 8, 255}));
    }

    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
};

TEST_F(GpuConcurrency, ShaderCacheMakesEachModuleOnceWhateverTheThreadsAsk)
{
    const std::vector<std::string> paths = {"/shaders/tests/triangle.spv",       "/shaders/tests/triangle_vs.spv",
                                            "/shaders/tests/reflect_blocks.spv", "/shaders/tests/fill_image.spv",
                                            "/shaders/tests/raytrace.spv",       "/shaders/tests/square.spv"};
    const std::string missing = "/shaders/tests/missing.spv";
    // What one thread alone reflects: each module's push-constant size (0: no block).
    std::map<std::string, std::uint32_t> expected;
    for (const std::string& path : paths) {
        const ShaderStructDesc* block = device.GetShaderCache().Get(path)->FindStruct("PushConstants");
        expected[path] = block ? block->size : 0u;
    }
    EXPECT_EQ(expected["/shaders/tests/reflect_blocks.spv"], 60u);
    constexpr int kThreads = 8;
    constexpr int kRounds = 10; // fresh caches, to give the threads many chances to collide

    for (int round = 0; round < kRounds; ++round) {
        platform::Vfs vfs;
        ASSERT_TRUE(vfs.Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)).has_value());
        ShaderCache cache(vfs, device);
        std::vector<std::map<std::string, ShaderModule*>> seen(kThreads);
        std::vector<int> failures(kThreads, 0);
        std::latch start(kThreads);
        testing::internal::CaptureStdout();
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    std::vector<std::string> order = paths;
                    order.push_back(missing);
                    // Every thread in its own order, all of them starting together.
                    std::rotate(order.begin(), order.begin() + t % static_cast<int>(order.size()), order.end());
                    start.arrive_and_wait();
                    for (const std::string& path : order) {
                        try {
                            seen[t][path] = cache.Get(path);
                        } catch (const std::bad_expected_access<platform::VfsError>&) {
                            ++failures[t];
                        }
                    }
                });
            }
        }
        const std::string log = testing::internal::GetCapturedStdout();

        EXPECT_EQ(cache.GetModuleCount(), expected.size());
        for (const auto& [path, pushSize] : expected) {
            ShaderModule* module = seen[0][path];
            ASSERT_NE(module, nullptr) << path;
            for (int t = 1; t < kThreads; ++t) {
                EXPECT_EQ(seen[t][path], module) << path << " in thread " << t;
            }
            EXPECT_EQ(cache.Get(path), module);
            const ShaderStructDesc* block = module->FindStruct("PushConstants");
            EXPECT_EQ(block ? block->size : 0u, pushSize) << path;
            // Read once: the file system logs each opening.
            std::size_t opened = 0;
            for (std::size_t at = log.find("VFS: Opening: " + path + "\n"); at != std::string::npos;
                 at = log.find("VFS: Opening: " + path + "\n", at + 1)) {
                ++opened;
            }
            EXPECT_EQ(opened, 1u) << path;
        }
        // The missing file fails in every thread; nothing is kept for it.
        EXPECT_THAT(failures, testing::Each(1));
    }
}

TEST_F(GpuConcurrency, BatchHandsBackPipelinesThatWork)
{
    auto* fill = Module("fill_image.spv");
    PipelineBatch batch(device, 2);
    EXPECT_EQ(batch.GetThreadCount(), 2u);
    batch.StartCollecting();
    ComputePipeline compute(device, {fill, EShaderStage::Compute, "cs_main"});
    GraphicsPipelineDesc triangle;
    triangle.stages = {{Module("triangle_vs.spv"), EShaderStage::Vertex, "vs_main"},
                       {Module("triangle.spv"), EShaderStage::Fragment, "fs_main"}};
    triangle.colorFormats = {EFormat::R8G8B8A8Unorm};
    GraphicsPipeline graphics(device, triangle);

    // A module that is not the cache's may go before the build would: built at once.
    std::ifstream file(ORV_TEST_SHADER_DIR "/shaders/tests/fill_image.spv", std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto own = std::make_unique<ShaderModule>(device, code.data(), code.size());
    ComputePipeline built(device, {own.get(), EShaderStage::Compute, "cs_main"});
    own.reset();
    EXPECT_NE(*built.GetImpl().pipeline, vk::Pipeline{});

    // Descriptions are still checked in the constructor.
    EXPECT_THROW(ComputePipeline(device, {fill, static_cast<EShaderStage>(3), "cs_main"}), std::invalid_argument);

    EXPECT_EQ(batch.GetPipelineCount(), 2u);
    EXPECT_THROW(compute.GetImpl(), std::logic_error);
    EXPECT_THROW(graphics.GetImpl(), std::logic_error);
    batch.Finish();
    EXPECT_EQ(graphics.GetImpl().pushConstantSize, 20u);
    EXPECT_NE(*graphics.GetImpl().pipeline, vk::Pipeline{});

    ExpectFillsRed(compute);
}

TEST_F(GpuConcurrency, BatchedRaytracingPipelineGetsTheSameShaderBindingTable)
{
    auto* module = Module("raytrace.spv");
    const RaytracingPipelineDesc desc = test::RaytraceTestPipeline(module);
    const RaytracingPipeline direct(device, desc);
    PipelineBatch batch(device);
    batch.StartCollecting();
    const RaytracingPipeline batched(device, desc);
    EXPECT_THROW((void)batched.ShaderBindingTable(), std::logic_error);
    batch.Finish();

    const auto a = direct.ShaderBindingTable();
    const auto b = batched.ShaderBindingTable();
    const auto shape = [](const ShaderBindingRegion& r) { return std::pair(r.stride, r.size); };
    EXPECT_EQ(shape(a.raygen), shape(b.raygen));
    EXPECT_EQ(shape(a.miss), shape(b.miss));
    EXPECT_EQ(shape(a.hit), shape(b.hit));
    EXPECT_EQ(b.callable, ShaderBindingRegion{});
    EXPECT_EQ(b.hit.address - b.raygen.address, a.hit.address - a.raygen.address);
    ASSERT_NE(batched.GetImpl().shaderBindingTable, nullptr);
    EXPECT_EQ(batched.GetImpl().shaderBindingTable->GetSize(), direct.GetImpl().shaderBindingTable->GetSize());
}

TEST_F(GpuConcurrency, PipelinesAndBatchesMayGoBeforeTheBuildsEnd)
{
    auto* fill = Module("fill_image.spv");
    auto* module = Module("raytrace.spv");
    std::unique_ptr<ComputePipeline> kept;
    std::unique_ptr<RaytracingPipeline> traced;
    {
        // Pipelines dropped while their builds may still run, then a batch that never finishes
        // with two of its pipelines still alive: nothing is left behind (the validated run
        // reports objects a device still holds when it goes).
        PipelineBatch batch(device, 1);
        batch.StartCollecting();
        for (int i = 0; i < 4; ++i) {
            ComputePipeline(device, {fill, EShaderStage::Compute, "cs_main"});
        }
        kept = std::make_unique<ComputePipeline>(device, ShaderStageDesc{fill, EShaderStage::Compute, "cs_main"});
        RaytracingPipelineDesc desc;
        desc.stages = {{module, EShaderStage::RaygenKHR, "rgen_main"}, {module, EShaderStage::MissKHR, "miss_main"}};
        desc.groups = {{0, 0}, {0, 1}};
        traced = std::make_unique<RaytracingPipeline>(device, desc);
        EXPECT_EQ(batch.GetPipelineCount(), 6u);
    }
    EXPECT_THROW(kept->GetImpl(), std::logic_error); // never handed back
    EXPECT_THROW(traced->GetImpl(), std::logic_error);
    kept.reset();
    traced.reset();

    // Only while it collects does a batch take pipelines; it may collect again, and finish twice.
    // (Pipelines of one cache module and entry share their build: `volume` differs.)
    auto* volume = Module("volume_image.spv");
    PipelineBatch batch(device);
    const ComputePipeline before(device, {volume, EShaderStage::Compute, "main"});
    batch.StartCollecting();
    batch.StopCollecting();
    const ComputePipeline between(device, {volume, EShaderStage::Compute, "main"});
    batch.StartCollecting();
    const ComputePipeline collected(device, {fill, EShaderStage::Compute, "cs_main"});
    PipelineBatch other(device);
    EXPECT_THROW(other.StartCollecting(), std::logic_error);
    batch.Finish();
    batch.Finish();
    EXPECT_THROW(batch.StartCollecting(), std::logic_error);
    EXPECT_EQ(batch.GetPipelineCount(), 1u);
    for (const ComputePipeline* pipeline : {&before, &between, &collected}) {
        EXPECT_NE(*pipeline->GetImpl().pipeline, vk::Pipeline{});
    }
}

TEST_F(GpuConcurrency, ComputePipelinesOfOneEntryShareOneBuild)
{
    const ShaderStageDesc fill{Module("fill_image.spv"), EShaderStage::Compute, "cs_main"};
    const ShaderStageDesc volume{Module("volume_image.spv"), EShaderStage::Compute, "main"};
    auto first = std::make_unique<ComputePipeline>(device, fill);
    ComputePipeline second(device, fill);
    const ComputePipeline otherModule(device, volume);
    EXPECT_EQ(*second.GetImpl().pipeline, *first->GetImpl().pipeline);
    EXPECT_NE(*otherModule.GetImpl().pipeline, *first->GetImpl().pipeline);
    // The pipeline stays with the last of its users.
    first.reset();
    ExpectFillsRed(second);

    // Another thread makes its own.
    std::unique_ptr<ComputePipeline> elsewhere;
    std::thread([&] { elsewhere = std::make_unique<ComputePipeline>(device, fill); }).join();
    EXPECT_NE(*elsewhere->GetImpl().pipeline, *second.GetImpl().pipeline);

    // While a batch collects: one build for two pipelines of one entry, none for an entry built
    // already; a pipeline made outside the collecting cannot wait for the batch and is built.
    PipelineBatch batch(device, 1);
    batch.StartCollecting();
    const auto none = std::make_unique<ComputePipeline>(device, volume); // shares `otherModule`
    auto collected = std::make_unique<ComputePipeline>(
        device, ShaderStageDesc{Module("bindless_copy.spv"), EShaderStage::Compute, "main"});
    const ComputePipeline collectedToo(device, {Module("bindless_copy.spv"), EShaderStage::Compute, "main"});
    batch.StopCollecting();
    const ComputePipeline outside(device, {Module("bindless_copy.spv"), EShaderStage::Compute, "main"});
    EXPECT_EQ(batch.GetPipelineCount(), 1u);
    EXPECT_EQ(*none->GetImpl().pipeline, *otherModule.GetImpl().pipeline);
    EXPECT_NE(*outside.GetImpl().pipeline, vk::Pipeline{});
    EXPECT_THROW(collectedToo.GetImpl(), std::logic_error);
    batch.Finish();
    EXPECT_EQ(*collectedToo.GetImpl().pipeline, *collected->GetImpl().pipeline);
    EXPECT_NE(*outside.GetImpl().pipeline, *collected->GetImpl().pipeline);
    collected.reset();
    EXPECT_NE(*collectedToo.GetImpl().pipeline, vk::Pipeline{});

    // A pipeline whose batch was given up is never handed back: a later batch builds its own.
    const ShaderStageDesc reflect{Module("reflect_blocks.spv"), EShaderStage::Compute, "cs_main"};
    std::unique_ptr<ComputePipeline> abandoned;
    {
        PipelineBatch givenUp(device, 1);
        givenUp.StartCollecting();
        abandoned = std::make_unique<ComputePipeline>(device, reflect);
    }
    PipelineBatch later(device, 1);
    later.StartCollecting();
    const ComputePipeline fresh(device, reflect);
    EXPECT_EQ(later.GetPipelineCount(), 1u);
    later.Finish();
    EXPECT_NE(*fresh.GetImpl().pipeline, vk::Pipeline{});
    EXPECT_THROW(abandoned->GetImpl(), std::logic_error);
}

TEST_F(GpuConcurrency, AnotherThreadNeverHoldsAPipelineWhileItsOwnBatchHandsItBack)
{
    // This thread's pipeline, waiting for its batch; another thread makes one of the same entry
    // point and is held while it may be holding this thread's pipeline. Dropped here, the
    // pipeline must go here at once: were the other thread's reference its last, it would go
    // there while Finish hands it back here.
    const ShaderStageDesc fill{Module("fill_image.spv"), EShaderStage::Compute, "cs_main"};
    PipelineBatch batch(device, 1);
    batch.StartCollecting();
    auto mine = std::make_unique<ComputePipeline>(device, fill);
    const std::weak_ptr<ComputePipeline::Impl> mineLives = fill.module->GetImpl().computePipelines["cs_main"].pipeline;
    ASSERT_FALSE(mineLives.expired());

    static thread_local bool t_Other = false;
    std::promise<void> looked;
    std::once_flag lookedOnce;
    const auto lookedNow = [&] { std::call_once(lookedOnce, [&] { looked.set_value(); }); };
    std::promise<void> dropped;
    const std::shared_future<void> droppedNow = dropped.get_future().share();
    detail::g_OnSharingCandidate = [&] {
        if (t_Other) {
            lookedNow();
            droppedNow.wait();
        }
    };
    std::unique_ptr<ComputePipeline> theirs;
    std::thread other([&] {
        t_Other = true;
        theirs = std::make_unique<ComputePipeline>(device, fill);
        lookedNow();
    });
    looked.get_future().wait();
    mine.reset();
    EXPECT_TRUE(mineLives.expired()) << "another thread holds this thread's pipeline";
    dropped.set_value();
    batch.Finish();
    other.join();
    detail::g_OnSharingCandidate = nullptr;
    ExpectFillsRed(*theirs);
}

TEST_F(GpuConcurrency, BatchWhoseThreadCannotStartBuildsOnTheCallingThread)
{
    const ShaderStageDesc fill{Module("fill_image.spv"), EShaderStage::Compute, "cs_main"};
    const auto start = detail::g_StartPoolThread;
    for (const std::uint32_t failing : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "thread " << failing << " fails to start");
        std::uint32_t started = 0;
        std::atomic<std::uint32_t> ended{0};
        detail::g_StartPoolThread = [&](std::function<void()> work) {
            if (started == failing) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started;
            return std::thread([&ended, work = std::move(work)] {
                work();
                ++ended;
            });
        };
        std::unique_ptr<PipelineBatch> batch;
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(batch = std::make_unique<PipelineBatch>(device, 3));
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(ended.load(), failing) << "the threads that started have ended";
        EXPECT_EQ(batch->GetThreadCount(), 0u);
        EXPECT_THAT(
            log, testing::HasSubstr("PipelineBatch: thread " + std::to_string(failing + 1) + " of 3 could not start"));

        // Pipelines are built in their constructors, usable before Finish.
        batch->StartCollecting();
        ComputePipeline compute(device, fill);
        EXPECT_EQ(batch->GetPipelineCount(), 0u);
        ExpectFillsRed(compute);
        batch->Finish();
    }
    detail::g_StartPoolThread = start;
}

} // namespace
} // namespace orv::gpu
