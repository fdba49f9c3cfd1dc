// Buffers and images made from descriptions on lavapipe: uploads read back byte for byte,
// per-frame updates through persistent staging, refusals, aspects, slots and debug names.
#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/Buffer.h"
#include "gpu/DispatchSpy.h"

#include <glm/gtc/packing.hpp>
#include <gmock/gmock.h>

#include <array>
#include <optional>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace orv::gpu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs f and returns the text of the std::exception it throws, or "(no exception)" when it returns
// normally, so a missing throw fails the string comparison instead of escaping the test.
template <typename F>
std::string ErrorText(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Seeded, so the same seed always gives the same bytes; each byte is the low 8 bits of one
// generator output.
Bytes RandomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Texels whose bit patterns are valid values of the format (depth stays within 0 to 1).
Bytes TexelBytes(EFormat format, std::size_t texels, std::uint32_t seed)
{
    // Per texel: RGBA16F gives four halves in [-4, 4) (8 bytes), R32F and D32 one float in [0, 1)
    // (4 bytes), RGBA32F four floats in [-500, 500) (16 bytes), any other format four random
    // bytes; 16x9 RGBA16F texels thus give 1152 bytes.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Bytes bytes;
    // Appends the value's bytes in host order.
    const auto append = [&bytes](const auto& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    };
    for (std::size_t i = 0; i < texels; ++i) {
        switch (format) {
        case EFormat::R16G16B16A16Sfloat:
            for (int c = 0; c < 4; ++c) {
                append(glm::packHalf1x16(unit(random) * 8.0f - 4.0f));
            }
            break;
        case EFormat::R32Sfloat:
        case EFormat::D32Sfloat:
            append(unit(random));
            break;
        case EFormat::R32G32B32A32Sfloat:
            for (int c = 0; c < 4; ++c) {
                append(unit(random) * 1000.0f - 500.0f);
            }
            break;
        default:
            for (int c = 0; c < 4; ++c) {
                append(static_cast<std::uint8_t>(random()));
            }
        }
    }
    return bytes;
}

// Each test gets a fresh platform and device.
class GpuResources : public testing::Test {
protected:
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};

    // Mip 0, layer 0 of the image, tightly packed; depth formats read their depth aspect.
    Bytes ReadImage(Image& image, std::uint32_t texelSize)
    {
        const auto extent = image.GetExtent();
        // Bytes of the whole extent at the given texel size, e.g. 16x9x1 at 4 bytes is 576.
        const std::uint64_t size = std::uint64_t{texelSize} * extent.x * extent.y * extent.z;
        void* mapped = nullptr;
        auto host = test::MakeHostBuffer(device, size, &mapped);
        // Images with a depth aspect, depth-stencil ones included, read only depth; all others
        // read colour.
        const auto aspect = (image.GetImpl().aspect & vk::ImageAspectFlagBits::eDepth)
                                ? vk::ImageAspectFlagBits::eDepth
                                : vk::ImageAspectFlagBits::eColor;
        // Leaves the image in TransferSrcOptimal, so tests check GetLayout before reading back.
        test::RunNow(device, [&](const CommandEncoder& encoder) {
            encoder.TransitionImage(image, EImageLayout::TransferSrcOptimal);
            const vk::BufferImageCopy region{
                0, 0, 0, vk::ImageSubresourceLayers{aspect, 0, 0, 1}, {}, vk::Extent3D{extent.x, extent.y, extent.z}};
            test::Cmd(encoder).copyImageToBuffer(image.GetImpl().image, vk::ImageLayout::eTransferSrcOptimal,
                                                 host->GetImpl().buffer, region);
        });
        // Copied out of the mapped memory once RunNow has returned.
        Bytes bytes(size);
        std::memcpy(bytes.data(), mapped, size);
        return bytes;
    }
};

// Buffers -----------------------------------------------------------------------------------

