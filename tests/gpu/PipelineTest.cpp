// Pipelines: the push-constant range rule, the shader-binding-table layout, and on lavapipe a
// compute program writing an image through its bindless slot, a triangle drawn with dynamic
// rendering, and depth comparisons.
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/PipelineImpl.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"

#include <glm/vec4.hpp>

#include <array>
#include <vector>

namespace orv::gpu {
namespace {

using Texel = std::array<std::uint8_t, 4>;

// The table layout needs stages only for the stage of each general group's shader.
std::vector<ShaderStageDesc> RaytracingStages()
{
    // Groups refer to these stages by position, so the order matters: the intersection stage is
    // index 3 and the procedural closest hit is index 4.
    return {{nullptr, EShaderStage::RaygenKHR, "rgen_main"},
            {nullptr, EShaderStage::MissKHR, "miss_main"},
            {nullptr, EShaderStage::ClosestHitKHR, "chit_main"},
            {nullptr, EShaderStage::IntersectionKHR, "sdf_intersection_main"},
            {nullptr, EShaderStage::ClosestHitKHR, "sdf_chit_main"}};
}

// Each group starts with its kind, followed by stage indices, with kShaderUnused for empty slots.
// There are two general groups (stages 0 and 1), a triangle hit group with closest hit 2, and a
// procedural hit group with closest hit 4 and intersection 3.
std::vector<ShaderGroupDesc> RaytracingGroups()
{
    return {{0, 0}, {0, 1}, {1, kShaderUnused, 2}, {2, kShaderUnused, 4, kShaderUnused, 3}};
}

TEST(ShaderBindingTable, RegionsFollowHandleAndBaseAlignment)
{
    // The numbers are handle size, handle alignment and region base alignment. The stride is 32
    // rounded up to 32. Each region rounds up to 64: raygen (one entry), miss (one) and hit (two,
    // 2 x 32) take 64 each, and callable takes none, for 192 in total.
    const auto layout = detail::LayoutShaderBindingTable(RaytracingGroups(), RaytracingStages(), 32, 32, 64);
    EXPECT_EQ(layout.handleStride, 32u);
    EXPECT_EQ(layout.sizes, (std::array<std::uint64_t, 4>{64, 64, 64, 0}));
    EXPECT_EQ(layout.totalSize, 192u);
    // The hit region's group indices are kept in order, which is the order their handles are
    // placed in the table.
    EXPECT_EQ(layout.groups[2], (std::vector<std::uint32_t>{2, 3}));

    const std::uint64_t a = 0x10000;
    // Regions are (address, stride, size). Raygen's size equals its stride, 32, not the 64 it
    // occupies. Miss and hit start at base + 64 and base + 128, and the empty callable region is
    // all zeros.
    const auto regions = detail::ShaderBindingRegions(layout, a);
    EXPECT_EQ(regions.raygen, (ShaderBindingRegion{a, 32, 32}));
    EXPECT_EQ(regions.miss, (ShaderBindingRegion{a + 64, 32, 64}));
    EXPECT_EQ(regions.hit, (ShaderBindingRegion{a + 128, 32, 64}));
    EXPECT_EQ(regions.callable, ShaderBindingRegion{});

    // Handles land at their region's offset plus the stride per entry; the rest stays zero.
    std::vector<std::uint8_t> handles(4 * 32);
    // Group g's handle is filled with g + 1, so each copied byte shows which group it came from.
    for (std::size_t g = 0; g < 4; ++g) {
        std::fill_n(handles.begin() + static_cast<std::ptrdiff_t>(g * 32), 32, static_cast<std::uint8_t>(g + 1));
    }
    const auto table = detail::FillShaderBindingTable(layout, handles);
    ASSERT_EQ(table.size(), 192u);
    const auto at = [&](std::size_t offset) { return static_cast<int>(table[offset]); };
    // The raygen handle fills bytes 0 to 31, and byte 32 is alignment padding. Miss starts at 64,
    // and the two hit handles start at 128 and 160, ending on the last byte, 191.
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(31), 1);
    EXPECT_EQ(at(32), 0);
    EXPECT_EQ(at(64), 2);
    EXPECT_EQ(at(128), 3);
    EXPECT_EQ(at(160), 4);
    EXPECT_EQ(at(191), 4);
}

TEST(ShaderBindingTable, StrideGrowsToTheHandleAlignmentAndStraysAreLeftOut)
{
    // The appended groups get indices 4, 5 and 6. Groups 4 and 5 are general groups left out of
    // the table: one names a closest-hit stage and the other has no shader. Only group 6, whose
    // general stage 5 is callable, lands in the callable region.
    auto groups = RaytracingGroups();
    groups.push_back({0, 2});             // a general group naming a closest-hit stage
    groups.push_back({0, kShaderUnused}); // a general group without a shader
    auto stages = RaytracingStages();
    stages.push_back({nullptr, EShaderStage::CallableKHR, "callable"});
    groups.push_back({0, 5});
    // A 24-byte handle with 16-byte alignment gives a 32-byte stride. The callable region then
    // begins after three 64-byte regions, at 192.
    const auto layout = detail::LayoutShaderBindingTable(groups, stages, 24, 16, 64);
    EXPECT_EQ(layout.handleStride, 32u);
    EXPECT_EQ(layout.groups[0], (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(layout.groups[1], (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(layout.groups[3], (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(layout.sizes, (std::array<std::uint64_t, 4>{64, 64, 64, 64}));
    const auto regions = detail::ShaderBindingRegions(layout, 0);
    EXPECT_EQ(regions.callable, (ShaderBindingRegion{192, 32, 64}));
}

class GpuPipeline : public testing::Test {
protected:
    // Mounting the test shader directory at the root lets the paths built by Module resolve. A
    // failed mount is reported but does not stop the fixture.
    GpuPipeline() { EXPECT_TRUE(platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR))); }

    ShaderModule* Module(std::string_view name)
    {
        return device.GetShaderCache().Get(std::string("/shaders/tests/") + std::string(name));
    }

    template <typename Image>
    std::vector<Texel> ReadBack(Image& image)
    {
        // This assumes four bytes per texel, as the RGBA8 targets here have. The whole image is
        // copied tightly into a host buffer and split into 4-byte texels.
        const auto count = image.GetWidth() * image.GetHeight();
        void* mapped = nullptr;
        auto buffer = test::MakeHostBuffer(device, count * 4, &mapped);
        test::RunNow(device, [&](const CommandEncoder& encoder) { test::Read(encoder, image, *buffer); });
        std::vector<Texel> texels(count);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        return texels;
    }

    GraphicsPipelineDesc TriangleDesc()
    {
        GraphicsPipelineDesc desc;
        desc.stages = {{Module("triangle_vs.spv"), EShaderStage::Vertex, "vs_main"},
                       {Module("triangle.spv"), EShaderStage::Fragment, "fs_main"}};
        desc.colorFormats = {EFormat::R8G8B8A8Unorm};
        return desc;
    }

    // Declared before device because members are built in declaration order and the device is
    // constructed from the platform.
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
};

TEST_F(GpuPipeline, PushConstantRangeComesFromTheFirstStageDeclaringIt)
{
    auto* vertexOnly = Module("triangle_vs.spv");
    auto* withBlock = Module("triangle.spv");    // "PushConstants" of 20 bytes
    auto* larger = Module("reflect_blocks.spv"); // "PushConstants" of 60 bytes
    // The first stage that declares a block sets the size. The vertex-only shader has none, so the
    // fragment's 20 bytes win. With the 60-byte block first, 60 is kept even though the later
    // stage declares 20. No block anywhere gives nullopt rather than 0.
    EXPECT_EQ(detail::PushConstantSize(
                  {{vertexOnly, EShaderStage::Vertex, "vs_main"}, {withBlock, EShaderStage::Fragment, "fs_main"}}),
              20u);
    EXPECT_EQ(detail::PushConstantSize(
                  {{larger, EShaderStage::Vertex, "vs_main"}, {withBlock, EShaderStage::Fragment, "fs_main"}}),
              60u);
    EXPECT_EQ(detail::PushConstantSize({{vertexOnly, EShaderStage::Vertex, "vs_main"}}), std::nullopt);

    const GraphicsPipeline pipeline(device, TriangleDesc());
    // A built pipeline stores the same size that PushConstantSize derives for its stages.
    EXPECT_EQ(pipeline.GetImpl().pushConstantSize, 20u);
}

TEST_F(GpuPipeline, ComputeWritesAStorageImageThroughItsBindlessSlot)
{
    auto* module = Module("fill_image.spv");
    ComputePipeline pipeline(device, {module, EShaderStage::Compute, "cs_main"});
    Image image(device, test::FillTargetDesc());
    // The push block carries this index, so the image must have a valid bindless slot before the
    // shader can write it.
    ASSERT_TRUE(image.GetBindlessHandle().IsValid());

    auto block = module->FindStruct("PushConstants")->Instantiate();
    block["color"] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    block["output"] = static_cast<std::uint32_t>(image.GetBindlessHandle().index);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // Storage-image writes from a compute shader need the General layout, and the transition
        // is recorded before the compute pass opens.
        encoder.TransitionImage(image, EImageLayout::General);
        encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) {
            compute.PushConstants(block);
            compute.Dispatch(2, 2, 1);
        });
    });
    const auto texels = ReadBack(image);
    for (std::uint8_t y = 0; y < 9; ++y) {
        for (std::uint8_t x = 0; x < 16; ++x) {
            // Red and alpha are full, and green and blue equal the texel's x and y. For example,
            // texel (5,3) at index 3 * 16 + 5 = 53 must be {255, 5, 3, 255}.
            EXPECT_EQ(texels[y * 16 + x], (Texel{255, x, y, 255})) << "texel " << int(x) << "," << int(y);
        }
    }

    // A block larger than the pipeline's range is refused before anything is recorded.
    auto larger = Module("reflect_blocks.spv")->FindStruct("PushConstants")->Instantiate();
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) {
            // EXPECT_THROW catches the exception inside the pass callback, so recording and
            // submission still complete.
            EXPECT_THROW(compute.PushConstants(larger), std::invalid_argument);
        });
    });
}

