#include "engine/assets/images/ImageLoaders.h"

#include "engine/assets/LoaderErrors.h"
#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/images/png/PngChunks.h"
#include "engine/assets/images/png/PngDecoder.h"
#include "engine/assets/images/stb/StbDecoderMemory.h"
#include "engine/assets/images/stb/StbFormat.h"
#include "engine/assets/images/stb/StbRoute.h"

#include "engine/core/Log.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orv::assets::loaders {

namespace {

constexpr std::string_view kComponent = "StbImageLoader";

// The decoder's reason, then the file, so that a bad file among many is found.
[[noreturn]] void Fail(std::string_view path, std::string_view reason)
{
    Log(kComponent, "failed to decode image: {} ('{}')", reason, path);
    throw std::runtime_error(fmt::format("{}: failed to decode image: {} ('{}')", kComponent, reason, path));
}

const stbi_uc* Data(std::span<const std::byte> bytes)
{
    return reinterpret_cast<const stbi_uc*>(bytes.data());
}

int Length(std::string_view path, std::span<const std::byte> bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        Fail(path, "file too large");
    }
    return static_cast<int>(bytes.size());
}

// A decoder's texels are handed to the image as they are: it owns them from then on.
void FreeStbPixels(void* pixels)
{
    stbi_image_free(pixels);
}

// Decoders fill whatever size a header declares from however few bytes follow it (a 200-byte
// BMP can ask for 2 GB and a minute of work), so the size is checked first: no format packs
// more than about 8,300 pixels into a byte of file (1-bit PNG at deflate's best ratio). Then
// the image must be one a GPU takes, and what its load holds at once for its pixels,
// `loadBytes` (the decoder's buffers and the picture it hands over, a float copy of an 8-bit
// picture under the .hdr name, a copy of the file the decoder reads instead of it), within
// the memory limit.
constexpr std::uint64_t kMaxPixelsPerByte = 16384;

void CheckSize(std::string_view path, std::uint64_t width, std::uint64_t height, std::size_t fileBytes,
               std::uint64_t loadBytes)
{
    if (SaturatingMultiply(width, height) > kMaxPixelsPerByte * fileBytes) {
        Fail(path, fmt::format("a {}x{} image cannot be held in {} bytes", width, height, fileBytes));
    }
    if (const std::string fault = FindImageSizeFault(width, height, loadBytes); !fault.empty()) {
        Fail(path, fault);
    }
}

// Float RGBA texels made from 8-bit RGBA ones, held beside them while they are made.
constexpr std::uint64_t kFloatCopyBytesPerTexel = 4 * sizeof(float);

void CheckDeclaredSize(std::string_view path, std::span<const std::byte> bytes, StbFormat format,
                       StbPictureBytes pictureBytes, std::uint64_t heldCopy)
{
    int declaredWidth = 0;
    int declaredHeight = 0;
    int channels = 0;
    if (!stbi_info_from_memory(Data(bytes), Length(path, bytes), &declaredWidth, &declaredHeight, &channels)) {
        // Each format's size query reads the header its decode reads and checks no more of it,
        // so the decode refuses such a file too, and gives its own reason (the query's would
        // only be "unknown image type"). A file of no format is refused before its decode.
        return;
    }
    // BMP stores rows top first as a negative height.
    const StbPicture picture{.width = static_cast<std::uint64_t>(std::llabs(declaredWidth)),
                             .height = static_cast<std::uint64_t>(std::llabs(declaredHeight)),
                             .channels = channels,
                             .decode = !path.ends_with(".hdr")         ? StbDecode::Rgba8
                                       : format == StbFormat::Radiance ? StbDecode::Float
                                                                       : StbDecode::Rgba8ThenFloat};
    const std::uint64_t held = StbDecoderBytes(pictureBytes, bytes, picture);
    CheckSize(path, picture.width, picture.height, bytes.size(), SaturatingAdd(held, heldCopy));
}

// The decoder's reason for its last failure; it may give none, or an empty one. It tries its
// formats in turn, and a format's test that does not take the file leaves a reason (its PNG
// test's for every file not a PNG, its JPEG test's for one not a JPEG), which stays when the
// decoder of the format that takes the file then fails without a reason of its own: that is
// never the file's reason.
const char* FailureReason()
{
    const char* reason = stbi_failure_reason();
    if (!reason || !*reason) {
        return "unknown image type";
    }
    for (const std::string_view test : {"bad png sig", "no SOI"}) {
        if (reason == test) {
            return "the decoder refuses the file without giving a reason";
        }
    }
    return reason;
}

// The 8-bit decode with four channels; grey, grey-alpha and RGB sources come out as RGBA, and
// the picture mended as `route` says.
TexelBuffer DecodeRgba8(std::string_view path, std::span<const std::byte> bytes, const StbRoute& route,
                        DecodedImage& image)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    void* pixels = stbi_load_from_memory(Data(bytes), Length(path, bytes), &width, &height, &channels, 4);
    if (!pixels) {
        Fail(path, FailureReason());
    }
    TexelBuffer texels(pixels, std::size_t(width) * height * 4, &FreeStbPixels);
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    if (route.mend && width != 0) {
        route.mend(bytes, {reinterpret_cast<std::uint8_t*>(texels.data()), texels.size()},
                   static_cast<std::size_t>(width));
    }
    return texels;
}

