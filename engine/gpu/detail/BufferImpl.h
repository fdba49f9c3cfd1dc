#pragma once

// The GPU layer's view of a buffer. Only sources of engine/gpu include this.

#include "engine/gpu/Buffer.h"

#include <vk_mem_alloc.h>
#include <vulkan/vulkan_raii.hpp>

namespace orv::gpu {

class Device;

struct Buffer::Impl {
    Device* device = nullptr;
    VmaAllocator allocator = nullptr;
    vk::Buffer buffer;
    VmaAllocation allocation = nullptr; // destroyed with the buffer when set
    std::uint64_t deviceAddress = 0;
    std::uint64_t size = 0;
    BindlessHandle bindless;
};

} // namespace orv::gpu
