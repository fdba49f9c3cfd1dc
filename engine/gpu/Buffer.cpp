/*
 * Creates GPU buffers through the VMA allocator and moves host data into them by two paths. Upload
 * copies through a TransientStaging buffer, submits a command buffer and waits, so that staging
 * memory can be freed as soon as it returns. Update, or GetStagingData followed by CommitStaging,
 * writes into a persistently mapped staging buffer split into one region per frame slot, picked by
 * the device's frame index, and records the copy on the caller's encoder. Both paths copy through
 * CopyIntoBuffer, whose barriers order the copy against other uses of the buffer. Buffer::Impl
 * holds every allocation and frees it in its destructor.
 */
#include "engine/gpu/detail/BufferImpl.h"

#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"
#include "engine/gpu/detail/Memory.h"

#include <cstring>

namespace orv::gpu {
namespace {

// Staging regions start on this boundary, so records written in place stay aligned.
constexpr std::uint64_t kStagingAlignment = 256;

// Gives a Vulkan object a debug name; the handle is passed as a raw 64-bit value together with its
// object type.
void NameObject(const Device& device, vk::ObjectType type, std::uint64_t handle, const std::string& name)
{
    device.GetImpl().device.setDebugUtilsObjectNameEXT(vk::DebugUtilsObjectNameInfoEXT{type, handle, name.c_str()});
}

// A copy into `target` between its barriers: it waits for every earlier command that reads or
// writes the buffer (frames in flight, earlier passes), and every later use waits for it.
void CopyIntoBuffer(const vk::raii::CommandBuffer& cmd, vk::Buffer source, vk::Buffer target,
                    const vk::BufferCopy& region)
{
    detail::RecordMemoryBarrier(cmd, {vk::PipelineStageFlagBits2::eAllCommands, detail::kBufferWriters.access},
                                {vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite}, target);
    cmd.copyBuffer(source, target, region);
    detail::RecordMemoryBarrier(cmd, detail::kBufferWriters, detail::kBufferUsers, target);
}

} // namespace

namespace detail {

// A one-shot source buffer holding a copy of `data`, filled and flushed before the constructor
// returns. It is freed when the object goes out of scope, so it must outlive the GPU copy that
// reads from it.
TransientStaging::TransientStaging(VmaAllocator allocator, const void* data, std::uint64_t size,
                                   const std::string& owner)
    : m_Allocator(allocator)
{
    const VkBufferCreateInfo info = vk::BufferCreateInfo{{}, size, vk::BufferUsageFlagBits::eTransferSrc};
    VmaAllocationCreateInfo allocation{};
    // Host-visible memory that stays mapped, so the bytes can be copied in without a map call.
    allocation.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocationInfo allocationInfo{};
    CheckVma(vmaCreateBuffer(m_Allocator, &info, &allocation, &buffer, &m_Allocation, &allocationInfo),
             "{}: failed to allocate {} bytes of staging memory", owner, size);
    m_Buffer = buffer;
    vmaSetAllocationName(m_Allocator, m_Allocation, "transient staging buffer");
    std::memcpy(allocationInfo.pMappedData, data, size);
    // Makes the write visible to the device when the memory is not host-coherent.
    CheckVma(vmaFlushAllocation(m_Allocator, m_Allocation, 0, size), "{}: failed to flush staging memory", owner);
}

TransientStaging::~TransientStaging()
{
    vmaDestroyBuffer(m_Allocator, static_cast<VkBuffer>(m_Buffer), m_Allocation);
}

} // namespace detail

// Runs also when a Buffer constructor throws partway, because m_Impl is already a constructed
// member; each handle is checked, since later steps may never have run.
Buffer::Impl::~Impl()
{
    // Gives the bindless slot back before the buffer is destroyed; without a device the slot is
    // left alone.
    if (bindless.IsValid() && device) {
        device->GetImpl().bindlessTable->Release(bindless);
    }
    if (stagingAllocation) {
        vmaDestroyBuffer(allocator, static_cast<VkBuffer>(staging), stagingAllocation);
    }
    if (allocation) {
        vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation);
    }
}

// Region of the current frame slot. Example: with 3 regions, a stride of 256 and frameIndex 7, 7 %
// 3 = 1 gives offset 256.
std::uint64_t Buffer::Impl::StagingOffset() const
{
    return (device->GetImpl().frameIndex % stagingRegions) * stagingStride;
}

