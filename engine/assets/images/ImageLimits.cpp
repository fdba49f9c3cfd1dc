/*
 * Turns an image's size and the bytes its load holds at once into a refusal message. The GPU side
 * limit is checked before the memory limit, so an oversized image is named for its sides.
 */
#include "engine/assets/images/ImageLimits.h"

#include <fmt/format.h>

namespace orv::assets {

std::string FindImageSizeFault(std::uint64_t width, std::uint64_t height, std::uint64_t loadBytes)
{
    if (width > gpu::kLargestImageDimension2D || height > gpu::kLargestImageDimension2D) {
        return fmt::format("a {}x{} image is larger than any GPU takes ({} texels a side)", width, height,
                           gpu::kLargestImageDimension2D);
    }
    if (loadBytes > kImageLoadMemoryLimit) {
        constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
        // The MiB figure rounds up: 1 GiB plus one byte prints as 1025 MiB.
        return fmt::format("decoding a {}x{} image takes {} MiB, more than the {} MiB one image may take", width,
                           height, loadBytes / kMiB + (loadBytes % kMiB != 0 ? 1 : 0), kImageLoadMemoryLimit / kMiB);
    }
    return {};
}

} // namespace orv::assets
