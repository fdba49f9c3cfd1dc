#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv::platform {
class Platform;
}

namespace orv::gpu {

class BindlessTable;
class CommandBuffer;
class ShaderCache;
class Image;

namespace detail {
struct DeviceSetup;
}

// A Vulkan semaphore, named by its handle value.
enum class SemaphoreId : std::uint64_t {};

// What a frame begins with: the acquired swapchain image (owned by the device), the
// semaphore its first writer waits on and the one the frame's last submission signals.
struct FrameInfo {
    Image* image = nullptr;
    SemaphoreId imageAvailable{};
    SemaphoreId renderFinished{};
};

// The one GPU device: instance, device, queues, swapchain, frames in flight, deferred
// destruction, pooled command buffers and submission. Created once on the platform's window;
// destroyed after every other GPU object. Main thread only (the command-buffer pool is
// guarded by a mutex).
class Device {
public:
    explicit Device(platform::Platform& platform);
    // Bring-up on a window given directly (the GPU layer's own tests).
    explicit Device(const detail::DeviceSetup& setup);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Frames: waits until the current frame slot is free, runs its deferred actions,
    // acquires the next swapchain image (rebuilding the swapchain when needed).
    FrameInfo BeginFrame();
    // Presents the acquired image after the given semaphores and moves to the next slot.
    void Present(const std::vector<SemaphoreId>& waitSemaphores);
    // Waits for the GPU, then runs every deferred action until none is left.
    void WaitIdle();
    // Retirement, the one deferred destruction: takes ownership of an object that unfinished
    // GPU work may still use and destroys it once the frames in flight are done with it: in a
    // frame, when the current slot's fence has signalled again; outside a frame (before the
    // first, or between Present and the next BeginFrame), once the next frame has finished as
    // well; at the latest at WaitIdle.
    template <typename T, typename Deleter>
    void Retire(std::unique_ptr<T, Deleter> object)
    {
        if (object) {
            Retire([held = std::move(object)]() mutable { held.reset(); });
        }
    }
    template <typename T>
    void Retire(std::shared_ptr<T> object)
    {
        if (object) {
            Retire([held = std::move(object)]() mutable { held.reset(); });
        }
    }
    // Runs `action` (a release of something the GPU may still use) at the same point.
    void Retire(std::move_only_function<void()> action);

    // Command buffers: acquire, record, submit (or submit and wait), release.
    CommandBuffer* AcquireCommandBuffer();
    void ReleaseCommandBuffer(CommandBuffer*& commandBuffer);
    // Returns the command buffer's own semaphore when no signal semaphore is given; a pooled
    // buffer comes back from the pool with a fresh one once its own was signalled, so a caller
    // may ignore it. Waits for the GPU to run the command buffer when it carries a copy from
    // staging written outside a frame (Buffer::Update), which no frame's fence covers.
    std::optional<SemaphoreId> Submit(CommandBuffer* commandBuffer, const std::vector<SemaphoreId>& waitSemaphores,
                                      std::optional<SemaphoreId> signalSemaphore = std::nullopt);
    void SubmitAndWait(CommandBuffer* commandBuffer, const std::vector<SemaphoreId>& waitSemaphores = {});

    glm::uvec2 GetSwapchainExtent() const;
    std::uint32_t GetSwapchainImageCount() const;
    std::uint32_t GetFrameSlotCount() const;
    // The bindless descriptor table; images that are sampled or used as storage take slots
    // in it.
    BindlessTable& GetBindlessTable() const;
    // The shader modules by path, read through the platform's file system. Throws
    // std::logic_error for a device brought up without a file system.
    ShaderCache& GetShaderCache() const;
    std::size_t GetCommandBufferPoolSize() const;

    // The GPU layer's view of the device (engine/gpu/detail/DeviceImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu
