#pragma once

// The GPU layer's view of an image. Only sources of engine/gpu include this.

#include "engine/gpu/Image.h"

#include <vk_mem_alloc.h>
#include <vulkan/vulkan_raii.hpp>

namespace orv::gpu {

struct Image::Impl {
    Device* device = nullptr;
    vk::Image image;                       // owned unless wrapped
    VmaAllocation allocation = nullptr;    // none for a wrapped image
    vk::raii::ImageView view{nullptr};
    vk::raii::Sampler sampler{nullptr};    // none for a wrapped image
    vk::ImageAspectFlags aspect;           // from the format
    EFormat format = EFormat::Undefined;
    EImageUsage usage = EImageUsage::None;
    vk::Extent3D extent;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined; // after the commands recorded so far
    BindlessHandle bindless;
};

} // namespace orv::gpu
