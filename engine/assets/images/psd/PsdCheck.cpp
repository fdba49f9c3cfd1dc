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
constexpr int kRgbMode = 3;
constexpr int kRunLength = 1;

// The decoder's skip of a length it reads as a 32-bit int: a negative one goes to the end.
void s_SkipSection(Reader& reader)
{
    const std::uint32_t high = static_cast<std::uint32_t>(reader.Next16());
    const auto length = static_cast<std::int32_t>(high << 16 | static_cast<std::uint32_t>(reader.Next16()));
    reader.Skip(length < 0 ? SIZE_MAX / 2 : static_cast<std::size_t>(length));
}

} // namespace

std::string FindPsdFault(std::span<const std::byte> bytes)
{
    // The decoder's own refusals come first, in its order: its signature (which told the format),
    // version, channels, size, depth and colour mode.
    Reader reader(bytes);
    reader.Skip(4);
    if (reader.Next16() != 1) {
        return {};
    }
    reader.Skip(kChannelsAt - reader.Position());
    if (reader.Next16() > kMostChannels) {
        return {};
    }
    reader.Skip(kSizeBytes);
    const int depth = reader.Next16();
    if (depth != 16 || reader.Next16() != kRgbMode) {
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
