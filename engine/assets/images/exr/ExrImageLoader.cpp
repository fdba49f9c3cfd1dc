#include "engine/assets/images/HalfFloat.h"
#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/assets/images/exr/ExrLayoutCheck.h"
#include "engine/assets/images/ImageLoaders.h"

#include "engine/core/Log.h"

#include <malloc.h>
#include <sys/mman.h>
#include <tinyexr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <stdexcept>
#include <string>

namespace orv::assets::loaders {

namespace {

constexpr std::string_view kComponent = "ExrImageLoader";
constexpr std::uint64_t kRgbaBytes = 4 * sizeof(float);

[[noreturn]] void Fail(std::string_view path, std::string_view reason)
{
    Log(kComponent, "failed to decode image: {} ('{}')", reason, path);
    throw std::runtime_error(fmt::format("{}: failed to decode image: {} ('{}')", kComponent, reason, path));
}

// Runs a call into the decoder. It is C++ inside, and a size read from a damaged header can
// throw out of its C API: what it throws ends in the loader's error, a failed allocation in
// the usual one for that.
template <typename Call>
int Guarded(std::string_view path, Call&& call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {
        throw;
    } catch (const std::exception& thrown) {
        Fail(path, thrown.what());
    }
}

// The decoder's error text, freed, or `otherwise` when it gives none.
std::string TakeError(const char* error, std::string_view otherwise = "Unknown TinyEXR error")
{
    std::string text = error ? error : std::string(otherwise);
    if (error) {
        FreeEXRErrorMessage(error);
    }
    return text;
}

// The decoder's header and image of one file, freed together.
struct ExrDecoding {
    EXRHeader header;
    EXRImage image;
    bool imageHeld = false; // the image holds buffers the decoder has not freed itself