TEST_F(GpuResources, BufferHoldsItsInitialDataAndAlwaysHasAnAddress)
{
    // Requested usage, size, and the Vulkan usage flags that usage must map to.
    struct Case {
        EBufferUsage usage;
        std::uint64_t size;
        vk::BufferUsageFlags mapped;
    };
    // EBufferUsage{132} is a raw value whose expected mapping is spelled out; Reserved32 maps to
    // no flag, yet that buffer must still get an address.
    const std::array cases{
        Case{EBufferUsage::VertexBuffer, 64, vk::BufferUsageFlagBits::eVertexBuffer},
        Case{EBufferUsage::IndexBuffer, 24, vk::BufferUsageFlagBits::eIndexBuffer},
        Case{EBufferUsage{132}, 1000,
             vk::BufferUsageFlagBits::eVertexBuffer |
                 vk::BufferUsageFlagBits::eAccelerationStructureBuildInputReadOnlyKHR},
        Case{EBufferUsage::Reserved32, 4, {}},
        Case{EBufferUsage::StorageBuffer | EBufferUsage::IndirectBuffer, 4096,
             vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eIndirectBuffer},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "usage " << static_cast<std::uint32_t>(c.usage));
        // The seed advances twice per case, so the initial data and the later prefix differ.
        const Bytes data = RandomBytes(c.size, seed++);
        // Transfer source as well, so the test can copy the contents back.
        Buffer buffer(device, BufferDesc{c.usage | EBufferUsage::TransferSrc, c.size, false, false, data.data()});
        EXPECT_NE(buffer.GetDeviceAddress(), 0u);
        EXPECT_EQ(buffer.GetSize(), c.size);
        // The stored usage holds exactly the mapped flags plus TransferSrc, although transfer
        // destination is allowed through transferDst.
        EXPECT_EQ(buffer.GetImpl().usage, c.mapped | vk::BufferUsageFlagBits::eTransferSrc);
        EXPECT_TRUE(buffer.GetImpl().transferDst);
        EXPECT_FALSE(buffer.HasStaging());
        // Buffers take no bindless slot.
        EXPECT_FALSE(buffer.GetImpl().bindless.IsValid());
        EXPECT_EQ(test::ReadBuffer<std::uint8_t>(device, buffer, c.size), data);

        // A shorter upload replaces the start only.
        const Bytes prefix = RandomBytes(c.size / 2, seed++);
        buffer.Upload(device, prefix.data(), prefix.size());
        Bytes expected = data;
        std::copy(prefix.begin(), prefix.end(), expected.begin());
        EXPECT_EQ(test::ReadBuffer<std::uint8_t>(device, buffer, c.size), expected);
    }

    // A buffer without transfer destination and without data is allowed and still has an address.
    Buffer gpuOnly(device, BufferDesc{EBufferUsage::StorageBuffer, 256, false, true, nullptr});
    EXPECT_NE(gpuOnly.GetDeviceAddress(), 0u);
    EXPECT_FALSE(gpuOnly.GetImpl().transferDst);
}

TEST_F(GpuResources, BufferRefusesWhatItCannotDo)
{
    EXPECT_EQ(ErrorText([&] {
                  // Zero-byte buffers are refused.
                  Buffer(device, BufferDesc{EBufferUsage::StorageBuffer, 0});
              }),
              "Buffer: cannot create a buffer of 0 bytes");
    const Bytes data(16, 7);
    EXPECT_EQ(ErrorText([&] {
                  // Initial data needs a copy into the buffer, which the fourth field forbids.
                  Buffer(device, BufferDesc{EBufferUsage::StorageBuffer, 16, false, true, data.data()});
              }),
              "Buffer: initial data needs a buffer that allows transfer destination");

    Buffer plain(device, BufferDesc{EBufferUsage::StorageBuffer, 16});
    // Staging requested but no transfer destination.
    Buffer gpuOnly(device, BufferDesc{EBufferUsage::StorageBuffer, 16, true, true});
    Buffer staged(device, BufferDesc{EBufferUsage::StorageBuffer, 16, true});
    const Bytes big(17, 1);
    // The message names both sizes.
    EXPECT_EQ(ErrorText([&] { plain.Upload(device, big.data(), big.size()); }),
              "Buffer: Upload of 17 bytes into a buffer of 16 bytes");
    // Upload of any size into a buffer made without transfer destination is refused.
    EXPECT_EQ(ErrorText([&] { gpuOnly.Upload(device, data.data(), data.size()); }),
              "Buffer: Upload into a buffer made without transfer destination");
    // A zero-byte upload with null data does nothing and does not throw.
    plain.Upload(device, nullptr, 0); // nothing to do
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        encoder.TransferPass([&](const TransferEncoder& transfer) {
            // Update needs persistent staging; the gpuOnly buffer has it but fails on transfer
            // destination instead.
            EXPECT_EQ(ErrorText([&] { plain.Update(transfer, data.data(), data.size()); }),
                      "Buffer: Update of a buffer made without persistent staging");
            EXPECT_EQ(ErrorText([&] { gpuOnly.Update(transfer, data.data(), data.size()); }),
                      "Buffer: Update of a buffer made without transfer destination");
            // Update is bounded by the buffer size just like Upload.
            EXPECT_EQ(ErrorText([&] { staged.Update(transfer, big.data(), big.size()); }),
                      "Buffer: Update of 17 bytes into a buffer of 16 bytes");
            staged.Update(transfer, nullptr, 0); // records nothing
        });
    });
}