TEST_F(GpuPipeline, DrawsATriangleWithDynamicRendering)
{
    GraphicsPipeline pipeline(device, TriangleDesc());
    test::TestImage target(device, 16, 9);
    auto block = Module("triangle.spv")->FindStruct("PushConstants")->Instantiate();
    block["color"] = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.TransitionImage(*target, EImageLayout::ColorAttachmentOptimal);
        // The pass covers the whole 16 x 9 target. Its single attachment is cleared to blue and
        // stored, so ReadBack sees the drawn result.
        RenderPassDesc pass{&pipeline, 0, 0, 16, 9};
        pass.colorAttachments.push_back({&*target, ELoadOp::Clear, EStoreOp::Store, {0.0f, 0.0f, 1.0f, 1.0f}});
        encoder.RenderPass(pass, [&](const RenderEncoder& render) {
            render.SetViewport({0.0f, 0.0f}, {16.0f, 9.0f}, {0.0f, 1.0f});
            render.SetScissor({0, 0}, {16, 9});
            render.PushConstants(block);
            // Three vertices and one instance with no vertex buffer bound, so the triangle's
            // positions come from the vertex shader.
            render.Draw(3, 1, 0, 0);
        });
    });
    const auto texels = ReadBack(*target);
    constexpr Texel kGreen{0, 255, 0, 255};
    constexpr Texel kBlue{0, 0, 255, 255};
    // Texels are indexed as y * 16 + x.
    EXPECT_EQ(texels[4 * 16 + 8], kGreen); // the middle
    EXPECT_EQ(texels[3 * 16 + 5], kGreen); // near the base, which is on top (y grows downwards)
    EXPECT_EQ(texels[0], kBlue);           // the corners stay cleared
    EXPECT_EQ(texels[8 * 16 + 15], kBlue);
    EXPECT_EQ(texels[7 * 16 + 8], kBlue); // below the apex
    EXPECT_EQ(texels[1 * 16 + 8], kBlue); // above the base
}

