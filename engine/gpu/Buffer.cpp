#include "engine/gpu/detail/BufferImpl.h"

namespace orv::gpu {

Buffer::Buffer(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}

Buffer::~Buffer()
{
    if (m_Impl && m_Impl->allocation)
        vmaDestroyBuffer(m_Impl->allocator, static_cast<VkBuffer>(m_Impl->buffer), m_Impl->allocation);
}

std::uint64_t Buffer::GetSize() const
{
    return m_Impl->size;
}

std::uint64_t Buffer::GetDeviceAddress() const
{
    return m_Impl->deviceAddress;
}

} // namespace orv::gpu
