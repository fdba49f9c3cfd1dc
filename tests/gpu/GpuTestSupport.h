#pragma once

// A device on a small Xvfb window, and host-visible images and buffers made straight with the
// memory allocator, for the GPU layer's own tests.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/detail/BufferImpl.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"
#include "engine/gpu/detail/ImageImpl.h"
#include "engine/platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::gpu::test {

inline platform::WindowDesc SmallWindow(std::uint32_t width = 160, std::uint32_t height = 90)
{
    platform::WindowDesc desc;
    desc.title = "tests_gpu";
    desc.version = {1, 2, 3};
    desc.width = static_cast<std::int32_t>(width);
    desc.height = static_cast<std::int32_t>(height);
    desc.resizable = true;
    desc.mountDisk = false;
    return desc;
}

// A colour image the test owns, wrapped as an engine image (the wrapper does not own it).
class TestImage {
public:
    TestImage(Device& device, std::uint32_t width, std::uint32_t height, EFormat format = EFormat::R8G8B8A8Unorm)
        : m_Allocator(device.GetImpl().allocator)
    {
        const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                                          vk::ImageUsageFlagBits::eColorAttachment;
        const VkImageCreateInfo info = vk::ImageCreateInfo{{},
                                                           vk::ImageType::e2D,
                                                           static_cast<vk::Format>(format),
                                                           vk::Extent3D{width, height, 1},
                                                           1,
                                                           1,
                                                           vk::SampleCountFlagBits::e1,
                                                           vk::ImageTiling::eOptimal,
                                                           usage};
        VmaAllocationCreateInfo allocation{};
        allocation.usage = VMA_MEMORY_USAGE_AUTO;
        if (vmaCreateImage(m_Allocator, &info, &allocation, &m_Image, &m_Allocation, nullptr) != VK_SUCCESS) {
            throw std::runtime_error("test image allocation failed");
        }
        const SwapchainImageDesc desc{reinterpret_cast<std::uint64_t>(m_Image),
                                      1,
                                      format,
                                      EImageUsage::TransferSrc | EImageUsage::TransferDst |
                                          EImageUsage::ColorAttachment,
                                      width,
                                      height};
        m_Wrapper = std::make_unique<Image>(device, desc);
    }
    ~TestImage()
    {
        m_Wrapper.reset();
        vmaDestroyImage(m_Allocator, m_Image, m_Allocation);
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    Image& operator*() { return *m_Wrapper; }
    Image* operator->() { return m_Wrapper.get(); }

private:
    VmaAllocator m_Allocator;
    VkImage m_Image = VK_NULL_HANDLE;
    VmaAllocation m_Allocation = nullptr;
    std::unique_ptr<Image> m_Wrapper;
};

// A host-visible, persistently mapped buffer usable as transfer source and destination.
inline std::unique_ptr<Buffer> MakeHostBuffer(Device& device, std::uint64_t size, void** mapped,
                                              vk::BufferUsageFlags extraUsage = {})
{
    auto impl = std::make_unique<Buffer::Impl>();
    impl->device = &device;
    impl->allocator = device.GetImpl().allocator;
    impl->size = size;
    const VkBufferCreateInfo info = vk::BufferCreateInfo{
        {}, size, vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst | extraUsage};
    VmaAllocationCreateInfo allocation{};
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    allocation.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocationInfo allocationInfo{};
    if (vmaCreateBuffer(impl->allocator, &info, &allocation, &buffer, &impl->allocation, &allocationInfo) !=
        VK_SUCCESS) {
        throw std::runtime_error("test buffer allocation failed");
    }
    impl->buffer = buffer;
    *mapped = allocationInfo.pMappedData;
    return std::make_unique<Buffer>(std::move(impl));
}

inline const vk::raii::CommandBuffer& Cmd(const CommandEncoder& encoder)
{
    return encoder.GetState().Cmd();
}

// Clears a whole colour image; leaves it in TRANSFER_DST_OPTIMAL.
inline void Clear(const CommandEncoder& encoder, Image& image, const vk::ClearColorValue& color)
{
    encoder.TransitionImage(image, EImageLayout::TransferDstOptimal);
    Cmd(encoder).clearColorImage(image.GetImpl().image, vk::ImageLayout::eTransferDstOptimal, color,
                                 vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1});
}

