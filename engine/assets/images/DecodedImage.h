#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::assets {

// Vulkan format numbers (the numbering of orv::gpu::EFormat) of the images the loaders make.
inline constexpr std::uint32_t kFormatR8G8B8A8Unorm = 37;
inline constexpr std::uint32_t kFormatR16G16B16A16Sfloat = 97;
inline constexpr std::uint32_t kFormatR32G32B32A32Sfloat = 109;

// Sampler address modes (Vulkan numbering).
inline constexpr std::uint32_t kAddressRepeat = 0;
inline constexpr std::uint32_t kAddressClampToEdge = 2;

// A decoded 2D image on the CPU, as the GPU image creation takes it: one mip level, one
// layer, rows top first and tightly packed.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0; // Vulkan format number
    std::uint32_t addressMode = kAddressRepeat;
    std::optional<std::string> debugName;
    std::vector<std::byte> texels;
};

} // namespace orv::assets
