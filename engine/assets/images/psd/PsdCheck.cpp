// The Photoshop check of PsdCheck.h: the header as the decoder reads it.
#include "engine/assets/images/psd/PsdCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <cstdint>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

constexpr std::size_t kChannelsAt = 12;
constexpr int kMostChannels = 16;
constexpr std::size_t kSizeBytes = 8;
constexpr int kLargeDocument = 2;
constexpr int kRgbMode = 3;
constexpr int kRunLength = 1;

// The decoder's skip of a length it reads as a 32-bit int: a negative one goes to the end.
void s_SkipSection(Reader& reader)
{
    const std::uint32_t high = static_cast<std::uint32_t>(reader.Next16());
    const auto length = static_cast<std::int32_t>(high << 16 | static_cast<std::uint32_t>(reader.Next16()));
    reader.Skip(length < 0 ? SIZE_MAX / 2 : static_cast<std::size_t>(length));
}

// The kind of file a depth other than 8 or 16 bits makes, or null for one the format does not
// have (the decoder's own reason stands).
const char* s_DepthNotTaken(int depth)
{
    switch (depth) {
    case 1:
        return "a 1-bit (bitmap) Photoshop file, which this reader does not take";
    case 32:
        return "a 32-bit Photoshop file, which this reader does not take";
    default:
        return nullptr;
    }
}

// The kind of file a colour mode other than RGB makes, or null for one the format does not have.
const char* s_ModeNotTaken(int mode)
{
    switch (mode) {
    case 0:
        return "a bitmap Photoshop file, which this reader does not take";
    case 1:
        return "a grey Photoshop file, which this reader does not take";
    case 2:
        return "an indexed-colour Photoshop file, which this reader does not take";
    case 4:
        return "a CMYK Photoshop file, which this reader does not take";
    case 7:
        return "a multichannel Photoshop file, which this reader does not take";
    case 8:
        return "a duotone Photoshop file, which this reader does not take";
    case 9:
        return "a Lab Photoshop file, which this reader does not take";
    default:
        return nullptr;
    }
}

std::string s_Named(const char* kind)
{
    return kind ? kind : "";
}

} // namespace

std::string FindPsdFault(std::span<const std::byte> bytes)
{
    // The decoder's own refusals come first, in its order: its signature (which told the format),
    // version, channels, depth and colour mode; where one is of a kind of file it does not take,
    // the kind is named.
    Reader reader(bytes);
    reader.Skip(4);
    if (const int version = reader.Next16(); version != 1) {
        return version == kLargeDocument ? "a large-document Photoshop file, which this reader does not take" : "";
    }
    reader.Skip(kChannelsAt - reader.Position());
    if (reader.Next16() > kMostChannels) {
        return "a Photoshop file of more than 16 channels, which this reader does not take";
    }
    reader.Skip(kSizeBytes);
    const int depth = reader.Next16();
    if (depth != 8 && depth != 16) {
        return s_Named(s_DepthNotTaken(depth));
    }
    if (const int mode = reader.Next16(); mode != kRgbMode) {
        return s_Named(s_ModeNotTaken(mode));
    }
    if (depth != 16) {
        return {};
    }
    for (int section = 0; section < 3; ++section) { // colour mode data, resources, layers
        s_SkipSection(reader);
    }
    if (reader.Next16() != kRunLength) {
        return {};
    }
    return "a 16-bit Photoshop file in run-length coding, which this reader does not take";
}

} // namespace orv::assets::loaders