// Copies a whole colour image into `buffer`; leaves it in TRANSFER_SRC_OPTIMAL.
inline void Read(const CommandEncoder& encoder, Image& image, const Buffer& buffer)
{
    encoder.TransitionImage(image, EImageLayout::TransferSrcOptimal);
    const vk::BufferImageCopy region{0,  0,
                                     0,  vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                     {}, vk::Extent3D{image.GetWidth(), image.GetHeight(), 1}};
    Cmd(encoder).copyImageToBuffer(image.GetImpl().image, vk::ImageLayout::eTransferSrcOptimal, buffer.GetImpl().buffer,
                                   region);
}

// Records with a pooled command buffer, submits it, waits and hands it back.
inline void RunNow(Device& device, const std::function<void(const CommandEncoder&)>& record)
{
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    commandBuffer->Record(record);
    device.SubmitAndWait(commandBuffer);
    device.ReleaseCommandBuffer(commandBuffer);
}

// The first `size` bytes of a buffer (all of them by default) after the device's work so far.
// Works for device-local buffers made without transfer-source usage (uniform, storage, vertex
// buffers): a transfer-source buffer bound to the same memory is copied into a host buffer.
// Any element type of one byte: std::byte, std::uint8_t.
template <typename Byte = std::byte>
std::vector<Byte> ReadBuffer(Device& device, const Buffer& buffer, std::uint64_t size = ~std::uint64_t{0})
{
    static_assert(sizeof(Byte) == 1);
    size = std::min(size, buffer.GetSize());
    const auto& impl = buffer.GetImpl();
    const VkBufferCreateInfo info = vk::BufferCreateInfo{{}, buffer.GetSize(), vk::BufferUsageFlagBits::eTransferSrc};
    device.WaitIdle();
    VkBuffer aliasHandle = VK_NULL_HANDLE;
    if (vmaCreateAliasingBuffer(impl.allocator, impl.allocation, &info, &aliasHandle) != VK_SUCCESS) {
        throw std::runtime_error("test read-back: cannot alias the buffer's memory");
    }
    const vk::raii::Buffer alias(device.GetImpl().device, aliasHandle);
    void* mapped = nullptr;
    auto host = MakeHostBuffer(device, std::max<std::uint64_t>(size, 1), &mapped);
    if (size != 0) {
        RunNow(device, [&](const CommandEncoder& encoder) {
            Cmd(encoder).copyBuffer(*alias, host->GetImpl().buffer, vk::BufferCopy{0, 0, size});
        });
    }
    std::vector<Byte> bytes(size);
    std::memcpy(bytes.data(), mapped, size);
    return bytes;
}

// One frame as the player runs it: the swapchain image is cleared and presented.
inline void RunFrame(Device& device, const std::function<void(const CommandEncoder&, const FrameInfo&)>& extra = {})
{
    const FrameInfo frame = device.BeginFrame();
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    commandBuffer->Record([&](const CommandEncoder& encoder) {
        encoder.BeginLabel("frame", {0.5f, 0.25f, 1.0f, 1.0f});
        Clear(encoder, *frame.image, vk::ClearColorValue{0.1f, 0.2f, 0.3f, 1.0f});
        if (extra) {
            extra(encoder, frame);
        }
        encoder.TransitionImage(*frame.image, EImageLayout::PresentSrcKHR);
        encoder.EndLabel();
    });
    device.Submit(commandBuffer, {frame.imageAvailable}, frame.renderFinished);
    device.ReleaseCommandBuffer(commandBuffer);
    device.Present({frame.renderFinished});
}

// The ray-tracing pipeline of the test shader "raytrace.spv": ray generation, a miss, the
// triangle hit group and the SDF procedural hit group.
inline RaytracingPipelineDesc RaytraceTestPipeline(ShaderModule* module)
{
    RaytracingPipelineDesc desc;
    desc.stages = {{module, EShaderStage::RaygenKHR, "rgen_main"},
                   {module, EShaderStage::MissKHR, "miss_main"},
                   {module, EShaderStage::ClosestHitKHR, "chit_main"},
                   {module, EShaderStage::IntersectionKHR, "sdf_intersection_main"},
                   {module, EShaderStage::ClosestHitKHR, "sdf_chit_main"}};
    desc.groups = {{0, 0}, {0, 1}, {1, kShaderUnused, 2}, {2, kShaderUnused, 4, kShaderUnused, 3}};
    return desc;
}

// The 16x9 storage image the test shader "fill_image.spv" fills, readable by a copy.
inline ImageDesc FillTargetDesc()
{
    ImageDesc desc;
    desc.format = EFormat::R8G8B8A8Unorm;
    desc.width = 16;
    desc.height = 9;
    desc.usage = EImageUsage::Storage | EImageUsage::TransferSrc;
    return desc;
}

} // namespace orv::gpu::test
