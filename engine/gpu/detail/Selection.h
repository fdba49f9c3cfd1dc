#pragma once

// The choices the device makes while it comes up and while it builds a swapchain, as pure
// functions over plain numbers (Vulkan values), so that they can be checked without a GPU.

#include <cstdint>
#include <optional>
#include <span>

namespace orv::gpu::detail {

inline constexpr std::uint32_t kRequiredApiVersion = (1u << 22) | (4u << 12); // 1.4.0

struct PhysicalDeviceCandidate {
    std::uint32_t apiVersion = 0;
    std::uint32_t deviceType = 0; // VkPhysicalDeviceType: 1 integrated, 2 discrete, ...
};

// The first discrete device with API 1.4 or later; otherwise the last device with API 1.4 or
// later; none when no device qualifies.
std::optional<std::size_t> PickPhysicalDevice(std::span<const PhysicalDeviceCandidate> devices);

// Index of the first family whose VkQueueFlags (1 graphics, 2 compute) have graphics and
// compute, or compute without graphics; none when no family qualifies.
std::optional<std::uint32_t> PickGraphicsFamily(std::span<const std::uint32_t> familyFlags);
std::optional<std::uint32_t> PickComputeOnlyFamily(std::span<const std::uint32_t> familyFlags);

struct SurfaceFormat {
    std::uint32_t format = 0;     // VkFormat
    std::uint32_t colorSpace = 0; // VkColorSpaceKHR
    bool operator==(const SurfaceFormat&) const = default;
};

// (B8G8R8A8_SRGB, SRGB_NONLINEAR) when listed, else the first listed format. The list must
// not be empty.
SurfaceFormat ChooseSurfaceFormat(std::span<const SurfaceFormat> formats);

// FIFO_RELAXED (3) when listed, else FIFO (2), which every surface supports.
std::uint32_t ChoosePresentMode(std::span<const std::uint32_t> presentModes);

// 3, raised to the minimum and lowered to a non-zero maximum.
std::uint32_t ChooseImageCount(std::uint32_t minImageCount, std::uint32_t maxImageCount);

struct Extent2D {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Extent2D&) const = default;
};

// The surface's current extent, unless its width is 0xFFFFFFFF; then the framebuffer size
// clamped to the allowed range.
Extent2D ChooseSwapchainExtent(Extent2D current, Extent2D minExtent, Extent2D maxExtent, Extent2D framebuffer);

// Packs a version the classic Vulkan way: major << 22 | minor << 12 | patch.
constexpr std::uint32_t PackVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return (major << 22) | (minor << 12) | patch;
}

} // namespace orv::gpu::detail
