#include "engine/gpu/detail/SamplerCache.h"

namespace orv::gpu::detail {

vk::Sampler SamplerCache::Get(const vk::raii::Device& device, const vk::SamplerCreateInfo& info)
{
    std::lock_guard lock(m_Mutex);
    for (const auto& [description, sampler] : m_Samplers) {
        if (description == info) {
            return *sampler;
        }
    }
    return *m_Samplers.emplace_back(info, vk::raii::Sampler(device, info)).second;
}

std::size_t SamplerCache::GetSize() const
{
    std::lock_guard lock(m_Mutex);
    return m_Samplers.size();
}

void SamplerCache::Clear()
{
    std::lock_guard lock(m_Mutex);
    m_Samplers.clear();
}

} // namespace orv::gpu::detail
