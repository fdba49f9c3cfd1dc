#pragma once

// The sizes the image loaders refuse before they decode anything.

#include "engine/gpu/PortableLimits.h"

#include <cstdint>
#include <string>

namespace orv::assets {

// The most memory one image load may hold at once for its pixels: the decoder's buffers, what
// it decodes them through, and the decoded texels. 1 GiB, what every device allocates at once,
// so the texels also fit the staging buffer that uploads them on any device.
inline constexpr std::uint64_t kImageLoadMemoryLimit = gpu::kPortableAllocationBytes;

// Why a width x height image whose load holds `loadBytes` at once for its pixels is refused
// (wider or taller than any GPU takes, or past the memory limit), or an empty string.
std::string FindImageSizeFault(std::uint64_t width, std::uint64_t height, std::uint64_t loadBytes);

// a * b, or the largest value when that overflows: sizes worked out from what a file declares.
constexpr std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// a + b, or the largest value when that overflows.
constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

} // namespace orv::assets
