/*
 * Wraps one pooled primary Vulkan command buffer together with its semaphore and fence. Record
 * begins the buffer, builds a CommandEncoder over a State on the stack with the device's bindless
 * set, runs the caller's callback and ends the buffer.
 */
#include "engine/gpu/detail/CommandBufferImpl.h"

#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"

namespace orv::gpu {

CommandBuffer::CommandBuffer(Device& device) : m_Impl(std::make_unique<Impl>())
{
    const auto& d = device.GetImpl();
    m_Impl->device = &device;
    vk::raii::CommandBuffers buffers(
        d.device, vk::CommandBufferAllocateInfo{*d.commandPool, vk::CommandBufferLevel::ePrimary, 1});
    m_Impl->commandBuffer = std::move(buffers.front());
    m_Impl->semaphore = vk::raii::Semaphore(d.device, vk::SemaphoreCreateInfo{});
    // Created signaled, so a wait on the fence before the first submit returns at once.
    m_Impl->fence = vk::raii::Fence(d.device, vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled});
    m_Impl->free.store(true);
    // Room for what the device can bind, so that no frame's recording grows the arrays.
    const auto& limits = d.physicalDevice.getProperties().limits;
    m_Impl->colorAttachments.reserve(limits.maxColorAttachments);
    m_Impl->vertexBuffers.reserve(limits.maxVertexInputBindings);
    m_Impl->vertexOffsets.reserve(limits.maxVertexInputBindings);
}

CommandBuffer::~CommandBuffer()
{
    // Destroys the fence, semaphore and command buffer in this order while Impl is still alive.
    m_Impl->fence.clear();
    m_Impl->semaphore.clear();
    m_Impl->commandBuffer.clear();
}

void CommandBuffer::Record(FunctionRef<void(const CommandEncoder&)> record, bool oneTimeSubmit)
{
    auto& cmd = m_Impl->commandBuffer;
    // Reset on every recording; CommitStaging sets it again when it records a copy outside a
    // frame.
    m_Impl->waitAtSubmit = false;
    cmd.begin(vk::CommandBufferBeginInfo{oneTimeSubmit ? vk::CommandBufferUsageFlagBits::eOneTimeSubmit
                                                       : vk::CommandBufferUsageFlags{}});
    CommandEncoder::State state{m_Impl.get(), m_Impl->device->GetImpl().GetBindlessSet()};
    const CommandEncoder encoder(state);
    record(encoder);
    cmd.end();
}

} // namespace orv::gpu
