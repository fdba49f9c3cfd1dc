// The image loaders' decoding, as the asset manager's image loaders run it before the
// upload. ORV_FUZZ_IMAGE_PATH picks the loader and the name the file is read under.
//
// The sanitizers do not see bytes nobody wrote: each file is decoded twice, over stack
// memory and new stb heap blocks filled with a different value each time, and the two must
// end alike: both refused with the same message, or both decoded to the same picture.
// Pictures of more than a million texels are not decoded again: they cost up to a second
// each under the sanitizers (a 200-byte TGA holds 65535x41 run-length texels) and run the
// code small ones run.
#include "FuzzSupport.h"

#include "engine/assets/images/ImageLoaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

// How one decode ended: its picture, or its refusal's message.
struct Outcome {
    std::optional<orv::assets::DecodedImage> image;
    std::string error;
};

Outcome DecodeOver(std::uint8_t fill, std::string_view path, std::span<const std::byte> bytes)
{
    Outcome outcome;
    FillMemory(fill);
    outcome.error = orv::fuzz::ExpectCleanFailure(path, [&] { outcome.image = Decode(path, bytes); });
    return outcome;
}

bool Same(const Outcome& a, const Outcome& b)
{
    if (!a.image || !b.image) {
        return !a.image && !b.image && a.error == b.error;
    }
    return a.image->width == b.image->width && a.image->height == b.image->height &&
           a.image->format == b.image->format && a.image->texels == b.image->texels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = ORV_FUZZ_IMAGE_PATH;
    const auto bytes = orv::fuzz::AsBytes(data, size);
    const Outcome first = DecodeOver(0x00, path, bytes);
    constexpr std::size_t kLargestRecheckedTexels = 1 << 20;
    if (first.image && std::size_t{first.image->width} * first.image->height > kLargestRecheckedTexels) {
        return 0;
    }
    const Outcome second = DecodeOver(0xA5, path, bytes);
    if (!Same(first, second)) {
        std::fprintf(stderr,
                     "two decodes of one file differ: bytes nobody wrote reached the picture or the verdict\n"
                     "  first:  %s\n  second: %s\n",
                     first.image ? "decoded" : first.error.c_str(), second.image ? "decoded" : second.error.c_str());
        std::abort();
    }
    return 0;
}
