#pragma once

// Samplers shared by description. Drivers may refuse more than a few thousand samplers while
// the bindless table holds far more images, and images differ in only a few sampler settings:
// every image made with one description uses one sampler. Only sources of engine/gpu include
// this.

#include <vulkan/vulkan_raii.hpp>

#include <mutex>
#include <utility>
#include <vector>

namespace orv::gpu::detail {

class SamplerCache {
public:
    // The sampler made from `info`, made on the first request. It lives as long as the cache.
    vk::Sampler Get(const vk::raii::Device& device, const vk::SamplerCreateInfo& info);
    std::size_t GetSize() const;
    void Clear();

private:
    mutable std::mutex m_Mutex; // images may be made on loader threads
    std::vector<std::pair<vk::SamplerCreateInfo, vk::raii::Sampler>> m_Samplers;
};

} // namespace orv::gpu::detail
