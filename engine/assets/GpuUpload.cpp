#include "engine/assets/GpuUpload.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

// The GPU image and buffer classes are not part of the build yet. Each function below is the
// single place where its GPU step goes:
//   CreateSampledImage:   std::make_shared<gpu::Image>(*device, gpu::ImageDesc{type 2D,
//                         image.format, width, height, depth 1, usage sampled, 1 mip, 1 layer,
//                         image.addressMode, image.debugName, image.texels.data()})
//   DeviceDeferredRelease: [device](auto release) { device->DeferDelete(std::move(release)); }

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
    return [](std::move_only_function<void()>) {
        throw std::logic_error("AssetManager: deferred deletion on the GPU device is not available in this build");
    };
}

} // namespace orv::assets
