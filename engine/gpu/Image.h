#pragma once

#include "engine/gpu/BindlessHandle.h"
#include "engine/gpu/Enums.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace orv::gpu {

class Device;

// An image owned elsewhere (a swapchain image) that the engine wraps so that encoders can
// transition, blit into and present it like any other image.
struct SwapchainImageDesc {
    std::uint64_t image = 0;  // VkImage handle value, not owned
    std::uint32_t aspect = 1; // Vulkan aspect bits of the view (1 colour)
    EFormat format = EFormat::Undefined;
    EImageUsage usage = EImageUsage::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A GPU image with its view and the layout it is in after the commands recorded so far
// (tracked on the host; only CommandEncoder::TransitionImage changes it). Not copyable.
class Image {
public:
    Image(Device& device, const SwapchainImageDesc& desc);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    EFormat GetFormat() const;
    EImageUsage GetUsage() const;
    glm::uvec3 GetExtent() const;
    std::uint32_t GetWidth() const;
    std::uint32_t GetHeight() const;
    std::uint32_t GetDepth() const;
    // The tracked layout; the value 0 while the image is in Vulkan's UNDEFINED layout.
    EImageLayout GetLayout() const;

    BindlessHandle GetBindlessHandle() const;
    // Stores a handle obtained by the image's owner; the previous one is overwritten.
    void SetBindlessHandle(BindlessHandle handle);

    // The GPU layer's view of the image (engine/gpu/detail/ImageImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu
