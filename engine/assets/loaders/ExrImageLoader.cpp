#include "engine/assets/loaders/ExrLayoutCheck.h"
#include "engine/assets/loaders/ImageLoaders.h"

#include "engine/core/Log.h"

#include <tinyexr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orv::assets::loaders {

namespace {

constexpr std::string_view kComponent = "ExrImageLoader";

[[noreturn]] void Fail(std::string_view path, std::string_view reason)
{
    Log(kComponent, "failed to decode image: {} ('{}')", reason, path);
    throw std::runtime_error(fmt::format("{}: failed to decode image: {} ('{}')", kComponent, reason, path));
}

} // namespace

bool ExrImageLoader::CanLoad(std::string_view extension) const
{
    return extension == ".exr";
}

void ExrImageLoader::Refuse(std::string_view path, std::string_view reason) const
{
    Fail(path, reason);
}

DecodedImage ExrImageLoader::Decode(std::string_view path, std::span<const std::byte> bytes)
{
    if (const std::string fault = FindExrLayoutFault(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    float* rgba = nullptr;
    int width = 0;
    int height = 0;
    const char* error = nullptr;
    int result = TINYEXR_SUCCESS;
    try {
        result = LoadEXRFromMemory(&rgba, &width, &height, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), &error);
    } catch (const std::exception& thrown) {
        // tinyexr is C++ inside: a size read from a damaged header can throw out of its C API.
        Fail(path, thrown.what());
    }
    if (result != TINYEXR_SUCCESS) {
        const std::string reason = error ? error : "Unknown TinyEXR error";
        if (error) {
            FreeEXRErrorMessage(error);
        }
        std::free(rgba);
        Fail(path, reason);
    }
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.format = kFormatR32G32B32A32Sfloat;
    image.debugName = std::string(path);
    image.texels.resize(static_cast<std::size_t>(image.width) * image.height * 4 * sizeof(float));
    if (rgba) {
        std::memcpy(image.texels.data(), rgba, image.texels.size());
    }
    std::free(rgba);
    return image;
}

} // namespace orv::assets::loaders
