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
    VmaAllocationInfo allocationInfo{};
    std::uint64_t deviceAddress = 0;
    std::uint64_t size = 0;
    vk::BufferUsageFlags usage; // mapped from the desc, without device address and transfer destination
    bool transferDst = false;
    BindlessHandle bindless; // stays empty: no buffer is put into the bindless table

    // Persistent staging: one region of stagingStride bytes per frame in flight, so that a
    // frame's Update never rewrites bytes an earlier frame's copy may still read.
    vk::Buffer staging;
    VmaAllocation stagingAllocation = nullptr;
    std::byte* stagingMapped = nullptr;
    std::uint64_t stagingStride = 0;
    std::uint32_t stagingRegions = 0;

    Impl() = default;
    // Releases the bindless handle, the staging buffer, then the buffer; also for a buffer
    // whose constructor failed half-way.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Offset of the current frame's staging region.
    std::uint64_t StagingOffset() const;
};

} // namespace orv::gpu