TEST_F(GpuPipeline, DepthComparisonsFollowTheEngineNumbers)
{
    EXPECT_EQ(detail::ToVkCompareOp(ECompareOp::GreaterOrEqual), vk::CompareOp::eGreaterOrEqual);
    EXPECT_EQ(detail::ToVkCompareOp(ECompareOp::Greater), vk::CompareOp::eGreater);
    EXPECT_EQ(detail::ToVkCompareOp(ECompareOp::LessOrEqual), vk::CompareOp::eLessOrEqual);
    // 8 lies past the named compare ops and is refused with invalid_argument rather than passed
    // through.
    EXPECT_THROW(detail::ToVkCompareOp(static_cast<ECompareOp>(8)), std::invalid_argument);

    // The triangle lies at depth 0.5 over depth cleared to 0.25: LESS hides it, GREATER (6)
    // shows it.
    ImageDesc depthDesc;
    depthDesc.format = EFormat::D32Sfloat;
    depthDesc.width = 16;
    depthDesc.height = 9;
    depthDesc.usage = EImageUsage::DepthStencilAttachment;
    // One depth image serves both iterations. The Clear load op resets it to 0.25 on each pass, so
    // the first draw cannot affect the second.
    Image depth(device, depthDesc);
    for (const auto& [compare, drawn] : {std::pair{ECompareOp::Less, false}, std::pair{ECompareOp::Greater, true}}) {
        // A new pipeline and colour target are made for each compare op, because depthCompare is
        // part of the pipeline description.
        auto desc = TriangleDesc();
        desc.depthFormat = EFormat::D32Sfloat;
        desc.depthCompare = compare;
        GraphicsPipeline pipeline(device, desc);
        test::TestImage target(device, 16, 9);
        auto block = Module("triangle.spv")->FindStruct("PushConstants")->Instantiate();
        block["color"] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
        test::RunNow(device, [&](const CommandEncoder& encoder) {
            encoder.TransitionImage(*target, EImageLayout::ColorAttachmentOptimal);
            encoder.TransitionImage(depth, EImageLayout::DepthAttachmentOptimal);
            RenderPassDesc pass{&pipeline, 0, 0, 16, 9};
            pass.colorAttachments.push_back({&*target, ELoadOp::Clear, EStoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f}});
            pass.depthAttachment = DepthAttachmentDesc{&depth, ELoadOp::Clear, EStoreOp::Store, 0.25f};
            encoder.RenderPass(pass, [&](const RenderEncoder& render) {
                render.SetViewport({0.0f, 0.0f}, {16.0f, 9.0f}, {0.0f, 1.0f});
                render.SetScissor({0, 0}, {16, 9});
                render.PushConstants(block);
                render.Draw(3, 1, 0, 0);
            });
        });
        // Only the centre texel is checked: red if the depth test passed, otherwise the black
        // clear colour.
        EXPECT_EQ(ReadBack(*target)[4 * 16 + 8], drawn ? (Texel{255, 0, 0, 255}) : (Texel{0, 0, 0, 255}))
            << "compare " << static_cast<int>(compare);
    }
}

