#pragma once

// The points where loaded data meets the GPU layer: image creation for the image loaders
// and the deferred release of assets a reload replaces.

#include "engine/assets/AssetManager.h"
#include "engine/assets/images/DecodedImage.h"

#include <memory>
#include <string_view>

namespace orv::assets {

// A sampled 2D image from decoded texels (usage sampled, one mip, one layer, the image's
// format, address mode and debug name); the image takes a bindless slot. component names
// the loader in messages.
std::unique_ptr<gpu::Image> CreateSampledImage(gpu::Device* device, std::string_view component, std::string_view path,
                                               DecodedImage&& image);

// The release hook the manager uses when none is given: the device's deferred deletion, or
// an immediate release without a device.
DeferredRelease DeviceDeferredRelease(gpu::Device* device);

} // namespace orv::assets
