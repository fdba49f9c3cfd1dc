/*
 * Pure selection rules for device bring-up. They take plain numbers (API versions, device types,
 * queue-family flag words, format and present-mode codes, surface limits), so each choice can be
 * checked without a live device. Each function stands alone and shares no state. The results pick
 * the physical device, the queue families and the swapchain's format, present mode, image count
 * and extent.
 */
#include "engine/gpu/detail/Selection.h"

#include <algorithm>

namespace orv::gpu::detail {
namespace {

constexpr std::uint32_t kGraphics = 0x1;
constexpr std::uint32_t kCompute = 0x2;
constexpr std::uint32_t kDiscreteGpu = 2;
constexpr std::uint32_t kFormatB8G8R8A8Srgb = 50;
constexpr std::uint32_t kColorSpaceSrgbNonlinear = 0;
constexpr std::uint32_t kPresentModeFifo = 2;
constexpr std::uint32_t kPresentModeFifoRelaxed = 3;

template <typename Predicate>
std::optional<std::uint32_t> FirstFamily(std::span<const std::uint32_t> familyFlags, Predicate predicate)
{
    for (std::uint32_t i = 0; i < familyFlags.size(); ++i) {
        if (predicate(familyFlags[i])) {
            return i;
        }
    }
    return std::nullopt;
}

std::uint32_t Clamp(std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
    // The high bound is tested first, so when low > high the result is high. For example, Clamp(5,
    // 10, 8) returns 8.
    if (value > high) {
        return high;
    }
    if (value < low) {
        return low;
    }
    return value;
}

} // namespace

std::optional<std::size_t> PickPhysicalDevice(std::span<const PhysicalDeviceCandidate> devices)
{
    std::optional<std::size_t> picked;
    // A discrete GPU meeting kRequiredApiVersion wins at once. Otherwise the last qualifying
    // candidate is kept. With two qualifying integrated GPUs the result is 1; with none it is
    // empty.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].apiVersion < kRequiredApiVersion) {
            continue;
        }
        if (devices[i].deviceType == kDiscreteGpu) {
            return i;
        }
        picked = i;
    }
    return picked;
}

std::optional<std::uint32_t> PickGraphicsFamily(std::span<const std::uint32_t> familyFlags)
{
    return FirstFamily(familyFlags, [](std::uint32_t f) { return (f & kGraphics) && (f & kCompute); });
}

std::optional<std::uint32_t> PickComputeOnlyFamily(std::span<const std::uint32_t> familyFlags)
{
    return FirstFamily(familyFlags, [](std::uint32_t f) { return (f & kCompute) && !(f & kGraphics); });
}

SurfaceFormat ChooseSurfaceFormat(std::span<const SurfaceFormat> formats)
{
    const auto found = std::ranges::find(formats, SurfaceFormat{kFormatB8G8R8A8Srgb, kColorSpaceSrgbNonlinear});
    // Falls back to the first listed format when the preferred pair is absent.
    return found != formats.end() ? *found : formats.front();
}

std::uint32_t ChoosePresentMode(std::span<const std::uint32_t> presentModes)
{
    // FIFO-relaxed is chosen only when listed; otherwise kPresentModeFifo is returned without
    // being looked up.
    return std::ranges::find(presentModes, kPresentModeFifoRelaxed) != presentModes.end() ? kPresentModeFifoRelaxed
                                                                                          : kPresentModeFifo;
}

std::uint32_t ChooseImageCount(std::uint32_t minImageCount, std::uint32_t maxImageCount)
{
    // Asks for at least three images. A maxImageCount of 0 sets no upper limit. For example, min 2
    // and max 0 give 3, min 2 and max 2 give 2, and min 4 and max 8 give 4.
    std::uint32_t count = std::max(3u, minImageCount);
    if (maxImageCount != 0 && maxImageCount < count) {
        count = maxImageCount;
    }
    return count;
}

Extent2D ChooseSwapchainExtent(Extent2D current, Extent2D minExtent, Extent2D maxExtent, Extent2D framebuffer)
{
    // Any current width other than 0xFFFFFFFFu is taken as is. For that value the framebuffer size
    // is clamped per axis, so a 5000-wide framebuffer with limits 1 to 4096 gets 4096.
    if (current.width != 0xFFFFFFFFu) {
        return current;
    }
    return {Clamp(framebuffer.width, minExtent.width, maxExtent.width),
            Clamp(framebuffer.height, minExtent.height, maxExtent.height)};
}

} // namespace orv::gpu::detail
