// Command encoders on lavapipe: tracked layouts, blits, buffer-to-image copies and render
// passes, checked by reading the images back.
#include "gpu/DispatchSpy.h"
#include "gpu/GpuTestSupport.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace orv::gpu {
namespace {

using Texel = std::array<std::uint8_t, 4>;
// Byte order red, green, blue, alpha, which is how an R8G8B8A8 texel lies in the readback buffer.
// Clearing to {1, 0, 0, 1} reads back as kRed.
constexpr Texel kRed{255, 0, 0, 255};
constexpr Texel kBlue{0, 0, 255, 255};
constexpr Texel kGreen{0, 255, 0, 255};

// Members are built in declaration order, and the device is constructed from the platform, so
// platform must stay declared first.
class GpuEncoder : public testing::Test {
protected:
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};

    // Reads a 16x9 R8G8B8A8 image back.
    std::vector<Texel> ReadBack(Image& image)
    {
        void* mapped = nullptr;
        auto buffer = test::MakeHostBuffer(device, 16 * 9 * 4, &mapped);
        test::RunNow(device, [&](const CommandEncoder& encoder) { test::Read(encoder, image, *buffer); });
        std::vector<Texel> texels(16 * 9);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        return texels;
    }
};

TEST_F(GpuEncoder, TransitionTracksTheLayout)
{
    test::TestImage image(device, 16, 9);
    // A fresh image's layout is value 0, which the spy later shows as VK_IMAGE_LAYOUT_UNDEFINED.
    EXPECT_EQ(static_cast<std::uint32_t>(image->GetLayout()), 0u);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.TransitionImage(*image, EImageLayout::TransferDstOptimal);
        EXPECT_EQ(image->GetLayout(), EImageLayout::TransferDstOptimal);
        // Asking for the layout the image is already in records no barrier, and the tracked layout
        // stays the same.
        encoder.TransitionImage(*image, EImageLayout::TransferDstOptimal); // already there: nothing
        EXPECT_EQ(image->GetLayout(), EImageLayout::TransferDstOptimal);
        // The final true forces a barrier even though old and new layouts are equal.
        encoder.TransitionImage(*image, ImageBarrierDesc{EPipelineStage::Transfer, EAccess::TransferWrite,
                                                         EPipelineStage::Transfer, EAccess::TransferWrite,
                                                         EImageLayout::TransferDstOptimal, true});
        EXPECT_EQ(image->GetLayout(), EImageLayout::TransferDstOptimal);
        encoder.TransitionImage(*image,
                                ImageBarrierDesc{EPipelineStage::Transfer, EAccess::TransferWrite,
                                                 EPipelineStage::ColorAttachmentOutput, EAccess::ColorAttachmentWrite,
                                                 EImageLayout::ColorAttachmentOptimal, false});
        EXPECT_EQ(image->GetLayout(), EImageLayout::ColorAttachmentOptimal);
    });
    // After recording, the image's Vulkan-side layout agrees with the engine-side one.
    EXPECT_EQ(image->GetImpl().layout, vk::ImageLayout::eColorAttachmentOptimal);
}

// What TransitionImage records: nothing for the layout an image is in, a barrier between equal
// layouts when forced, and every aspect of a depth-and-stencil format (a depth-only barrier
// on such an image needs separate depth and stencil layouts, which the device does not
// enable).
TEST_F(GpuEncoder, TransitionRecordsOneBarrierOverTheFormatsAspects)
{
    // DepthStencilAttachment usage is what allows the depth layouts used below.
    const auto image = [&](EFormat format) {
        return std::make_unique<Image>(device, ImageDesc{ImageDesc::k2D, format, 16, 9, 1,
                                                         EImageUsage::Sampled | EImageUsage::DepthStencilAttachment});
    };
    const auto depth = image(EFormat::D32Sfloat);
    const auto depthStencil = image(EFormat::D32SfloatS8Uint);
    // Created after the images, so only the barriers recorded below are counted.
    test::DispatchSpy spy(device);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.TransitionImage(*depth, EImageLayout::DepthStencilAttachmentOptimal);
        encoder.TransitionImage(*depth, EImageLayout::DepthStencilAttachmentOptimal);
        encoder.TransitionImage(*depth, ImageBarrierDesc{EPipelineStage::LateFragmentTests,
                                                         EAccess::DepthStencilAttachmentWrite,
                                                         EPipelineStage::FragmentShader, EAccess::ShaderRead,
                                                         EImageLayout::DepthStencilAttachmentOptimal, true});
        encoder.TransitionImage(*depthStencil, EImageLayout::DepthStencilAttachmentOptimal);
    });
    // Three barriers: the first transition, the forced one, and the depth-stencil one. The
    // repeated call on the depth image adds nothing.
    ASSERT_EQ(spy.imageBarriers.size(), 3u);
    const auto& first = spy.imageBarriers[0];
    EXPECT_EQ(first.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(first.newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // A depth-only format gets the depth aspect alone.
    EXPECT_EQ(first.aspect, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    // The short form orders every earlier write before the transition and all later work after.
    EXPECT_EQ(first.srcStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT});
    EXPECT_EQ(first.srcAccess, VkAccessFlags2{VK_ACCESS_2_MEMORY_WRITE_BIT});
    const auto& forced = spy.imageBarriers[1];
    EXPECT_EQ(forced.oldLayout, forced.newLayout);
    EXPECT_EQ(forced.srcStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT});
    EXPECT_EQ(forced.dstAccess, VkAccessFlags2{VK_ACCESS_2_SHADER_READ_BIT});
    EXPECT_EQ(spy.imageBarriers[2].aspect, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT});
}

// The in-pass barriers between chained dispatches: compute writes before later compute reads
// and writes, over all memory or over one image kept in its layout (none for an image in no
// layout yet).
TEST_F(GpuEncoder, ComputeMemoryBarriersOrderOneDispatchAfterTheLast)
{
    // Storage usage only, for images written by compute shaders.
    const auto storage = [&] {
        return std::make_unique<Image>(
            device, ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1, EImageUsage::Storage});
    };
    const auto written = storage();
    const auto untouched = storage();
    test::DispatchSpy spy(device);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.TransitionImage(*written, EImageLayout::General);
        // Drops the barrier from the General transition, so only the compute encoder's barriers
        // are counted.
        spy.imageBarriers.clear();
        // Built straight from the command encoder and its command buffer, with a null third field,
        // to call the barrier methods outside ComputePass.
        ComputeEncoder::State state{&encoder, encoder.GetState().commandBuffer, nullptr};
        const ComputeEncoder compute(state);
        compute.MemoryBarrier();
        compute.MemoryBarrier(*written);
        // This image was never transitioned, so it gets no barrier.
        compute.MemoryBarrier(*untouched);
    });
    constexpr VkPipelineStageFlags2 kCompute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    constexpr VkAccessFlags2 kReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    // One global barrier from the call without arguments. Only the written image contributes an
    // image barrier.
    ASSERT_EQ(spy.memoryBarriers.size(), 1u);
    const auto& global = spy.memoryBarriers[0];
    EXPECT_EQ(global.srcStage, kCompute);
    EXPECT_EQ(global.srcAccess, VkAccessFlags2{VK_ACCESS_2_SHADER_WRITE_BIT});
    EXPECT_EQ(global.dstStage, kCompute);
    EXPECT_EQ(global.dstAccess, kReadWrite);
    ASSERT_EQ(spy.imageBarriers.size(), 1u);
    const auto& image = spy.imageBarriers[0];
    EXPECT_EQ(image.image, static_cast<VkImage>(written->GetImpl().image));
    EXPECT_EQ(image.oldLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(image.newLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(image.srcStage, kCompute);
    EXPECT_EQ(image.srcAccess, VkAccessFlags2{VK_ACCESS_2_SHADER_WRITE_BIT});
    EXPECT_EQ(image.dstStage, kCompute);
    EXPECT_EQ(image.dstAccess, kReadWrite);
    // The image barrier leaves the tracked layout at General.
    EXPECT_EQ(written->GetLayout(), EImageLayout::General);
}

// The image barrier keeps the layout the image is in, whichever it is: depth, read-only and
// present layouts have Vulkan numbers the engine's enumeration does not share.
TEST_F(GpuEncoder, ComputeImageMemoryBarrierKeepsEveryLayout)
{
    const auto depth =
        std::make_unique<Image>(device, ImageDesc{ImageDesc::k2D, EFormat::D32Sfloat, 16, 9, 1,
                                                  EImageUsage::Sampled | EImageUsage::DepthStencilAttachment});
    const auto colour = [&] {
        return std::make_unique<Image>(
            device, ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1, EImageUsage::Sampled});
    };
    const auto readOnly = colour();
    const auto presented = colour();
    test::DispatchSpy spy(device);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // These three layouts are the ones whose Vulkan values differ from the engine's
        // enumeration, so a barrier that merely cast the enum would report the wrong layout.
        encoder.TransitionImage(*depth, EImageLayout::DepthAttachmentOptimal);
        encoder.TransitionImage(*readOnly, EImageLayout::ReadOnlyOptimal);
        encoder.TransitionImage(*presented, EImageLayout::PresentSrcKHR);
        spy.imageBarriers.clear();
        ComputeEncoder::State state{&encoder, encoder.GetState().commandBuffer, nullptr};
        const ComputeEncoder compute(state);
        compute.MemoryBarrier(*depth);
        compute.MemoryBarrier(*readOnly);
        compute.MemoryBarrier(*presented);
    });
    // Listed in the order the barriers are recorded.
    const std::pair<const Image*, VkImageLayout> expected[] = {
        {depth.get(), VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL},
        {readOnly.get(), VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL},
        {presented.get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
    };
    ASSERT_EQ(spy.imageBarriers.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& [image, layout] = expected[i];
        EXPECT_EQ(spy.imageBarriers[i].image, static_cast<VkImage>(image->GetImpl().image));
        EXPECT_EQ(spy.imageBarriers[i].oldLayout, layout) << i;
        EXPECT_EQ(spy.imageBarriers[i].newLayout, layout) << i;
        // The Vulkan-side layout must also be unchanged by the barrier.
        EXPECT_EQ(static_cast<VkImageLayout>(image->GetImpl().layout), layout) << i;
    }
}