// Frames in flight may still copy from the staging memory while the next frame's Update
// writes it. Here the GPU is held back until every slot has been written and submitted: each
// copy must still find the bytes of its own frame.
TEST_F(GpuResources, EachFrameInFlightUpdatesFromItsOwnStagingRegion)
{
    // Needs at least two frame slots, or no region could be overwritten while another frame is in
    // flight.
    const std::uint32_t slots = device.GetFrameSlotCount();
    ASSERT_GE(slots, 2u);
    // TransferSrc lets each frame copy the buffer into its own result row.
    Buffer buffer(device, BufferDesc{EBufferUsage::StorageBuffer | EBufferUsage::TransferSrc, 16, true});
    ASSERT_TRUE(buffer.HasStaging());
    void* mapped = nullptr;
    // One zeroed 16-byte row per frame slot, so a row no copy reached fails.
    auto results = test::MakeHostBuffer(device, 16 * slots, &mapped);
    std::memset(mapped, 0, 16 * slots);
    const auto& vkDevice = device.GetImpl().device;
    // Each command buffer waits on this event before its transfers, so no GPU copy runs until
    // every slot is recorded and submitted.
    vk::raii::Event gate(vkDevice, vk::EventCreateInfo{});

    auto& frameIndex = device.GetImpl().frameIndex;
    device.GetImpl().inFrame = true; // the frames' staging writes without their presents
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        // Setting the frame index by hand picks the staging region Update writes.
        frameIndex = slot;
        CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
        commandBuffer->Record([&](const CommandEncoder& encoder) {
            test::Cmd(encoder).waitEvents(*gate, vk::PipelineStageFlagBits::eHost, vk::PipelineStageFlagBits::eTransfer,
                                          {}, {}, {});
            // Values differ per slot: slot 2 writes 2, 20, 200, and all slots share the fourth
            // word.
            const std::array<std::uint32_t, 4> values{slot, slot * 10, slot * 100, 0xC0FFEE};
            encoder.TransferPass([&](const TransferEncoder& transfer) {
                // Update writes the values into this slot's staging region now and records the
                // copy; were the region shared, every row would end up with the last slot's
                // values.
                buffer.Update(transfer, values.data(), sizeof values);
                // Buffer to this slot's row, at byte 16 times the slot.
                test::Cmd(encoder).copyBuffer(buffer.GetImpl().buffer, results->GetImpl().buffer,
                                              vk::BufferCopy{0, 16ull * slot, 16});
            });
        });
        device.Submit(commandBuffer, {});
        // The command buffer goes back once submitted; it still runs later on the GPU.
        device.ReleaseCommandBuffer(commandBuffer);
    }
    // Device state is restored before the GPU is let go.
    frameIndex = 0;
    device.GetImpl().inFrame = false;
    // Setting the event from the host releases every waiting copy; WaitIdle then makes the rows
    // readable.
    gate.set();
    device.WaitIdle();

    const auto* words = static_cast<const std::uint32_t*>(mapped);
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        // Row of slot s is words 4s to 4s+3.
        EXPECT_EQ(words[slot * 4 + 0], slot) << "slot " << slot;
        EXPECT_EQ(words[slot * 4 + 1], slot * 10) << "slot " << slot;
        EXPECT_EQ(words[slot * 4 + 2], slot * 100) << "slot " << slot;
        EXPECT_EQ(words[slot * 4 + 3], 0xC0FFEEu) << "slot " << slot;
    }
}

// The player's path: one Update per frame inside the frame's command buffer, frames
// presented without waiting.
TEST_F(GpuResources, UpdatesReachTheBufferFrameAfterFrame)
{
    constexpr std::uint32_t kFrames = 7;
    Buffer buffer(device, BufferDesc{EBufferUsage::StorageBuffer | EBufferUsage::TransferSrc, 64, true});
    void* mapped = nullptr;
    auto results = test::MakeHostBuffer(device, 64 * kFrames, &mapped);
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        // One whole frame per call, recorded and presented without a wait.
        test::RunFrame(device, [&](const CommandEncoder& encoder, const FrameInfo&) {
            std::array<float, 16> values{};
            for (std::uint32_t i = 0; i < values.size(); ++i) {
                // frame*100 + i, e.g. frame 3 gives 300 to 315.
                values[i] = static_cast<float>(frame * 100 + i);
            }
            // Fewer bytes than the buffer holds in odd frames: only those are copied.
            const std::uint64_t size = frame % 2 ? 32 : 64;
            encoder.TransferPass([&](const TransferEncoder& transfer) {
                // Only size bytes reach the buffer, while the copy below always moves all 64, so
                // the tail of an odd frame shows what the previous frame left.
                buffer.Update(transfer, values.data(), size);
                // Each frame's buffer contents go to its own 64-byte row.
                test::Cmd(encoder).copyBuffer(buffer.GetImpl().buffer, results->GetImpl().buffer,
                                              vk::BufferCopy{0, 64ull * frame, 64});
            });
        });
    }
    // All frames must finish before the rows are read.
    device.WaitIdle();
    const auto* floats = static_cast<const float*>(mapped);
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The bytes past an odd frame's 32 are those of the frame before.
            const std::uint32_t from = (frame % 2 && i >= 8) ? frame - 1 : frame;
            ASSERT_EQ(floats[frame * 16 + i], static_cast<float>(from * 100 + i)) << "frame " << frame << " at " << i;
        }
    }
}

