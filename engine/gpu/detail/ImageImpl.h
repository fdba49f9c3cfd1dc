#pragma once

// The GPU layer's view of an image. Only sources of engine/gpu include this.

#include "engine/gpu/Image.h"

#include <vk_mem_alloc.h>
#include <vulkan/vulkan_raii.hpp>

#include <string>

namespace orv::gpu {

struct Image::Impl {
    Device* device = nullptr;
    vk::Image image;                    // owned unless wrapped
    VmaAllocation allocation = nullptr; // none for a wrapped image
    vk::raii::ImageView view{nullptr};
    vk::Sampler sampler;         // the device's, shared by description; none for a wrapped image
    vk::ImageAspectFlags aspect; // from the format
    EFormat format = EFormat::Undefined;
    EImageUsage usage = EImageUsage::None; // without the transfer destination an upload adds
    vk::Extent3D extent;
    std::uint32_t mipLevels = 1;
    std::uint32_t arrayLayers = 1;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined; // after the commands recorded so far
    BindlessHandle bindless;
    std::string name;

    Impl() = default;
    // Releases the bindless slot, the view and the image with its memory (unless wrapped), in
    // that order; also for an image whose constructor failed half-way.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

} // namespace orv::gpu
