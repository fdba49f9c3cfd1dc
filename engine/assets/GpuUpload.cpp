#include "engine/assets/GpuUpload.h"

#include "engine/gpu/Device.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

// Image creation from initial data is not part of the GPU layer yet. When it is, the image
// loaders' GPU step goes into CreateSampledImage:
//   std::make_shared<gpu::Image>(*device, gpu::ImageDesc{type 2D, image.format, width, height,
//       depth 1, usage sampled, 1 mip, 1 layer, image.addressMode, image.debugName,
//       image.texels.data()})

namespace orv::assets {

std::shared_ptr<gpu::Image> CreateSampledImage(gpu::Device* device, std::string_view component,
                                               std::string_view path, DecodedImage&& image)
{
    if (image.width == 0 || image.height == 0) {
        throw std::runtime_error(fmt::format("{}: '{}' has no texels ({}x{})", component, path, image.width,
                                             image.height));
    }
    if (!device) {
        throw std::runtime_error(fmt::format("{}: cannot create the image of '{}': no GPU device", component, path));
    }
    throw std::runtime_error(
        fmt::format("{}: cannot create the image of '{}': GPU images are not available in this build", component,
                    path));
}

DeferredRelease DeviceDeferredRelease(gpu::Device* device)
{
    if (!device) {
        return [](std::move_only_function<void()> release) { release(); };
    }
    return [device](std::move_only_function<void()> release) { device->DeferDelete(std::move(release)); };
}

} // namespace orv::assets
