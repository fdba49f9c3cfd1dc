#pragma once

// Limits that hold for every Vulkan device, for sizes checked before any device is asked.

#include <cstdint>

namespace orv::gpu {

// The least maxMemoryAllocationSize and maxBufferSize a Vulkan device may report (Vulkan 1.1
// and 1.3 require at least 2^30 bytes): one allocation or buffer this large fits every device.
inline constexpr std::uint64_t kPortableAllocationBytes = std::uint64_t{1} << 30;

// The largest maxImageDimension2D devices report: 65536 (Arm's Mali GPUs); desktop GPUs report
// 16384 or 32768, and Vulkan requires 4096 at least. No device makes a 2D image wider or
// taller.
inline constexpr std::uint32_t kLargestImageDimension2D = 65536;

} // namespace orv::gpu
