#include "engine/assets/images/stb/StbFormat.h"

#include "engine/assets/images/bmp/BmpCheck.h"
#include "engine/assets/images/jpeg/JpegCheck.h"
#include "engine/assets/images/pic/PicCheck.h"
#include "engine/assets/images/png/PngChunks.h"
#include "engine/assets/images/pnm/PnmCheck.h"
#include "engine/assets/images/radiance/RadianceCheck.h"
#include "engine/assets/images/tga/TgaCheck.h"

#include <cstring>
#include <string_view>

namespace orv::assets::loaders {

namespace {

bool s_StartsWith(std::span<const std::byte> bytes, std::string_view text)
{
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

bool s_IsGif(std::span<const std::byte> bytes)
{
    return s_StartsWith(bytes, "GIF87a") || s_StartsWith(bytes, "GIF89a");
}

bool s_IsPsd(std::span<const std::byte> bytes)
{
    return s_StartsWith(bytes, "8BPS");
}

struct FormatTest {
    StbFormat format;
    bool (*takes)(std::span<const std::byte> bytes);
};

// The decoder's tests in the order it tries them, each beside the first two bytes of what it
// takes: no two take the same file, so that the order matters only in that it is the decoder's.
constexpr FormatTest kTests[] = {
    {StbFormat::Png, &png::IsPng},      // 0x89 'P'
    {StbFormat::Bmp, &IsBmp},           // "BM"
    {StbFormat::Gif, &s_IsGif},         // "GI"
    {StbFormat::Psd, &s_IsPsd},         // "8B"
    {StbFormat::Pic, &IsPic},           // 0x53 0x80
    {StbFormat::Jpeg, &IsJpeg},         // 0xFF, then 0xFF or 0xD8
    {StbFormat::Pnm, &IsPnm},           // 'P', then '5' or '6'
    {StbFormat::Radiance, &IsRadiance}, // "#?"
    {StbFormat::Tga, &IsTga},           // any, then 0 or 1
};

} // namespace

StbFormat StbFormatOf(std::span<const std::byte> bytes)
{
    for (const auto& [format, takes] : kTests) {
        if (takes(bytes)) {
            return format;
        }
    }
    return StbFormat::None;
}

} // namespace orv::assets::loaders