// The copy of an Update, and of an Upload, overwrites a buffer that frames still in flight may
// read: it waits for every earlier command first, and its result reaches every kind of later
// read.
TEST_F(GpuResources, UpdateAndUploadOrderTheirCopyAfterEarlierUsersAndBeforeEveryRead)
{
    // Index and uniform usage with staging, so the barrier after the copy must cover index and
    // uniform reads.
    Buffer buffer(device, BufferDesc{EBufferUsage::IndexBuffer | EBufferUsage::UniformBuffer, 16, true});
    const std::array<std::uint32_t, 4> values{1, 2, 3, 4};
    // Update and Upload run through the same checks.
    const std::vector<std::pair<const char*, std::function<void()>>> writes{
        {"Update",
         [&] {
             test::RunNow(device, [&](const CommandEncoder& encoder) {
                 encoder.TransferPass(
                     [&](const TransferEncoder& transfer) { buffer.Update(transfer, values.data(), 16); });
             });
         }},
        {"Upload", [&] { buffer.Upload(device, values.data(), 16); }},
    };
    // Raw handle, to compare against the recorded commands.
    const VkBuffer target = buffer.GetImpl().buffer;
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        // A new spy per write, so only that write's commands are counted.
        test::DispatchSpy spy(device);
        write();
        // A barrier before, the copy, and a barrier after.
        ASSERT_EQ(spy.bufferCommands.size(), 3u);
        const auto& before = spy.bufferCommands[0];
        EXPECT_EQ(before.buffer, target);
        // Earlier shader and transfer writes are made available before the copy overwrites them;
        // earlier reads need only the execution dependency that ALL_COMMANDS gives.
        EXPECT_EQ(before.srcStage, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
        EXPECT_EQ(before.srcAccess, VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
        EXPECT_EQ(before.dstStage, VK_PIPELINE_STAGE_2_TRANSFER_BIT);
        EXPECT_EQ(before.dstAccess, VK_ACCESS_2_TRANSFER_WRITE_BIT);
        EXPECT_TRUE(spy.bufferCommands[1].IsCopy());
        EXPECT_EQ(spy.bufferCommands[1].buffer, target);
        const auto& after = spy.bufferCommands[2];
        EXPECT_EQ(after.buffer, target);
        // Writers: ray-tracing, vertex, fragment and compute shaders and transfers; users:
        // every shader read and write (atomics), uniforms, indirect arguments, indices,
        // vertices and copies.
        EXPECT_EQ(after.srcStage, VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR |
                                      VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT);
        // Every later command, whatever kind of read or write, waits for the copy.
        EXPECT_EQ(after.dstStage, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
        EXPECT_EQ(after.srcAccess, VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
        EXPECT_EQ(after.dstAccess, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT |
                                       VK_ACCESS_2_UNIFORM_READ_BIT | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT |
                                       VK_ACCESS_2_INDEX_READ_BIT | VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT |
                                       VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
    }
}

// Shader binding tables and build scratch need addresses aligned beyond what the allocator
// picks for a buffer's usage.
TEST_F(GpuResources, BufferAddressHonoursTheRequestedAlignment)
{
    // The buffers are kept alive so later allocations cannot reuse their memory.
    std::vector<std::unique_ptr<Buffer>> buffers;
    // 0 requests no alignment and is not checked.
    for (const std::uint64_t alignment : {0ull, 256ull, 4096ull}) {
        // A small buffer first, so that the next one would not start on a large boundary by
        // chance.
        buffers.push_back(std::make_unique<Buffer>(device, BufferDesc{EBufferUsage::StorageBuffer, 16}));
        // A 48-byte shader binding table buffer with the requested alignment.
        BufferDesc desc{EBufferUsage::ShaderBindingTableKHR, 48};
        desc.alignment = alignment;
        buffers.push_back(std::make_unique<Buffer>(device, desc));
        if (alignment) {
            // E.g. with 4096 the address must be a multiple of 4096.
            EXPECT_EQ(buffers.back()->GetDeviceAddress() % alignment, 0u) << "alignment " << alignment;
        }
    }
    BufferDesc odd{EBufferUsage::StorageBuffer, 16};
    // 48 is not a power of two, so the buffer is refused.
    odd.alignment = 48;
    EXPECT_EQ(ErrorText([&] { Buffer refused(device, odd); }), "Buffer: alignment 48 is not a power of two");
}

// Images ------------------------------------------------------------------------------------

TEST_F(GpuResources, ImagesOfEveryFormatClassUploadAndReadBack)
{
    // texelSize must match what TexelBytes produces for the format, since the read-back size is
    // computed from it.
    struct Case {
        const char* what;
        std::int32_t type;
        EFormat format;
        glm::uvec3 extent;
        EImageUsage usage;
        std::uint32_t texelSize;
        // Sampled images end in the layout their descriptor names; others (a storage image,
        // a copy source) in GENERAL, since SHADER_READ_ONLY needs sampled usage.
        EImageLayout layout = EImageLayout::ShaderReadOnlyOptimal;
    };
    // TransferSrc on every case so ReadImage can copy the image out.
    const auto sampled = EImageUsage::Sampled | EImageUsage::TransferSrc;
    const std::array cases{
        Case{"8-bit", ImageDesc::k2D, EFormat::R8G8B8A8Unorm, {16, 9, 1}, sampled, 4},
        Case{"half float", ImageDesc::k2D, EFormat::R16G16B16A16Sfloat, {16, 9, 1}, sampled | EImageUsage::Storage, 8},
        Case{"float", ImageDesc::k2D, EFormat::R32Sfloat, {16, 9, 1}, sampled, 4},
        Case{"float4", ImageDesc::k2D, EFormat::R32G32B32A32Sfloat, {7, 5, 1}, sampled, 16},
        Case{"depth", ImageDesc::k2D, EFormat::D32Sfloat, {16, 9, 1}, sampled | EImageUsage::DepthStencilAttachment, 4},
        Case{"volume", ImageDesc::k3D, EFormat::R8G8B8A8Unorm, {4, 4, 3}, sampled, 4},
        Case{"line", ImageDesc::k1D, EFormat::R16G16B16A16Sfloat, {32, 1, 1}, sampled, 8},
        Case{"storage only",
             ImageDesc::k2D,
             EFormat::R32Sfloat,
             {16, 9, 1},
             EImageUsage::Storage | EImageUsage::TransferSrc,
             4,
             EImageLayout::General},
    };
    std::uint32_t seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Texel count is width × height × depth, e.g. 4x4x3 is 48 texels.
        const Bytes data = TexelBytes(c.format, std::size_t{c.extent.x} * c.extent.y * c.extent.z, seed++);
        ImageDesc desc{c.type, c.format, c.extent.x, c.extent.y, c.extent.z, c.usage};
        desc.data = data.data();
        Image image(device, desc);
        // The layout the image ends in after its upload.
        EXPECT_EQ(image.GetLayout(), c.layout);
        EXPECT_EQ(image.GetUsage(), c.usage); // without the transfer destination the upload added
        EXPECT_EQ(image.GetExtent(), c.extent);
        // Every case has sampled or storage usage, so every image has an image slot.
        EXPECT_TRUE(image.GetBindlessHandle().IsValid());
        EXPECT_EQ(image.GetBindlessHandle().kind, BindlessHandle::kImage);
        // Read-back bytes must equal the uploaded ones, depth aspect included.
        EXPECT_EQ(ReadImage(image, c.texelSize), data);
    }
}

TEST_F(GpuResources, UploadExWritesOneRegionAndKeepsTheRest)
{
    // A known 16x9 image, so the untouched texels can be checked.
    const Bytes base = TexelBytes(EFormat::R8G8B8A8Unorm, 16 * 9, 3);
    ImageDesc desc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1, EImageUsage::Sampled | EImageUsage::TransferSrc};
    desc.data = base.data();
    Image image(device, desc);
    // 4x3 texels of 4 bytes, every byte 0xAB.
    const Bytes patch(4 * 3 * 4, 0xAB);
    {
        test::DispatchSpy spy(device);
        // Level 0, offset (2, 1, 0), extent (4, 3, 1).
        image.UploadEx(device, 0, {2, 1, 0}, {4, 3, 1}, patch.data());
        // Frames in flight may still sample the image: the copy waits for all earlier work.
        ASSERT_EQ(spy.imageBarriers.size(), 2u);
        const auto& first = spy.imageBarriers[0];
        EXPECT_EQ(first.oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        EXPECT_EQ(first.newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        EXPECT_EQ(first.srcStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT});
        EXPECT_EQ(first.dstStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT});
    }
    // The image returns to the layout its descriptor names.
    EXPECT_EQ(image.GetLayout(), EImageLayout::ShaderReadOnlyOptimal);
    const Bytes texels = ReadImage(image, 4);
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // The patched texels are x 2 to 5 and y 1 to 3.
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            const std::size_t at = (y * 16 + x) * 4;
            // First and last byte of each texel are checked.
            ASSERT_EQ(texels[at], inside ? 0xAB : base[at]) << "texel " << x << "," << y;
            ASSERT_EQ(texels[at + 3], inside ? 0xAB : base[at + 3]) << "texel " << x << "," << y;
        }
    }
}

