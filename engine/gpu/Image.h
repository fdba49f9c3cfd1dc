#pragma once

#include "engine/gpu/BindlessHandle.h"
#include "engine/gpu/Enums.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv::gpu {

class Device;

// Address mode of an image's sampler on all three axes (Vulkan's numbers).
enum class ESamplerAddressMode : std::int32_t {
    Repeat = 0,
    MirroredRepeat = 1,
    ClampToEdge = 2,
    ClampToBorder = 3,
    MirrorClampToEdge = 4,
};

// What an image is made from.
struct ImageDesc {
    static constexpr std::int32_t k1D = 0;
    static constexpr std::int32_t k2D = 1;
    static constexpr std::int32_t k3D = 2;

    std::int32_t type = k2D; // dimension: k1D, k2D or k3D
    EFormat format = EFormat::Undefined;
    std::uint64_t width = 0; // extent in texels, at most 32 bits each
    std::uint64_t height = 0;
    std::uint64_t depth = 1;
    // Only the six low bits count (transfer source and destination, sampled, storage, colour
    // and depth attachment); an image with sampled or storage usage takes a bindless slot.
    EImageUsage usage = EImageUsage::None;
    std::uint64_t mipLevels = 1; // of the image and of its view
    std::uint64_t arrayLayers = 1;
    ESamplerAddressMode addressMode = ESamplerAddressMode::Repeat;
    std::optional<std::string> name; // debug name
    // Tightly packed texels of mip level 0 (layer 0), uploaded by the constructor; may be
    // freed once the constructor returns. Null for none.
    const void* data = nullptr;
};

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

// A GPU image with its view, its (shared) sampler and the layout it is in after the commands recorded
// so far (tracked on the host; only CommandEncoder::TransitionImage changes it). Not
// copyable. The destructor releases everything at once: an owner whose image may still be
// used by unfinished GPU work hands it to Device::Retire instead.
class Image {
public:
    // A device-local image with a view over all its levels and layers (an array view when it
    // has several layers) and a sampler (linear filtering, anisotropy 4, level 0 only; shared
    // with every image of the same address mode);
    // uploads `data`, applies `name` and registers a sampled or storage image in the device's bindless table. Throws
    // std::runtime_error naming the image on an empty extent, an unknown dimension or format,
    // a format the device cannot use this way, or a failed allocation.
    Image(Device& device, const ImageDesc& desc);
    // Wraps an image owned elsewhere (a swapchain image): a view only, no memory, sampler,
    // bindless slot or name.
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

    std::uint32_t GetMipLevels() const;
    std::uint32_t GetArrayLayers() const;

    // Debug name of the image and its memory allocation.
    void SetName(const std::string& name);
    const std::string& GetName() const;

    // Copies extent.x * extent.y * extent.z tightly packed texels from `data` into mip level
    // `mipLevel` (0 only), layer 0, at `offset`, and waits for the GPU. A sampled image ends
    // in SHADER_READ_ONLY_OPTIMAL, any other in GENERAL. Throws for a region outside the image, a level other than 0,
    // or a format without a known texel size (packed, compressed, depth-and-stencil).
    void UploadEx(Device& device, std::uint32_t mipLevel, const glm::uvec3& offset, const glm::uvec3& extent,
                  const void* data);

    // The bindless slot; index -1 when the image has none. The index is the texture id
    // shaders receive.
    BindlessHandle GetBindlessHandle() const;
    // Stores a handle obtained by the image's owner from BindlessTable::RegisterImage; the
    // previous one is overwritten, not released. The destructor releases the last one.
    void SetBindlessHandle(BindlessHandle handle);

    // The GPU layer's view of the image (engine/gpu/detail/ImageImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu
