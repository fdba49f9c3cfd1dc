// The bindless table on lavapipe: slot order and reuse, the slot limit, which descriptors an
// image gets, and a compute pass that reaches images through their slots alone.
#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/detail/BindlessTableImpl.h"
#include "gpu/DispatchSpy.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace orv::gpu {
namespace {

// Each test gets a fresh platform, device and bindless table; members start in declaration order,
// so the device is built after the platform and the table reference is bound after the device.
class GpuBindless : public testing::Test {
protected:
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
    // Reference into the device, valid for as long as the fixture's device member lives.
    BindlessTable& table = device.GetBindlessTable();

    // A 4x4 RGBA8 2D image with one layer; with sampled or storage usage it takes a table slot at
    // construction and gives it back on destruction, so each call here uses up one slot while the
    // image lives.
    std::unique_ptr<Image> MakeImage(EImageUsage usage = EImageUsage::Sampled)
    {
        return std::make_unique<Image>(device, ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, usage});
    }
};

TEST_F(GpuBindless, SlotsComeInOrderAndReturnFirstInFirstOut)
{
    // The index checks below rely on a fresh device handing out slots from 0.
    ASSERT_EQ(table.GetLiveImageSlotCount(), 0);
    std::vector<std::unique_ptr<Image>> images;
    // Five images take slots 0 to 4 in order.
    for (int i = 0; i < 5; ++i) {
        images.push_back(MakeImage());
        EXPECT_EQ(images.back()->GetBindlessHandle().index, i);
    }
    // Freed in the order 3 then 1: the free slots form a first-in first-out queue, so 3 is handed
    // out before 1.
    images[3].reset();
    images[1].reset();
    // Five images minus the two freed leave 3 live.
    EXPECT_EQ(table.GetLiveImageSlotCount(), 3);
    EXPECT_EQ(MakeImage()->GetBindlessHandle().index, 3); // destroyed at once: 3 goes to the back
    // The queue now holds 1 then 3, because the temporary above took 3 and put it back behind 1.
    auto second = MakeImage();
    EXPECT_EQ(second->GetBindlessHandle().index, 1);
    auto third = MakeImage();
    EXPECT_EQ(third->GetBindlessHandle().index, 3);
    // The temporary gives 5 back as it dies, so afterwards the free queue holds only 5, which the
    // registration below takes.
    EXPECT_EQ(MakeImage()->GetBindlessHandle().index, 5); // nothing free: the next never-used slot

    // Registering an image again gives it a second slot; the first stays live.
    const BindlessHandle first = second->GetBindlessHandle();
    // Registering an image that already has a slot allocates a fresh one rather than returning its
    // existing handle.
    BindlessHandle extra = table.RegisterImage(*second);
    EXPECT_EQ(extra.index, 5);
    EXPECT_EQ(extra.kind, BindlessHandle::kImage);
    // Images at 0, 2 and 4, second at 1, third at 3 and the extra slot 5 make 6.
    EXPECT_EQ(table.GetLiveImageSlotCount(), 6);
    // Kept so that releasing an already released handle can be tried below.
    const BindlessHandle copy = extra;
    // Release takes the handle by reference and resets it to the empty handle.
    table.Release(extra);
    EXPECT_EQ(extra.index, -1);
    EXPECT_EQ(extra.kind, BindlessHandle::kNone);
    EXPECT_EQ(second->GetBindlessHandle().index, first.index);

    // Empty handles, and stale copies of handles already given back, change nothing.
    BindlessHandle none;
    // An empty handle has index -1 and kind kNone, and releasing it is ignored.
    table.Release(none);
    BindlessHandle stale = copy;
    // Slot 5 is already free; the count stays at 5 and the queue holds 5 only once, so a stale
    // release never queues a slot twice.
    table.Release(stale);
    EXPECT_EQ(table.GetLiveImageSlotCount(), 5);
    EXPECT_EQ(table.GetImpl().freeImageSlots, (std::deque<std::int32_t>{5}));
    // Destroying every remaining image returns all their slots.
    images.clear();
    second.reset();
    third.reset();
    EXPECT_EQ(table.GetLiveImageSlotCount(), 0);
}

TEST_F(GpuBindless, RefusesTheSlotPastTheLast)
{
    // Slots are taken straight from the table, with no image behind them.
    std::vector<std::int32_t> slots;
    for (std::int32_t i = 0; i < BindlessTable::kSlotCount; ++i) {
        slots.push_back(table.AllocateSlot());
    }
    // Slots come in order, so the last one is kSlotCount - 1.
    EXPECT_EQ(slots.back(), BindlessTable::kSlotCount - 1);
    EXPECT_EQ(table.GetLiveImageSlotCount(), BindlessTable::kSlotCount);

    const char* message = "BindlessTable: all 16384 image slots are in use; release images before making more";
    try {
        // One past the limit throws runtime_error.
        table.AllocateSlot();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    // An image made now is refused as a whole and leaves nothing behind.
    try {
        // The table's error passes through the image constructor; the unchanged count below shows
        // no slot was kept.
        MakeImage();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    EXPECT_EQ(table.GetLiveImageSlotCount(), BindlessTable::kSlotCount);

    // A handle built by hand for a slot that AllocateSlot gave out; Release frees it like any
    // image handle.
    BindlessHandle handle{777, BindlessHandle::kImage};
    table.Release(handle);
    // 777 is the only free slot; the temporary image gives it back when the statement ends.
    EXPECT_EQ(MakeImage()->GetBindlessHandle().index, 777);
    EXPECT_EQ(table.GetImpl().freeImageSlots.front(), 777); // the image above gave it back
    // 777 is already free again, so its second release is ignored like a stale copy and the count
    // reaches 0.
    for (std::int32_t slot : slots) {
        BindlessHandle h{slot, BindlessHandle::kImage};
        table.Release(h);
    }
    EXPECT_EQ(table.GetLiveImageSlotCount(), 0);
}

TEST_F(GpuBindless, ImagesGetTheDescriptorsTheirUsageAllows)
{
    // The spy collects the descriptor writes the device makes, so each image's writes can be
    // checked field by field.
    test::DispatchSpy spy(device);
    struct Case {
        EImageUsage usage;
        bool sampled;
        bool storage;
    };
    // Sampled only, storage only, and both.
    for (const auto& c : {Case{EImageUsage::Sampled, true, false}, Case{EImageUsage::Storage, false, true},
                          Case{EImageUsage::Sampled | EImageUsage::Storage, true, true}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.usage));
        // Cleared per case so only this image's writes are counted.
        spy.writes.clear();
        auto image = MakeImage(c.usage);
        const auto& impl = image->GetImpl();
        const auto index = static_cast<std::uint32_t>(image->GetBindlessHandle().index);
        // One write per allowed descriptor kind: 1 for each single usage, 2 for both.
        ASSERT_EQ(spy.writes.size(), std::size_t{c.sampled} + std::size_t{c.storage});
        std::size_t next = 0;
        // The sampled write comes first: binding 0, a combined image sampler with the image's own
        // view and sampler.
        if (c.sampled) {
            const auto& w = spy.writes[next++];
            EXPECT_EQ(w.binding, 0u);
            // The array element is the slot index, which is all a shader needs to reach the image.
            EXPECT_EQ(w.element, index);
            EXPECT_EQ(w.type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
            EXPECT_EQ(w.view, static_cast<VkImageView>(*impl.view));
            EXPECT_EQ(w.sampler, static_cast<VkSampler>(impl.sampler));
            EXPECT_EQ(w.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        }
        // The storage write follows at binding 1, in GENERAL layout and with no sampler.
        if (c.storage) {
            const auto& w = spy.writes[next++];
            EXPECT_EQ(w.binding, 1u);
            EXPECT_EQ(w.element, index);
            EXPECT_EQ(w.type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
            EXPECT_EQ(w.view, static_cast<VkImageView>(*impl.view));
            EXPECT_EQ(w.layout, VK_IMAGE_LAYOUT_GENERAL);
        }
    }

    // An image with neither usage cannot be described by the table.
    auto target = MakeImage(EImageUsage::ColorAttachment);
    // Constructing an attachment-only image takes no slot; registering it by hand throws
    // invalid_argument.
    try {
        table.RegisterImage(*target);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "BindlessTable: an unnamed image has neither sampled nor storage usage");
    }
}

// Images made with one sampler description share one sampler (drivers cap the sampler count far
// below the table's image count); another address mode gets its own, and the shared one
// outlives the images that asked for it.
TEST_F(GpuBindless, ImagesOfOneSamplerDescriptionShareOneSampler)
{
    // The device's sampler cache; its size is recorded so the growth can be bounded below.
    auto& samplers = device.GetImpl().samplers;
    const auto before = samplers.GetSize();
    auto first = MakeImage();
    auto second = MakeImage(EImageUsage::Sampled | EImageUsage::Storage);
    EXPECT_TRUE(first->GetImpl().sampler);
    // Same default sampler description, same sampler handle, whatever the image usage.
    EXPECT_EQ(first->GetImpl().sampler, second->GetImpl().sampler);

    ImageDesc clamped{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, EImageUsage::Sampled};
    // Only the address mode differs from the images above.
    clamped.addressMode = ESamplerAddressMode::ClampToEdge;
    Image third(device, clamped);
    EXPECT_NE(third.GetImpl().sampler, first->GetImpl().sampler);

    // Kept to compare against once both images that asked for it are gone.
    const vk::Sampler shared = first->GetImpl().sampler;
    first.reset();
    second.reset();
    // A new image after both are destroyed gets the same sampler, so the cache keeps it
    // independently of the images.
    EXPECT_EQ(MakeImage()->GetImpl().sampler, shared);
    // At most two new samplers: the default one and the clamped one.
    EXPECT_LE(samplers.GetSize(), before + 2);
}

// A compute program that knows nothing but two slot numbers copies a sampled image into a
// storage image: the device's table is bound as set 0 by the compute scope.
TEST_F(GpuBindless, ShadersReachImagesThroughTheirSlots)
{
    // SPIR-V read as raw bytes; a missing file gives an empty vector and stops the test.
    std::ifstream file(ORV_TEST_SHADER_DIR "/shaders/tests/bindless_copy.spv", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(bytes.empty()) << "test shader missing";
    // Whole 32-bit words only; memcpy moves the bytes into aligned words without reading chars as
    // integers.
    std::vector<std::uint32_t> code(bytes.size() / 4);
    std::memcpy(code.data(), bytes.data(), code.size() * 4);

    const auto& vkDevice = device.GetImpl().device;
    // The pipeline layout uses the device's bindless set layout as its only set, so the shader
    // sees the table as set 0.
    const vk::DescriptorSetLayout setLayout = device.GetImpl().GetBindlessSetLayout();
    // Eight bytes of push constants hold the two 32-bit slot numbers.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eAll, 0, 8};
    // The pipeline is assembled from its Impl by hand: layout first, then a shader module, then
    // the pipeline that names both.
    auto impl = std::make_unique<ComputePipeline::Impl>();
    impl->pushConstantSize = 8;
    impl->layout = vk::raii::PipelineLayout(vkDevice, vk::PipelineLayoutCreateInfo{{}, setLayout, range});
    // The module only has to live until the pipeline is created, which Vulkan allows.
    vk::raii::ShaderModule module(vkDevice, vk::ShaderModuleCreateInfo{{}, code});
    impl->pipeline = vk::raii::Pipeline(
        vkDevice, nullptr,
        vk::ComputePipelineCreateInfo{{}, {{}, vk::ShaderStageFlagBits::eCompute, *module, "main"}, *impl->layout});
    ComputePipeline pipeline(std::move(impl));

    // Occupy a few slots first so that the two images do not sit at 0 and 1.
    auto filler = MakeImage();
    // The filler takes slot 0 and this storage-only image slot 1.
    auto storageOnly = MakeImage(EImageUsage::Storage);
    // 16x9 texels of 4 bytes each, from a fixed seed.
    std::vector<std::uint8_t> texels(16 * 9 * 4);
    std::mt19937 random(9);
    for (auto& t : texels) {
        t = static_cast<std::uint8_t>(random());
    }
    ImageDesc sourceDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1, EImageUsage::Sampled};
    sourceDesc.data = texels.data();
    Image source(device, sourceDesc);
    Image destination(device, ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1,
                                        EImageUsage::Storage | EImageUsage::TransferSrc});
    const std::uint32_t slots[] = {static_cast<std::uint32_t>(source.GetBindlessHandle().index),
                                   static_cast<std::uint32_t>(destination.GetBindlessHandle().index)};
    // Slots 2 and 3, because the two images above hold 0 and 1.
    EXPECT_EQ(slots[0], 2u);
    EXPECT_EQ(slots[1], 3u);

    void* mapped = nullptr;
    // Host-visible buffer, mapped at mapped, that receives the result.
    auto readback = test::MakeHostBuffer(device, texels.size(), &mapped);
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // The destination moves to GENERAL before the compute shader writes it.
        encoder.TransitionImage(destination, ImageBarrierDesc{EPipelineStage::TopOfPipe, EAccess::None,
                                                              EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                                                              EImageLayout::General, false});
        encoder.ComputePass({&pipeline}, [&](const ComputeEncoder& compute) {
            // Source slot then destination slot, eight bytes matching the layout's range.
            compute.PushConstants(sizeof slots, slots);
            compute.Dispatch(2, 2, 1);
        });
        // Compute writes must finish before the transfer reads the destination as a copy source.
        encoder.TransitionImage(destination, ImageBarrierDesc{EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                                                              EPipelineStage::Transfer, EAccess::TransferRead,
                                                              EImageLayout::TransferSrcOptimal, false});
        // Row length and image height 0 mean tightly packed rows of 16 texels.
        const vk::BufferImageCopy region{
            0, 0, 0, vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, vk::Extent3D{16, 9, 1}};
        test::Cmd(encoder).copyImageToBuffer(destination.GetImpl().image, vk::ImageLayout::eTransferSrcOptimal,
                                             readback->GetImpl().buffer, region);
    });
    // The copy must reproduce every source byte exactly.
    EXPECT_EQ(std::memcmp(mapped, texels.data(), texels.size()), 0);
}

} // namespace
} // namespace orv::gpu