TEST_F(GpuResources, CopyImageCopiesTheSharedExtentOfColourAndDepth)
{
    const auto usage = EImageUsage::Sampled | EImageUsage::TransferSrc | EImageUsage::TransferDst;
    struct Case {
        EFormat format;
        EImageUsage extra;
        std::uint32_t texelSize;
    };
    // One colour and one depth format.
    for (const auto& c : {Case{EFormat::R16G16B16A16Sfloat, EImageUsage::None, 8},
                          Case{EFormat::D32Sfloat, EImageUsage::DepthStencilAttachment, 4}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.format));
        const Bytes data = TexelBytes(c.format, 16 * 9, 21);
        ImageDesc sourceDesc{ImageDesc::k2D, c.format, 16, 9, 1, usage | c.extra};
        sourceDesc.data = data.data();
        Image source(device, sourceDesc);
        // The destination is 8x4, so only that much of the 16x9 source is copied.
        Image destination(device, ImageDesc{ImageDesc::k2D, c.format, 8, 4, 1, usage | c.extra});
        test::RunNow(device, [&](const CommandEncoder& encoder) {
            encoder.TransitionImage(source, EImageLayout::TransferSrcOptimal);
            encoder.TransitionImage(destination, EImageLayout::TransferDstOptimal);
            encoder.TransferPass([&](const TransferEncoder& transfer) { transfer.CopyImage(source, destination); });
        });
        const Bytes copied = ReadImage(destination, c.texelSize);
        for (std::uint32_t y = 0; y < 4; ++y) {
            // Destination row y, 8 texels long, must equal the first 8 texels of source row y,
            // whose rows are 16 texels apart.
            EXPECT_TRUE(std::equal(copied.begin() + y * 8 * c.texelSize, copied.begin() + (y + 1) * 8 * c.texelSize,
                                   data.begin() + y * 16 * c.texelSize))
                << "row " << y;
        }
    }
}