// A compute pass that rewrites a buffer other work reads (skinned vertex streams, rewritten
// each frame while the previous frame's vertex shaders, ray queries and structure builds may
// still read them) waits for every reading and writing stage, over all memory or one buffer.
TEST_F(GpuEncoder, ComputeRewriteBarriersWaitForEveryEarlierReaderAndWriter)
{
    // 64 bytes, usable both as vertex input and as a storage buffer, like a skinned stream.
    const Buffer stream(device, BufferDesc{EBufferUsage::VertexBuffer | EBufferUsage::StorageBuffer, 64});
    test::DispatchSpy spy(device);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        ComputeEncoder::State state{&encoder, encoder.GetState().commandBuffer, nullptr};
        const ComputeEncoder compute(state);
        compute.RewriteBarrier();
        compute.RewriteBarrier(stream);
    });
    // Every stage that may read or write the buffer is waited on. For the readers, a
    // write-after-read hazard needs only an execution dependency, so the source access mask lists
    // just shader and transfer writes.
    constexpr VkPipelineStageFlags2 kReaders =
        VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT |
        VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR |
        VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    constexpr VkAccessFlags2 kWrites = VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
    constexpr VkAccessFlags2 kReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    ASSERT_EQ(spy.memoryBarriers.size(), 1u);
    const auto& global = spy.memoryBarriers[0];
    EXPECT_EQ(global.srcStage, kReaders);
    EXPECT_EQ(global.srcAccess, kWrites);
    EXPECT_EQ(global.dstStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT});
    EXPECT_EQ(global.dstAccess, kReadWrite);
    // Only the buffer form adds a buffer barrier. The call without arguments made the global one.
    ASSERT_EQ(spy.bufferCommands.size(), 1u);
    const auto& one = spy.bufferCommands[0];
    EXPECT_EQ(one.buffer, static_cast<VkBuffer>(stream.GetImpl().buffer));
    EXPECT_EQ(one.srcStage, kReaders);
    EXPECT_EQ(one.srcAccess, kWrites);
    EXPECT_EQ(one.dstStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT});
    EXPECT_EQ(one.dstAccess, kReadWrite);
}

// Example of the clamping: from source offset (8, 4), the 16x9 source leaves 8 x 5 texels. At
// destination offset 0, all 16 x 9 fit. The smaller of the two gives 8 x 5, so texels with x < 8
// and y < 5 turn red and the rest stay blue.
TEST_F(GpuEncoder, BlitCopiesWithoutScalingAndClampsToBothImages)
{
    test::TestImage source(device, 16, 9);
    test::TestImage destination(device, 16, 9);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // The clears run before the transitions into the transfer layouts the blits use.
        test::Clear(encoder, *source, vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f});
        test::Clear(encoder, *destination, vk::ClearColorValue{0.0f, 0.0f, 1.0f, 1.0f});
        encoder.TransitionImage(*source, EImageLayout::TransferSrcOptimal);
        encoder.TransitionImage(*destination, EImageLayout::TransferDstOptimal);
        encoder.TransferPass([&](const TransferEncoder& transfer) {
            // Asks for far more than either image holds: only 8 x 5 texels fit.
            transfer.Blit(*source, *destination, {8, 4, 0}, {0, 0, 0}, {100, 100, 1});
            // Entirely outside the destination: nothing.
            transfer.Blit(*source, *destination, {0, 0, 0}, {16, 0, 0}, {4, 4, 1});
        });
    });
    const auto texels = ReadBack(*destination);
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(texels[y * 16 + x], (x < 8 && y < 5) ? kRed : kBlue) << "texel " << x << "," << y;
        }
    }
}