TEST_F(GpuPipeline, RefusesDescriptionsVulkanCannotTake)
{
    auto desc = TriangleDesc();
    // Each case starts from a fresh description and breaks one field: an out-of-range topology, a
    // missing module, then a vertex binding the constructor refuses. All must throw
    // invalid_argument.
    desc.topology = static_cast<ETopology>(9);
    EXPECT_THROW(GraphicsPipeline(device, desc), std::invalid_argument);
    desc = TriangleDesc();
    desc.stages[1].module = nullptr;
    EXPECT_THROW(GraphicsPipeline(device, desc), std::invalid_argument);
    desc = TriangleDesc();
    desc.vertexBindings.push_back({0, 12, 2});
    EXPECT_THROW(GraphicsPipeline(device, desc), std::invalid_argument);

    RaytracingPipelineDesc raytracing;
    raytracing.stages = {{Module("raytrace.spv"), EShaderStage::RaygenKHR, "rgen_main"}};
    // The second group names stage 3, but only stage 0 exists.
    raytracing.groups = {{0, 0}, {0, 3}};
    EXPECT_THROW(RaytracingPipeline(device, raytracing), std::invalid_argument);
}

// A 3D image reached through the volume aliases of the bindless arrays: a dispatch writes it as
// storage; after an in-pass barrier (the global form, then the image form) the next dispatch
// loads it, and after a transition to shader-read a third samples it at texel centres.
TEST_F(GpuPipeline, VolumeImagesAreWrittenLoadedAndSampledThroughTheBindlessArrays)
{
    auto* module = Module("volume_image.spv");
    ComputePipeline pipeline(device, {module, EShaderStage::Compute, "main"});
    // The volume is 4 x 3 x 2. The 2D outputs are 4 wide and 3 * 2 = 6 tall, with each depth slice
    // stacked below the previous one.
    constexpr glm::uvec3 kSize{4, 3, 2};
    // Storage is added to every image because the shader writes or loads each of them as a storage
    // image.
    const auto make = [&](std::int32_t type, std::uint32_t height, std::uint32_t depth, EImageUsage usage) {
        return std::make_unique<Image>(
            device, ImageDesc{type, EFormat::R32G32B32A32Sfloat, kSize.x, height, depth, usage | EImageUsage::Storage});
    };
    // Works like ReadBack, but with 16-byte float texels over the whole 2D output.
    const auto read = [&](Image& image) {
        const std::size_t count = std::size_t{image.GetWidth()} * image.GetHeight();
        void* mapped = nullptr;
        auto buffer = test::MakeHostBuffer(device, count * sizeof(glm::vec4), &mapped);
        test::RunNow(device, [&](const CommandEncoder& encoder) { test::Read(encoder, image, *buffer); });
        std::vector<glm::vec4> texels(count);
        std::memcpy(texels.data(), mapped, count * sizeof(glm::vec4));
        return texels;
    };
    const auto slot = [](const Image& image) { return static_cast<std::uint32_t>(image.GetBindlessHandle().index); };

    // The sequence runs twice on newly made images: once with the barrier over all memory and once
    // with it limited to the volume.
    for (const bool wholeMemory : {true, false}) {
        SCOPED_TRACE(wholeMemory ? "global barrier" : "image barrier");
        auto volume = make(ImageDesc::k3D, kSize.y, kSize.z, EImageUsage::Sampled);
        auto loaded = make(ImageDesc::k2D, kSize.y * kSize.z, 1, EImageUsage::TransferSrc);
        auto sampled = make(ImageDesc::k2D, kSize.y * kSize.z, 1, EImageUsage::TransferSrc);
        const auto dispatch = [&](const ComputeEncoder& compute, std::uint32_t mode, const Image& output) {
            // Three 32-bit push constants: the mode, the volume's bindless slot and the output's
            // bindless slot.
            const std::uint32_t constants[] = {mode, slot(*volume), slot(output)};
            compute.PushConstants(sizeof constants, constants);
            compute.Dispatch(1, 1, 1);
        };
        test::RunNow(device, [&](const CommandEncoder& encoder) {
            // All three images go to General first, since the first pass writes or loads each of
            // them as storage.
            for (Image* image : {volume.get(), loaded.get(), sampled.get()}) {
                encoder.TransitionImage(*image, EImageLayout::General);
            }
            encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) {
                dispatch(compute, 0, *loaded);
                if (wholeMemory) {
                    // Within one pass, the volume's writes must be ordered before the next
                    // dispatch loads them. Both barrier forms are expected to give the same
                    // texels.
                    compute.MemoryBarrier();
                } else {
                    compute.MemoryBarrier(*volume);
                }
                dispatch(compute, 1, *loaded);
            });
            // Sampling needs the read-only layout, so the transition is recorded between the two
            // passes.
            encoder.TransitionImage(*volume, EImageLayout::ShaderReadOnlyOptimal);
            encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) { dispatch(compute, 2, *sampled); });
        });
        // The image form of MemoryBarrier must leave the tracked layout alone; only the explicit
        // transition changes it.
        EXPECT_EQ(volume->GetLayout(), EImageLayout::ShaderReadOnlyOptimal) << "the barrier keeps the layout";

        const auto load = read(*loaded);
        const auto sample = read(*sampled);
        for (std::uint32_t z = 0; z < kSize.z; ++z) {
            for (std::uint32_t y = 0; y < kSize.y; ++y) {
                for (std::uint32_t x = 0; x < kSize.x; ++x) {
                    // Each voxel holds its coordinates plus x + 10y + 100z. For example, voxel
                    // (3,2,1) expects (3, 2, 1, 123) at index (2 + 3 * 1) * 4 + 3 = 23 of the
                    // flattened output.
                    const glm::vec4 expected(x, y, z, x + 10 * y + 100 * z);
                    const std::size_t at = (y + kSize.y * z) * kSize.x + x;
                    EXPECT_EQ(load[at], expected) << "loaded " << x << ',' << y << ',' << z;
                    EXPECT_EQ(sample[at], expected) << "sampled " << x << ',' << y << ',' << z;
                }
            }
        }
    }
}

} // namespace
} // namespace orv::gpu
