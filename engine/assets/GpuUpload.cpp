#include "engine/assets/GpuUpload.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace orv::assets {

std::unique_ptr<gpu::Image> CreateSampledImage(gpu::Device* device, std::string_view component, std::string_view path,
                                               DecodedImage&& image)
{
    if (image.width == 0 || image.height == 0) {
        throw std::runtime_error(
            fmt::format("{}: '{}' has no texels ({}x{})", component, path, image.width, image.height));
    }
    if (!device) {
        throw std::runtime_error(fmt::format("{}: cannot create the image of '{}': no GPU device", component, path));
    }
    gpu::ImageDesc desc;
    desc.type = gpu::ImageDesc::k2D;
    desc.format = static_cast<gpu::EFormat>(image.format);
    desc.width = image.width;
    desc.height = image.height;
    desc.depth = 1;
    desc.usage = gpu::EImageUsage::Sampled;
    desc.mipLevels = 1;
    desc.arrayLayers = 1;
    desc.addressMode = static_cast<gpu::ESamplerAddressMode>(image.addressMode);
    desc.name = std::move(image.debugName);
    desc.data = image.texels.data();
    // The constructor uploads the texels and waits; they are freed when `image` goes. What
    // the device refuses (a size past its limits, say) is reported with the file's path:
    // images of some formats have no debug name to tell them apart.
    try {
        return std::make_unique<gpu::Image>(*device, desc);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("{}: cannot create the image of '{}': {}", component, path, error.what()));
    }
}

DeferredRelease DeviceDeferredRelease(gpu::Device* device)
{
    if (!device) {
        return [](std::move_only_function<void()> release) { release(); };
    }
    return [device](std::move_only_function<void()> release) { device->Retire(std::move(release)); };
}

} // namespace orv::assets