TEST_F(GpuResources, ImageTakesItsShapeFromTheDesc)
{
    auto& table = device.GetBindlessTable();
    // Baseline, so only this test's images are counted.
    const auto liveBefore = table.GetLiveImageSlotCount();
    {
        // Attachments only: no slot, no layout change.
        Image target(device,
                     ImageDesc{ImageDesc::k2D, EFormat::R16G16B16A16Sfloat, 16, 9, 1, EImageUsage::ColorAttachment});
        EXPECT_EQ(target.GetBindlessHandle().index, -1);
        EXPECT_EQ(target.GetBindlessHandle().kind, BindlessHandle::kNone);
        // The layout stays at its zero value.
        EXPECT_EQ(static_cast<std::uint32_t>(target.GetLayout()), 0u);
        EXPECT_EQ(table.GetLiveImageSlotCount(), liveBefore);

        // Bits above the six usage bits are dropped.
        Image high(device,
                   ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, EImageUsage{4u | 0x100u | 0x40000u}});
        // Only the sampled bit survives, and it takes one slot.
        EXPECT_EQ(high.GetUsage(), EImageUsage::Sampled);
        EXPECT_EQ(table.GetLiveImageSlotCount(), liveBefore + 1);

        // Five levels and two layers with data: the view shows them all, the data lands in
        // level 0 of layer 0, and every level and layer changes layout (the view's descriptor
        // names one layout for all of them).
        const Bytes data = TexelBytes(EFormat::R8G8B8A8Unorm, 16 * 16, 5);
        // Five mip levels and two array layers.
        ImageDesc mipped{
            ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 16, 1, EImageUsage::Sampled | EImageUsage::TransferSrc, 5, 2};
        mipped.data = data.data();
        mipped.addressMode = ESamplerAddressMode::ClampToEdge;
        // Optional so the spy can be dropped before ReadImage, keeping its barriers out of the
        // count.
        std::optional<test::DispatchSpy> spy(device);
        Image levels(device, mipped);
        // One barrier before the copy, one after.
        ASSERT_EQ(spy->imageBarriers.size(), 2u);
        for (const auto& barrier : spy->imageBarriers) {
            // Each barrier covers all remaining levels and layers, not only level 0 layer 0.
            EXPECT_EQ(barrier.levelCount, VK_REMAINING_MIP_LEVELS);
            EXPECT_EQ(barrier.layerCount, VK_REMAINING_ARRAY_LAYERS);
        }
        spy.reset();
        EXPECT_EQ(levels.GetMipLevels(), 5u);
        EXPECT_EQ(levels.GetArrayLayers(), 2u);
        // ReadImage reads level 0 of layer 0, where the data went.
        EXPECT_EQ(ReadImage(levels, 4), data);
    }
    // Leaving the scope destroys the images and returns their slots.
    EXPECT_EQ(table.GetLiveImageSlotCount(), liveBefore);

    struct AspectCase {
        EFormat format;
        EImageUsage usage;
        vk::ImageAspectFlags aspect;
    };
    const auto depth = EImageUsage::DepthStencilAttachment;
    // Depth-only, stencil-only, combined depth-stencil and colour formats.
    for (const auto& c :
         {AspectCase{EFormat::D32Sfloat, depth, vk::ImageAspectFlagBits::eDepth},
          AspectCase{EFormat::S8Uint, depth, vk::ImageAspectFlagBits::eStencil},
          AspectCase{EFormat::D24UnormS8Uint, depth,
                     vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil},
          AspectCase{EFormat::R32Sfloat, EImageUsage::ColorAttachment, vk::ImageAspectFlagBits::eColor}}) {
        Image image(device, ImageDesc{ImageDesc::k2D, c.format, 16, 9, 1, c.usage});
        EXPECT_EQ(image.GetImpl().aspect, c.aspect) << static_cast<std::uint32_t>(c.format);
    }
}

TEST_F(GpuResources, ImageRefusesBadDescriptionsWithClearErrors)
{
    auto& table = device.GetBindlessTable();
    const auto liveBefore = table.GetLiveImageSlotCount();
    const auto sampled = EImageUsage::Sampled;
    // Builds an image from the description and returns the error text; an image that is made is
    // destroyed at once.
    const auto make = [&](ImageDesc desc) { return ErrorText([&] { Image image(device, desc); }); };

    // A named image quotes its name in the message.
    ImageDesc empty{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 0, 9, 1, sampled};
    empty.name = "empty";
    EXPECT_EQ(make(empty), "Image: cannot create image 'empty' of 0x9x1 texels, 1 levels, 1 layers");
    // Unnamed images are called "an unnamed image".
    EXPECT_EQ(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 0, sampled}),
              "Image: cannot create an unnamed image of 4x4x0 texels, 1 levels, 1 layers");
    // The seventh field is the number of mip levels.
    EXPECT_EQ(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, sampled, 0}),
              "Image: cannot create an unnamed image of 4x4x1 texels, 0 levels, 1 layers");
    EXPECT_EQ(make(ImageDesc{3, EFormat::R8G8B8A8Unorm, 4, 4, 1, sampled}),
              "Image: an unnamed image has unknown dimension 3");
    EXPECT_EQ(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, sampled, 1, 1, ESamplerAddressMode{5}}),
              "Image: an unnamed image has unknown sampler address mode 5");
    EXPECT_EQ(make(ImageDesc{ImageDesc::k2D, EFormat::Undefined, 4, 4, 1, sampled}),
              "Image: an unnamed image has no format");
    // Width is wider than 32 bits in the description; 1 << 32 does not fit.
    EXPECT_EQ(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 1ull << 32, 4, 1, sampled}),
              "Image: width 4294967296 of an unnamed image does not fit in 32 bits");
    // Things the device cannot do are refused before anything is made.
    EXPECT_THAT(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 4, 4, 1, EImageUsage::DepthStencilAttachment}),
                testing::StartsWith("Image: the device does not support an unnamed image (R8G8B8A8Unorm, 4x4x1"));
    // A width of 1 << 20 is beyond the device's limits.
    EXPECT_THAT(make(ImageDesc{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 1u << 20, 4, 1, sampled}),
                testing::HasSubstr("exceeds the device's limits"));
    // No refused description kept a slot.
    EXPECT_EQ(table.GetLiveImageSlotCount(), liveBefore);

    ImageDesc named{ImageDesc::k2D, EFormat::R8G8B8A8Unorm, 16, 9, 1, sampled};
    named.name = "albedo";
    Image image(device, named);
    const Bytes texels(16 * 9 * 4, 1);
    EXPECT_EQ(ErrorText([&] {
                  // 10 + 7 = 17 exceeds width 16.
                  image.UploadEx(device, 0, {10, 0, 0}, {7, 9, 1}, texels.data());
              }),
              "Image: UploadEx region (10, 0, 0) + (7, 9, 1) is outside image 'albedo' of 16x9x1 texels");
    EXPECT_EQ(ErrorText([&] {
                  // A region of zero width is refused as outside too.
                  image.UploadEx(device, 0, {0, 0, 0}, {0, 9, 1}, texels.data());
              }),
              "Image: UploadEx region (0, 0, 0) + (0, 9, 1) is outside image 'albedo' of 16x9x1 texels");
    EXPECT_EQ(ErrorText([&] {
                  // Only level 0 may be uploaded.
                  image.UploadEx(device, 1, {0, 0, 0}, {8, 4, 1}, texels.data());
              }),
              "Image: UploadEx into mip level 1 of image 'albedo': only level 0 can be uploaded");
    EXPECT_EQ(ErrorText([&] {
                  // Null data is refused.
                  image.UploadEx(device, 0, {0, 0, 0}, {16, 9, 1}, nullptr);
              }),
              "Image: UploadEx into image 'albedo' without data");
    // Depth-stencil image with transfer destination; its texels cannot be copied in, and the
    // message names the numeric format value.
    Image packed(device, ImageDesc{ImageDesc::k2D, EFormat::D24UnormS8Uint, 4, 4, 1,
                                   EImageUsage::DepthStencilAttachment | EImageUsage::TransferDst});
    EXPECT_EQ(ErrorText([&] {
                  packed.UploadEx(device, 0, {0, 0, 0}, {4, 4, 1}, texels.data());
              }),
              "Image: UploadEx cannot copy texels of format 129 into an unnamed image");
}

