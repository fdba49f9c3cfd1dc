#pragma once

// What a file goes through in the stb image loader, by the format the decoder reads it as: the
// checks before and after its size is checked, the copy of it the decoder reads in its place,
// what the decoder holds for its picture, and the mends of that picture.

#include "engine/assets/images/stb/StbDecoderMemory.h"
#include "engine/assets/images/stb/StbFormat.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// The steps of one format in the order the loader takes them; a step the format does not need
// is null.
struct StbRoute {
    // Why the file is refused before its size is checked, or an empty string. Where the decoder
    // would read the file itself wrong, the step puts a mended copy of it in `copy`: the decoder
    // reads that in its place, and the steps after this one are given it.
    std::string (*check)(std::span<const std::byte> file, std::vector<std::byte>& copy) = nullptr;
    // What the decoder holds at once for the picture (StbDecoderMemory.h).
    StbPictureBytes decoderBytes = nullptr;
    // Why the file is refused once its size is known to be within bounds, or an empty string.
    std::string (*checkSized)(std::span<const std::byte> bytes) = nullptr;
    // Puts right what the decoder gets wrong in a picture it decodes without error: `rgba` is its
    // 8-bit RGBA picture of `bytes`, `width` texels a row.
    void (*mend)(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t width) = nullptr;
};

// The steps of a file the decoder reads as `format`. PNG has none: the loader decodes it by
// libpng (png/), never by the stb decoder.
StbRoute StbRouteOf(StbFormat format);

} // namespace orv::assets::loaders
