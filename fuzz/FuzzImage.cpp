// The image loaders' decoding, as the asset manager's image loaders run it before the
// upload. ORV_FUZZ_IMAGE_PATH picks the loader and the name the file is read under.
//
// The sanitizers do not see bytes nobody wrote: each file is decoded twice, over stack
// memory and new stb heap blocks filled with a different value each time, and the two
// pictures must be the same.
// Pictures of more than a million texels are not decoded again: they cost up to a second
// each under the sanitizers (a 200-byte TGA holds 65535x41 run-length texels) and run the
// code small ones run.
#include "FuzzSupport.h"

#include "engine/assets/images/ImageLoaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace orv::assets::loaders;

namespace {

orv::assets::DecodedImage Decode(std::string_view path, std::span<const std::byte> bytes)
{
    if (path.ends_with(".exr")) {
        return ExrImageLoader::Decode(path, bytes);
    }
    if (path.ends_with(".terraintile")) {
        return TerrainTileLoader::Decode(path, bytes);
    }
    return StbImageLoader::Decode(path, bytes);
}

// Fills the stack below the caller's frame, where the decoders' frames will lie, with `value`,
// and has the image decoder fill the heap blocks it takes from now on with it too.
[[gnu::noinline]] void FillMemory(std::uint8_t value)
{
    std::uint8_t area[256 * 1024];
    std::memset(area, value, sizeof(area));
    asm volatile("" : : "r"(area) : "memory");
    orv_fuzz_set_heap_fill(value);
}

bool Same(const orv::assets::DecodedImage& a, const orv::assets::DecodedImage& b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format && a.texels == b.texels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = ORV_FUZZ_IMAGE_PATH;
    const auto bytes = orv::fuzz::AsBytes(data, size);
    std::optional<orv::assets::DecodedImage> first;
    FillMemory(0x00);
    orv::fuzz::ExpectCleanFailure(path, [&] { first = Decode(path, bytes); });
    constexpr std::size_t kLargestRecheckedTexels = 1 << 20;
    if (!first || std::size_t{first->width} * first->height > kLargestRecheckedTexels) {
        return 0;
    }
    std::optional<orv::assets::DecodedImage> second;
    FillMemory(0xA5);
    orv::fuzz::ExpectCleanFailure(path, [&] { second = Decode(path, bytes); });
    if (!second || !Same(*first, *second)) {
        std::fprintf(stderr, "two decodes of one file differ: bytes nobody wrote reached the picture\n");
        std::abort();
    }
    return 0;
}