TEST_F(GpuEncoder, CopyBufferToImageWritesTheRegion)
{
    test::TestImage image(device, 16, 9);
    void* mapped = nullptr;
    // 4 x 3 texels of 4 bytes is 48 bytes, filled with green before recording.
    auto upload = test::MakeHostBuffer(device, 4 * 3 * 4, &mapped);
    std::vector<Texel> pixels(4 * 3, kGreen);
    std::memcpy(mapped, pixels.data(), pixels.size() * 4);

    test::RunNow(device, [&](const CommandEncoder& encoder) {
        test::Clear(encoder, *image, vk::ClearColorValue{0.0f, 0.0f, 1.0f, 1.0f});
        encoder.TransferPass([&](const TransferEncoder& transfer) {
            // Buffer offset 0, placed at (2, 1), so columns 2 to 5 and rows 1 to 3 turn green.
            transfer.CopyBufferToImage(*upload, *image, 0, {2, 1, 0}, {4, 3, 1});
            transfer.BufferBarrier(*upload);
        });
    });
    const auto texels = ReadBack(*image);
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            EXPECT_EQ(texels[y * 16 + x], inside ? kGreen : kBlue) << "texel " << x << "," << y;
        }
    }
}

TEST_F(GpuEncoder, RenderPassClearsItsAttachments)
{
    test::TestImage first(device, 16, 9);
    test::TestImage second(device, 16, 9);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        test::Clear(encoder, *second, vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f});
        encoder.TransitionImage(*first, EImageLayout::ColorAttachmentOptimal);
        encoder.TransitionImage(*second, EImageLayout::ColorAttachmentOptimal);
        RenderPassDesc desc;
        desc.width = 16;
        desc.height = 9;
        // The first attachment is cleared to green by its load op. The second keeps the red
        // written by test::Clear because it loads and stores.
        desc.colorAttachments = {{&*first, ELoadOp::Clear, EStoreOp::Store, {0.0f, 1.0f, 0.0f, 1.0f}},
                                 {&*second, ELoadOp::Load, EStoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f}}};
        bool called = false;
        encoder.RenderPass(desc, [&](const RenderEncoder& render) {
            called = true;
            render.SetViewport({0.0f, 0.0f}, {16.0f, 9.0f}, {0.0f, 1.0f});
            // No draw is recorded, so viewport and scissor change no texel. Only the load ops
            // decide the pixels. The scissor starts at a negative x and overruns the 16x9 target.
            render.SetScissor({-5, 10}, {100, 50});
        });
        EXPECT_TRUE(called);
        // Neither colour nor depth attachments: rendering begins with both pointers null.
        RenderPassDesc empty;
        empty.width = 16;
        empty.height = 9;
        encoder.RenderPass(empty, [](const RenderEncoder&) {});
    });
    // ASSERT stops at the first wrong texel, so one mismatch is reported, not 144.
    for (const Texel& texel : ReadBack(*first)) {
        ASSERT_EQ(texel, kGreen);
    }
    for (const Texel& texel : ReadBack(*second)) {
        ASSERT_EQ(texel, kRed); // loaded and stored unchanged
    }
}

TEST_F(GpuEncoder, EmptyScopeFunctionsThrow)
{
    test::TestImage image(device, 16, 9);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // Calling an empty std::function throws std::bad_function_call, and the encoders let it
        // through.
        EXPECT_THROW(encoder.TransferPass({}), std::bad_function_call);
        RenderPassDesc desc;
        desc.width = 16;
        desc.height = 9;
        EXPECT_THROW(encoder.RenderPass(desc, {}), std::bad_function_call);
        // An invalid attachment operation is refused before anything is recorded.
        desc.colorAttachments = {{&*image, ELoadOp{7}, EStoreOp::Store, {}}};
        EXPECT_THROW(encoder.RenderPass(desc, [](const RenderEncoder&) {}), std::invalid_argument);
    });
}

