#pragma once

// Memory-allocator helpers of the GPU layer. Only sources of engine/gpu include this.

#include <fmt/format.h>
#include <vk_mem_alloc.h>
#include <vulkan/vulkan_raii.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orv::gpu::detail {

// Throws std::runtime_error "{what} ({result})" unless the allocator call succeeded. The
// message is formatted only then, so that the checks on per-frame paths allocate nothing.
template <typename... Args>
void CheckVma(VkResult result, fmt::format_string<Args...> what, Args&&... args)
{
    if (result != VK_SUCCESS) {
        throw std::runtime_error(fmt::format("{} ({})", fmt::format(what, std::forward<Args>(args)...),
                                             vk::to_string(static_cast<vk::Result>(result))));
    }
}

// A host-visible, mapped transfer source that lives for one synchronous upload. Its
// allocation is named "transient staging buffer".
class TransientStaging {
public:
    // Copies `size` bytes of `data` into fresh host-visible memory and flushes them.
    TransientStaging(VmaAllocator allocator, const void* data, std::uint64_t size, const std::string& owner);
    ~TransientStaging();
    TransientStaging(const TransientStaging&) = delete;
    TransientStaging& operator=(const TransientStaging&) = delete;

    vk::Buffer Get() const { return m_Buffer; }

private:
    VmaAllocator m_Allocator = nullptr;
    vk::Buffer m_Buffer;
    VmaAllocation m_Allocation = nullptr;
};

} // namespace orv::gpu::detail