    ExrDecoding()
    {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrDecoding()
    {
        if (imageHeld) {
            FreeEXRImage(&image);
        }
        FreeEXRHeader(&header);
    }
    ExrDecoding(const ExrDecoding&) = delete;
    ExrDecoding& operator=(const ExrDecoding&) = delete;
};

// Where the texels of each of R, G, B and A come from: the file's channel of that name, the
// only channel of a one-channel file for all four, alpha 1 where there is none.
struct RgbaChannels {
    int index[4] = {-1, -1, -1, -1};
};

std::string FindRgbaChannels(const EXRHeader& header, RgbaChannels& rgba)
{
    if (header.num_channels == 1) {
        rgba = {{0, 0, 0, 0}};
        return {};
    }
    constexpr const char* kNames[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < header.num_channels; ++c) {
        for (int i = 0; i < 4; ++i) {
            rgba.index[i] = std::strcmp(header.channels[c].name, kNames[i]) == 0 ? c : rgba.index[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (rgba.index[i] < 0) {
            return fmt::format("{} channel not found", kNames[i]);
        }
    }
    return {};
}

// One sample of a decoded channel as a float: halves and floats exactly, unsigned integers as
// the float nearest their value.
float Sample(const EXRHeader& header, unsigned char* const* channels, int channel, std::size_t at)
{
    switch (header.pixel_types[channel]) {
    case TINYEXR_PIXELTYPE_UINT:
        return static_cast<float>(reinterpret_cast<const std::uint32_t*>(channels[channel])[at]);
    case TINYEXR_PIXELTYPE_HALF:
        return HalfToFloat(reinterpret_cast<const std::uint16_t*>(channels[channel])[at]);
    default:
        return reinterpret_cast<const float*>(channels[channel])[at];
    }
}

// Copies a block of decoded channels (`rowStride` samples apart) to its place in the RGBA
// texels: `width` x `height` texels at (x, y).
void PlaceBlock(const EXRHeader& header, const RgbaChannels& rgba, unsigned char* const* channels,
                std::size_t rowStride, std::size_t x, std::size_t y, std::size_t width, std::size_t height,
                DecodedImage& image)
{
    auto* texels = reinterpret_cast<float*>(image.texels.data());
    for (std::size_t row = 0; row < height; ++row) {
        float* target = texels + ((y + row) * image.width + x) * 4;
        for (std::size_t column = 0; column < width; ++column, target += 4) {
            const std::size_t at = row * rowStride + column;
            for (int i = 0; i < 4; ++i) {
                target[i] = rgba.index[i] < 0 ? 1.0f : Sample(header, channels, rgba.index[i], at);
            }
        }
    }
}

// The decoder does not check what malloc gives it: where its pixel buffers cannot be had it
// writes through a null pointer. Whether the address space of the load's peak (those buffers,
// what a chunk is decompressed through, the texels) can be had is asked first, by mapping and
// unmapping that much at once (as malloc maps blocks this large), just before the decoder asks
// for it.
bool CanMap(std::uint64_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX) {
        return bytes == 0;
    }
    void* room =
        mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        return false;
    }
    munmap(room, static_cast<std::size_t>(bytes));
    return true;
}

// Decodes the chunks of a file whose layout is sound (ReadExrLayout) into the texels of
// `image`, `texelBytes` of them, holding `peakBytes` at most. Every line and tile is placed by
// its coordinates: the decoder is told the lines run top down, which is where it puts each
// chunk by its own coordinates (told another order, it puts line y at height - 1 - y, and a
// tile's rows upside down).
void DecodeChunks(std::string_view path, std::span<const std::byte> bytes, std::uint64_t peakBytes,
                  std::uint64_t texelBytes, DecodedImage& image)
{
    const auto* memory = reinterpret_cast<const unsigned char*>(bytes.data());
    ExrDecoding decoding;
    EXRVersion version;
    if (const int result = ParseEXRVersionFromMemory(&version, memory, bytes.size()); result != TINYEXR_SUCCESS) {
        Fail(path, fmt::format("Failed to parse EXR version. code({})", result));
    }
    const char* error = nullptr;
    if (Guarded(path, [&] {
            return ParseEXRHeaderFromMemory(&decoding.header, &version, memory, bytes.size(), &error);
        }) != TINYEXR_SUCCESS) {
        Fail(path, TakeError(error));
    }
    EXRHeader& header = decoding.header;
    RgbaChannels rgba;
    if (const std::string fault = FindRgbaChannels(header, rgba); !fault.empty()) {
        Fail(path, fault);
    }
    header.line_order = 0;
    if (!CanMap(peakBytes)) {
        Fail(path, kOutOfMemory);
    }
    // The channel count lets the decoder free the channels it allocated when a chunk fails.
    decoding.image.num_channels = header.num_channels;
    decoding.imageHeld = true;
    if (Guarded(path, [&] { return LoadEXRImageFromMemory(&decoding.image, &header, memory, bytes.size(), &error); }) !=
        TINYEXR_SUCCESS) {
        decoding.imageHeld = false; // freed by the decoder
        Fail(path, TakeError(error));
    }
    // What the decoder decompressed the chunks through is freed, but malloc may keep it for
    // later blocks while the texels are mapped apart: it is handed back first.
    malloc_trim(0);
    image.texels.resize(static_cast<std::size_t>(texelBytes));
    const EXRImage& decoded = decoding.image;
    if (!header.tiled) {
        PlaceBlock(header, rgba, decoded.images, image.width, 0, 0, image.width, image.height, image);
        return;
    }
    // Level 0 only; a tile's buffer has the full tile's rows, of which the image covers its
    // width and height.
    for (int t = 0; t < decoded.num_tiles; ++t) {
        const EXRTile& tile = decoded.tiles[t];
        PlaceBlock(header, rgba, tile.images, static_cast<std::size_t>(header.tile_size_x),
                   static_cast<std::size_t>(tile.offset_x) * static_cast<std::size_t>(header.tile_size_x),
                   static_cast<std::size_t>(tile.offset_y) * static_cast<std::size_t>(header.tile_size_y),
                   static_cast<std::size_t>(tile.width), static_cast<std::size_t>(tile.height), image);
    }
}

DecodedImage DecodeExr(std::string_view path, std::span<const std::byte> bytes)
{
    const std::expected<ExrLayout, std::string> layout = ReadExrLayout(bytes);
    if (!layout) {
        Fail(path, layout.error());
    }
    const std::uint64_t texelBytes = SaturatingMultiply(SaturatingMultiply(layout->width, layout->height), kRgbaBytes);
    const std::uint64_t peakBytes = PeakLoadBytes(layout->memory, texelBytes);
    if (const std::string fault = FindImageSizeFault(layout->width, layout->height, peakBytes); !fault.empty()) {
        Fail(path, fault);
    }
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(layout->width);
    image.height = static_cast<std::uint32_t>(layout->height);
    image.format = kFormatR32G32B32A32Sfloat;
    DecodeChunks(path, bytes, peakBytes, texelBytes, image);
    image.debugName = std::string(path); // once the decoder is gone: it is not in the count
    return image;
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
    return ReportAllocationFailure([&] { return DecodeExr(path, bytes); },
                                   [&](std::string_view reason) { Fail(path, reason); });
}

} // namespace orv::assets::loaders