TEST_F(GpuEncoder, ComputePassDispatchesIndirectlyWithPushConstants)
{
    // The test program squares invocation indices below a pushed count into set 1, binding 0;
    // set 0 is the bindless table the compute scope binds.
    std::ifstream file(ORV_TEST_SHADER_DIR "/shaders/tests/square.spv", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(bytes.empty()) << "test shader missing";
    // Bytes are copied as 32-bit SPIR-V words. Any trailing partial word is dropped by the
    // division.
    std::vector<std::uint32_t> code(bytes.size() / 4);
    std::memcpy(code.data(), bytes.data(), code.size() * 4);

    const auto& vkDevice = device.GetImpl().device;
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    vk::raii::DescriptorSetLayout setLayout(vkDevice, vk::DescriptorSetLayoutCreateInfo{{}, binding});
    // Four bytes for all stages, matching pushConstantSize. PushConstants checks sizes against
    // that value.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eAll, 0, 4};
    // The pipeline is assembled by hand into its Impl, with the bindless layout as set 0 and the
    // test layout as set 1.
    auto impl = std::make_unique<ComputePipeline::Impl>();
    impl->pushConstantSize = 4;
    const vk::DescriptorSetLayout setLayouts[] = {device.GetImpl().GetBindlessSetLayout(), *setLayout};
    impl->layout = vk::raii::PipelineLayout(vkDevice, vk::PipelineLayoutCreateInfo{{}, setLayouts, range});
    vk::raii::ShaderModule module(vkDevice, vk::ShaderModuleCreateInfo{{}, code});
    impl->pipeline = vk::raii::Pipeline(
        vkDevice, nullptr,
        vk::ComputePipelineCreateInfo{{}, {{}, vk::ShaderStageFlagBits::eCompute, *module, "main"}, *impl->layout});
    // Taken before impl is moved into the pipeline, for binding set 1 later.
    const vk::PipelineLayout layout = *impl->layout;
    ComputePipeline pipeline(std::move(impl));

    // Four groups cover indices 0 to 255. In the last group, only 192 to 199 are below the count.
    constexpr std::uint32_t kCount = 200; // four groups of 64, the last one partly idle
    void* results = nullptr;
    auto resultBuffer = test::MakeHostBuffer(device, 256 * 4, &results, vk::BufferUsageFlagBits::eStorageBuffer);
    // Every byte is set to 0xFF, so words the shader doesn't write read 0xFFFFFFFF.
    std::memset(results, 0xFF, 256 * 4);
    void* arguments = nullptr;
    auto argumentBuffer = test::MakeHostBuffer(device, 32, &arguments, vk::BufferUsageFlagBits::eIndirectBuffer);
    // Offset 16 bytes is element 4, so the dispatch is (4, 1, 1). Reading at offset 0 would
    // dispatch zero groups and leave every word unchanged.
    const std::uint32_t groups[] = {0, 0, 0, 0, 4, 1, 1, 0}; // read at offset 16
    std::memcpy(arguments, groups, sizeof groups);

    const vk::DescriptorPoolSize poolSize{vk::DescriptorType::eStorageBuffer, 1};
    vk::raii::DescriptorPool pool(
        vkDevice, vk::DescriptorPoolCreateInfo{vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, poolSize});
    vk::raii::DescriptorSets sets(vkDevice, vk::DescriptorSetAllocateInfo{*pool, *setLayout});
    const vk::DescriptorBufferInfo bufferInfo{resultBuffer->GetImpl().buffer, 0, VK_WHOLE_SIZE};
    // Points binding 0 of the new set at the whole result buffer.
    vkDevice.updateDescriptorSets(
        vk::WriteDescriptorSet{*sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {}, bufferInfo}, {});

    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) {
            // Only set 1 is bound here. Set 0 comes from the compute scope.
            test::Cmd(encoder).bindDescriptorSets(vk::PipelineBindPoint::eCompute, layout, 1, *sets[0], {});
            compute.PushConstants(sizeof kCount, &kCount);
            // Past the range, or not whole words: refused before reaching the driver.
            const std::uint64_t tooMuch = 0;
            // Eight bytes overrun the four-byte range.
            EXPECT_THROW(compute.PushConstants(sizeof tooMuch, &tooMuch), std::invalid_argument);
            // Two bytes is not a whole 32-bit word.
            EXPECT_THROW(compute.PushConstants(2, &kCount), std::invalid_argument);
            compute.DispatchIndirect(*argumentBuffer, 16);
        });
    });
    const auto* values = static_cast<const std::uint32_t*>(results);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Squares of 0 to 199 (at most 39601) below the count, and the 0xFF fill above it.
        ASSERT_EQ(values[i], i < kCount ? i * i : 0xFFFFFFFFu) << "at " << i;
    }
}

} // namespace
} // namespace orv::gpu
