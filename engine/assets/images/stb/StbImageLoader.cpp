#include "engine/assets/images/ImageLoaders.h"

#include "engine/assets/LoaderErrors.h"
#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/images/bmp/BmpCheck.h"
#include "engine/assets/images/jpeg/JpegCheck.h"
#include "engine/assets/images/pic/PicCheck.h"
#include "engine/assets/images/png/PngChunks.h"
#include "engine/assets/images/png/PngDecoder.h"
#include "engine/assets/images/pnm/PnmCheck.h"
#include "engine/assets/images/radiance/RadianceCheck.h"
#include "engine/assets/images/stb/StbDecodedFixes.h"
#include "engine/assets/images/stb/StbDecoderMemory.h"
#include "engine/assets/images/tga/TgaCheck.h"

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

void CheckDeclaredSize(std::string_view path, std::span<const std::byte> bytes, std::uint64_t heldCopy)
{
    int declaredWidth = 0;
    int declaredHeight = 0;
    int channels = 0;
    if (!stbi_info_from_memory(Data(bytes), Length(path, bytes), &declaredWidth, &declaredHeight, &channels)) {
        return; // the decode reports the decoder's own reason
    }
    // BMP stores rows top first as a negative height.
    const auto width = static_cast<std::uint64_t>(std::llabs(declaredWidth));
    const auto height = static_cast<std::uint64_t>(std::llabs(declaredHeight));
    const bool radiance = stbi_is_hdr_from_memory(Data(bytes), Length(path, bytes)) != 0;
    const StbDecode decode = !path.ends_with(".hdr") ? StbDecode::Rgba8
                             : radiance              ? StbDecode::Float
                                                     : StbDecode::Rgba8ThenFloat;
    const std::uint64_t held = StbDecoderBytes(bytes, width, height, channels, decode);
    CheckSize(path, width, height, bytes.size(), SaturatingAdd(held, heldCopy));
}

// The decoder's reason for its last failure; it may give none, or an empty one.
const char* FailureReason()
{
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : "unknown image type";
}

// The 8-bit decode with four channels; grey, grey-alpha and RGB sources come out as RGBA.
TexelBuffer DecodeRgba8(std::string_view path, std::span<const std::byte> bytes, DecodedImage& image)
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
    MendStbPicture(bytes, {reinterpret_cast<std::uint8_t*>(texels.data()), texels.size()},
                   static_cast<std::size_t>(width));
    return texels;
}

// The copies of a file the decoder reads in its place, each made where it would misread the
// file itself.
struct MendedInput {
    std::vector<std::byte> rewritten; // at most one applies, by the file's format
};

// Refuses what the decoder would misread and gives the bytes it is to read: the file, or a
// mended copy of it kept in `input`.
std::span<const std::byte> CheckedInput(std::string_view path, std::span<const std::byte> bytes, MendedInput& input)
{
    // Radiance content is decoded whatever the file is called: check it under every name.
    if (const std::string fault = FindRadianceRunLengthFault(bytes, input.rewritten); !fault.empty()) {
        Fail(path, fault);
    }
    if (const char* fault = FindJpegFault(bytes)) {
        Fail(path, fault);
    }
    if (const std::string fault = FindPnmFault(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    for (auto* rewrite : {&WithBmpPixelsWhereTheDecoderReadsThem, &WithTgaColourMapFromEntryZero}) {
        if (input.rewritten.empty()) {
            input.rewritten = rewrite(bytes);
        }
    }
    if (!input.rewritten.empty()) {
        bytes = input.rewritten;
    }
    if (const std::string fault = FindBmpFault(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    if (const std::string fault = FindPicFault(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    // Every copy is held through the decode (the Radiance one is reserved a quarter larger
    // than the file, and counted so).
    CheckDeclaredSize(path, bytes, input.rewritten.capacity());
    if (const std::string fault = FindBmpPixelsCutShort(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    if (const std::string fault = FindTgaFault(bytes); !fault.empty()) {
        Fail(path, fault);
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
void DecodeFloat(std::string_view path, std::span<const std::byte> bytes, DecodedImage& image)
{
    image.format = kFormatR32G32B32A32Sfloat;
    if (!stbi_is_hdr_from_memory(Data(bytes), Length(path, bytes))) {
        image.texels = FloatFromRgba8(DecodeRgba8(path, bytes, image));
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

// A PNG, by libpng (png/PngDecoder.h), into texels of the image's own.
void DecodePng(std::string_view path, std::span<const std::byte> bytes, DecodedImage& image)
{
    if (const std::string fault = png::FindPngFileFault(bytes); !fault.empty()) {
        Fail(path, fault);
    }
    png::PngDecoder decoder(bytes);
    if (const std::string fault = decoder.ReadHeader(); !fault.empty()) {
        Fail(path, fault);
    }
    const bool asFloat = path.ends_with(".hdr");
    const std::uint64_t texels = std::uint64_t{decoder.Width()} * decoder.Height();
    CheckSize(path, decoder.Width(), decoder.Height(), bytes.size(),
              texels * (4 + (asFloat ? kFloatCopyBytesPerTexel : 0)) + decoder.WorkingBytes());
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
    if (png::IsPng(file)) {
        DecodePng(path, file, image);
        return image;
    }
    MendedInput input;
    const std::span<const std::byte> bytes = CheckedInput(path, file, input);
    if (path.ends_with(".hdr")) {
        DecodeFloat(path, bytes, image);
    } else {
        image.format = kFormatR8G8B8A8Unorm;
        image.texels = DecodeRgba8(path, bytes, image);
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