// Validation runs before anything is allocated; a throw after allocation is cleaned up by Impl's
// destructor.
Buffer::Buffer(Device& device, const BufferDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    auto& b = *m_Impl;
    if (desc.size == 0) {
        throw std::runtime_error("Buffer: cannot create a buffer of 0 bytes");
    }
    if (desc.data && desc.noTransferDst) {
        throw std::runtime_error("Buffer: initial data needs a buffer that allows transfer destination");
    }

    b.device = &device;
    b.allocator = device.GetImpl().allocator;
    b.size = desc.size;
    b.usage = vk::BufferUsageFlags(ToVkBufferUsage(desc.usage));
    b.transferDst = !desc.noTransferDst;

    // The device address usage is always added, so GetDeviceAddress works for every buffer.
    vk::BufferUsageFlags usage = b.usage | vk::BufferUsageFlagBits::eShaderDeviceAddress;
    if (b.transferDst) {
        usage |= vk::BufferUsageFlagBits::eTransferDst;
    }
    const VkBufferCreateInfo info = vk::BufferCreateInfo{{}, desc.size, usage, vk::SharingMode::eExclusive};
    // Zero passes this test and means no demand. Example: 64 & 63 = 0 is accepted; 48 & 47 = 32 is
    // refused.
    if (desc.alignment & (desc.alignment - 1)) {
        throw std::runtime_error(fmt::format("Buffer: alignment {} is not a power of two", desc.alignment));
    }
    VmaAllocationCreateInfo allocation{};
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    VkBuffer buffer = VK_NULL_HANDLE;
    detail::CheckVma(vmaCreateBufferWithAlignment(b.allocator, &info, &allocation, desc.alignment, &buffer,
                                                  &b.allocation, &b.allocationInfo),
                     "Buffer: failed to allocate a buffer of {} bytes", desc.size);
    b.buffer = buffer;

    // Upload needs buffer, size and transferDst already set, so it comes after allocation.
    if (desc.data) {
        Upload(device, desc.data, desc.size);
    }

    b.deviceAddress = device.GetImpl().device.getBufferAddress(vk::BufferDeviceAddressInfo{b.buffer});
    // The allocator aligns the offset inside its memory block; a block of the driver's own
    // that starts on a smaller boundary cannot give more.
    if (desc.alignment && b.deviceAddress % desc.alignment != 0) {
        throw std::runtime_error(fmt::format("Buffer: the device address {:#x} is not a multiple of the required "
                                             "alignment {}",
                                             b.deviceAddress, desc.alignment));
    }

    if (desc.persistentStaging) {
        // At least one region, so StagingOffset never takes a modulo by zero.
        b.stagingRegions = std::max<std::uint32_t>(1, device.GetFrameSlotCount());
        // Rounds the size up to the next multiple of 256. Example: 300 bytes become (300 + 255) /
        // 256 * 256 = 512, so 3 regions take 1536 bytes.
        b.stagingStride = (desc.size + kStagingAlignment - 1) / kStagingAlignment * kStagingAlignment;
        const VkBufferCreateInfo stagingInfo = vk::BufferCreateInfo{
            {}, b.stagingStride * b.stagingRegions, vk::BufferUsageFlagBits::eTransferSrc, vk::SharingMode::eExclusive};
        VmaAllocationCreateInfo stagingAllocation{};
        stagingAllocation.flags =
            VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
        stagingAllocation.usage = VMA_MEMORY_USAGE_AUTO;
        VkBuffer staging = VK_NULL_HANDLE;
        VmaAllocationInfo stagingAllocationInfo{};
        detail::CheckVma(vmaCreateBuffer(b.allocator, &stagingInfo, &stagingAllocation, &staging, &b.stagingAllocation,
                                         &stagingAllocationInfo),
                         "Buffer: failed to allocate the persistent staging of a buffer of {} bytes", desc.size);
        b.staging = staging;
        b.stagingMapped = static_cast<std::byte*>(stagingAllocationInfo.pMappedData);
        // Every later write goes through this pointer, so an unmapped allocation is refused here.
        if (!b.stagingMapped) {
            throw std::runtime_error("Buffer: the persistent staging memory is not mapped");
        }
    }
}

Buffer::Buffer(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}

Buffer::~Buffer() = default;

std::uint64_t Buffer::GetSize() const
{
    return m_Impl->size;
}

