#pragma once

// The GPU layer's view of the device. Only sources of engine/gpu (and the GPU layer's own
// tests) include this.

#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/detail/SamplerCache.h"

#include <vk_mem_alloc.h>
#include <vulkan/vulkan_raii.hpp>

#include <mutex>
#include <string>
#include <unordered_map>

struct GLFWwindow;

namespace orv::platform {
class Vfs;
}

namespace orv::gpu {

namespace detail {

// What the device is brought up on: the window (borrowed), the application's name and
// version for the instance, and the file system the shader cache reads from.
struct DeviceSetup {
    GLFWwindow* window = nullptr;
    std::string applicationName;
    std::uint32_t applicationVersion = 0; // packed major << 22 | minor << 12 | patch
    platform::Vfs* vfs = nullptr;
};

inline SemaphoreId ToSemaphoreId(const vk::raii::Semaphore& semaphore)
{
    return SemaphoreId{reinterpret_cast<std::uint64_t>(static_cast<VkSemaphore>(*semaphore))};
}

inline vk::Semaphore ToVkSemaphore(SemaphoreId id)
{
    return vk::Semaphore{reinterpret_cast<VkSemaphore>(static_cast<std::uint64_t>(id))};
}

} // namespace detail

// One frame in flight.
struct FrameSlot {
    vk::raii::Semaphore imageAvailable{nullptr}; // signalled by this slot's acquire
    vk::raii::Semaphore renderFinished{nullptr}; // signalled for the swapchain image of this index
    vk::raii::Fence fence{nullptr};              // created signalled
    std::vector<std::move_only_function<void()>> deferred;
};

struct Device::Impl {
    GLFWwindow* window = nullptr;
    vk::raii::Context context;
    vk::raii::Instance instance{nullptr};
    vk::raii::PhysicalDevice physicalDevice{nullptr};
    vk::raii::SurfaceKHR surface{nullptr};
    vk::raii::Device device{nullptr};
    vk::raii::SwapchainKHR swapchain{nullptr};
    std::vector<std::unique_ptr<Image>> swapchainImages;
    bool swapchainDirty = false;
    vk::Format swapchainFormat = vk::Format::eUndefined;
    vk::Extent2D swapchainExtent;
    VmaAllocator allocator = nullptr;
    std::uint32_t graphicsFamily = ~0u;
    vk::raii::Queue graphicsQueue{nullptr};
    vk::raii::CommandPool commandPool{nullptr};
    std::unordered_map<CommandBuffer*, std::unique_ptr<CommandBuffer>> commandBuffers;
    mutable std::mutex commandBufferMutex;
    std::uint32_t computeFamily = ~0u;     // ~0u when there is no compute-only family
    vk::raii::Queue computeQueue{nullptr}; // nothing is submitted to it
    std::vector<FrameSlot> frames;
    std::unique_ptr<BindlessTable> bindlessTable;
    std::unique_ptr<ShaderCache> shaderCache; // null without a file system
    // The scratch memory of the builds recorded on encoders, shared by all of them (each build
    // waits for the earlier ones): grows to the largest build, never shrinks.
    std::unique_ptr<Buffer> buildScratch;
    detail::SamplerCache samplers; // cleared after the last image is gone
    // renderFinished semaphores for swapchain image indices at or past frames.size(), made
    // when a rebuilt swapchain has more images than the first one had.
    std::vector<vk::raii::Semaphore> extraRenderFinished;
    std::uint64_t frameIndex = 0;
    // Between BeginFrame and Present. Outside a frame (before the first, or after Present)
    // retired objects wait in `betweenFrames` and join the next frame's slot once that slot's
    // earlier actions have run: its fence, signalled at the next Present, covers all work
    // submitted until then.
    bool inFrame = false;
    std::vector<std::move_only_function<void()>> betweenFrames;
    std::uint32_t imageIndex = 0;
    vk::PhysicalDeviceRayTracingPipelinePropertiesKHR raytracingPipelineProperties;
    vk::PhysicalDeviceAccelerationStructurePropertiesKHR accelerationStructureProperties;
    platform::Vfs* vfs = nullptr;
    // Wait lists of Submit, SubmitAndWait and Present, kept so that a frame allocates none.
    std::vector<vk::Semaphore> waitSemaphores;
    std::vector<vk::PipelineStageFlags> waitStages;

    Impl() = default;
    ~Impl();

    const vk::raii::Device& GetVkDevice() const { return device; }
    const vk::raii::PhysicalDevice& GetPhysicalDevice() const { return physicalDevice; }
    VmaAllocator GetAllocator() const { return allocator; }
    const vk::raii::Queue& GetGraphicsQueue() const { return graphicsQueue; }
    const vk::raii::CommandPool& GetCommandPool() const { return commandPool; }
    // The descriptor set of the bindless table, bound by the render, compute and ray-tracing
    // scopes; null until the table exists.
    vk::DescriptorSet GetBindlessSet() const;
    // Set 0 of every pipeline layout.
    vk::DescriptorSetLayout GetBindlessSetLayout() const;

    void CreateSwapchain(Device& owner);
    void RecreateSwapchain(Device& owner);
    const vk::raii::Semaphore& RenderFinishedFor(std::uint32_t index) const;
    // Fills waitSemaphores with `ids` and waitStages with ALL_COMMANDS for each.
    void SetWaits(const std::vector<SemaphoreId>& ids);
    void RunDeferred(FrameSlot& slot);
    // Outside a frame, the current slot's staging region may still be read by the copies of the
    // last frame that used the slot: waits for that frame (the wait the next BeginFrame makes
    // anyway). Returns at once inside a frame.
    void AwaitStagingRegion() const;
};

} // namespace orv::gpu
