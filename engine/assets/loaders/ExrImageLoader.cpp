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

// tinyexr stops the process on an assertion when the header's "type" attribute names no
// image kind it knows or disagrees with the file being tiled. Walks the header's attributes
// (name, kind, size, value) and refuses such a type before tinyexr reads the file; deep images,
// which the renderer cannot use, are refused with them.
bool HasTypeTinyExrCannotTake(std::span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8) {
        return false;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, data + 4, 4);
    const bool tiledFile = (version & 0x200u) != 0;
    bool hasTiles = false;
    std::string type;
    std::size_t at = 8;
    while (at < size && data[at] != '\0') {
        const std::string_view name(data + at, strnlen(data + at, size - at));
        at += name.size() + 1;
        if (at >= size) {
            break; // tinyexr may read on where this walk stops: judge what was found
        }
        at += strnlen(data + at, size - at) + 1; // the attribute's kind
        if (at + 4 > size) {
            break; // tinyexr may read on where this walk stops: judge what was found
        }
        std::int32_t length = 0;
        std::memcpy(&length, data + at, 4);
        at += 4;
        if (length < 0 || static_cast<std::size_t>(length) > size - at) {
            break; // tinyexr may read on where this walk stops: judge what was found
        }
        if (name == "tiles") {
            hasTiles = true;
        } else if (name == "type") {
            type.assign(data + at, strnlen(data + at, static_cast<std::size_t>(length)));
        }
        at += static_cast<std::size_t>(length);
    }
    if (type.empty()) {
        return false;
    }
    const bool tiled = hasTiles && tiledFile;
    const bool scanlines = !hasTiles && !tiledFile;
    return !((type == "scanlineimage" && scanlines) || (type == "tiledimage" && tiled));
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
    if (HasTypeTinyExrCannotTake(bytes)) {
        Fail(path, "the header's image type is not a scanline or tiled image matching the file");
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