TEST_F(GpuResources, WrappingAnImageLeavesTheImageAlone)
{
    // The helper owns this image; the wrapper below only borrows it.
    test::TestImage owned(device, 16, 9);
    {
        // The wrapped image is passed as its raw handle in 64 bits.
        const SwapchainImageDesc desc{reinterpret_cast<std::uint64_t>(static_cast<VkImage>(owned->GetImpl().image)),
                                      1,
                                      EFormat::R8G8B8A8Unorm,
                                      EImageUsage::TransferSrc | EImageUsage::TransferDst,
                                      16,
                                      9};
        Image wrapper(device, desc);
        // A wrapper has no slot, no sampler and no allocation of its own.
        EXPECT_FALSE(wrapper.GetBindlessHandle().IsValid());
        EXPECT_FALSE(wrapper.GetImpl().sampler);
        EXPECT_EQ(wrapper.GetImpl().allocation, nullptr);
    }
    // The image is still usable after its wrapper is gone.
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // Cleared to opaque green after the wrapper is gone.
        test::Clear(encoder, *owned, vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f});
    });
    const Bytes texels = ReadImage(*owned, 4);
    // Byte 1 of the first texel is green, and 1.0 becomes 255.
    EXPECT_EQ(texels[1], 255);
}

TEST_F(GpuResources, DebugNamesReachTheDeviceAndTheAllocator)
{
    test::DispatchSpy spy(device);
    // The name stored on the allocation, or an empty string if none.
    const auto allocationName = [&](VmaAllocation allocation) {
        VmaAllocationInfo info{};
        vmaGetAllocationInfo(device.GetImpl().allocator, allocation, &info);
        return std::string(info.pName ? info.pName : "");
    };
    // Object handles as 64-bit values, the form the name records use.
    const auto handle = [](auto object) { return reinterpret_cast<std::uint64_t>(object); };

    ImageDesc desc{ImageDesc::k2D, EFormat::R16G16B16A16Sfloat, 16, 9, 1, EImageUsage::Sampled};
    desc.name = "HDR output image";
    Image image(device, desc);
    // A name given at construction reaches both the Vulkan image and its allocation.
    EXPECT_EQ(spy.NamesOf(VK_OBJECT_TYPE_IMAGE, handle(static_cast<VkImage>(image.GetImpl().image))),
              std::vector<std::string>{"HDR output image"});
    EXPECT_EQ(allocationName(image.GetImpl().allocation), "HDR output image");
    EXPECT_EQ(image.GetName(), "HDR output image");
    image.SetName("renamed");
    // SetName also renames the allocation.
    EXPECT_EQ(allocationName(image.GetImpl().allocation), "renamed");

    Buffer plain(device, BufferDesc{EBufferUsage::VertexBuffer, 64});
    // A buffer named after creation.
    plain.SetName("mesh positions");
    EXPECT_EQ(spy.NamesOf(VK_OBJECT_TYPE_BUFFER, handle(static_cast<VkBuffer>(plain.GetImpl().buffer))),
              std::vector<std::string>{"mesh positions"});
    EXPECT_EQ(allocationName(plain.GetImpl().allocation), "mesh positions");

    // A staged buffer has two buffers, the buffer and its staging.
    Buffer staged(device, BufferDesc{EBufferUsage::StorageBuffer, 64, true});
    const auto before = spy.names.size();
    staged.SetName("emitters");
    // One name per buffer: two names.
    EXPECT_EQ(spy.names.size(), before + 2);
    EXPECT_EQ(spy.NamesOf(VK_OBJECT_TYPE_BUFFER, handle(static_cast<VkBuffer>(staged.GetImpl().buffer))),
              std::vector<std::string>{"emitters"});
    EXPECT_EQ(spy.NamesOf(VK_OBJECT_TYPE_BUFFER, handle(static_cast<VkBuffer>(staged.GetImpl().staging))),
              std::vector<std::string>{"emitters (persistent staging)"});
    EXPECT_EQ(allocationName(staged.GetImpl().allocation), "emitters");
    EXPECT_EQ(allocationName(staged.GetImpl().stagingAllocation), "emitters (persistent staging)");
}

} // namespace
} // namespace orv::gpu