// Refuses what the decoder would misread in a file it reads as `format`, taking the steps of
// its route (StbRoute.h), and gives the bytes the decoder is to read: the file, or a mended copy
// of it kept in `copy`.
std::span<const std::byte> CheckedInput(std::string_view path, std::span<const std::byte> file, StbFormat format,
                                        const StbRoute& route, std::vector<std::byte>& copy)
{
    if (route.check) {
        if (const std::string fault = route.check(file, copy); !fault.empty()) {
            Fail(path, fault);
        }
    }
    const std::span<const std::byte> bytes = copy.empty() ? file : std::span<const std::byte>(copy);
    // The copy is held through the decode (the Radiance one is reserved a quarter larger than
    // the file, and counted so).
    CheckDeclaredSize(path, bytes, format, route.decoderBytes, copy.capacity());
    if (route.checkSized) {
        if (const std::string fault = route.checkSized(bytes); !fault.empty()) {
            Fail(path, fault);
        }
    }
    return bytes;
}

// Linear float RGBA from sRGB-ish 8-bit RGBA: colour (v / 255)^2.2, alpha v / 255.
TexelBuffer FloatFromRgba8(const TexelBuffer& rgba)
{
    std::array<float, 256> linear{};
    for (std::size_t v = 0; v < linear.size(); ++v) {
        linear[v] = std::pow(static_cast<float>(v) / 255.0f, 2.2f);
    }
    const std::size_t count = rgba.size();
    TexelBuffer floats = TexelBuffer::Uninitialised(count * sizeof(float));
    const auto* source = reinterpret_cast<const std::uint8_t*>(rgba.data());
    auto* target = reinterpret_cast<float*>(floats.data());
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = (i % 4 == 3) ? static_cast<float>(source[i]) / 255.0f : linear[source[i]];
    }
    return floats;
}

// A picture under the .hdr name as float RGBA: Radiance data as it is, any other image from
// sRGB-ish 8 bits to linear.
void DecodeFloat(std::string_view path, std::span<const std::byte> bytes, StbFormat format, const StbRoute& route,
                 DecodedImage& image)
{
    image.format = kFormatR32G32B32A32Sfloat;
    if (format != StbFormat::Radiance) {
        image.texels = FloatFromRgba8(DecodeRgba8(path, bytes, route, image));
        return;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    void* pixels = stbi_loadf_from_memory(Data(bytes), Length(path, bytes), &width, &height, &channels, 4);
    if (!pixels) {
        Fail(path, FailureReason());
    }
    // A header may give a size of no texels: the image stays empty.
    image.texels = TexelBuffer(pixels, std::size_t(width) * height * 4 * sizeof(float), &FreeStbPixels);
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
}

// A PNG, by libpng (png/PngDecoder.h), into texels of the image's own; libpng reads a copy of
// the file where it would read the file otherwise than Pillow shows it, held through the decode.
void DecodePng(std::string_view path, std::span<const std::byte> file, DecodedImage& image)
{
    if (const std::string fault = png::FindPngFileFault(file); !fault.empty()) {
        Fail(path, fault);
    }
    const std::vector<std::byte> copy = png::PngCopyForLibpng(file);
    const std::span<const std::byte> bytes = copy.empty() ? file : std::span<const std::byte>(copy);
    png::PngDecoder decoder(bytes);
    if (const std::string fault = decoder.ReadHeader(); !fault.empty()) {
        Fail(path, fault);
    }
    const bool asFloat = path.ends_with(".hdr");
    const std::uint64_t texels = std::uint64_t{decoder.Width()} * decoder.Height();
    CheckSize(path, decoder.Width(), decoder.Height(), file.size(),
              texels * (4 + (asFloat ? kFloatCopyBytesPerTexel : 0)) + decoder.WorkingBytes() + copy.capacity());
    TexelBuffer rgba = TexelBuffer::Uninitialised(static_cast<std::size_t>(texels) * 4);
    if (const std::string fault = decoder.ReadPicture({reinterpret_cast<std::uint8_t*>(rgba.data()), rgba.size()});
        !fault.empty()) {
        Fail(path, fault);
    }
    image.width = decoder.Width();
    image.height = decoder.Height();
    image.format = asFloat ? kFormatR32G32B32A32Sfloat : kFormatR8G8B8A8Unorm;
    image.texels = asFloat ? FloatFromRgba8(rgba) : std::move(rgba);
}

DecodedImage DecodeStb(std::string_view path, std::span<const std::byte> file)
{
    DecodedImage image;
    if (!path.ends_with(".hdr")) {
        image.debugName = std::string(path);
    }
    // The format is told once, as the decoder tells it; PNG, its first, goes to libpng instead.
    const StbFormat format = StbFormatOf(file);
    if (format == StbFormat::Png) {
        DecodePng(path, file, image);
        return image;
    }
    const StbRoute route = StbRouteOf(format);
    std::vector<std::byte> copy;
    const std::span<const std::byte> bytes = CheckedInput(path, file, format, route, copy);
    if (path.ends_with(".hdr")) {
        DecodeFloat(path, bytes, format, route, image);
    } else {
        image.format = kFormatR8G8B8A8Unorm;
        image.texels = DecodeRgba8(path, bytes, route, image);
    }
    return image;
}

} // namespace

bool StbImageLoader::CanLoad(std::string_view extension) const
{
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".tga" ||
           extension == ".bmp" || extension == ".hdr";
}

void StbImageLoader::Refuse(std::string_view path, std::string_view reason) const
{
    Fail(path, reason);
}

DecodedImage StbImageLoader::Decode(std::string_view path, std::span<const std::byte> bytes)
{
    return ReportAllocationFailure([&] { return DecodeStb(path, bytes); },
                                   [&](std::string_view reason) { Fail(path, reason); });
}

} // namespace orv::assets::loaders
