// The image loaders' decoding, as the asset manager's image loaders run it before the
// upload. ORV_FUZZ_IMAGE_PATH picks the loader and the name the file is read under.
#include "FuzzSupport.h"

#include "engine/assets/loaders/ImageLoaders.h"

using namespace orv::assets::loaders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = ORV_FUZZ_IMAGE_PATH;
    orv::fuzz::ExpectCleanFailure(path, [&] {
        const auto bytes = orv::fuzz::AsBytes(data, size);
        if (path.ends_with(".exr")) {
            (void)ExrImageLoader::Decode(path, bytes);
        } else if (path.ends_with(".terraintile")) {
            (void)TerrainTileLoader::Decode(path, bytes);
        } else {
            (void)StbImageLoader::Decode(path, bytes);
        }
    });
    return 0;
}