std::uint64_t Buffer::GetDeviceAddress() const
{
    return m_Impl->deviceAddress;
}

// True only for buffers made with persistent staging, because only they set the mapped pointer.
bool Buffer::HasStaging() const
{
    return m_Impl->stagingMapped != nullptr;
}

void Buffer::SetName(const std::string& name)
{
    auto& b = *m_Impl;
    vmaSetAllocationName(b.allocator, b.allocation, name.c_str());
    NameObject(*b.device, vk::ObjectType::eBuffer, reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(b.buffer)),
               name);
    if (b.stagingAllocation) {
        const auto stagingName = fmt::format("{} (persistent staging)", name);
        vmaSetAllocationName(b.allocator, b.stagingAllocation, stagingName.c_str());
        NameObject(*b.device, vk::ObjectType::eBuffer,
                   reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(b.staging)), stagingName);
    }
}

void Buffer::Upload(Device& device, const void* data, std::uint64_t size)
{
    auto& b = *m_Impl;
    if (size == 0) {
        return;
    }
    if (!b.transferDst) {
        throw std::runtime_error("Buffer: Upload into a buffer made without transfer destination");
    }
    if (size > b.size) {
        throw std::runtime_error(fmt::format("Buffer: Upload of {} bytes into a buffer of {} bytes", size, b.size));
    }
    if (!data) {
        throw std::runtime_error("Buffer: Upload without data");
    }

    // Declared before the command buffer is taken and destroyed at the end of the function, after
    // SubmitAndWait, so the copy has finished reading it.
    const detail::TransientStaging staging(b.allocator, data, size, "Buffer");
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    // The lambda captures by reference, which holds because Record calls it before returning.
    commandBuffer->Record([&](const CommandEncoder& encoder) {
        CopyIntoBuffer(encoder.GetState().Cmd(), staging.Get(), b.buffer, vk::BufferCopy{0, 0, size});
    });
    device.SubmitAndWait(commandBuffer);
    device.ReleaseCommandBuffer(commandBuffer);
}

// Shared by Update and CommitStaging. Each condition is checked even for 0 bytes, so a buffer
// without staging or transfer destination is refused whatever the size.
void Buffer::m_CheckStagingWrite(std::uint64_t size) const
{
    const auto& b = *m_Impl;
    if (!b.stagingMapped) {
        throw std::runtime_error("Buffer: Update of a buffer made without persistent staging");
    }
    if (!b.transferDst) {
        throw std::runtime_error("Buffer: Update of a buffer made without transfer destination");
    }
    if (size > b.size) {
        throw std::runtime_error(fmt::format("Buffer: Update of {} bytes into a buffer of {} bytes", size, b.size));
    }
}

void Buffer::Update(const TransferEncoder& encoder, const void* data, std::uint64_t size) const
{
    m_CheckStagingWrite(size);
    if (size == 0) {
        return;
    }
    // GetStagingData waits for the region to be free before returning its address.
    std::memcpy(GetStagingData(), data, size);
    CommitStaging(encoder, size);
}

void* Buffer::GetStagingData() const
{
    const auto& b = *m_Impl;
    if (!b.stagingMapped) {
        return nullptr;
    }
    // Waits on every call, since the region may still be read by the copy of the frame that last
    // used it.
    b.device->GetImpl().AwaitStagingRegion();
    return b.stagingMapped + b.StagingOffset();
}

void Buffer::CommitStaging(const TransferEncoder& encoder, std::uint64_t size) const
{
    m_CheckStagingWrite(size);
    if (size == 0) {
        return;
    }
    const auto& b = *m_Impl;
    // Same formula as GetStagingData: both calls must fall within the same frame, or the copy
    // reads another frame's region.
    const auto offset = b.StagingOffset();
    // A no-op where the memory is host-coherent.
    detail::CheckVma(vmaFlushAllocation(b.allocator, b.stagingAllocation, offset, size),
                     "Buffer: failed to flush the persistent staging memory");
    auto& commandBuffer = *encoder.GetState().commandBuffer;
    // Record clears waitAtSubmit at the start of each recording, so the flag holds for this
    // recording only.
    if (!b.device->GetImpl().inFrame) {
        commandBuffer.waitAtSubmit = true; // no frame's fence covers this copy
    }
    CopyIntoBuffer(commandBuffer.commandBuffer, b.staging, b.buffer, vk::BufferCopy{offset, 0, size});
}

} // namespace orv::gpu
