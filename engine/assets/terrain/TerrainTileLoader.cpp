/*
 * Decodes a binary ".terraintile" file into an R16G16B16A16 half-float image whose texels hold the
 * height, normal x, normal z and zero. Decode runs DecodeTile inside ReportAllocationFailure so
 * that an allocation failure is raised through Fail. Refuse raises the same "TerrainTileLoader:
 * '<path>' ..." error. DecodeTile checks the magic number, the header size, the dimensions against
 * the image limits and the byte count before it reads any texel data.
 */
#include "engine/assets/images/ImageLoaders.h"

#include "engine/assets/images/HalfFloat.h"
#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/LoaderErrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orv::assets::loaders {

namespace {

constexpr std::string_view kComponent = "TerrainTileLoader";
constexpr std::uint32_t kMagic = TerrainTileLoader::kMagic;
constexpr std::size_t kHeaderSize = TerrainTileLoader::kHeaderSize;
// Height, normal x, normal z and 0 as half floats.
constexpr std::size_t kTexelBytes = 4 * sizeof(std::uint16_t);

template <typename T>
T ReadLittleEndian(std::span<const std::byte> bytes, std::size_t offset)
{
    // The host is little-endian (x86-64), as the file is.
    T value;
    // memcpy is used rather than a pointer cast because the offsets need not be aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A signed byte as a unit value; -128 counts as -127.
float Snorm8(std::uint8_t bits)
{
    const auto v = static_cast<std::int8_t>(bits);
    // For example, 0x7F gives 1 and 0x81 (-127) gives -1. 0x80 (-128) is first raised to -127, so
    // it also gives -1.
    return std::clamp(static_cast<float>(std::max<int>(v, -127)) / 127.0f, -1.0f, 1.0f);
}

[[noreturn]] void Fail(std::string_view path, std::string_view reason)
{
    throw std::runtime_error(fmt::format("{}: '{}' {}", kComponent, path, reason));
}

DecodedImage DecodeTile(std::string_view path, std::span<const std::byte> bytes)
{
    // Checking the size first keeps the 4-byte read inside the buffer. A file too short to hold
    // the magic number is reported as not a tile rather than as truncated.
    if (bytes.size() < 4 || ReadLittleEndian<std::uint32_t>(bytes, 0) != kMagic) {
        Fail(path, "is not a terrain tile (no \"TLIT\" magic number)");
    }
    if (bytes.size() < kHeaderSize) {
        Fail(path, fmt::format("is truncated: {} bytes, the header alone takes {}", bytes.size(), kHeaderSize));
    }
    // The header holds the width at byte 8, the height at 10, the height base at 12 and the height
    // range at 16, all little-endian.
    const std::uint16_t width = ReadLittleEndian<std::uint16_t>(bytes, 8);
    const std::uint16_t height = ReadLittleEndian<std::uint16_t>(bytes, 10);
    const float base = ReadLittleEndian<float>(bytes, 12);
    const float range = ReadLittleEndian<float>(bytes, 16);
    if (width == 0 || height == 0) {
        Fail(path, fmt::format("has an empty size ({}x{})", width, height));
    }
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // The limits are checked before the texel buffer is allocated. The byte count passed in is the
    // decoded size, 8 bytes per texel.
    if (const std::string fault = FindImageSizeFault(width, height, count * kTexelBytes); !fault.empty()) {
        Fail(path, fault);
    }
    // The file stores 2 bytes of height and 2 bytes of normal per texel, so a 256x256 tile needs
    // kHeaderSize + 262144 bytes. Bytes past that are ignored.
    const std::size_t expected = kHeaderSize + 4 * count;
    if (bytes.size() < expected) {
        Fail(path, fmt::format("is truncated: {} bytes, a {}x{} tile takes {}", bytes.size(), width, height, expected));
    }

    DecodedImage image;
    image.width = width;
    image.height = height;
    image.format = kFormatR16G16B16A16Sfloat;
    image.addressMode = kAddressClampToEdge;
    image.debugName = fmt::format("Terrain tile: {}", path);
    image.texels.resize(count * kTexelBytes);
    const std::size_t heightsAt = kHeaderSize;
    // All the heights come first as one block, then all the normals, both in the same texel order.
    const std::size_t normalsAt = kHeaderSize + 2 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const auto h = ReadLittleEndian<std::uint16_t>(bytes, heightsAt + 2 * i);
        const auto n = ReadLittleEndian<std::uint16_t>(bytes, normalsAt + 2 * i);
        // Height 0 maps to base and 65535 maps to base + range: with base -50 and range 100, h =
        // 32768 gives about 0.0008. The normal's low byte is x and its high byte is z.
        const std::uint16_t texel[4] = {
            FloatToHalf(static_cast<float>(h) / 65535.0f * range + base),
            FloatToHalf(Snorm8(static_cast<std::uint8_t>(n & 0xFF))),
            FloatToHalf(Snorm8(static_cast<std::uint8_t>(n >> 8))),
            FloatToHalf(0.0f),
        };
        std::memcpy(image.texels.data() + i * sizeof(texel), texel, sizeof(texel));
    }
    return image;
}

} // namespace

bool TerrainTileLoader::CanLoad(std::string_view extension) const
{
    return extension == ".terraintile";
}

void TerrainTileLoader::Refuse(std::string_view path, std::string_view reason) const
{
    Fail(path, reason);
}

DecodedImage TerrainTileLoader::Decode(std::string_view path, std::span<const std::byte> bytes)
{
    return ReportAllocationFailure([&] { return DecodeTile(path, bytes); },
                                   [&](std::string_view reason) { Fail(path, reason); });
}

} // namespace orv::assets::loaders
