#pragma once

#include "engine/assets/images/exr/ExrDecoderMemory.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orv::assets::loaders {

// What decoding a file whose layout is sound takes.
struct ExrLayout {
    std::uint64_t width = 0; // of the data window
    std::uint64_t height = 0;
    ExrDecoderMemory memory; // what the decoder allocates for it
};

// The EXR decoder trusts what a file declares: a header it cannot read, a value it does not
// know or a chunk table that points outside the image ends the process on an assertion, or
// makes it write out of bounds; a chunk in another chunk's place leaves part of the image
// unwritten. Reads the whole layout first (version, every header attribute, the chunk offsets
// and each chunk's place) and returns why the file is not a plainly well-formed single-part
// flat image, or what decoding it takes.
std::expected<ExrLayout, std::string> ReadExrLayout(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders
