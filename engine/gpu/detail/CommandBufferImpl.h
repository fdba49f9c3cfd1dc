#pragma once

// The GPU layer's view of a pooled command buffer. Only sources of engine/gpu include this.

#include "engine/gpu/CommandBuffer.h"

#include <vulkan/vulkan_raii.hpp>

#include <atomic>
#include <vector>

namespace orv::gpu {

struct CommandBuffer::Impl {
    Device* device = nullptr;
    vk::raii::CommandBuffer commandBuffer{nullptr};
    vk::raii::Semaphore semaphore{nullptr}; // signalled by Submit when the caller names none
    // Submit signalled `semaphore`; a caller may or may not have waited on it, so the pool
    // hands the buffer out again with a fresh one (signalling a signalled one is forbidden).
    bool semaphoreSignalled = false;
    // Carries a copy from staging written outside a frame, which no frame's fence covers: Submit
    // waits for it, so that the next write into that staging region cannot race the copy.
    bool waitAtSubmit = false;
    vk::raii::Fence fence{nullptr}; // created signalled
    std::atomic<bool> free{true};   // waiting in the pool, available
    // Arrays the encoders refill for each command they record (a command buffer records on one
    // thread at a time), so that recording the same work again allocates nothing.
    std::vector<vk::RenderingAttachmentInfo> colorAttachments;
    std::vector<vk::Buffer> vertexBuffers;
    std::vector<vk::DeviceSize> vertexOffsets;
};

} // namespace orv::gpu
