// The font loader's CPU half: metrics, glyphs, kerning and the distance-field atlas.
#include "FuzzSupport.h"

#include "engine/assets/fonts/TtfFontLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = "/fonts/title.ttf";
    orv::fuzz::ExpectCleanFailure(
        path, [&] { (void)orv::assets::loaders::TtfFontLoader::Build(path, orv::fuzz::AsBytes(data, size)); });
    return 0;
}
